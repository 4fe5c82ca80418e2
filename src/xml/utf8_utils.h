// Byte classes and UTF-8 helpers of the XML engine.  The parser reads bytes
// and never transcodes; these convert character references and check names.
#pragma once

#include <cstdint>

#include "xml/result_codes.h"

enum kQVeCharClass : uint8_t {
  kQVeClassOther = 0,
  kQVeClassLt = 2,
  kQVeClassAmp = 3,
  kQVeClassRSquare = 4,
  kQVeClassLead2 = 5,
  kQVeClassLead3 = 6,
  kQVeClassLead4 = 7,
  kQVeClassTrail = 8,
  kQVeClassGt = 11,
  kQVeClassDoubleQuote = 12,
  kQVeClassSingleQuote = 13,
  kQVeClassEq = 14,
  kQVeClassQuestion = 15,
  kQVeClassExcl = 16,
  kQVeClassSlash = 17,
  kQVeClassSemicolon = 18,
  kQVeClassHash = 19,
  kQVeClassLSquare = 20,
  kQVeClassSpace = 21,
  kQVeClassUnderscore = 22,
  kQVeClassColon = 23,
  kQVeClassDigit = 25,
  kQVeClassMinus = 27,
  kQVeClassMisc = 28,
  kQVeClassPercent = 30,
  kQVeClassLParen = 31,
  kQVeClassRParen = 32,
  kQVeClassStar = 33,
  kQVeClassPlus = 34,
  kQVeClassComma = 35,
  kQVeClassBar = 36,
  kQVeClassLetter = 37,
  kQVeClassDot = 38,
  kQVeClassLead5 = 39,
  kQVeClassLead6 = 40,
};

extern const uint8_t kQVeUTF8Table[256];

namespace kQVeUTF8Utils {
// Writes the UTF-8 form of a good code point and a zero into buffer (5
// bytes at least), setting *length; bad code points leave "" and answer
// 0x80850500.
kQVeResult ResolveCharRef(uint32_t codePoint, char* buffer, int32_t* length);
// Digits to a number (saturating at 0xFFFFFFFF).
kQVeResult GetDecimalInteger(uint32_t* result, const char* digits, int32_t count);
kQVeResult GetHexInteger(uint32_t* result, const char* digits, int32_t count);
// Writes 1 to 6 bytes (buffer of 6 at least) and answers their number.
int32_t UnicodeToUTF8Char(char* buffer, uint32_t codePoint);
kQVeResult UTF8ToUnicode(const char* bytes, int32_t count, uint32_t* result);
bool IsValidUnicodeXMLCharacter(uint32_t codePoint);
bool IsValidXMLName(const char* bytes, int32_t length);
}  // namespace kQVeUTF8Utils

namespace vyk::kQVe::util {
bool isUTF8Bom(const char* bytes);
}  // namespace vyk::kQVe::util
