// The update list from the update server: the list reader fed the forged
// document in the pieces the update checker reads (or others the first
// byte chooses), then every question the update service asks of the
// records it filled.  Texts handed out stay terminated in their fields;
// no record query touches the network (a package without a size would be
// asked for it: that step is left out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "registry_support.h"
#include "updater/checker/update_checker.h"

namespace {

using namespace vyk::Updater::Checker;

void terminated(const char (&text)[kTextSize]) {
  if (strnlen(text, kTextSize) == kTextSize) std::abort();
}

void ask(const SystemZub& system, const SystemExZub& systemEx, const RecoveryZub& recovery, const ForceUpdate& force) {
  char label[kTextSize], url[kTextSize], productId[kTextSize];
  uint32_t version = 0;
  uint64_t size = 0;
  bool answer = false;
  for (const BaseZub* zub : {static_cast<const BaseZub*>(&system), static_cast<const BaseZub*>(&systemEx),
                             static_cast<const BaseZub*>(&recovery)}) {
    zub->CheckUpdate(&answer);
    zub->CheckIduPermission(&answer);
    for (const UpdateData& d : zub->m_updateData) {
      int32_t type = 0;
      d.GetUpdateType(&type);
      d.GetZubSize(&size);
      if (d.GetUrl(url) == 0) terminated(url);
    }
  }
  if (system.GetZubInfo(label, &version, url, &size) == 0) {
    terminated(label);
    terminated(url);
  }
  if (systemEx.GetZubInfo(label, url, productId, &size) == 0) {
    terminated(label);
    terminated(url);
    terminated(productId);
  }
  if (recovery.GetZubInfo(label, &version, url, productId, &size) == 0) {
    terminated(label);
    terminated(url);
    terminated(productId);
  }
  VykUpsrvUpdateCheckResult result{};
  for (VykUpsrvUpdateCheckForceLevel level = -1; level <= 6; ++level) {
    force.CheckSystemUpdate(level, nullptr, &result);
    force.CheckSystemUpdate(level, "QZAS00001", &result);
    for (const ForceUpdate::TitleRequiredVersion& r : force.requirements) {
      char title[sizeof r.productId + 1] = {};
      std::memcpy(title, r.productId, sizeof r.productId);
      force.CheckSystemUpdate(level, title, &result);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRootWithRegistry("0x2f447ea1 int 388");  // a console of region "us"
  return 0;
}

// Byte 0: 0 reads in the checker's 512-byte pieces, else pieces of
// 1..(byte & 63) bytes; the rest: the list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t length = size - 1;
  std::unique_ptr<char[]> doc(new char[length ? length : 1]);
  if (length != 0) std::memcpy(doc.get(), data + 1, length);
  SystemZub system;
  SystemExZub systemEx;
  RecoveryZub recovery;
  ForceUpdate force;
  UpdateListParser parser;
  int32_t ret = parser.Initialize(&system, &systemEx, &recovery, &force);
  if (data[0] == 0) {
    // As the checker does: 512-byte reads until a short one, which is the last.
    size_t at = 0;
    for (size_t got = 512; ret >= 0 && got == 512; at += got) {
      got = length - at < 512 ? length - at : 512;
      ret = parser.Parser(doc.get() + at, got, got < 512);
    }
  } else {
    const std::vector<size_t> cuts = vyk::fuzz::pieces(data[0], length);
    size_t at = 0;
    for (size_t i = 0; ret >= 0 && i < cuts.size(); at += cuts[i++])
      ret = parser.Parser(doc.get() + at, cuts[i], i + 1 == cuts.size());
  }
  if (ret >= 0) ret = parser.GetResult();
  parser.Finalize();
  if (ret >= 0) ask(system, systemEx, recovery, force);
  return 0;
}
