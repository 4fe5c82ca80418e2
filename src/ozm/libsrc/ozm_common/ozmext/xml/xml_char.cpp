// Characters of XML text: one UTF-8 sequence or predefined entity at a
// time, and the escaping and unescaping of text.
#include <cstring>
#include <initializer_list>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/xml/ozm_xml.h"

namespace {

using namespace vyk::ozm;

// One predefined entity: its text, the byte count of that text and the character it stands for.
struct Entity {
  const char* text;
  size_t length;
  char ch;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};

// Length of the UTF-8 sequence a lead byte starts (1 for any other byte).
size_t sequenceLength(uint8_t lead) {
  // Only lead bytes that can start a two- to four-byte sequence count; continuation bytes and 0xF8
  // upward fall to 1 and are taken alone.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

// The sequence at t as far as the text holds it: its length when complete,
// 1 when malformed (a byte that is not a continuation), 0 when cut short.
size_t utf8Sequence(const uint8_t* t, size_t length, size_t* wanted) {
  const size_t n = sequenceLength(t[0]);
  *wanted = n;
  // Checks only the bytes the text has: for E3 81 with length 2, n is 3 and avail 2, the
  // continuation byte passes and 0 is returned with wanted 3.
  const size_t avail = length < n ? length : n;
  for (size_t i = 1; i < avail; ++i) {
    if ((t[i] & 0xC0) != 0x80) return 1;
  }
  return avail < n ? 0 : n;
}

// Zero is included here, while tab, line feed and carriage return are not, so those three pass
// through escaping.
bool isControl(uint8_t c) {
  return (c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

const char* escapeOf(uint8_t c, size_t* length) {
  switch (c) {
    case '&': *length = 5; return "&amp;";
    case '<': *length = 4; return "&lt;";
    case '>': *length = 4; return "&gt;";
    case '"': *length = 6; return "&quot;";
    case '\'': *length = 6; return "&apos;";
    default: return nullptr;
  }
}

}  // namespace

int32_t vykOzmUtilXmlGetOneChar(char* out, size_t capacity, const char* text, size_t length,
                                size_t* outLength, size_t* consumed) {
  if (text == nullptr || length == 0) return kUtilErrorNullArgument;
  if (out == nullptr && outLength == nullptr) return kUtilErrorNullArgument;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const char* bytes = text;
  size_t n = 1;
  size_t used = 1;
  char decoded = 0;
  // Reports a cut: consumed holds the bytes the character needs in all, outLength what it would
  // yield.
  auto cut = [&](size_t need, size_t len) {
    if (consumed != nullptr) *consumed = need;
    if (outLength != nullptr) *outLength = len;
    return kUtilErrorBufferTooSmall;
  };
  if (t[0] == '&') {
    // Decided on up to six bytes: the shortest entities first.
    for (size_t width : {size_t{4}, size_t{5}, size_t{6}}) {
      if (length < width) return cut(width, 1);
      for (const Entity& e : kEntities) {
        if (e.length == width && std::memcmp(text, e.text, width) == 0) {
          decoded = e.ch;
          // The decoded byte comes from the local, so out receives one byte while consumed covers
          // the whole entity.
          bytes = &decoded;
          used = width;
          break;
        }
      }
      if (used > 1) break;
    }
  } else if (t[0] >= 0x80) {
    size_t wanted = 0;
    const size_t seq = utf8Sequence(t, length, &wanted);
    // A malformed sequence (seq 1) is not an error here: its lead byte is taken alone.
    if (seq == 0) return cut(wanted, 0);
    n = used = seq;
  }
  if (out != nullptr) {
    if (capacity < n) return kUtilErrorBufferTooSmall;
    std::memcpy(out, bytes, n);
  }
  if (outLength != nullptr) *outLength = n;
  if (consumed != nullptr) *consumed = used;
  return 0;
}

int32_t vykOzmUtilXmlEscape(char* out, size_t capacity, const char* text, size_t length,
                            size_t* outSize) {
  if (text == nullptr || length == 0 || (out == nullptr && outSize == nullptr)) {
    return kUtilErrorNullArgument;
  }
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    const char* bytes = text + i;
    size_t outLength = 1;
    size_t step = 1;
    // Special characters are checked before controls and UTF-8, so each becomes its entity; "a<b"
    // grows to 6 bytes and outSize 7.
    if (const char* e = escapeOf(t[i], &outLength)) {
      bytes = e;
    } else if (isControl(t[i])) {
      return kUtilErrorInvalidCharacter;
    } else if (t[i] >= 0x80) {
      size_t wanted = 0;
      const size_t seq = utf8Sequence(t + i, length - i, &wanted);
      // Both a cut sequence (0) and a malformed or stray byte (1) fail, so the escaped text holds
      // only complete sequences.
      if (seq < 2) return kUtilErrorInvalidCharacter;
      outLength = step = seq;
    }
    if (out != nullptr) {
      // In measuring mode nothing is checked against capacity; written still grows so outSize is
      // exact.
      if (written + outLength > capacity) return kUtilErrorBufferTooSmall;
      std::memcpy(out + written, bytes, outLength);
    }
    written += outLength;
    i += step;
  }
  if (out != nullptr) {
    if (written + 1 > capacity) return kUtilErrorBufferTooSmall;
    out[written] = '\0';
  }
  if (outSize != nullptr) *outSize = written + 1;
  return 0;
}

int32_t vykOzmUtilXmlUnescape(char* out, size_t capacity, const char* text, size_t length,
                              size_t* outSize) {
  if (text == nullptr || length == 0 || (out == nullptr && outSize == nullptr)) {
    return kUtilErrorNullArgument;
  }
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    char c = text[i];
    size_t step = 1;
    // An '&' that begins no predefined entity is copied as it is; the output is never longer than
    // the input.
    if (c == '&') {
      for (const Entity& e : kEntities) {
        if (length - i >= e.length && std::memcmp(text + i, e.text, e.length) == 0) {
          c = e.ch;
          step = e.length;
          break;
        }
      }
    }
    if (out != nullptr) {
      if (written + 1 > capacity) return kUtilErrorBufferTooSmall;
      out[written] = c;
    }
    ++written;
    i += step;
  }
  if (out != nullptr) {
    if (written + 1 > capacity) return kUtilErrorBufferTooSmall;
    out[written] = '\0';
  }
  if (outSize != nullptr) *outSize = written + 1;
  return 0;
}
