// A game-patch check against a forged patch server over HTTPS, through
// the patch checker's own entry: the reply's status and length handling,
// the version document streamed into its reader, the verdict and the
// package list read back, for an installed version and content id the
// input picks.  The answer is 0 or a negative code, the verdict's texts
// are terminated in their fields, and every package the count promises is
// there.  Connection control is not started: its stand-in says "no proxy".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "isolated_peer.h"
#include "updater/checker/patch_checker.h"

namespace {

using vyk::Updater::Checker::PatchChecker;

constexpr const char* kContentIds[] = {"EP0001-CUSA00001_00-GAME000000000001", "UP0002-CUSA00002_00-GAME000000000002"};
constexpr const char* kVersions[] = {"", "01.00", "00.01", "99.99"};

vyk::fuzz::LoopbackPeer* gPeer;

void terminated(const char* text, size_t size) {
  if (strnlen(text, size) == size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = vyk::fuzz::startIsolatedPeer("0x3d9d276c string:17 host");  // the environment's name
  setenv("VYK_PATCH_DIGEST_KEY", std::string(64, '1').c_str(), 1);
  setenv("VYK_PATCH_HOST_PREFIX", "local", 1);
  setenv("VYK_PATCH_HOST_SUFFIX", (":" + std::to_string(gPeer->port())).c_str(), 1);
  unsetenv("VYK_PATCH_ENVIRONMENTS");
  return 0;
}

// Byte 0: the reply's pieces; byte 1: the installed version (bits 0-1)
// and content id (bit 2); the rest: the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
  gPeer->answer(reply, vyk::fuzz::pieces(data[0], reply.size()));
  VykUpsrvUpdateCheckGameUpdateParam param{};
  std::snprintf(param.titleId, sizeof param.titleId, "%s", "CUSA00001_00");
  std::snprintf(param.appVersion, sizeof param.appVersion, "%s", kVersions[data[1] & 3]);
  std::snprintf(param.contentId, sizeof param.contentId, "%s", kContentIds[data[1] >> 2 & 1]);
  VykUpsrvUpdateCheckGameUpdateResult result;
  std::memset(&result, 0xee, sizeof result);
  PatchChecker checker;
  const int32_t ret = checker.Check(&param, &result);
  if (ret > 0) std::abort();
  if (ret == 0) {
    terminated(result.version, sizeof result.version);
    terminated(result.tagName, sizeof result.tagName);
    terminated(result.title, sizeof result.title);
    terminated(result.changeInfoUrl, sizeof result.changeInfoUrl);
    if (result.packageCount < 0) std::abort();
    for (int32_t i = 0; i < result.packageCount; ++i) {
      VykUpsrvUpdateCheckGameUpdatePackageInfo info;
      if (checker.GetPackageInfo(i, &info) != 0) std::abort();
      terminated(info.manifestUrl, sizeof info.manifestUrl);
    }
    VykUpsrvUpdateCheckGameUpdatePackageInfo past;
    if (checker.GetPackageInfo(result.packageCount, &past) == 0) std::abort();
  }
  return 0;
}
