// What the scanner shares with the string decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk::ozm::json {

// One character of a string body.  Incomplete: srcLen is the source length
// it needs (outLen 1 for escapes, 0 for UTF-8).
struct Decoded {
  bool complete;
  uint32_t srcLen;
  uint32_t outLen;
  char bytes[4];
};

Decoded decodeOne(const char* src, size_t len);
// Exactly four hexadecimal digits; else 0 and 0x80550602.
int32_t hexToDigit(const char* text, uint16_t* value);
// UTF-8 and a NUL into at least 5 bytes; the byte count, or 0x80550602
// above 0x1FFFFF.
int32_t utf32ToUtf8(uint32_t codePoint, char* out);
// The byte a one-letter escape stands for, 0 when it is not one.
char simpleEscapeOf(char letter);

}  // namespace vyk::ozm::json
