/*
 * Converts raw bytes to standard Base64 text and back, using a 64-character alphabet and a
 * 256-entry reverse table built at compile time. The encoder packs up to three bytes into a 24-bit
 * group and writes four 6-bit symbols, padding with "=" when fewer than three bytes remain. The
 * decoder reads four symbols per group and stops at the first group with "=". Neither keeps state
 * between calls, and both write a terminator after their output.
 */
#include "ssl/base64.h"

#include "ssl/ssl_result.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int32_t vykBase64Encoder(char* destination, const uint8_t* source, size_t length) {
  if (destination == nullptr || source == nullptr) return vyk::ssl::kBase64ErrorInvalidPointer;
  char* out = destination;
  // Each pass consumes up to three bytes. With length 4, the second pass sees left == 1, so it
  // emits two symbols and then "==".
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

namespace {

// Alphabet characters to 0..63, "=" to 0, anything else to 0xff.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (auto& v : value) v = 0xff;
    for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    value[static_cast<uint8_t>('=')] = 0;
  }
};
constexpr DecodeTable kDecode;

}  // namespace

int32_t vykBase64Decoder(uint8_t* destination, const char* source, size_t length) {
  if (destination == nullptr || source == nullptr) return vyk::ssl::kBase64ErrorInvalidPointer;
  uint8_t* out = destination;
  // Only whole four-character groups are read. With length 10, the last two characters are never
  // looked at.
  for (size_t i = 0; i + 4 <= length; i += 4) {
    const uint32_t a = kDecode.value[static_cast<uint8_t>(source[i])];
    const uint32_t b = kDecode.value[static_cast<uint8_t>(source[i + 1])];
    const uint32_t c = kDecode.value[static_cast<uint8_t>(source[i + 2])];
    const uint32_t d = kDecode.value[static_cast<uint8_t>(source[i + 3])];
    *out++ = static_cast<uint8_t>(((a << 18) | (b << 12)) >> 16);
    if (source[i + 2] == '=') break;
    *out++ = static_cast<uint8_t>(((b << 12) | (c << 6)) >> 8);
    if (source[i + 3] == '=') break;
    *out++ = static_cast<uint8_t>((c << 6) | d);
  }
  *out = 0;
  return static_cast<int32_t>(out - destination);
}
