/*
 * Converts between text and 32- or 64-bit integers. Parsing goes through one template that calls
 * the C library's strtoll or strtoull, checks the result against the caller's type and counts the
 * characters used. Formatting goes through one routine that takes a sign and a 64-bit magnitude.
 * It builds the sign, an optional base prefix and the digits in a local array, then copies them
 * out or only reports the length.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

using namespace vyk::ozm;

bool validBase(int32_t base) { return base == 0 || (base >= 2 && base <= 36); }

// One conversion by the C library; T is the C library's widest type of
// the same signedness, Out the caller's type.
template <class Out, class Wide, class Convert>
int32_t parse(const char* text, Out* value, int32_t base, size_t* consumed, Convert convert) {
  if (text == nullptr || value == nullptr || !validBase(base)) return kErrorNotANumber;
  char* end = nullptr;
  // errno is cleared first, so an ERANGE seen afterwards comes from this conversion and not from
  // an earlier call.
  errno = 0;
  Wide wide = convert(text, &end, base);
  // end == text means no digits were read, for example in "" or "x1".
  if (end == text || errno == ERANGE) return kErrorNotANumber;
  // The check applies the caller's narrower range. For uint32_t, "-5" becomes 2^64 - 5 through
  // strtoull, which is above the type's maximum and is rejected. The output value is written only
  // on success.
  if (wide < static_cast<Wide>(std::numeric_limits<Out>::min()) ||
      wide > static_cast<Wide>(std::numeric_limits<Out>::max()))
    return kErrorNotANumber;
  *value = static_cast<Out>(wide);
  // The count includes any leading whitespace that the C library skipped.
  if (consumed != nullptr) *consumed = static_cast<size_t>(end - text);
  return 0;
}

int32_t format(char* buffer, size_t size, bool negative, uint64_t magnitude, int32_t base,
               uint32_t flags, size_t* length) {
  if (base < 2 || base > 36) return kErrorInvalidValue;
  const char* digitSet = (flags & kVykOzmToStrUpper) ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                     : "0123456789abcdefghijklmnopqrstuvwxyz";
  char text[2 + 2 + 64];  // sign, prefix, 64 binary digits
  size_t n = 0;
  if (negative)
    text[n++] = '-';
  else if ((flags & kVykOzmToStrPlus) && magnitude > 0)
    text[n++] = '+';
  // The prefix is written only for bases 8 and 16, and other bases ignore the flag. With value 0,
  // base 8 and the prefix flag, the text is "00".
  if (flags & kVykOzmToStrPrefix) {
    if (base == 8) {
      text[n++] = '0';
    } else if (base == 16) {
      text[n++] = '0';
      text[n++] = (flags & kVykOzmToStrUpper) ? 'X' : 'x';
    }
  }
  char digits[64];
  size_t count = 0;
  // Digits come out least significant first and are reversed when copied into text. The do loop
  // makes sure 0 still gives the digit "0".
  do {
    digits[count++] = digitSet[magnitude % static_cast<uint64_t>(base)];
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude != 0);
  while (count > 0) text[n++] = digits[--count];
  if (buffer != nullptr) {
    // The size must include the terminator. -255 in base 16 with prefix and upper flags gives
    // "-0XFF", so n is 5 and size must be at least 6. On this error, length is not set.
    if (n + 1 > size) return kErrorBufferTooSmall;
    for (size_t i = 0; i < n; ++i) buffer[i] = text[i];
    buffer[n] = '\0';
  }
  if (length != nullptr) *length = n;
  return 0;
}

uint64_t magnitudeOf(int64_t value) {
  // Unsigned negation gives the magnitude of INT64_MIN, 9223372036854775808, without signed
  // overflow.
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

int32_t vykOzmStrToInt32(const char* text, int32_t* value, int32_t base, size_t* consumed) {
  return parse<int32_t, long long>(text, value, base, consumed, std::strtoll);
}

int32_t vykOzmStrToUInt32(const char* text, uint32_t* value, int32_t base, size_t* consumed) {
  return parse<uint32_t, unsigned long long>(text, value, base, consumed, std::strtoull);
}

int32_t vykOzmStrToInt64(const char* text, int64_t* value, int32_t base, size_t* consumed) {
  return parse<int64_t, long long>(text, value, base, consumed, std::strtoll);
}

int32_t vykOzmStrToUInt64(const char* text, uint64_t* value, int32_t base, size_t* consumed) {
  return parse<uint64_t, unsigned long long>(text, value, base, consumed, std::strtoull);
}

int32_t vykOzmInt32ToStr(char* buffer, size_t size, int32_t value, int32_t base, uint32_t flags,
                         size_t* length) {
  return format(buffer, size, value < 0, magnitudeOf(value), base, flags, length);
}

int32_t vykOzmUInt32ToStr(char* buffer, size_t size, uint32_t value, int32_t base, uint32_t flags,
                          size_t* length) {
  return format(buffer, size, false, value, base, flags, length);
}

int32_t vykOzmInt64ToStr(char* buffer, size_t size, int64_t value, int32_t base, uint32_t flags,
                         size_t* length) {
  return format(buffer, size, value < 0, magnitudeOf(value), base, flags, length);
}

int32_t vykOzmUInt64ToStr(char* buffer, size_t size, uint64_t value, int32_t base, uint32_t flags,
                          size_t* length) {
  return format(buffer, size, false, value, base, flags, length);
}
