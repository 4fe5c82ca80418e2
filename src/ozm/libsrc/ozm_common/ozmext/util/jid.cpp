// Messaging addresses (user@domain/resource) and their conversion to and
// from user identities.  The domain ends in a host-name suffix of 15
// characters that comes from the setting VYK_OZM_MSG_DOMAIN.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

using namespace vyk::ozm;

constexpr size_t kSuffixChars = 15;
constexpr size_t kResourceChars = 4;
constexpr size_t kEnvChars = 16;

// Set by the first failing look-up. exchange makes sure only one caller, across threads, prints
// the warning.
std::atomic<bool> g_suffixReported{false};

// The suffix, or null (logged once) when the setting is unusable.
const char* msgDomainSuffix() {
  const char* v = std::getenv("VYK_OZM_MSG_DOMAIN");
  // The setting is read again on every call, so a change to it is seen later. Only a value of
  // exactly 15 characters is used.
  if (v != nullptr && std::strlen(v) == kSuffixChars) return v;
  if (!g_suffixReported.exchange(true))
    std::printf("[OzmUtil] VYK_OZM_MSG_DOMAIN: %s; messaging addresses are refused\n",
                v == nullptr ? "not set" : "not a host name of 15 characters");
  return nullptr;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isUserChar(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '+' || c == '_'; }
bool isDomainChar(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

int32_t vykOzmUtilParseJid(VykOzmJid* jid, const char* text, char* buffer, size_t size,
                           size_t* used) {
  // The record and the buffer are written only when both are given. Otherwise the call just
  // measures, and then used must be non-null.
  const bool writing = jid != nullptr && buffer != nullptr;
  if (text == nullptr || (!writing && used == nullptr)) return kUtilErrorNullArgument;
  if (writing) *jid = {};
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '\0') return kUtilErrorInvalidJid;

  const char* user = p;
  size_t userLen = 0;
  const char* q = p;
  while (isUserChar(*q)) ++q;
  // A user exists only as a non-empty run of user characters followed directly by '@'. Without the
  // '@', the same characters are scanned again as the domain.
  if (q != p && *q == '@') {
    userLen = static_cast<size_t>(q - p);
    p = q + 1;
  } else if (*p == '@') {
    ++p;
  }
  const char* domain = p;
  while (isDomainChar(*p)) ++p;
  size_t domainLen = static_cast<size_t>(p - domain);
  while (domainLen > 0 && domain[domainLen - 1] == '.') --domainLen;
  const char* resource = "";
  size_t resourceLen = 0;
  // Whatever character ends the domain, not only '/', starts the resource. The resource is the
  // rest of the text, spaces included.
  if (*p != '\0') {
    resource = p + 1;
    resourceLen = std::strlen(resource);
  }

  // Each of the three parts gets its own terminator, hence + 3. For user "alice", domain "ab.cd.x"
  // and resource "r1", need = 5 + 7 + 2 + 3 = 17. used receives this value even when the buffer
  // then proves too small.
  const size_t need = userLen + domainLen + resourceLen + 3;
  if (used != nullptr) *used = need;
  if (!writing) return 0;
  if (size < need) {
    *jid = {};
    return kUtilErrorBufferTooSmall;
  }
  char* out = buffer;
  // put copies n bytes and terminates them. It moves out past the terminator and returns where the
  // part starts, so the three parts sit one after another in the buffer.
  auto put = [&](const char* s, size_t n) {
    char* start = out;
    std::memcpy(out, s, n);
    out[n] = '\0';
    out += n + 1;
    return start;
  };
  jid->user = put(user, userLen);
  jid->domain = put(domain, domainLen);
  jid->resource = put(resource, resourceLen);
  jid->reserved = nullptr;
  return 0;
}

int32_t vykOzmUtilSerializeJid(const VykOzmJid* jid, char* buffer, size_t size, size_t* needed) {
  // Only the domain is required. An empty user drops the '@', and an empty resource drops the '/'.
  if (jid == nullptr || jid->domain == nullptr || jid->domain[0] == '\0')
    return kUtilErrorInvalidJid;
  const size_t userLen = jid->user == nullptr ? 0 : std::strlen(jid->user);
  const size_t domainLen = std::strlen(jid->domain);
  const size_t resourceLen = jid->resource == nullptr ? 0 : std::strlen(jid->resource);
  size_t need = domainLen + 1;
  if (userLen > 0) need += userLen + 1;
  if (resourceLen > 0) need += resourceLen + 1;
  if (needed != nullptr) *needed = need;
  if (buffer == nullptr) return 0;
  if (size < need) return kUtilErrorBufferTooSmall;
  char* out = buffer;
  if (userLen > 0) {
    std::memcpy(out, jid->user, userLen);
    out += userLen;
    *out++ = '@';
  }
  std::memcpy(out, jid->domain, domainLen);
  out += domainLen;
  if (resourceLen > 0) {
    *out++ = '/';
    std::memcpy(out, jid->resource, resourceLen);
    out += resourceLen;
  }
  *out = '\0';
  return 0;
}

int32_t vykOzmUtilJidToOzmId(VykOzmId* id, const VykOzmJid* jid) {
  if (id == nullptr || jid == nullptr) return kUtilErrorNullArgument;
  if (jid->user == nullptr || jid->domain == nullptr) return kUtilErrorInvalidJid;
  const char* suffix = msgDomainSuffix();
  if (suffix == nullptr) return kUtilErrorInvalidJid;
  // strnlen stops at 17, so a user longer than 16 characters is caught without scanning the whole
  // text.
  const size_t userLen = strnlen(jid->user, kVykOzmOnlineIdChars + 1);
  if (userLen < 1 || userLen > kVykOzmOnlineIdChars) return kUtilErrorInvalidJid;
  const char* d = jid->domain;
  // The domain must begin with two alphanumerics, '.', two alphanumerics and '.'. The && chain
  // stops at the first failed test, so a short domain is never read past its terminator.
  if (!isAlnum(d[0]) || !isAlnum(d[1]) || d[2] != '.' || !isAlnum(d[3]) || !isAlnum(d[4]) ||
      d[5] != '.')
    return kUtilErrorInvalidJid;
  // The part between the sixth character and the next '.' may be anything. After that '.', the
  // rest of the domain must equal the suffix exactly.
  const char* rest = std::strchr(d + 6, '.');
  if (rest == nullptr || std::strcmp(rest + 1, suffix) != 0) return kUtilErrorInvalidJid;
  size_t resourceLen = 0;
  if (jid->resource != nullptr) {
    resourceLen = strnlen(jid->resource, kResourceChars + 1);
    if (resourceLen > kResourceChars) return kUtilErrorInvalidJid;
  }
  *id = {};
  std::memcpy(id->onlineId.data, jid->user, userLen);
  id->opt[0] = static_cast<uint8_t>(d[0]);
  id->opt[1] = static_cast<uint8_t>(d[1]);
  id->opt[2] = static_cast<uint8_t>(d[3]);
  id->opt[3] = static_cast<uint8_t>(d[4]);
  // The id was zeroed first, so a resource shorter than four characters leaves zero padding. A
  // resource of four characters fills the platform with no terminator.
  std::memcpy(id->platform, jid->resource == nullptr ? "" : jid->resource, resourceLen);
  id->marker = 1;
  return 0;
}

int32_t vykOzmUtilOzmIdToJid(VykOzmJid* jid, const VykOzmId* id, char* buffer, size_t size,
                             size_t* needed) {
  if (id == nullptr) return kUtilErrorNullArgument;
  if (id->marker != 1) return kUtilErrorInvalidId;
  const bool writing = jid != nullptr && buffer != nullptr;
  if (!writing && needed == nullptr) return kUtilErrorNullArgument;
  const char* suffix = msgDomainSuffix();
  if (suffix == nullptr) return kUtilErrorInvalidJid;
  // vykOzmUtilGetEnv copies 16 bytes, and the extra zeroed byte keeps env terminated.
  char env[kEnvChars + 1] = {};
  int32_t ret = vykOzmUtilGetEnv(env);
  if (ret < 0) return ret;
  // The record is cleared only once the suffix and the environment name have been read. Earlier
  // failures leave it untouched.
  if (writing) *jid = {};
  const size_t userLen = strnlen(id->onlineId.data, kVykOzmOnlineIdChars);
  if (userLen == 0) return kUtilErrorInvalidId;
  // The opt bytes become the domain's first four characters, so each one must be alphanumeric.
  for (uint8_t b : id->opt)
    if (!isAlnum(static_cast<char>(b))) return kUtilErrorInvalidId;
  const size_t resourceLen = strnlen(id->platform, kResourceChars);
  const size_t envLen = strnlen(env, kEnvChars);
  // The 25 fixed bytes are these: the user terminator (1), the two pairs and two dots (6), the dot
  // before the suffix (1), the suffix (15), the domain terminator (1) and the resource terminator
  // (1).
  const size_t need = userLen + envLen + resourceLen + 25;
  if (needed != nullptr) *needed = need;
  if (!writing) return 0;
  if (size < need) return kUtilErrorBufferTooSmall;
  char* out = buffer;
  jid->user = out;
  std::memcpy(out, id->onlineId.data, userLen);
  out += userLen;
  *out++ = '\0';
  jid->domain = out;
  *out++ = static_cast<char>(id->opt[0]);
  *out++ = static_cast<char>(id->opt[1]);
  *out++ = '.';
  *out++ = static_cast<char>(id->opt[2]);
  *out++ = static_cast<char>(id->opt[3]);
  *out++ = '.';
  std::memcpy(out, env, envLen);
  out += envLen;
  *out++ = '.';
  std::memcpy(out, suffix, kSuffixChars);
  out += kSuffixChars;
  *out++ = '\0';
  jid->resource = out;
  std::memcpy(out, id->platform, resourceLen);
  out += resourceLen;
  *out = '\0';
  return 0;
}
