/*
 * Converts between bytes and hexadecimal text. The single-digit helpers turn a character into its
 * value and a value into a character. vykOzmStrBuildHex writes each byte as two digits, high digit
 * first, and ends the text with a terminator. vykOzmStrnParseHex reads digit pairs back into
 * bytes. vykOzmStrParseHex measures a terminated text with strlen and then hands it to
 * vykOzmStrnParseHex.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

using namespace vyk::ozm;

int32_t vykOzmHexToInt(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char vykOzmIntToHex(int32_t value, int32_t upper) {
  // Only the low four bits of value are used, so 0x1a gives 'a'. An upper of exactly 1 selects
  // capital digits, and any other value, such as 2, gives lower case.
  return (upper == 1 ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xf];
}

int32_t vykOzmStrBuildHex(char* buffer, size_t size, const uint8_t* bytes, size_t count,
                          int32_t upper) {
  // Room is needed for two characters per byte plus the terminator. With size 9, (9 - 1) / 2 = 4
  // bytes fit: indexes 0 to 7 hold digits and index 8 holds the terminator.
  if (buffer == nullptr || size == 0 || count > (size - 1) / 2) return kErrorBufferTooSmall;
  if (bytes == nullptr && count > 0) return kErrorInvalidValue;
  for (size_t i = 0; i < count; ++i) {
    buffer[2 * i] = vykOzmIntToHex(bytes[i] >> 4, upper);
    buffer[2 * i + 1] = vykOzmIntToHex(bytes[i] & 0xf, upper);
  }
  buffer[2 * count] = '\0';
  return 0;
}

int32_t vykOzmStrnParseHex(const char* text, size_t length, uint8_t* bytes, size_t size) {
  // The size check comes before the null-pointer check, so a too-small output is reported first. A
  // zero length returns 0 without reading text or writing bytes.
  if (length % 2 != 0) return kErrorInvalidValue;
  if (size < length / 2) return kErrorBufferTooSmall;
  if ((text == nullptr || bytes == nullptr) && length > 0) return kErrorInvalidValue;
  // The text need not be terminated, because only length characters are read. When a pair holds a
  // bad digit, the bytes from earlier pairs stay written.
  for (size_t i = 0; i < length; i += 2) {
    int32_t high = vykOzmHexToInt(static_cast<unsigned char>(text[i]));
    if (high < 0) return kErrorInvalidValue;
    int32_t low = vykOzmHexToInt(static_cast<unsigned char>(text[i + 1]));
    if (low < 0) return kErrorInvalidValue;
    bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return 0;
}

int32_t vykOzmStrParseHex(const char* text, uint8_t* bytes, size_t size) {
  if (text == nullptr) return kErrorInvalidValue;
  return vykOzmStrnParseHex(text, std::strlen(text), bytes, size);
}
