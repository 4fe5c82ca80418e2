#include "ssl/base64.h"

#include "ssl/ssl_result.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int32_t vykBase64Encoder(char* destination, const uint8_t* source, size_t length) {
  if (destination == nullptr || source == nullptr) return vyk::ssl::kBase64ErrorInvalidPointer;
  char* out = destination;
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    uint32_t group = static_cast<uint32_t>(source[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(source[i + 1]) << 8;
    if (left > 2) group |= source[i + 2];
    *out++ = kAlphabet[(group >> 18) & 0x3f];
    *out++ = kAlphabet[(group >> 12) & 0x3f];
    *out++ = left > 1 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    *out++ = left > 2 ? kAlphabet[group & 0x3f] : '=';
  }
  *out = '\0';
  return static_cast<int32_t>(out - destination);
}
