// Base64 in the standard and the URL-safe alphabet.  The decoders check
// the room before each byte they write.
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

using namespace vyk::ozm;

// The two alphabets differ only in their last two characters.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct Table {
  int8_t value[256];
};

// Built at compile time. Characters outside the alphabet, '=' included, map to -1.
constexpr Table makeTable(const char* alphabet) {
  Table t{};
  for (int i = 0; i < 256; ++i) t.value[i] = -1;
  for (int i = 0; i < 64; ++i) t.value[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr Table kStandardTable = makeTable(kStandard);
constexpr Table kUrlTable = makeTable(kUrlSafe);

// Each 3 input bytes become 4 characters. The caller supplies the room, and the return counts the
// characters written, without a terminating zero.
uint32_t encode(const uint8_t* data, char* out, uint32_t length, const char* alphabet, bool pad) {
  uint32_t o = 0;
  uint32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16 | data[i + 1] << 8 | data[i + 2];
    out[o++] = alphabet[v >> 18 & 63];
    out[o++] = alphabet[v >> 12 & 63];
    out[o++] = alphabet[v >> 6 & 63];
    out[o++] = alphabet[v & 63];
  }
  uint32_t rest = length - i;
  if (rest == 0) return o;
  // A 1-byte tail gives 2 characters plus "==" when padded, and a 2-byte tail gives 3 plus "=".
  // E.g. "M" gives "TQ==" standard and "TQ" URL-safe.
  uint32_t v = static_cast<uint32_t>(data[i]) << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
  out[o++] = alphabet[v >> 18 & 63];
  out[o++] = alphabet[v >> 12 & 63];
  if (rest == 2) {
    out[o++] = alphabet[v >> 6 & 63];
  } else if (pad) {
    out[o++] = '=';
  }
  if (pad) out[o++] = '=';
  return o;
}

int value(const Table& t, char c) { return t.value[static_cast<uint8_t>(c)]; }

// Decodes (or with out null, measures) groups of 4; `last` characters of
// the final group may be 2 or 3 (URL-safe only), read as if padded.
int32_t decode(const char* text, uint32_t length, uint8_t* out, uint32_t size, const Table& t,
               bool url) {
  if (text == nullptr) return kUtilErrorNullArgument;
  // URL-safe text may drop its padding, so any length except one character past a full group is
  // accepted. Standard text must come in full groups of 4.
  if (url) {
    if (length == 0 || length % 4 == 1) return kBase64ErrorCharacter;
  } else if (length == 0 || length % 4 != 0) {
    return kBase64ErrorLength;
  }
  uint32_t written = 0;
  // With a null output it only counts. Otherwise it refuses to write past `size`, which ends the
  // decode as a length error.
  auto put = [&](uint32_t byte) {
    if (out != nullptr) {
      if (written >= size) return false;
      out[written] = static_cast<uint8_t>(byte);
    }
    ++written;
    return true;
  };
  for (uint32_t g = 0; g < length; g += 4) {
    uint32_t n = length - g < 4 ? length - g : 4;
    // A short final group is filled with '=' so it decodes exactly like padded text.
    char c[4] = {'=', '=', '=', '='};
    std::memcpy(c, text + g, n);
    bool last = g + 4 >= length;
    int v0 = value(t, c[0]);
    int v1 = value(t, c[1]);
    // '=' maps to -1, so padding in either of the first two positions is refused.
    if (v0 < 0 || v1 < 0) return kBase64ErrorCharacter;
    int v2 = value(t, c[2]);
    int v3 = value(t, c[3]);
    uint32_t bits = static_cast<uint32_t>(v0) << 18 | static_cast<uint32_t>(v1) << 12;
    int bytes;
    if (v2 >= 0 && v3 >= 0) {
      bytes = 3;
    } else if (!last) {
      return kBase64ErrorCharacter;
    } else if (v2 >= 0 && c[3] == '=') {
      bytes = 2;
    } else if (c[2] == '=' && c[3] == '=') {
      bytes = 1;
    } else {
      return kBase64ErrorCharacter;
    }
    if (bytes >= 2) bits |= static_cast<uint32_t>(v2) << 6;
    if (bytes == 3) bits |= static_cast<uint32_t>(v3);
    if (!put(bits >> 16 & 0xFF)) return kBase64ErrorLength;
    if (bytes >= 2 && !put(bits >> 8 & 0xFF)) return kBase64ErrorLength;
    if (bytes == 3 && !put(bits & 0xFF)) return kBase64ErrorLength;
  }
  // The number of bytes, which for the measuring calls is the decoded size.
  return static_cast<int32_t>(written);
}

}  // namespace

uint32_t vykOzmBase64Encoder(const uint8_t* data, char* output, uint32_t length) {
  return encode(data, output, length, kStandard, true);
}

uint32_t vykOzmBase64UrlEncoder(const uint8_t* data, char* output, uint32_t length) {
  return encode(data, output, length, kUrlSafe, false);
}

int32_t vykOzmBase64Decoder(const char* text, uint32_t length, uint8_t* output,
                            uint32_t outputSize) {
  // The measuring entry points pass a null output on purpose, so the null check is made here
  // rather than in decode.
  if (output == nullptr) return kUtilErrorNullArgument;
  return decode(text, length, output, outputSize, kStandardTable, false);
}

// Measures with the same checks as a decode, so text the decoder refuses gives the same error
// here.
int32_t vykOzmBase64GetDecodeSize(const char* text, uint32_t length) {
  return decode(text, length, nullptr, 0, kStandardTable, false);
}

int32_t vykOzmBase64UrlDecoder(const char* text, uint32_t length, uint8_t* output,
                               uint32_t outputSize) {
  if (output == nullptr) return kUtilErrorNullArgument;
  return decode(text, length, output, outputSize, kUrlTable, true);
}

int32_t vykOzmBase64UrlGetDecodeSize(const char* text, uint32_t length) {
  return decode(text, length, nullptr, 0, kUrlTable, true);
}
