// Identities, title ids, number and hexadecimal text, UTF-8 counting and
// version strings: one table per family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "support/registry_fixture.h"

namespace {

using namespace vyk::ozm;

// The id is zeroed first. At most sizeof data - 1 characters of the online id are copied, so a
// terminator remains. Up to four platform characters are copied without a terminator: "qz7" leaves
// the fourth byte zero and "qzv2" fills all four.
VykOzmId makeId(const char* online, const char* platform, uint8_t opt0 = 0, uint8_t marker = 1) {
  VykOzmId id;
  std::memset(&id, 0, sizeof id);
  std::strncpy(id.onlineId.data, online, sizeof id.onlineId.data - 1);
  std::memcpy(id.platform, platform, std::min<size_t>(std::strlen(platform), 4));
  id.opt[0] = opt0;
  id.marker = marker;
  return id;
}

// In comparison an empty platform equals qz7. In ordering, empty against qz5 gives 1, as qz7
// would. Names differing only in their 17th character compare equal. An unset marker is refused by
// both calls.
TEST(OzmIdTest, ComparisonAndOrder) {
  struct Case {
    const char* name;
    VykOzmId a, b;
    int32_t cmp;    // vykOzmCmpOzmId
    int32_t ret;    // vykOzmCmpOzmIdInOrder
    int32_t order;  // its order when ret is 0
  };
  const Case cases[] = {
      {"no platform matches qz7", makeId("alice", "qz7"), makeId("alice", ""), 0, 0, 0},
      {"no platform matches qz5 but sorts as qz7", makeId("alice", ""), makeId("alice", "qz5"), 0, 0, 1},
      {"two platforms differ", makeId("alice", "qz5"), makeId("alice", "qz7"), kUtilErrorIdMismatch, 0, -1},
      {"four-character platform", makeId("alice", "qzv2"), makeId("alice", "qzv2"), 0, 0, 0},
      {"online ids differ", makeId("alice", ""), makeId("bob", ""), kUtilErrorIdMismatch, 0, -1},
      {"option words differ", makeId("alice", "", 2), makeId("alice", "", 1), kUtilErrorIdMismatch, 0, 1},
      {"only 16 characters count", makeId("abcdefghijklmnopX", ""), makeId("abcdefghijklmnopY", ""), 0, 0, 0},
      {"both empty platforms", makeId("a", ""), makeId("a", ""), 0, 0, 0},
      {"marker not set", makeId("alice", "", 0, 0), makeId("alice", ""), kUtilErrorInvalidId, kUtilErrorInvalidId, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cmp, vykOzmCmpOzmId(&c.a, &c.b));
    // Comparison must be symmetric, so each case is checked in both argument orders.
    EXPECT_EQ(c.cmp, vykOzmCmpOzmId(&c.b, &c.a));
    // 99 shows whether the call wrote an order at all. Swapping the arguments must negate the
    // order.
    int32_t order = 99;
    EXPECT_EQ(c.ret, vykOzmCmpOzmIdInOrder(&c.a, &c.b, &order));
    if (c.ret == 0) {
      EXPECT_EQ(c.order, order);
      EXPECT_EQ(0, vykOzmCmpOzmIdInOrder(&c.b, &c.a, &order));
      EXPECT_EQ(-c.order, order);
    }
  }
  VykOzmId id = makeId("alice", "");
  int32_t order = 0;
  EXPECT_EQ(kManagerErrorInvalidArgument, vykOzmCmpOzmId(nullptr, &id));
  EXPECT_EQ(kManagerErrorInvalidArgument, vykOzmCmpOzmIdInOrder(&id, &id, nullptr));
  EXPECT_EQ(kManagerErrorInvalidArgument, vykOzmCmpOzmIdInOrder(&id, nullptr, &order));
  EXPECT_EQ(kManagerErrorInvalidArgument, vykOzmCmpOnlineId(&id.onlineId, nullptr));
  VykOzmId other = makeId("alicE", "");
  // Online ids compare case-sensitively: "alice" and "alicE" differ.
  EXPECT_EQ(kUtilErrorIdMismatch, vykOzmCmpOnlineId(&id.onlineId, &other.onlineId));
  EXPECT_EQ(0, vykOzmCmpOnlineId(&id.onlineId, &id.onlineId));
}

TEST(OzmIdTest, PlatformsAndCanonicalForms) {
  struct Case {
    const char* name;
    VykOzmId id;
    // The second argument is the clear flag. With 1 the platform is emptied before the default is
    // filled; with 0 a platform already set is kept.
    int32_t (*canon)(VykOzmId*, int32_t);
    int32_t clear;
    int32_t ret;
    int32_t type;  // the platform afterwards
  };
  const Case cases[] = {
      {"empty becomes qzv2", makeId("a", ""), vykOzmUtilCanonicalizeOzmIdForQzv2, 0, 0, kVykOzmPlatformQzv2},
      {"empty becomes qz7", makeId("a", ""), vykOzmUtilCanonicalizeOzmIdForQz7, 0, 0, kVykOzmPlatformQz7},
      {"a set platform stays", makeId("a", "qz5"), vykOzmUtilCanonicalizeOzmIdForQz7, 0, 0, kVykOzmPlatformQz5},
      {"clear first", makeId("a", "qz5"), vykOzmUtilCanonicalizeOzmIdForQz7, 1, 0, kVykOzmPlatformQz7},
      {"no marker: cleared, nothing filled", makeId("a", "qz5", 0, 0), vykOzmUtilCanonicalizeOzmIdForQzv2, 1,
       kUtilErrorInvalidId, kVykOzmPlatformNone},
  };
  // Taken by value because the canonicaliser rewrites the id and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ret, c.canon(&c.id, c.clear));
    EXPECT_EQ(c.type, vykOzmGetPlatformType(&c.id));
  }
  EXPECT_EQ(kUtilErrorNullArgument, vykOzmUtilCanonicalizeOzmIdForQz7(nullptr, 0));

  VykOzmId id = makeId("a", "");
  // Types 3 down to 0 each round-trip through set and get. Type 2 writes all four characters
  // "qzv2" with no terminator, hence the 4-byte memcmp.
  for (int32_t type : {3, 2, 1, 0}) {
    EXPECT_EQ(0, vykOzmSetPlatformType(&id, type));
    EXPECT_EQ(type, vykOzmGetPlatformType(&id));
  }
  EXPECT_EQ(0, vykOzmSetPlatformType(&id, 2));
  EXPECT_EQ(0, std::memcmp("qzv2", id.platform, 4));
  EXPECT_EQ(kManagerErrorUnknownPlatform, vykOzmSetPlatformType(&id, 4));
  EXPECT_EQ(kManagerErrorUnknownPlatform, vykOzmSetPlatformType(&id, -1));
  // An unrecognised platform text reads back as the unknown-platform error, the same code that
  // out-of-range types 4 and -1 get on setting.
  std::memcpy(id.platform, "qz6", 4);
  EXPECT_EQ(kManagerErrorUnknownPlatform, vykOzmGetPlatformType(&id));
  EXPECT_EQ(kManagerErrorInvalidArgument, vykOzmGetPlatformType(nullptr));
  EXPECT_EQ(kManagerErrorInvalidArgument, vykOzmSetPlatformType(nullptr, 0));
}

// Copies exactly nine characters; value-initialisation leaves term and the rest zero.
VykOzmCommunicationId commId(const char* chars, uint8_t num) {
  VykOzmCommunicationId id{};
  std::memcpy(id.data, chars, 9);
  id.num = num;
  return id;
}

TEST(TitleIdTest, BuildAndParse) {
  // 13 bytes hold nine characters, '_', two digits and the terminator, so 12 is refused. A num of
  // 100 needs three digits and is refused as an invalid title id.
  char text[13];
  struct Build {
    VykOzmCommunicationId id;
    size_t size;
    int32_t ret;
    const char* text;
  };
  const Build builds[] = {
      {commId("ABCD12345", 7), 13, 0, "ABCD12345_07"},
      {commId("ABCD12345", 99), 13, 0, "ABCD12345_99"},
      {commId("ABCD12345", 100), 13, kUtilErrorInvalidTitleId, nullptr},
      {commId("ABCD12345", 7), 12, kUtilErrorBufferTooSmall, nullptr},
  };
  for (const Build& b : builds) {
    SCOPED_TRACE(b.ret);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(b.ret, vykOzmUtilBuildTitleId(&b.id, text, b.size));
    if (b.text != nullptr) {
      EXPECT_STREQ(b.text, text);
    }
    // OzmCommId::Build must return the same codes as the plain builder.
    EXPECT_EQ(b.ret, OzmCommId::Build(&b.id, text, b.size));
  }
  EXPECT_EQ(kUtilErrorNullArgument, vykOzmUtilBuildTitleId(nullptr, text, sizeof text));

  struct Parse {
    const char* text;
    int32_t plain;   // vykOzmUtilParseTitleId
    int32_t strict;  // OzmCommId::Parse
    uint8_t num;
  };
  // The plain parser accepts zero to two digits after '_' (zero gives num 0). The strict parser
  // requires exactly two, but a non-digit still gets the plain parser's code from it.
  const Parse parses[] = {
      {"ABCD12345_07", 0, 0, 7},
      {"ABCD12345_7", 0, kObjectErrorInvalidArgument, 7},
      {"ABCD12345_", 0, kObjectErrorInvalidArgument, 0},
      {"ABCD12345_123", kUtilErrorInvalidTitleId, kObjectErrorInvalidArgument, 0},
      {"ABCD123456_1", kUtilErrorInvalidTitleId, kObjectErrorInvalidArgument, 0},
      {"ABCD12345-07", kUtilErrorInvalidTitleId, kObjectErrorInvalidArgument, 0},
      {"ABCD1234", kUtilErrorInvalidTitleId, kObjectErrorInvalidArgument, 0},
      {"ABCD12345_x7", kUtilErrorInvalidTitleId, kUtilErrorInvalidTitleId, 0},
  };
  for (const Parse& p : parses) {
    SCOPED_TRACE(p.text);
    // The 'Z' characters and 55 make any overwrite by a successful parse visible.
    VykOzmCommunicationId id = commId("ZZZZZZZZZ", 55);
    EXPECT_EQ(p.plain, vykOzmUtilParseTitleId(&id, p.text));
    if (p.plain == 0) {
      EXPECT_EQ(0, std::memcmp("ABCD12345", id.data, 9));
      EXPECT_EQ('\0', id.term);
      EXPECT_EQ(p.num, id.num);
    }
    VykOzmCommunicationId strict{};
    EXPECT_EQ(p.strict, OzmCommId::Parse(&strict, p.text));
  }
  EXPECT_EQ(kUtilErrorNullArgument, vykOzmUtilParseTitleId(nullptr, "ABCD12345_07"));
  VykOzmCommunicationId id{};
  EXPECT_EQ(kUtilErrorNullArgument, vykOzmUtilParseTitleId(&id, nullptr));
  EXPECT_EQ(kObjectErrorInvalidArgument, OzmCommId::Parse(&id, nullptr));
  // The length form reads only its 12 characters.
  EXPECT_EQ(0, OzmCommId::Parse(&id, "ABCD12345_42trailing", 12));
  EXPECT_EQ(42, id.num);
  EXPECT_EQ(kObjectErrorInvalidArgument, OzmCommId::Parse(&id, "ABCD12345_42", 11));
}

// Equality works against both another OzmCommId and a raw struct, and inequality with the raw
// struct on either side. A change in num or in one character makes ids differ, and Clear makes an
// id empty again.
TEST(TitleIdTest, CommIdObject) {
  OzmCommId empty;
  EXPECT_TRUE(empty.IsEmpty());
  OzmCommId a(commId("ABCD12345", 7));
  EXPECT_FALSE(a.IsEmpty());
  OzmCommId copy(a);
  EXPECT_TRUE(copy == a);
  EXPECT_TRUE(copy == commId("ABCD12345", 7));
  EXPECT_TRUE(commId("ABCD12345", 8) != copy);
  EXPECT_TRUE(a != OzmCommId(commId("ABCD12346", 7)));
  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(NumberTextTest, ToText) {
  struct Case {
    const char* name;
    // -32, 32 and -64 select the int32, uint32 and int64 functions; any other width selects
    // uint64.
    int width;  // 32 or 64, negative for the signed forms
    int64_t value;
    int32_t base;
    // The cases show the bits: 1 gives upper-case digits ("Z", "FFFFFFFF"), 2 a base prefix
    // ("0xff", "010") and 4 a plus sign for positive values ("+42" but "0").
    uint32_t flags;
    // size counts the terminator: "123" fits in 4 and fails in 3, and "-0X1F" fails in 5.
    size_t size;
    int32_t ret;
    const char* text;
  };
  const Case cases[] = {
      {"hex upper with prefix", -32, -31, 16, 3, 16, 0, "-0X1F"},
      {"no room for the terminator", -32, -31, 16, 3, 5, kErrorBufferTooSmall, nullptr},
      {"minus five", -64, -5, 10, 0, 16, 0, "-5"},
      {"plus sign", -32, 42, 10, 4, 16, 0, "+42"},
      {"no plus for zero", -32, 0, 10, 4, 16, 0, "0"},
      {"octal prefix", 32, 8, 8, 2, 16, 0, "010"},
      {"lower hex prefix", 32, 255, 16, 2, 16, 0, "0xff"},
      {"base 36", 32, 35, 36, 1, 16, 0, "Z"},
      {"binary", 32, 5, 2, 0, 16, 0, "101"},
      {"smallest int32", -32, INT32_MIN, 10, 0, 16, 0, "-2147483648"},
      {"smallest int64", -64, INT64_MIN, 16, 0, 32, 0, "-8000000000000000"},
      {"largest uint64", 64, -1, 10, 0, 32, 0, "18446744073709551615"},
      {"largest uint32", 32, 0xffffffff, 16, 1, 16, 0, "FFFFFFFF"},
      {"exact fit", 32, 123, 10, 0, 4, 0, "123"},
      {"one short", 32, 123, 10, 0, 3, kErrorBufferTooSmall, nullptr},
      {"base 1", -32, 1, 1, 0, 16, kErrorInvalidValue, nullptr},
      {"base 37", 64, 1, 37, 0, 16, kErrorInvalidValue, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    size_t length = 99;
    int32_t ret = 0;
    switch (c.width) {
      case -32: ret = vykOzmInt32ToStr(buf, c.size, int32_t(c.value), c.base, c.flags, &length); break;
      case 32: ret = vykOzmUInt32ToStr(buf, c.size, uint32_t(c.value), c.base, c.flags, &length); break;
      case -64: ret = vykOzmInt64ToStr(buf, c.size, c.value, c.base, c.flags, &length); break;
      // A value of -1 converted to uint64_t is 2^64 - 1, the "largest uint64" case.
      default: ret = vykOzmUInt64ToStr(buf, c.size, uint64_t(c.value), c.base, c.flags, &length); break;
    }
    EXPECT_EQ(c.ret, ret);
    // Holds for refused cases too: a short buffer must not be written beyond its stated size.
    EXPECT_EQ('x', buf[c.size]);  // nothing written past the size
    if (c.text != nullptr) {
      EXPECT_STREQ(c.text, buf);
      EXPECT_EQ(std::strlen(c.text), length);
    }
  }
  size_t length = 0;
  // A null buffer of size 0 only measures, giving 5 for "-0X1F".
  EXPECT_EQ(0, vykOzmInt32ToStr(nullptr, 0, -31, 16, 3, &length));  // counts only
  EXPECT_EQ(5u, length);
}

TEST(NumberTextTest, FromText) {
  struct Case {
    const char* name;
    int width;
    const char* text;
    int32_t base;
    int32_t ret;
    // Unsigned results are stored by their bits, so uint64 max appears as -1.
    int64_t value;  // as the bits of the type
    size_t consumed;
  };
  // For each width, the largest value and the smallest parse and one step beyond them is refused.
  // With base 0 a "0x" prefix selects hex and a leading 0 selects octal. Leading blanks count as
  // consumed, so "  0x1f" gives 6 and parsing stops at the space before "tail". Bases outside 2 to
  // 36, empty text, text without digits and null text are all refused.
  const Case cases[] = {
      {"uint64 max", 64, "18446744073709551615", 10, 0, -1, 20},
      {"uint64 max + 1", 64, "18446744073709551616", 10, kErrorNotANumber, 0, 0},
      {"int32 2^31", -32, "2147483648", 10, kErrorNotANumber, 0, 0},
      {"int32 -2^31", -32, "-2147483648", 10, 0, INT32_MIN, 11},
      {"int32 below", -32, "-2147483649", 10, kErrorNotANumber, 0, 0},
      {"uint32 2^32", 32, "4294967296", 10, kErrorNotANumber, 0, 0},
      {"uint32 max", 32, "4294967295", 10, 0, 0xffffffff, 10},
      {"int64 2^63", -64, "9223372036854775808", 10, kErrorNotANumber, 0, 0},
      {"int64 min", -64, "-9223372036854775808", 10, 0, INT64_MIN, 20},
      {"base 0 hex", -32, "  0x1f tail", 0, 0, 31, 6},
      {"base 0 octal", -32, "017", 0, 0, 15, 3},
      {"base 36", -64, "zz", 36, 0, 1295, 2},
      {"no digits", -32, "  xyz", 10, kErrorNotANumber, 0, 0},
      {"empty", 64, "", 10, kErrorNotANumber, 0, 0},
      {"base 1", -32, "1", 1, kErrorNotANumber, 0, 0},
      {"base 37", 32, "1", 37, kErrorNotANumber, 0, 0},
      {"null text", -64, nullptr, 10, kErrorNotANumber, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 99;
    int64_t got = 0;
    int32_t ret = 0;
    switch (c.width) {
      case -32: {
        int32_t v = 0;
        ret = vykOzmStrToInt32(c.text, &v, c.base, &consumed);
        got = v;
        break;
      }
      case 32: {
        uint32_t v = 0;
        ret = vykOzmStrToUInt32(c.text, &v, c.base, &consumed);
        got = v;
        break;
      }
      case -64: ret = vykOzmStrToInt64(c.text, &got, c.base, &consumed); break;
      default: {
        uint64_t v = 0;
        ret = vykOzmStrToUInt64(c.text, &v, c.base, &consumed);
        got = int64_t(v);
        break;
      }
    }
    EXPECT_EQ(c.ret, ret);
    if (c.ret == 0) {
      EXPECT_EQ(c.value, got);
      EXPECT_EQ(c.consumed, consumed);
    }
  }
  int32_t v = 0;
  EXPECT_EQ(0, vykOzmStrToInt32("12", &v, 10, nullptr));  // the count is optional
  EXPECT_EQ(12, v);
}

TEST(HexTest, BuildAndParse) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  char text[9];
  // Four bytes need nine with the terminator, so eight is refused. No bytes still need one byte
  // for the terminator, so size 0 fails and size 1 gives "". The last argument 1 selects upper
  // case.
  EXPECT_EQ(0, vykOzmStrBuildHex(text, sizeof text, bytes, 4, 0));
  EXPECT_STREQ("009fa0ff", text);
  EXPECT_EQ(0, vykOzmStrBuildHex(text, sizeof text, bytes, 4, 1));
  EXPECT_STREQ("009FA0FF", text);
  EXPECT_EQ(kErrorBufferTooSmall, vykOzmStrBuildHex(text, 8, bytes, 4, 0));
  EXPECT_EQ(kErrorBufferTooSmall, vykOzmStrBuildHex(text, 0, bytes, 0, 0));
  EXPECT_EQ(0, vykOzmStrBuildHex(text, 1, bytes, 0, 0));
  EXPECT_STREQ("", text);

  struct Case {
    const char* text;
    size_t length;
    size_t size;
    int32_t ret;
    size_t stored;  // bytes written before the answer
  };
  // Mixed case is accepted. Refusals that are decided up front write nothing: odd length or a
  // buffer too small. Bad digits are found pair by pair, after earlier pairs are stored. "00zz11"
  // and "ab\0d" each store one byte, while "0g" stores none.
  const Case cases[] = {
      {"009FA0ff", 8, 4, 0, 4},
      {"009FA0ff", 8, 3, kErrorBufferTooSmall, 0},
      {"009", 3, 4, kErrorInvalidValue, 0},
      {"00zz11", 6, 4, kErrorInvalidValue, 1},
      {"0g", 2, 4, kErrorInvalidValue, 0},
      {"ab\0d", 4, 4, kErrorInvalidValue, 1},  // the terminator is not a digit
      {"", 0, 0, 0, 0},
  };
  const uint8_t expected[] = {0x00, 0x9f, 0xa0, 0xff};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[4] = {0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(c.ret, vykOzmStrnParseHex(c.text, c.length, out, c.size));
    for (size_t i = 0; i < 4; ++i) {
      if (i < c.stored) {
        // Values are checked only for texts starting with the expected bytes. The "ab" row's
        // stored byte is not compared.
        if (c.text[0] == '0') {
          EXPECT_EQ(expected[i], out[i]);
        }
      } else {
        EXPECT_EQ(0x55, out[i]) << i;
      }
    }
  }
  uint8_t out[2];
  EXPECT_EQ(0, vykOzmStrParseHex("beef", out, sizeof out));
  EXPECT_EQ(0xbe, out[0]);
  EXPECT_EQ(0xef, out[1]);
  EXPECT_EQ(kErrorInvalidValue, vykOzmStrParseHex(nullptr, out, sizeof out));

  EXPECT_EQ(-1, vykOzmHexToInt('g'));
  EXPECT_EQ(15, vykOzmHexToInt('F'));
  EXPECT_EQ('b', vykOzmIntToHex(11, 0));
  EXPECT_EQ('B', vykOzmIntToHex(11, 1));
}

TEST(Utf8Test, CountsCharactersAndRefusesBadSequences) {
  struct Case {
    const char* name;
    std::string text;
    int32_t count;
  };
  // Tab, line feed and carriage return count as characters, but other control bytes and 0x7F are
  // refused. Also refused: stray continuations, overlong C0 leads, leads above F7, and sequences
  // cut short by the terminator or by a non-continuation byte.
  const Case cases[] = {
      {"1- to 4-byte characters", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 4},
      {"tab, line feed, carriage return", "\t\n\r", 3},
      {"empty", "", 0},
      {"lone continuation", "\x80", kUtilErrorInvalidCharacter},
      {"bell", "\x07", kUtilErrorInvalidCharacter},
      {"delete", "ab\x7f", kUtilErrorInvalidCharacter},
      {"overlong lead", "\xc0\xaf", kUtilErrorInvalidCharacter},
      {"lead above f7", "\xf8\x80\x80\x80", kUtilErrorInvalidCharacter},
      {"cut by the terminator", "a\xe2\x82", kUtilErrorInvalidCharacter},
      {"four-byte cut", "\xf0\x9f\x98", kUtilErrorInvalidCharacter},
      {"continuation missing", "\xc3" "a", kUtilErrorInvalidCharacter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the text and its terminator: ASan sees any read past it.
    char* copy = new char[c.text.size() + 1];
    std::memcpy(copy, c.text.c_str(), c.text.size() + 1);
    EXPECT_EQ(c.count, vykOzmUtilNumChars(copy));
    delete[] copy;
  }
  EXPECT_EQ(kUtilErrorNullArgument, vykOzmUtilNumChars(nullptr));

  const char* text = "a\xc3\xa9\xe2\x82\xac!";
  const char* at = nullptr;
  // The index is zero-based: character 2 is the euro sign, which starts at byte 3 after the
  // one-byte 'a' and the two-byte é.
  EXPECT_EQ(0, vykOzmUtilGetNthChar(2, text, &at));
  EXPECT_EQ(text + 3, at);
  // An index past the last character returns a pointer to the terminator. A malformed sequence met
  // before the index is reached is refused.
  EXPECT_EQ(0, vykOzmUtilGetNthChar(10, text, &at));
  EXPECT_EQ(text + std::strlen(text), at);
  EXPECT_EQ(kUtilErrorInvalidCharacter, vykOzmUtilGetNthChar(2, "a\x80", &at));
  EXPECT_EQ(kUtilErrorNullArgument, vykOzmUtilGetNthChar(1, nullptr, &at));
}

TEST(VersionTest, SdkVersionFromTheSystemSoftwareVersion) {
  struct Case {
    const char* word;
    const char* text;
  };
  // In the last two words the text differs from the word's leading hex digits, so the text is not
  // a plain copy of those digits.
  const Case cases[] = {{"0x05050000", "5.05"}, {"0x04550000", "4.55"}, {"0x27120000", "9.12"}, {"0x17120000", "7.12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    vyk::test::loadRegistry(std::string("0xec5ae324 int ") + c.word + "\n");
    char buf[kVykOzmSdkVersionSize];
    // The 'x' fill shows that the function wrote the terminator.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, vykOzmGetSdkVersion(buf));
    EXPECT_STREQ(c.text, buf);
  }
  vyk::test::loadRegistry("0x256e2dc4 int 1\n");
  char buf[kVykOzmSdkVersionSize];
  // Without the version key the call fails but still leaves an empty string. The navigation SDK
  // version reads "00.82" regardless of the registry.
  EXPECT_LT(vykOzmGetSdkVersion(buf), 0);
  EXPECT_STREQ("", buf);
  EXPECT_EQ(0, vykOzmGetNavSdkVersion(buf));
  EXPECT_STREQ("00.82", buf);
}

}  // namespace
