// Integrity constants, scrambling and check values of the registry file.
#include <cstdlib>
#include <cstring>

#include "platform/vyk_registry.h"

namespace vyk::regfile {
namespace {

// Defaults copied into Integrity before any environment override is applied.
constexpr uint8_t kDefaultScrambleKey[8] = {0x5a, 0xc3, 0x91, 0x2e, 0x7b, 0x44, 0xe8, 0x1d};
constexpr uint64_t kDefaultHashInit = 0xcbf29ce484222325ULL;
constexpr uint8_t kDefaultHashTable[8] = {0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15, 0xf3};
constexpr uint64_t kDefaultZeroMultiplier = 0x1f;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 16 hex digits, bytes in order.
bool parseBytes8(const char* text, uint8_t out[8]) {
  // Checking the length first keeps the loop before the terminator; decoding into tmp leaves out
  // untouched on a bad digit, so a rejected setting keeps its default.
  if (std::strlen(text) != 16) return false;
  uint8_t tmp[8];
  for (int i = 0; i < 8; ++i) {
    int hi = hexDigit(text[2 * i]);
    int lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    tmp[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, tmp, 8);
  return true;
}

// Takes an optional 0x or 0X prefix, then 1 to 16 digits, so the value always fits 64 bits;
// shorter text is right-aligned, so "ff" gives 255.
bool parseHex64(const char* text, uint64_t* out) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  size_t n = std::strlen(text);
  if (n == 0 || n > 16) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = hexDigit(text[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

bool parseMultiplier(const char* text, uint64_t* out) {
  char* end = nullptr;
  // Base 0 takes decimal, 0x hex or leading-0 octal; all of the text must be consumed and the
  // value must lie in 1..255, so "0x1f" gives 31 and "256" fails.
  unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || text[0] == '-' || v == 0 || v > 255) return false;
  *out = v;
  return true;
}

}  // namespace

// Every set, non-empty variable is parsed even after an earlier one failed; unset or empty ones
// keep the default, and badSetting names only the first that failed.
int32_t integrityFromEnvironment(Integrity* out, const char** badSetting) {
  if (out == nullptr) return kVykRegErrParam;
  std::memcpy(out->scrambleKey, kDefaultScrambleKey, 8);
  out->hashInit = kDefaultHashInit;
  std::memcpy(out->hashTable, kDefaultHashTable, 8);
  out->zeroMultiplier = kDefaultZeroMultiplier;

  int32_t rc = 0;
  auto bad = [&](const char* name) {
    if (badSetting != nullptr && rc == 0) *badSetting = name;
    rc = kVykRegErrParam;
  };
  if (const char* v = std::getenv("VYK_REG_SCRAMBLE_KEY"); v != nullptr && *v != '\0') {
    if (!parseBytes8(v, out->scrambleKey)) bad("VYK_REG_SCRAMBLE_KEY");
  }
  if (const char* v = std::getenv("VYK_REG_HASH_INIT"); v != nullptr && *v != '\0') {
    if (!parseHex64(v, &out->hashInit)) bad("VYK_REG_HASH_INIT");
  }
  if (const char* v = std::getenv("VYK_REG_HASH_TABLE"); v != nullptr && *v != '\0') {
    if (!parseBytes8(v, out->hashTable)) bad("VYK_REG_HASH_TABLE");
  }
  if (const char* v = std::getenv("VYK_REG_HASH_ZERO_MULT"); v != nullptr && *v != '\0') {
    if (!parseMultiplier(v, &out->zeroMultiplier)) bad("VYK_REG_HASH_ZERO_MULT");
  }
  return rc;
}

void scramble(const Integrity& k, uint8_t* unit, size_t length) {
  // Byte i uses key byte i % 8, counted from the start of unit, and applying it twice restores the
  // data.
  for (size_t i = 0; i < length; ++i) unit[i] ^= k.scrambleKey[i % 8];
}

// Folds each byte into a state that wraps modulo 2^64 and returns its top checkSize bytes, most
// significant first: with checkSize 2, check[0] holds bits 63..56.
int32_t checkValue(const Integrity& k, const uint8_t* data, size_t length, uint8_t* check,
                   size_t checkSize) {
  if (data == nullptr || check == nullptr || checkSize < 1 || checkSize > 8 || length == 0)
    return kVykRegErrParam;
  uint64_t state = k.hashInit;
  for (size_t i = 0; i < length; ++i) {
    size_t j = i % 8;
    uint64_t b = data[i];
    uint64_t x = b ^ k.hashTable[j];
    // A zero byte would zero the state and wipe out every earlier byte, so zeroMultiplier stands
    // in for it.
    uint64_t m = b != 0 ? b : k.zeroMultiplier;
    state = (state + (x << (8 * j))) * m;
  }
  for (size_t i = 0; i < checkSize; ++i) check[i] = static_cast<uint8_t>(state >> (56 - 8 * i));
  return 0;
}

}  // namespace vyk::regfile
