// Console facts the checks compare against: region, modes, own version.
#include "platform/vyk_registry.h"
#include "updater/checker/checker_log.h"
#include "updater/checker/update_checker.h"

namespace vyk::Updater::Checker {

namespace {
// The fixed value that GetSdkVersion reports.
constexpr uint32_t kSdkVersion = 0x01500000;
}

int32_t Util::GetSdkVersion(uint32_t* version) {
  *version = kSdkVersion;
  return 0;
}

// Always reports version 0 with success.
int32_t Util::GetIduVersion(uint32_t* version) {
  *version = 0;
  return 0;
}

int32_t Util::CheckIduMode(bool* on) {
  *on = false;
  int32_t value = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kIduMode, &value);
  if (ret < 0) return ret;
  *on = value == 1;
  return 0;
}

int32_t Util::CheckIduUpdate(uint32_t version, bool* answer) {
  int32_t value = 0;
  // answer is written only when the registry reads IDU mode 1, and is then true for version 0. A
  // failed read leaves answer as it was and still returns 0.
  if (vykRegMgrGetInt(vyk::regkey::kIduMode, &value) >= 0 && value == 1) *answer = version == 0;
  return 0;
}

int32_t Util::IsCex(bool* cex) {
  *cex = false;
  int32_t code = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kProductCode, &code);
  if (ret < 0) {
    logError("vykRegMgrGetInt() : %x\n", static_cast<unsigned>(ret));
    return ret;
  }
  // Product codes 387 to 399 are CEX, and 385 and 386 are known non-CEX. Any other code is logged
  // but answered as non-CEX with success.
  if (code >= 387 && code <= 399) {
    *cex = true;
  } else if (code != 385 && code != 386) {
    logError("unknown qzcode : %x\n", static_cast<unsigned>(code));
  }
  return 0;
}

int32_t Util::GetRegion() {
  int32_t code = 0;
  // A failed registry read answers 0; otherwise the product code itself is returned.
  if (vykRegMgrGetInt(vyk::regkey::kProductCode, &code) < 0) return 0;
  return code;
}

}  // namespace vyk::Updater::Checker
