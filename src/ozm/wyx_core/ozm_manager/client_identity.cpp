// Client identities of the server operations.  The secrets and the
// environment names that choose between them are settings with no built-in
// value; a step that needs one that is unset or malformed names the
// setting in one line (never its value) and fails.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"

using namespace vyk::ozm;

namespace VykOzmManager::ops {

namespace {

constexpr char kAnonymousClientId[] = "00000000-0000-0000-0000-000000000000";
constexpr char kSystemClientId[] = "5d2e9c71-0a4f-4b86-9e13-c7a0f5b3d248";
constexpr size_t kSecretBytes = 16;
constexpr size_t kEnvChars = 16;

#define CORE_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrCore", name, ##__VA_ARGS__)

// Maps a hex digit of either case to 0..15 and anything else to -1, which readSecret treats as
// malformed.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Secret n (1 to 3) from VYK_OZM_CLIENT_SECRET_<n>: 32 hex digits.
int32_t readSecret(const char* step, int n, VykOzmClientSecret* out) {
  char name[32];
  std::snprintf(name, sizeof name, "VYK_OZM_CLIENT_SECRET_%d", n);
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') {
    CORE_LOG(step, "%s is not set\n", name);
    return kManagerErrorInvalidArgument;
  }
  // Two digits per byte: 16 bytes need exactly 32 characters, and any other length is refused
  // before parsing.
  if (std::strlen(v) != kSecretBytes * 2) {
    CORE_LOG(step, "%s is not 32 hex digits\n", name);
    return kManagerErrorInvalidArgument;
  }
  VykOzmClientSecret s{};
  for (size_t i = 0; i < kSecretBytes; ++i) {
    const int hi = hexValue(v[2 * i]);
    const int lo = hexValue(v[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The partly filled copy is wiped before returning, so no half secret stays on the stack,
      // and *out is left untouched.
      wipe(&s, sizeof s);
      CORE_LOG(step, "%s is not 32 hex digits\n", name);
      return kManagerErrorInvalidArgument;
    }
    // Two digits make one byte, high digit first, e.g. "3F" gives 3 << 4 | 15 = 63.
    s.data[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *out = s;
  wipe(&s, sizeof s);
  return 0;
}

// The environment names of VYK_OZM_ENVS_SECRET_<n>, comma-separated, each
// of 1 to 16 characters.
int32_t readEnvNames(const char* step, int n, std::vector<std::string>* out, bool quiet) {
  char name[32];
  std::snprintf(name, sizeof name, "VYK_OZM_ENVS_SECRET_%d", n);
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') {
    if (!quiet) CORE_LOG(step, "%s is not set\n", name);
    return kManagerErrorInvalidArgument;
  }
  out->clear();
  std::string item;
  // Splits on commas and checks each item at its comma or at the final NUL: "dev,qa" gives two
  // names, while "dev,,qa" or a trailing comma makes an empty item and fails, as does an item of
  // 17 or more characters.
  for (const char* p = v;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (item.empty() || item.size() > kEnvChars) {
        if (!quiet) CORE_LOG(step, "%s is not a comma-separated list of environment names\n", name);
        return kManagerErrorInvalidArgument;
      }
      out->push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return 0;
}

// 1 or 2: the secret the environment's list names; 0 when neither does.
int matchEnv(const char* env, const std::vector<std::string>& first, const std::vector<std::string>& second) {
  // The first list wins when a name is in both, and only the first 16 characters are compared.
  for (const auto& n : first)
    if (std::strncmp(env, n.c_str(), kEnvChars) == 0) return 1;
  for (const auto& n : second)
    if (std::strncmp(env, n.c_str(), kEnvChars) == 0) return 2;
  return 0;
}

int32_t readEnv(const char* step, char* env) {
  const int32_t ret = vykOzmUtilGetEnv(env);
  if (ret < 0) CORE_LOG(step, "vykOzmUtilGetEnv() failed. ret = 0x%08x\n", static_cast<uint32_t>(ret));
  return ret;
}

}  // namespace

void wipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

Identity::~Identity() {
  wipe(&clientId, sizeof clientId);
  wipe(&secret, sizeof secret);
}

int32_t setJaqClientIdForSystem(VykOzmClientId* clientId, VykOzmClientSecret* secret, bool system) {
  const char* step = "setJaqClientIdForSystem";
  if (clientId == nullptr || secret == nullptr) {
    CORE_LOG(step, "Invalid arguments\n");
    return kManagerErrorInvalidArgument;
  }
  std::memset(clientId, 0, sizeof *clientId);
  wipe(secret, sizeof *secret);
  char env[kEnvChars + 1] = {};
  int32_t ret = readEnv(step, env);
  if (ret < 0) return ret;
  std::vector<std::string> first, second;
  ret = readEnvNames(step, 1, &first, false);
  // Both lists must parse even for the anonymous identity, whose secret does not depend on the
  // match.
  if (ret == 0) ret = readEnvNames(step, 2, &second, false);
  if (ret < 0) return ret;
  int chosen = matchEnv(env, first, second);
  if (chosen == 0) {
    CORE_LOG(step, "Unknown OZM Env(%s)\n", env);
    // An environment found in neither list is logged and falls back to secret 2.
    chosen = 2;
  }
  std::snprintf(clientId->id, sizeof clientId->id, "%s", system ? kSystemClientId : kAnonymousClientId);
  // A system identity uses the secret its environment chose; any other uses secret 3. On failure
  // the client id is cleared again, so no half identity is returned.
  ret = readSecret(step, system ? chosen : 3, secret);
  if (ret < 0) std::memset(clientId, 0, sizeof *clientId);
  return ret;
}

int32_t searchClientSecret(const VykOzmClientId* clientId, VykOzmClientSecret* secret) {
  const char* step = "searchClientSecret";
  if (clientId == nullptr || secret == nullptr) {
    CORE_LOG(step, "Invalid arguments\n");
    return kManagerErrorInvalidArgument;
  }
  char env[kEnvChars + 1] = {};
  int32_t ret = readEnv(step, env);
  if (ret < 0) return ret;
  // Matched as the identity builder does; the match chooses nothing here,
  // so unusable name lists are passed over.
  std::vector<std::string> first, second;
  if (readEnvNames(step, 1, &first, true) == 0 && readEnvNames(step, 2, &second, true) == 0 &&
      matchEnv(env, first, second) == 0)
    CORE_LOG(step, "Unknown OZM Env(%s)\n", env);
  // Only the anonymous client id, compared without regard to case, has a secret here; any other id
  // is refused.
  if (strncasecmp(clientId->id, kAnonymousClientId, 128) != 0) return kManagerErrorInvalidArgument;
  return readSecret(step, 3, secret);
}

}  // namespace VykOzmManager::ops
