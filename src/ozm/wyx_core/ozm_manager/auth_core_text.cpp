// Texts of the authentication server handed over whole: the SSO cookie
// ("name=value;") and hexadecimal byte strings.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

constexpr size_t kSsoChars = 1024;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace vyk::ozm::auth {

// The value of "name=value;" within length characters into the SSO token
// (its text cleared first); 0x80559b01 without "=" or the closing ";",
// the record then left as it was.
int32_t ssoCookieValue(const char* text, size_t length, VykOzmSsoToken* ssoToken) {
  const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
  if (equals == nullptr) return kAuthErrorBadReply;
  const char* value = equals + 1;
  const size_t rest = length - static_cast<size_t>(value - text);
  const char* semicolon = static_cast<const char*>(std::memchr(value, ';', rest));
  if (semicolon == nullptr) return kAuthErrorBadReply;
  if (ssoToken != nullptr) {
    wipe(ssoToken->token, sizeof ssoToken->token);
    const size_t n = static_cast<size_t>(semicolon - value);
    std::memcpy(ssoToken->token, value, n < kSsoChars ? n : kSsoChars);
  }
  return 0;
}

}  // namespace vyk::ozm::auth

int32_t vykOzmAuthCoreParseSsoCookie(const char* text, size_t maxLength, VykOzmSsoToken* ssoToken) {
  if (text == nullptr) return kManagerErrorInvalidArgument;
  const size_t length = strnlen(text, maxLength);
  if (length == 0) return kManagerErrorInvalidArgument;
  return auth::ssoCookieValue(text, length, ssoToken);
}

size_t hexStrToBin(const char* text, void* buffer, size_t size) {
  if (text == nullptr || buffer == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t written = 0;
  for (size_t i = 0; text[i] != '\0'; i += 2) {
    const int hi = hexDigit(text[i]);
    if (hi < 0) break;
    const int lo = text[i + 1] != '\0' ? hexDigit(text[i + 1]) : 0;
    if (lo < 0) break;
    if (written < size) out[written++] = static_cast<uint8_t>(hi << 4 | lo);
    if (text[i + 1] == '\0') break;
  }
  return written;
}
