// The stored user files read back at a user's start: "token.dat" and
// "account.dat" of the signed-in user forged, each of any size, and, when
// the input asks, given the digest the integrity key makes (as the files'
// writer does), so that the records behind the check are read as well.
// Then every getter the manager asks of the user's cache.  Whatever the
// files hold, a refresh token and environment handed out are terminated
// within their fields.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ozm/wyx_core/ozm_manager/user_data.h"
#include "platform/data_root.h"
#include "platform/vyk_user_service.h"
#include "registry_support.h"
#include "shell/xom_core/power/power_control.h"

namespace {

using VykOzmManager::UserData;
using VykOzmManager::UserDataStore;

constexpr int32_t kUser = 0x10000001;  // slot 0 of the default registry
std::string gHome;

void place(const std::string& name, std::string bytes, bool digest, size_t fileSize, size_t digested) {
  if (digest && bytes.size() == fileSize) {
    UserDataStore store;
    if (store.Init(kUser) != 0) std::abort();
    char text[VykOzmManager::kFileDigestChars];
    if (store.getHmacMd5HexDigest(bytes.data(), digested, text, sizeof text) != 0) std::abort();
    bytes.replace(fileSize - sizeof text, sizeof text, text, sizeof text);
  }
  std::ofstream f(gHome + name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useMemoryTempRoot();
  vyk::fuzz::loadRegistry();
  setenv("VYK_OZM_USER_FILE_KEY", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 1);
  if (vykUserServiceInitialize() != 0 || PowerControl::Init() != 0) std::abort();
  // Another holder keeps the disk mounted, so that each read does not
  // mount and unmount it.
  if (PowerControl::AcquireHDD("Fuzz") < 0) std::abort();
  char home[32];
  std::snprintf(home, sizeof home, "/user/home/%08x/ozm/", static_cast<unsigned>(kUser));
  gHome = vyk::platform::hostPath(home);
  const std::string cmd = "mkdir -p '" + gHome + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return 0;
}

// Byte 0: bit 0 digests "token.dat", bit 1 "account.dat"; the rest: the
// two files' bytes, cut at "\n#account#\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::vector<std::string> files =
      vyk::fuzz::splitAt(std::string(reinterpret_cast<const char*>(data + 1), size - 1), "\n#account#\n");
  place("token.dat", files[0], (data[0] & 1) != 0, VykOzmManager::kTokenFileSize, VykOzmManager::kTokenFileDigested);
  place("account.dat", files.size() > 1 ? files[1] : std::string(), (data[0] & 2) != 0,
        VykOzmManager::kAccountFileSize, VykOzmManager::kAccountFileDigested);

  UserData user;
  if (user.Init(kUser) != 0) std::abort();
  uint64_t account = 0;
  user.GetAccountId(&account);
  VykOzmFixedAccountInfo fixed;
  user.GetFixedAccountInfo(&fixed, true);
  user.GetFixedAccountInfo(&fixed, false);
  VykOzmLanguageCode language;
  user.GetLastAccountLanguage(&language);
  VykOzmAccessToken refresh;
  if (user.GetRefreshToken(&refresh) == 0 && strnlen(refresh.token, sizeof refresh.token) == sizeof refresh.token)
    std::abort();
  VykOzmManagerOzmEnv env;
  if (user.GetOzmEnv(&env) == 0 && strnlen(env.data, VykOzmManager::kOzmEnvChars + 1) > VykOzmManager::kOzmEnvChars)
    std::abort();
  user.CheckOzmEnv();
  user.CanSignin();
  user.isRefreshTokenExpired();
  user.CheckAccountId(account);
  user.Term();
  return 0;
}
