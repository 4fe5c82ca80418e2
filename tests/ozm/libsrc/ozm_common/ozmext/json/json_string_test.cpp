// JSON string bodies: single characters (complete and incomplete) and the
// whole-body unescaper in its writing and measuring modes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"

namespace {

// Tests vykOzmUtilJsonGetOneChar, which decodes the first character of a JSON string body, and
// vykOzmUtilJsonUnescape, which decodes a whole body or, with a null output, only measures it.
// Both return 0x80550602 for incomplete or malformed characters and for too little room, and
// 0x80550601 for missing or empty arguments; code keeps these unsigned constants comparable with
// the int32_t results.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

TEST(JsonGetOneChar, DecodesTheFirstCharacter) {
  struct Row {
    std::string src;
    int32_t ret;
    size_t srcUsed;
    std::string out;  // decoded bytes when complete
  };
  // An unknown escape like \q gives the backslash alone with 1 byte used; a lead byte followed by
  // a non-continuation byte (\xC3 then A) passes alone; stray 0x80 and 0xFF pass through; a high
  // surrogate followed by other text is refused.
  const Row rows[] = {
      {"a", 0, 1, "a"},
      {"\\", code(0x80550602), 2, ""},
      {"\\n", 0, 2, "\n"},
      {"\\\"x", 0, 2, "\""},
      {"\\/", 0, 2, "/"},
      {"\\u00", code(0x80550602), 6, ""},
      {"\\u00zz", code(0x80550602), 6, ""},
      {"\\u00e9", 0, 6, "\xC3\xA9"},
      {"\\u20AC", 0, 6, "\xE2\x82\xAC"},
      {"\\uD83D", code(0x80550602), 12, ""},
      {"\\uD83D\\uDE00", 0, 12, "\xF0\x9F\x98\x80"},
      {"\\uD83Dabcdef", code(0x80550602), 12, ""},
      {"\\q", 0, 1, "\\"},
      {"\xC3", code(0x80550602), 2, ""},
      {"\xC3\xA9", 0, 2, "\xC3\xA9"},
      {"\xC3" "A", 0, 1, "\xC3"},
      {"\xE2\x82", code(0x80550602), 3, ""},
      {"\xE2\x82\xAC", 0, 3, "\xE2\x82\xAC"},
      {"\xE2" "AB", 0, 1, "\xE2"},
      {"\xF0\x9F\x98", code(0x80550602), 4, ""},
      {"\xF0\x9F\x98\x80", 0, 4, "\xF0\x9F\x98\x80"},
      {"\x80", 0, 1, "\x80"},
      {"\xFF", 0, 1, "\xFF"},
  };
  for (const Row& r : rows) {
    // 99 marks outputs the call must overwrite.
    char out[4] = {};
    size_t outLen = 99;
    size_t used = 99;
    int32_t ret = vykOzmUtilJsonGetOneChar(out, sizeof out, r.src.data(), r.src.size(), &outLen,
                                           &used);
    EXPECT_EQ(ret, r.ret) << r.src;
    EXPECT_EQ(used, r.srcUsed) << r.src;
    // Decoded bytes are compared only on success.
    if (r.ret == 0) {
      EXPECT_EQ(std::string(out, outLen), r.out) << r.src;
    }
  }
  char small[2];
  size_t outLen = 0;
  size_t used = 0;
  // A 3-byte character does not fit 2 bytes of output.
  EXPECT_EQ(vykOzmUtilJsonGetOneChar(small, sizeof small, "\xE2\x82\xAC", 3, &outLen, &used),
            code(0x80550602));
  // A null output of size 0 only measures: 0 and outLen 3.
  EXPECT_EQ(vykOzmUtilJsonGetOneChar(nullptr, 0, "\xE2\x82\xAC", 3, &outLen, &used), 0);
  EXPECT_EQ(outLen, 3u);
  // A null source, a zero length or a null outLen is refused with 0x80550601.
  EXPECT_EQ(vykOzmUtilJsonGetOneChar(small, 2, nullptr, 1, &outLen, &used), code(0x80550601));
  EXPECT_EQ(vykOzmUtilJsonGetOneChar(small, 2, "a", 0, &outLen, &used), code(0x80550601));
  EXPECT_EQ(vykOzmUtilJsonGetOneChar(nullptr, 2, "a", 1, nullptr, &used), code(0x80550601));
}

TEST(JsonUnescape, DecodesBodiesAndKeepsWhatIsNoEscape) {
  struct Row {
    std::string src;
    int32_t ret;
    std::string out;
  };
  const Row rows[] = {
      {"a\\qb", 0, "a\\qb"},
      {"\\u00zz", code(0x80550602), "\\u00zz"},
      {"x\\u00e9\\t\\\"", 0, "x\xC3\xA9\t\""},
      {"\\uD83D\\uDE00", 0, "\xF0\x9F\x98\x80"},
      {"\\uD83Dabcdef", 0, "\\uD83Dabcdef"},
      {"\\u12", 0, "\\u12"},
      {"end\\", 0, "end\\"},
      {"\\u00zz\\u0041", 0, "\\u00zzA"},  // only the last group of digits counts
  };
  for (const Row& r : rows) {
    char out[64];
    size_t len = 0;
    EXPECT_EQ(vykOzmUtilJsonUnescape(out, sizeof out, r.src.data(), int(r.src.size()), &len),
              r.ret)
        << r.src;
    EXPECT_EQ(std::string(out), r.out) << r.src;
    // len counts the terminator.
    EXPECT_EQ(len, r.out.size() + 1) << r.src;
    size_t measured = 0;
    // A null output measures with the same result and length as the writing call.
    EXPECT_EQ(vykOzmUtilJsonUnescape(nullptr, 64, r.src.data(), int(r.src.size()), &measured),
              r.ret)
        << r.src;
    EXPECT_EQ(measured, len) << r.src;
  }
}

TEST(JsonUnescape, RefusesShortOutputsAndMissingArguments) {
  char out[3] = {'#', '#', '#'};
  size_t len = 0;
  // abc needs 4 bytes; 3 is too few even when only measuring.
  EXPECT_EQ(vykOzmUtilJsonUnescape(out, 3, "abc", 3, &len), code(0x80550602));
  EXPECT_EQ(vykOzmUtilJsonUnescape(nullptr, 3, "abc", 3, &len), code(0x80550602));
  EXPECT_EQ(vykOzmUtilJsonUnescape(nullptr, 4, "abc", 3, &len), 0);
  EXPECT_EQ(len, 4u);
  char four[4];
  // The length pointer may be null when writing.
  EXPECT_EQ(vykOzmUtilJsonUnescape(four, 4, "abc", 3, nullptr), 0);
  EXPECT_STREQ(four, "abc");
  EXPECT_EQ(vykOzmUtilJsonUnescape(four, 4, nullptr, 3, &len), code(0x80550601));
  EXPECT_EQ(vykOzmUtilJsonUnescape(four, 4, "abc", 0, &len), code(0x80550601));
  // A null output together with a null length is refused.
  EXPECT_EQ(vykOzmUtilJsonUnescape(nullptr, 4, "abc", 3, nullptr), code(0x80550601));
}

TEST(JsonUnescape, RandomBodiesStayInTheirBuffers) {
  // Fixed seed, so each run sees the same 2000 bodies.
  std::mt19937 rng(4812);
  // Backslash, u, hex digits, D and E for surrogates, escape letters, a UTF-8 pair and a stray
  // continuation byte.
  const std::string alphabet = "\\u0123456789abcdefDdEe\"/ntq\xC3\xA9\x80";
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    size_t n = 1 + rng() % 40;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    size_t need = 0;
    // 1000 is more than any body of at most 40 bytes needs, so need is the true size.
    int32_t m = vykOzmUtilJsonUnescape(nullptr, 1000, s.data(), int(s.size()), &need);
    ASSERT_TRUE(m == 0 || m == code(0x80550602));
    std::string buf(need, '\0');
    // Writing into exactly need bytes repeats the measured result; one byte fewer must be refused.
    EXPECT_EQ(vykOzmUtilJsonUnescape(buf.data(), need, s.data(), int(s.size()), nullptr), m);
    if (need > 1) {
      std::string tight(need - 1, '\0');
      EXPECT_EQ(vykOzmUtilJsonUnescape(tight.data(), need - 1, s.data(), int(s.size()), nullptr),
                code(0x80550602));
    }
  }
}

}  // namespace
