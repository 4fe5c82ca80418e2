/*
 * Unit tests for the engine's static helper class EseUT: shutdown and ready flags, settings read
 * from a registry loaded by the test, text-to-number conversion with error positions, formatted
 * strings, path splitting and normalising, tokenising, and time counters. Tests on the EngineHeap
 * fixture get a fresh engine heap because their calls build esestring or eselist values. Plain
 * TEST cases use only calls that return raw pointers, numbers or flags, so they run without a
 * heap. Each registry test loads its own entries first, and the getters called after it read those
 * entries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "support/registry_fixture.h"

namespace {

using ese::EseUT;
using ese::esestring;

// Brings up an engine heap of 0x400000 bytes before each test and tears it down after, so no heap
// memory is carried from one test to the next.
class EngineHeap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(0x400000, "VykVuruHeap"), 0); }
  void TearDown() override { ese::EseHeap::term(); }
};

// --- Flags -------------------------------------------------------------------

TEST(EseUTFlags, ShutdownStaysRequestedAndTheSystemIsReadyFromTheStart) {
  // No shutdown is requested when the process starts (read on the first
  // run: no other test here touches the flag).  A run repeated in the same
  // process begins a new engine life, as the engine's start does.
  static const bool requestedAtStart = EseUT::isShutdownRequested();
  EXPECT_FALSE(requestedAtStart);
  // Clearing the request first keeps the checks below valid when the suite is repeated in one
  // process, since the flag is never reset otherwise.
  EseUT::clearShutdownRequest();
  // The system counts as ready without any call to setSystemReady, and waitForSystemReady accepts
  // a null argument and returns 0 at once.
  EXPECT_TRUE(EseUT::isSystemReady());
  EXPECT_EQ(EseUT::waitForSystemReady(nullptr), 0);
  EXPECT_FALSE(EseUT::isShutdownRequested());
  EseUT::requestShutdown();
  EXPECT_TRUE(EseUT::isShutdownRequested());
  // Marking the system ready leaves the shutdown request set, and the second request below shows
  // that asking twice is harmless.
  EseUT::setSystemReady();
  EXPECT_TRUE(EseUT::isSystemReady());
  EseUT::requestShutdown();
  EXPECT_TRUE(EseUT::isShutdownRequested());
  // All three mode queries answer false in this test build.
  EXPECT_FALSE(EseUT::isDevelopmentMode());
  EXPECT_FALSE(EseUT::isDevKit());
  EXPECT_FALSE(EseUT::isTestKit());
}

// --- Settings from the registry ----------------------------------------------

TEST_F(EngineHeap, SettingsFollowTheRegistry) {
  // Each entry's value comes back through exactly one getter below: 7, "sp-int", 1, 3 and 388. For
  // example 388 is 0x184, which is padded to the four digits "0184".
  vyk::test::loadRegistry(R"(
0x256e2dc4 int 7
0x3d9d276c string:17 sp-int
0x05e1f1a6 int 1
0xd45d21ea int 3
0x2f447ea1 int 388
)");
  EXPECT_EQ(EseUT::getSystemLanguage(), 7);
  EXPECT_EQ(EseUT::getOzmEnv(), "sp-int");
  EXPECT_TRUE(EseUT::isFakeFinalized());
  EXPECT_EQ(EseUT::getBdCopyMode(), 3);
  esestring code;
  EXPECT_EQ(EseUT::getProductCode(code), 0);
  EXPECT_EQ(code, "0184");
}

// The result is never cut short: 0xabcde keeps all five digits. Padding only fills up to four, and
// 0 becomes "0000". The "old" start value shows that the output is overwritten rather than
// appended to.
TEST_F(EngineHeap, ProductCodeIsUpperCaseHexOfAtLeastFourDigits) {
  struct Case {
    const char* value;
    const char* text;
  };
  for (const Case& c : {Case{"5", "0005"}, Case{"0xabcde", "ABCDE"}, Case{"0", "0000"}}) {
    // The value part is handed on as written, so both decimal and 0x-prefixed text are used as
    // input.
    vyk::test::loadRegistry(std::string("0x2f447ea1 int ") + c.value + "\n");
    esestring code("old");
    EXPECT_EQ(EseUT::getProductCode(code), 0) << c.value;
    EXPECT_EQ(code, c.text) << c.value;
  }
}

// Only an unrelated key is loaded, so every getter takes its fallback. Text comes back empty,
// flags false and numbers 0, while getProductCode fails and leaves its output untouched.
TEST_F(EngineHeap, MissingSettingsFallBack) {
  vyk::test::loadRegistry("0x12345678 int 1\n");
  // Neither the value nor the default can be read here.
  EXPECT_EQ(EseUT::getSystemLanguage(), static_cast<int32_t>(0x800D0219u));
  EXPECT_EQ(EseUT::getOzmEnv(), "");
  EXPECT_FALSE(EseUT::isFakeFinalized());
  EXPECT_EQ(EseUT::getBdCopyMode(), 0);
  esestring code("kept");
  EXPECT_NE(EseUT::getProductCode(code), 0);
  EXPECT_EQ(code, "kept");
}

// Only the exact value 1 counts as finalized. Any other number, including 2 and -1, reads as
// false.
TEST_F(EngineHeap, FakeFinalizedOnlyForOne) {
  for (const char* value : {"0", "2", "-1"}) {
    vyk::test::loadRegistry(std::string("0x05e1f1a6 int ") + value + "\n");
    EXPECT_FALSE(EseUT::isFakeFinalized()) << value;
  }
}

TEST_F(EngineHeap, EnvironmentTextIsAtMostSixteenCharacters) {
  // The size after "string:" is one more than the number of characters shown in both entries: 16 +
  // 1 here, 19 + 1 below.
  vyk::test::loadRegistry("0x3d9d276c string:17 abcdefghijklmnop\n");
  EXPECT_EQ(EseUT::getOzmEnv(), "abcdefghijklmnop");
  // A stored value too long for the field is not read.
  vyk::test::loadRegistry("0x3d9d276c string:20 abcdefghijklmnopqrs\n");
  EXPECT_EQ(EseUT::getOzmEnv().size(), 0u);
}

// --- Numbers -------------------------------------------------------------------

TEST(EseUTNumbers, ConversionsAndErrorPositions) {
  // Each case is run through both the 32-bit and the 64-bit signed converter. The position is
  // kConvertedAll when all the text was used, and otherwise the index of the first unconverted
  // character. For example, "12ab" gives 12 at position 2.
  struct Case {
    const char* text;
    int64_t value;
    uint32_t position;
  };
  const std::vector<Case> cases = {
      {"42", 42, EseUT::kConvertedAll},   {"12ab", 12, 2},
      {"", 0, EseUT::kConvertedAll},      {"  -17", -17, EseUT::kConvertedAll},
      {"+8 ", 8, 2},                      {"x", 0, 0},
      {"2147483647", 2147483647, EseUT::kConvertedAll},
  };
  for (const Case& c : cases) {
    // Starting from 123 proves that the position is written on every call, including for "" and
    // "x".
    uint32_t pos = 123;
    EXPECT_EQ(EseUT::toInteger(c.text, &pos), c.value) << c.text;
    EXPECT_EQ(pos, c.position) << c.text;
    pos = 123;
    EXPECT_EQ(EseUT::toInteger64(c.text, &pos), c.value) << c.text;
    EXPECT_EQ(pos, c.position) << c.text;
  }
  uint32_t pos = 0;
  EXPECT_EQ(EseUT::toUInteger("4294967295", &pos), 4294967295u);
  EXPECT_EQ(pos, EseUT::kConvertedAll);
  // The trailing 'z' sits at index 20, just after the twenty digits of the largest unsigned 64-bit
  // value.
  EXPECT_EQ(EseUT::toUInteger64("18446744073709551615z", &pos), 18446744073709551615ull);
  EXPECT_EQ(pos, 20u);
  // A null position pointer is accepted.
  EXPECT_EQ(EseUT::toInteger64("-9223372036854775808", nullptr), INT64_MIN);
  // Null text converts to 0 and counts as fully converted.
  EXPECT_EQ(EseUT::toInteger(nullptr, &pos), 0);
  EXPECT_EQ(pos, EseUT::kConvertedAll);
}

TEST_F(EngineHeap, FormatString) {
  EXPECT_EQ(EseUT::formatString("%s-%04d", "task", 7), "task-0007");
  EXPECT_EQ(EseUT::formatString("%s", ""), "");
  std::string big(5000, 'z');
  // A 5000-character argument checks that the formatted result keeps its full length.
  EXPECT_EQ(EseUT::formatString("%s!", big.c_str()), esestring((big + "!").c_str()));
}

// --- Paths -------------------------------------------------------------------

TEST(EseUTPaths, BaseNameAndSuffix) {
  // The base name follows the last '/', '\\' or ':'. The suffix follows the last '.' anywhere in
  // the path, even one before a separator, so "/a.b/c" gives "b/c".
  struct Case {
    const char* path;
    const char* base;
    const char* suffix;  // null: none
  };
  const std::vector<Case> cases = {
      {"/a/b/c.pkg", "c.pkg", "pkg"},
      {"dir\\name.txt", "name.txt", "txt"},
      {"disc:name", "name", nullptr},
      {"plain", "plain", nullptr},
      {"/a.b/c", "c", "b/c"},
      {"x.tar.gz", "x.tar.gz", "gz"},
      {"/dir/", "", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(EseUT::getFileBaseName(c.path), c.base) << c.path;
    const char* suffix = EseUT::getFileSuffix(c.path);
    if (c.suffix == nullptr)
      EXPECT_EQ(suffix, nullptr) << c.path;
    else
      EXPECT_STREQ(suffix, c.suffix) << c.path;
  }
  const char* path = "/a/b";
  // The base name is a pointer into the argument itself: for "/a/b" it is path + 3, so it lives
  // only as long as the text does.
  EXPECT_EQ(EseUT::getFileBaseName(path), path + 3);  // points into the text
  EXPECT_EQ(EseUT::getFileBaseName(nullptr), nullptr);
  EXPECT_EQ(EseUT::getFileSuffix(nullptr), nullptr);
}

// The directory is everything before the last separator, so "/a" gives "" and a trailing separator
// is only cut off. With no separator at all the whole text comes back, and null gives an empty
// string.
TEST_F(EngineHeap, DirName) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const std::vector<Case> cases = {
      {"/a/b/c", "/a/b"}, {"/a", ""}, {"name", "name"},
      {"a\\b", "a"},      {"/a/b/", "/a/b"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EseUT::getDirName(c.path), c.dir) << c.path;
  EXPECT_EQ(EseUT::getDirName(nullptr), "");
}

// Copies the list into std::string values so that gtest can compare and print it as a vector.
std::vector<std::string> asVector(const ese::eselist<esestring>& list) {
  std::vector<std::string> v;
  for (const auto& s : list) v.emplace_back(s.c_str());
  return v;
}

// Each list starts with "kept", which shows that tokenize appends and never clears. Empty pieces
// between repeated delimiters are dropped, and a start at or past the end adds nothing. An empty
// delimiter set returns the rest of the text from start as one token.
TEST_F(EngineHeap, TokenizeAtOneCharacterAndAtASet) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    uint32_t start;
    const char* delimiters;  // one character: the single form as well
    V tokens;
  };
  const std::vector<Case> cases = {
      {"//a//b/", 0, "/", {"a", "b"}},
      {"a/b", 0, "/", {"a", "b"}},
      {"abc/def", 2, "/", {"c", "def"}},
      {"abc", 3, "/", {}},
      {"abc", 9, "/", {}},
      {"////", 0, "/", {}},
      {"", 0, "/", {}},
      {"x", 0, "/", {"x"}},
      {"a,b;;c ", 0, ",; ", {"a", "b", "c"}},
      {"one two", 1, "", {"ne two"}},
  };
  for (const Case& c : cases) {
    ese::eselist<esestring> list;
    list.emplace_back("kept");
    EseUT::tokenize(list, c.text, c.start, c.delimiters);
    V expected = {"kept"};
    expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(asVector(list), expected) << c.text << " set";
    // Where the set has a single character, the char overload must give exactly the same list.
    if (std::strlen(c.delimiters) == 1) {
      ese::eselist<esestring> single;
      single.emplace_back("kept");
      EseUT::tokenize(single, c.text, c.start, c.delimiters[0]);
      EXPECT_EQ(asVector(single), expected) << c.text << " char";
    }
  }
}

// Trace of "/a/./b/../c": "." is skipped, ".." removes "b", and the result is "/a/c". A non-empty
// result always starts with '/'. Climbing above the root empties the string, and a path ending in
// '/', "." or ".." keeps a trailing '/'.
TEST_F(EngineHeap, Normalize) {
  struct Case {
    const char* path;
    const char* normal;
  };
  const std::vector<Case> cases = {
      {"/a/./b/../c", "/a/c"}, {"a/b/", "/a/b/"}, {"/a/b/.", "/a/b/"}, {"/", "/"},
      {"/../x", ""},           {"/..", ""},       {"..", ""},           {"x", "/x"},
      {"", ""},                {"/a/b/..", "/a/"}, {"//a//b", "/a/b"},  {"/a/..", "/"},
      {"./", "/"},
  };
  for (const Case& c : cases) {
    esestring p(c.path);
    EseUT::normalize(p);
    EXPECT_EQ(p, c.normal) << c.path;
  }
}

// --- Time ----------------------------------------------------------------------

TEST(EseUTTime, CountersAreMonotonicMicroseconds) {
  // A fixed frequency of 1,000,000 makes readTsc count microseconds, so the 20 ms sleep must add
  // at least 20000. Process time must also grow by 20000 while the process sleeps.
  EXPECT_EQ(EseUT::getTscFrequency(), 1000000u);
  uint64_t t0 = EseUT::readTsc();
  uint64_t p0 = EseUT::getProcessTime();
  EXPECT_GT(t0, 0u);
  uint64_t last = t0;
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = EseUT::readTsc();
    ASSERT_GE(now, last);
    last = now;
  }
  EseUT::sleep(20);
  uint64_t t1 = EseUT::readTsc();
  uint64_t p1 = EseUT::getProcessTime();
  EXPECT_GE(t1 - t0, 20000u);
  EXPECT_LT(t1 - t0, 5000000u);
  EXPECT_GE(p1 - p0, 20000u);
}

TEST(EseUTTime, TimeOfDay) {
  ese::EseTimeval tv;
  ASSERT_EQ(EseUT::getTimeofday(&tv), 0);
  // The seconds value is checked only against a lower bound, and the microseconds against the
  // range [0, 1000000).
  EXPECT_GT(tv.tv_sec, 1700000000);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  EseUT::__test__();
}

}  // namespace
