// JSON string bodies: one character at a time for the scanner, or a whole
// body at once.  Neither validates UTF-8 beyond finding its length.
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/json/json_internal.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm::json {

// Reads exactly text[0] to text[3], so the caller must have four bytes there; e.g. "00e9" gives
// 0x00E9 in either letter case.
int32_t hexToDigit(const char* text, uint16_t* value) {
  uint16_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      *value = 0;
      return kUtilErrorBufferTooSmall;
    }
    v = static_cast<uint16_t>(v << 4 | d);
  }
  *value = v;
  return 0;
}

// Encodes up to 0x1FFFFF in one to four bytes plus a NUL; for example 0xE9 becomes 0xC3 0xA9 and
// the answer is 2.
int32_t utf32ToUtf8(uint32_t cp, char* out) {
  auto* o = reinterpret_cast<uint8_t*>(out);
  int n;
  if (cp <= 0x7F) {
    o[0] = static_cast<uint8_t>(cp);
    n = 1;
  } else if (cp <= 0x7FF) {
    o[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
    o[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp <= 0xFFFF) {
    o[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
    o[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 3;
  } else if (cp <= 0x1FFFFF) {
    o[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
    o[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 4;
  } else {
    return kUtilErrorBufferTooSmall;
  }
  // The NUL after the last byte means out needs n + 1 bytes, at most 5.
  o[n] = 0;
  return n;
}

namespace {

bool isCont(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
bool isHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

char simpleEscapeOf(char c) {
  switch (c) {
    case '"': return '"';
    case '/': return '/';
    case '\\': return '\\';
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    default: return 0;
  }
}

// src must hold at least one byte; every path reads src[0].
Decoded decodeOne(const char* src, size_t len) {
  Decoded d{};
  auto b0 = static_cast<uint8_t>(src[0]);
  // A lead byte needing n bytes: too little input reports incomplete with srcLen n, and a
  // non-continuation byte among them leaves the lead byte to be copied alone.
  auto utf8 = [&](size_t n) {
    if (len < n) {
      d.complete = false;
      d.srcLen = static_cast<uint32_t>(n);
      d.outLen = 0;
      return;
    }
    for (size_t i = 1; i < n; ++i) {
      if (!isCont(static_cast<uint8_t>(src[i]))) {
        d.complete = true;
        d.srcLen = d.outLen = 1;
        d.bytes[0] = src[0];
        return;
      }
    }
    d.complete = true;
    d.srcLen = d.outLen = static_cast<uint32_t>(n);
    std::memcpy(d.bytes, src, n);
  };
  if (b0 == '\\') {
    d.outLen = 1;
    // A lone backslash at the end asks for 2 source bytes.
    if (len < 2) {
      d.srcLen = 2;
      return d;
    }
    if (char e = simpleEscapeOf(src[1]); e != 0) {
      d.complete = true;
      d.srcLen = 2;
      d.bytes[0] = e;
      return d;
    }
    // An unknown escape letter yields the backslash alone with srcLen 1, so the next call sees the
    // letter as an ordinary byte.
    if (src[1] != 'u') {
      d.complete = true;
      d.srcLen = 1;
      d.bytes[0] = '\\';
      return d;
    }
    uint16_t high = 0;
    // Fewer than 6 bytes, or non-hex digits, are both reported as incomplete with srcLen 6.
    if (len < 6 || hexToDigit(src + 2, &high) < 0) {
      d.srcLen = 6;
      return d;
    }
    char utf[5];
    // Any unit that is not a high surrogate, a lone low surrogate included, is encoded on its own
    // from 6 source bytes.
    if (!isHigh(high)) {
      d.complete = true;
      d.srcLen = 6;
      d.outLen = static_cast<uint32_t>(utf32ToUtf8(high, utf));
      std::memcpy(d.bytes, utf, d.outLen);
      return d;
    }
    uint16_t low = 0;
    d.srcLen = 12;
    if (len < 12 || src[6] != '\\' || src[7] != 'u' || hexToDigit(src + 8, &low) < 0 ||
        !isLow(low))
      return d;
    uint32_t cp = 0x10000 + ((static_cast<uint32_t>(high & 0x3FF) << 10) | (low & 0x3FF));
    d.complete = true;
    d.outLen = static_cast<uint32_t>(utf32ToUtf8(cp, utf));
    std::memcpy(d.bytes, utf, d.outLen);
    return d;
  }
  // Lead bytes C2 to DF start 2-byte sequences, E0 to EF 3-byte and F0 to F7 4-byte ones.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    utf8(2);
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    utf8(3);
  } else if (b0 >= 0xF0 && b0 <= 0xF7) {
    utf8(4);
  } else {
    // ASCII, stray continuation bytes and the lead bytes C0, C1 and F8 to FF are copied as single
    // bytes.
    d.complete = true;
    d.srcLen = d.outLen = 1;
    d.bytes[0] = src[0];
  }
  return d;
}

}  // namespace vyk::ozm::json

using namespace vyk::ozm;

int32_t vykOzmUtilJsonGetOneChar(char* out, size_t outSize, const char* src, size_t srcLen,
                                 size_t* outLen, size_t* srcUsed) {
  // out may be null when outLen is given, which asks only for the sizes.
  if (src == nullptr || srcLen == 0 || (out == nullptr && outLen == nullptr))
    return kUtilErrorNullArgument;
  json::Decoded d = json::decodeOne(src, srcLen);
  if (!d.complete) {
    // When the character is incomplete, srcUsed tells how many source bytes it needs and the call
    // answers kUtilErrorBufferTooSmall.
    if (srcUsed != nullptr) *srcUsed = d.srcLen;
    if (outLen != nullptr) *outLen = d.outLen;
    return kUtilErrorBufferTooSmall;
  }
  if (out != nullptr) {
    // A complete character that does not fit in out fails without setting outLen or srcUsed.
    if (d.outLen > outSize) return kUtilErrorBufferTooSmall;
    std::memcpy(out, d.bytes, d.outLen);
  }
  if (outLen != nullptr) *outLen = d.outLen;
  if (srcUsed != nullptr) *srcUsed = d.srcLen;
  return 0;
}

int32_t vykOzmUtilJsonUnescape(char* dst, size_t dstSize, const char* src, int srcLen,
                               size_t* outLen) {
  // srcLen is an int and must be positive; dst may be null when outLen is given, to measure the
  // result.
  if (src == nullptr || srcLen <= 0 || (dst == nullptr && outLen == nullptr))
    return kUtilErrorNullArgument;
  const auto len = static_cast<size_t>(srcLen);
  size_t written = 0;
  bool badHex = false;
  size_t i = 0;
  while (i < len) {
    char bytes[5];
    size_t n = 1;
    size_t used = 1;
    // By default one source byte is copied as it is; escapes below change how many bytes are
    // written and consumed.
    bytes[0] = src[i];
    if (src[i] == '\\' && i + 1 < len) {
      if (char e = json::simpleEscapeOf(src[i + 1]); e != 0) {
        bytes[0] = e;
        used = 2;
      } else if (src[i + 1] == 'u' && len - i >= 6) {
        uint16_t high = 0;
        if (json::hexToDigit(src + i + 2, &high) < 0) {
          badHex = true;
        } else {
          badHex = false;
          uint16_t low = 0;
          if (!(high >= 0xD800 && high <= 0xDBFF)) {
            n = static_cast<size_t>(json::utf32ToUtf8(high, bytes));
            used = 6;
          } else if (len - i >= 12 && src[i + 6] == '\\' && src[i + 7] == 'u') {
            if (json::hexToDigit(src + i + 8, &low) < 0) {
              badHex = true;
            } else if (low >= 0xDC00 && low <= 0xDFFF) {
              uint32_t cp = 0x10000 + ((static_cast<uint32_t>(high & 0x3FF) << 10) | (low & 0x3FF));
              n = static_cast<size_t>(json::utf32ToUtf8(cp, bytes));
              used = 12;
            }
          }
        }
      }
    }
    if (dst != nullptr) {
      // Room for a terminator is kept after every character, so dstSize must exceed the decoded
      // length.
      if (written + n + 1 > dstSize) return kUtilErrorBufferTooSmall;
      std::memcpy(dst + written, bytes, n);
    }
    written += n;
    i += used;
  }
  if (dst != nullptr) {
    dst[written] = '\0';
  } else if (written + 1 > dstSize) {
    if (outLen != nullptr) *outLen = written + 1;
    return kUtilErrorBufferTooSmall;
  }
  // The reported length counts the terminator.
  if (outLen != nullptr) *outLen = written + 1;
  return badHex ? kUtilErrorBufferTooSmall : 0;
}
