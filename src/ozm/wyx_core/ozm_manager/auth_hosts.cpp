// Host names of the online service's servers by role: a prefix, the
// online-service environment's name and a domain suffix, all but the name
// settings with no built-in value.  One environment may be designated: its
// user information comes from a fixed host.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

namespace vyk::ozm::auth {

namespace {

// An environment name is at most 16 characters. Buffers of 17 bytes keep it terminated.
constexpr size_t kEnvChars = 16;

// Names of process environment variables read with getenv. Apart from the environment's own name,
// none has a built-in value.
constexpr char kAuthPrefix[] = "VYK_OZM_AUTH_HOST_PREFIX";
constexpr char kTicketPrefix[] = "VYK_OZM_TICKET_HOST_PREFIX";
constexpr char kCommercePrefix[] = "VYK_OZM_COMMERCE_HOST_PREFIX";
constexpr char kUserInfoPrefix[] = "VYK_OZM_USERINFO_HOST_PREFIX";
constexpr char kDomain[] = "VYK_OZM_HOST_DOMAIN";
constexpr char kCommerceDomain[] = "VYK_OZM_COMMERCE_HOST_DOMAIN";
constexpr char kUserInfoDomain[] = "VYK_OZM_USERINFO_HOST_DOMAIN";
constexpr char kDesignatedEnv[] = "VYK_OZM_DESIGNATED_ENV";
constexpr char kDesignatedHost[] = "VYK_OZM_DESIGNATED_USERINFO_HOST";
constexpr char kDesignatedHostHeader[] = "VYK_OZM_DESIGNATED_HOST_HEADER";

// True the first time a setting is reported.
bool firstReport(const char* name) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> held(lock);
  return reported.insert(name).second;
}

int32_t environment(char env[kEnvChars + 1]) {
  // The buffer is cleared first, so a name the getter leaves short is still terminated.
  std::memset(env, 0, kEnvChars + 1);
  return vykOzmUtilGetEnv(env);
}

// prefix, environment, suffix (and a path) cut to size - 2 characters.
int32_t formatHost(char* buffer, size_t size, const char* prefixSetting, const char* suffixSetting,
                   const char* path) {
  if (buffer == nullptr || size == 0) return kManagerErrorInvalidArgument;
  std::memset(buffer, 0, size);
  char env[kEnvChars + 1];
  int32_t ret = environment(env);
  if (ret < 0) return ret;
  const char* prefix = hostSetting(prefixSetting);
  const char* suffix = hostSetting(suffixSetting);
  // Both settings are required; an unset or empty one makes the role's host unavailable.
  if (prefix == nullptr || suffix == nullptr) return kAuthErrorHostName;
  const int n = std::snprintf(buffer, size - 1, "%s%s%s%s", prefix, env, suffix, path);
  if (n < 0) {
    std::memset(buffer, 0, size);
    return kAuthErrorHostName;
  }
  return n;
}

bool designated(const char* env) {
  const char* name = std::getenv(kDesignatedEnv);
  // No environment is designated when the setting is unset or empty. Otherwise the first 16
  // characters are compared.
  return name != nullptr && name[0] != '\0' && std::strncmp(env, name, kEnvChars) == 0;
}

}  // namespace

const char* hostSetting(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset.
  if (v != nullptr && v[0] != '\0') return v;
  if (firstReport(name)) AUTH_TOKEN_LOG("hostSetting", "%s is not set: no host name for its server\n", name);
  return nullptr;
}

const char* designatedHostHeader() { return hostSetting(kDesignatedHostHeader); }

// The user-information host has no path part.
int32_t userInfoFqdn(char* buffer, size_t size) { return formatHost(buffer, size, kUserInfoPrefix, kUserInfoDomain, ""); }

}  // namespace vyk::ozm::auth

using namespace vyk::ozm;

int32_t vykOzmAuthTokenGetFqdn(char* buffer, size_t size) {
  return auth::formatHost(buffer, size, auth::kAuthPrefix, auth::kDomain, "");
}

int32_t vykOzmAuthTokenGetTicketFqdn(char* buffer, size_t size) {
  return auth::formatHost(buffer, size, auth::kTicketPrefix, auth::kDomain, "");
}

int32_t vykOzmAuthTokenGetCommerceFqdn(char* buffer, size_t size) {
  return auth::formatHost(buffer, size, auth::kCommercePrefix, auth::kCommerceDomain, "/commerce/api");
}

// The designated host is copied whole, and 0 is returned rather than its length, which buildUrl
// accepts since 0 is within its bound.
int32_t vykOzmAuthTokenGetRcJaqUserInfoFqdn(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return kManagerErrorInvalidArgument;
  std::memset(buffer, 0, size);
  char env[auth::kEnvChars + 1];
  const int32_t ret = auth::environment(env);
  if (ret < 0) return ret;
  if (!auth::designated(env)) return kAuthErrorNotDesignated;
  const char* host = auth::hostSetting(auth::kDesignatedHost);
  // The host plus its terminator must fit in size bytes: with size 128, a 127-character host is
  // refused.
  if (host == nullptr || std::strlen(host) + 1 > size) return kAuthErrorHostName;
  std::memcpy(buffer, host, std::strlen(host));
  return 0;
}

int32_t vykOzmAuthTokenIsRcJaqUserInfo() {
  char env[auth::kEnvChars + 1];
  // 1 only when the environment is read and it matches the designated name; a read error counts as
  // not designated.
  return auth::environment(env) >= 0 && auth::designated(env) ? 1 : 0;
}
