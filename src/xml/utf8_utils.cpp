/*
 * Sorts every byte value into a character class and provides the UTF-8 helpers behind character
 * references and name checks. The class table is computed at compile time by buildTable; cls reads
 * it, and kQVeUTF8Table exports a copy. A character reference goes through GetDecimalInteger or
 * GetHexInteger to get a number, then through ResolveCharRef, which validates the code point and
 * encodes it with UnicodeToUTF8Char. IsValidXMLName combines the class table with a
 * well-formedness check on multibyte sequences.
 */
#include "xml/utf8_utils.h"

#include <array>

namespace {

constexpr std::array<uint8_t, 256> buildTable() {
  std::array<uint8_t, 256> t{};
  // Tests run in this order: control bytes first, then the UTF-8 trail and lead ranges, then ASCII
  // letters and digits. Everything else stays Misc.
  for (int b = 0; b < 256; ++b) {
    uint8_t c = kQVeClassMisc;
    if (b < 0x20) c = kQVeClassOther;
    else if (b >= 0x80 && b <= 0xBF) c = kQVeClassTrail;
    else if (b >= 0xC0 && b <= 0xDF) c = kQVeClassLead2;
    else if (b >= 0xE0 && b <= 0xEF) c = kQVeClassLead3;
    else if (b >= 0xF0 && b <= 0xF7) c = kQVeClassLead4;
    else if (b >= 0xF8 && b <= 0xFB) c = kQVeClassLead5;
    else if (b >= 0xFC) c = kQVeClassLead6;
    else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) c = kQVeClassLetter;
    else if (b >= '0' && b <= '9') c = kQVeClassDigit;
    t[b] = c;
  }
  // These overrides must come after the loop. Tab, LF and CR are below 0x20, so the loop classed
  // them as Other; here they become Space.
  t[0x09] = t[0x0A] = t[0x0D] = t[0x20] = kQVeClassSpace;
  t['_'] = kQVeClassUnderscore;
  t[':'] = kQVeClassColon;
  t['-'] = kQVeClassMinus;
  t['.'] = kQVeClassDot;
  t['<'] = kQVeClassLt;
  t['>'] = kQVeClassGt;
  t['='] = kQVeClassEq;
  t['"'] = kQVeClassDoubleQuote;
  t['\''] = kQVeClassSingleQuote;
  t['&'] = kQVeClassAmp;
  t['?'] = kQVeClassQuestion;
  t['!'] = kQVeClassExcl;
  t['/'] = kQVeClassSlash;
  t[';'] = kQVeClassSemicolon;
  t['#'] = kQVeClassHash;
  t['['] = kQVeClassLSquare;
  t[']'] = kQVeClassRSquare;
  t['%'] = kQVeClassPercent;
  t['('] = kQVeClassLParen;
  t[')'] = kQVeClassRParen;
  t['*'] = kQVeClassStar;
  t['+'] = kQVeClassPlus;
  t[','] = kQVeClassComma;
  t['|'] = kQVeClassBar;
  return t;
}

constexpr std::array<uint8_t, 256> kTable = buildTable();

// mask[n] is the largest code point that fits in n+1 UTF-8 bytes. mask_top[n] is the lead-byte
// marker for that length.
constexpr uint32_t mask[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
constexpr uint8_t mask_top[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

uint8_t cls(char b) { return kTable[static_cast<uint8_t>(b)]; }

// Length of a well-formed 2, 3 or 4 byte sequence at bytes, else 0.
int32_t multiByteLength(const char* bytes, int32_t left) {
  int32_t n = 0;
  switch (cls(bytes[0])) {
    case kQVeClassLead2: n = 2; break;
    case kQVeClassLead3: n = 3; break;
    case kQVeClassLead4: n = 4; break;
    default: return 0;
  }
  // Refusing n > left keeps the trail-byte check within the caller's length.
  if (n > left) return 0;
  for (int32_t i = 1; i < n; ++i) {
    if (cls(bytes[i]) != kQVeClassTrail) return 0;
  }
  return n;
}

}  // namespace

// Exported copy of kTable, eight entries per ROW and 32 rows, covering all 256 byte values.
const uint8_t kQVeUTF8Table[256] = {
#define ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], \
               kTable[i + 6], kTable[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

namespace kQVeUTF8Utils {

bool IsValidUnicodeXMLCharacter(uint32_t cp) {
  // Together these tests accept exactly tab, LF, CR, 0x20–0xD7FF, 0xE000–0xFFFD and
  // 0x10000–0x10FFFF.
  if (cp < 0x09 || cp == 0x0B || cp == 0x0C) return false;
  if (cp >= 0x0E && cp <= 0x1F) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

int32_t UnicodeToUTF8Char(char* buffer, uint32_t cp) {
  int32_t n = 0;
  while (n < 5 && cp > mask[n]) ++n;
  ++n;
  for (int32_t i = n - 1; i > 0; --i) {
    buffer[i] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  buffer[0] = static_cast<char>(mask_top[n - 1] | cp);
  return n;
}

// Accepted code points are at most 0x10FFFF, so at most four bytes plus the zero are written.
kQVeResult ResolveCharRef(uint32_t cp, char* buffer, int32_t* length) {
  if (!IsValidUnicodeXMLCharacter(cp)) {
    buffer[0] = '\0';
    *length = 0;
    return kQVeCode::kInvalidCharRef;
  }
  *length = UnicodeToUTF8Char(buffer, cp);
  buffer[*length] = '\0';
  return kQVeCode::kOk;
}

kQVeResult GetDecimalInteger(uint32_t* result, const char* digits, int32_t count) {
  if (count <= 0) return kQVeCode::kUnexpectedEnd;
  uint64_t v = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char d = digits[i];
    if (d < '0' || d > '9') return kQVeCode::kBadDecimalRef;
    v = v * 10 + static_cast<uint64_t>(d - '0');
    // Clamping at each step keeps v at or below 0xFFFFFFFF, so v*10+9 cannot overflow 64 bits. For
    // example, "4294967296" yields 0xFFFFFFFF.
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  *result = static_cast<uint32_t>(v);
  return kQVeCode::kOk;
}

kQVeResult GetHexInteger(uint32_t* result, const char* digits, int32_t count) {
  if (count <= 0) return kQVeCode::kUnexpectedEnd;
  uint64_t v = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char d = digits[i];
    uint32_t x = 0;
    if (d >= '0' && d <= '9') x = static_cast<uint32_t>(d - '0');
    else if (d >= 'a' && d <= 'f') x = static_cast<uint32_t>(d - 'a' + 10);
    else if (d >= 'A' && d <= 'F') x = static_cast<uint32_t>(d - 'A' + 10);
    else return kQVeCode::kBadHexRef;
    v = v * 16 + x;
    // Same clamp as the decimal reader; hex digits of either case are accepted.
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  *result = static_cast<uint32_t>(v);
  return kQVeCode::kOk;
}

kQVeResult UTF8ToUnicode(const char* bytes, int32_t count, uint32_t* result) {
  if (count < 1 || count > 6) return kQVeCode::kBadUtf8Length;
  const auto lead = static_cast<uint8_t>(bytes[0]);
  // Bits of the lead byte that carry the code point, by sequence length.
  static constexpr uint8_t kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
  // The sequence length comes from count, and each following byte contributes its low six bits.
  // Example: C3 A9 with count 2 gives 0xC3&0x1F = 0x03, then (0x03<<6)|0x29 = 0xE9.
  uint32_t cp = lead & kLeadBits[count - 1];
  for (int32_t i = 1; i < count; ++i) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
  *result = cp;
  return kQVeCode::kOk;
}

bool IsValidXMLName(const char* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return false;
  int32_t i = 0;
  while (i < length) {
    const uint8_t c = cls(bytes[i]);
    // Letters, underscore and colon may appear anywhere; digits, minus and dot only after the
    // first byte. So "a-1" passes, but "-a" fails: the '-' at position 0 falls through to
    // multiByteLength, which returns 0.
    const bool start = c == kQVeClassLetter || c == kQVeClassUnderscore || c == kQVeClassColon;
    const bool later = c == kQVeClassDigit || c == kQVeClassMinus || c == kQVeClassDot;
    if (start || (i > 0 && later)) {
      ++i;
      continue;
    }
    // Any other byte must open a complete 2- to 4-byte sequence. Five- and six-byte leads, stray
    // trail bytes and cut-off sequences all end the check with false.
    const int32_t n = multiByteLength(bytes + i, length - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace kQVeUTF8Utils

namespace vyk::kQVe::util {

// Reads three bytes unconditionally, so a non-null bytes must have at least three readable bytes.
bool isUTF8Bom(const char* bytes) {
  return bytes != nullptr && static_cast<uint8_t>(bytes[0]) == 0xEF &&
         static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF;
}

}  // namespace vyk::kQVe::util
