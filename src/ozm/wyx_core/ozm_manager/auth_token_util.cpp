// Conversion of failed replies into result codes, the plausibility check
// of access tokens, and Base64 coding for the sign-in subsystem.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// For these two statuses the result always comes from the HTTP status, even when the body carried
// a server error code.
constexpr int32_t kStatusGone = 410;
constexpr int32_t kStatusUnavailable = 503;
constexpr size_t kTokenBytes = 256;
constexpr size_t kExpectedTokenChars = 36;

}  // namespace

// For example, status 400 with the flag set and code 1234 gives kAuthServerCodeBase|1234. A code
// above 0xffff gives kServerErrorUnknown. Status 503, or a code of -1, falls through to
// kAuthServerStatusBase|status. A status outside 100 to 599 gives kServerErrorUnknown.
int32_t vykOzmAuthTokenGetNativeError(int32_t httpStatus, int32_t serverErrorFlag, int32_t serverErrorCode) {
  if (httpStatus != kStatusGone && httpStatus != kStatusUnavailable && serverErrorFlag != 0 && serverErrorCode != -1) {
    if (serverErrorCode >= 0 && serverErrorCode <= 0xffff)
      return code(kAuthServerCodeBase | static_cast<uint32_t>(serverErrorCode));
    return kServerErrorUnknown;
  }
  if (httpStatus >= 100 && httpStatus <= 599) return code(kAuthServerStatusBase | static_cast<uint32_t>(httpStatus));
  return kServerErrorUnknown;
}

int32_t vykOzmAuthTokenCheckAccessToken(const char* token) {
  const char* name = "vykOzmAuthTokenCheckAccessToken";
  if (token == nullptr) return kManagerErrorInvalidArgument;
  // At most kTokenBytes bytes are scanned, and a token with no terminator in that range is
  // rejected.
  const void* end = std::memchr(token, 0, kTokenBytes);
  if (end == nullptr) {
    AUTH_TOKEN_LOG(name, "************** Fatal error: Token is broken [bug 39721] **********\n");
    return kAuthErrorBadReply;
  }
  const size_t length = static_cast<size_t>(static_cast<const char*>(end) - token);
  // Only an empty token is rejected. Any other length that is not 36 is logged and still accepted.
  if (length == kExpectedTokenChars) return 0;
  if (length == 0) {
    AUTH_TOKEN_LOG(name, "************** Fatal error: Token length is 0 [bug 39721] **********\n");
    return kAuthErrorBadReply;
  }
  AUTH_TOKEN_LOG(name, "************** Warning : Token length is invalid(len=%zd) [bug 39721] **********\n",
                 static_cast<ssize_t>(length));
  return 0;
}

// Four characters are needed for each started group of three bytes, plus a terminator. For
// example, n = 5 gives 4 × 2 + 1 = 9, and n = 0 gives 1.
size_t vykOzmAuthTokenBase64EncodedSize(size_t n) { return 4 * ((n + 2) / 3) + 1; }

namespace {

using Encoder = uint32_t (*)(const uint8_t*, char*, uint32_t);

// This returns 0 on any failure, and also for empty input, so callers cannot tell the two apart
// from the result. The buffer is zeroed over the needed size before encoding.
size_t encodeWith(Encoder encoder, const void* data, size_t n, char* buffer, size_t size) {
  const size_t needed = vykOzmAuthTokenBase64EncodedSize(n);
  if (buffer == nullptr || (data == nullptr && n != 0) || size < needed || n > 0xbfffffffu) return 0;
  std::memset(buffer, 0, needed);
  const uint32_t written = encoder(static_cast<const uint8_t*>(data), buffer, static_cast<uint32_t>(n));
  // A written count that leaves no room for the terminator is treated as a failure.
  if (written >= needed) return 0;
  buffer[written] = '\0';
  return written;
}

}  // namespace

size_t vykOzmAuthTokenBase64Encode(const void* data, size_t n, char* buffer, size_t size) {
  return encodeWith(vykOzmBase64Encoder, data, n, buffer, size);
}

size_t vykOzmAuthTokenBase64UrlEncode(const void* data, size_t n, char* buffer, size_t size) {
  return encodeWith(vykOzmBase64UrlEncoder, data, n, buffer, size);
}

int32_t vykOzmAuthTokenBase64UrlDecodedSize(const char* text, size_t length) {
  // Lengths above 32 bits are refused, because the decoder takes a 32-bit length.
  if (length > 0xffffffffu) return kManagerErrorInvalidArgument;
  return vykOzmBase64UrlGetDecodeSize(text, static_cast<uint32_t>(length));
}

int32_t vykOzmAuthTokenBase64UrlDecode(const char* text, size_t length, void* buffer, size_t size, size_t* count) {
  if (text == nullptr || buffer == nullptr || count == nullptr || length > 0xffffffffu)
    return kManagerErrorInvalidArgument;
  const int32_t need = vykOzmBase64UrlGetDecodeSize(text, static_cast<uint32_t>(length));
  // A negative size from the decoder, or one larger than the caller's buffer, is reported as an
  // invalid argument. Only the needed bytes are zeroed, and *count is set only on success.
  if (need < 0 || static_cast<size_t>(need) > size) return kManagerErrorInvalidArgument;
  std::memset(buffer, 0, static_cast<size_t>(need));
  const int32_t ret =
      vykOzmBase64UrlDecoder(text, static_cast<uint32_t>(length), static_cast<uint8_t*>(buffer), static_cast<uint32_t>(need));
  if (ret < 0) return ret;
  *count = static_cast<size_t>(ret);
  return 0;
}
