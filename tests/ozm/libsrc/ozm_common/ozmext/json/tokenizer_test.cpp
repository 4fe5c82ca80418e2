// The schema-filtered JSON scanner: exact events for each document, the
// same events however the document is split into chunks, nesting limits,
// callback stops, and passed-over strings that hold structure characters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"

namespace {

// Reinterprets an unsigned hex literal as the signed result the parser returns, since the error
// codes have their top bit set.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Schemas.
constexpr JsonDefRow kErrL0[] = {{1, "error", 1}, {0, nullptr, 0}};
// The third field of a row chooses whether the member's value is read (1) or only the member is
// reported and its value passed over (0), as kShallowDef's expected events show. A null name
// matches any member, and each level ends at an all-zero row.
constexpr JsonDefRow kErrL1[] = {{1, "code", 0}, {0, nullptr, 0}};
constexpr const JsonDefRow* kErrLevels[] = {kErrL0, kErrL1};
// The second field is the number of level tables, so it must match the array length.
constexpr JsonDef kErrorDef = {kErrLevels, 2};

constexpr JsonDefRow kArrL0[] = {{2, nullptr, 1}, {0, nullptr, 0}};
constexpr const JsonDefRow* kArrLevels[] = {kArrL0};
constexpr JsonDef kArrayDef = {kArrLevels, 1};

// Member "a" reported but its object passed over; member "b" read.
constexpr JsonDefRow kShallowL0[] = {{1, nullptr, 1}, {0, nullptr, 0}};
constexpr JsonDefRow kShallowL1[] = {{1, "a", 0}, {1, "b", 1}, {0, nullptr, 0}};
constexpr const JsonDefRow* kShallowLevels[] = {kShallowL0, kShallowL1};
constexpr JsonDef kShallowDef = {kShallowLevels, 2};

// The push client's wildcard schema (second family).
constexpr JsonDefRow kWildL0[] = {{1, nullptr, 1}, {0, nullptr, 0}};
// Every level below the top repeats the same two rows, so deeper levels accept any member name or
// array element the same way.
constexpr JsonDefRow kWildLn[] = {{1, nullptr, 1}, {2, nullptr, 1}, {0, nullptr, 0}};
constexpr const JsonDefRow* kWildLevels[] = {kWildL0, kWildLn, kWildLn, kWildLn, kWildLn, kWildLn,
                                             kWildLn, kWildLn, kWildLn, kWildLn, kWildLn};
// The 11 levels are one top level plus ten copies of kWildLn.
constexpr JsonDef kWildDef = {kWildLevels, 11};

// "s" and "n" strings of level 1 under a tracked outer object.
constexpr JsonDefRow kStrL1[] = {{1, "s", 0}, {1, "n", 0}, {0, nullptr, 0}};
constexpr const JsonDefRow* kStrLevels[] = {kShallowL0, kStrL1};
constexpr JsonDef kStringDef = {kStrLevels, 2};

// Collects one text line per event, so a whole run can be compared as a list. stopAt stays -1
// unless a test wants the scan cut short.
struct Rec {
  std::vector<std::string> lines;
  int stopAt = -1;  // answer -7 at this event count
};

// Builds the line as "event Llevel rrow mmark", followed by " n=name" and " k<kind>=<text>" when
// those are given. In the expected lines, events 1 and 2 open and close an object, 3 and 4 open
// and close an array, 5 carries a member name and 6 a value. The mark is -1 for members and the
// element index inside arrays. The callback returns -7 once the line count reaches stopAt, and the
// scan hands that result back.
int record(JsonParseInfo*, int event, uint32_t level, uint32_t row, const char* name,
           const JsonValueElm* value, int mark, void* user) {
  auto* rec = static_cast<Rec*>(user);
  std::string s = std::to_string(event) + " L" + std::to_string(level) + " r" +
                  std::to_string(row) + " m" + std::to_string(mark);
  if (name != nullptr) s += " n=" + std::string(name);
  if (value != nullptr) s += " k" + std::to_string(value->kind) + "=" + value->text;
  rec->lines.push_back(s);
  if (rec->stopAt >= 0 && static_cast<int>(rec->lines.size()) == rec->stopAt) return -7;
  return 0;
}

// anyName selects the second parser family (Parse2Init/Parse2) for the document; otherwise the
// first family is used.
struct Doc {
  const char* label;
  std::string json;
  const JsonDef* def;
  bool anyName;
  std::vector<std::string> events;
};

// Feeds the document in pieces cut at the given positions.
int32_t feed(const Doc& d, const std::vector<size_t>& cuts, Rec* rec) {
  JsonParseInfo info;
  if (d.anyName) {
    vykOzmJsonParse2Init(&info, d.def, record, rec);
  } else {
    vykOzmJsonParseInit(&info, d.def, record, rec);
  }
  // Each cut position ends one chunk and the document length ends the last one, so an empty cut
  // list feeds the document whole. The first nonzero result stops the feed and is returned.
  size_t start = 0;
  std::vector<size_t> all = cuts;
  all.push_back(d.json.size());
  for (size_t end : all) {
    int32_t ret = d.anyName ? vykOzmJsonParse2(&info, d.json.data() + start, int(end - start))
                            : vykOzmJsonParse(&info, d.json.data() + start, int(end - start));
    if (ret != 0) return ret;
    start = end;
  }
  return 0;
}

std::string longName() {
  // 125 ASCII bytes then a 2-byte character: 127 bytes, the character does
  // not fit in 126 and is left out whole.
  return std::string(125, 'x') + "\xC3\xA9";
}

// Value kinds in the expected lines are 0 null, 1 true, 2 false, 3 number and 4 string. "untracked
// outer object" expects no events at all: under kErrorDef the outer object gives no event of its
// own, and "code" is not a level-0 name.
std::vector<Doc> documents() {
  // A 2000-byte string value, longer than the 1534 bytes the "long string cut" document expects to
  // be kept.
  std::string big(2000, 'q');
  std::string ln = longName();
  return {
      {"untracked outer object", R"({"code":12})", &kErrorDef, false, {}},
      {"error code",
       R"({"error":{"code":12}})",
       &kErrorDef,
       false,
       {"5 L0 r0 m-1 n=error", "1 L0 r0 m-1", "5 L1 r0 m-1 n=code", "6 L1 r0 m-1 n=code k3=12",
        "2 L0 r0 m-1"}},
      {"name cut to 126 bytes",
       "{\"" + ln + "\":true,\"b\":1}",
       &kWildDef,
       true,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=" + ln.substr(0, 125), "6 L1 r0 m-1 n=" + ln.substr(0, 125) + " k1=",
        "5 L1 r0 m-1 n=b", "6 L1 r0 m-1 n=b k3=1", "2 L0 r0 m-1"}},
      {"127 ASCII bytes of name",
       "{\"" + std::string(127, 'y') + "\":1}",
       &kWildDef,
       true,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=" + std::string(126, 'y'),
        "6 L1 r0 m-1 n=" + std::string(126, 'y') + " k3=1", "2 L0 r0 m-1"}},
      {"cut at a broken sequence",
       "{\"" + std::string(126, 'x') + "\xE2\x82" "A\":1,\"s\":\"" + std::string(1534, 'q') +
           "\xE2\x82" "A\",\"t\":\"\xC3\xA9\"}",
       &kWildDef,
       true,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=" + std::string(126, 'x'),
        "6 L1 r0 m-1 n=" + std::string(126, 'x') + " k3=1", "5 L1 r0 m-1 n=s",
        "6 L1 r0 m-1 n=s k4=" + std::string(1534, 'q'), "5 L1 r0 m-1 n=t",
        "6 L1 r0 m-1 n=t k4=\xC3\xA9", "2 L0 r0 m-1"}},
      {"long string cut",
       R"({"s":")" + big + R"(","n":1})",
       &kStringDef,
       false,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=s", "6 L1 r0 m-1 n=s k4=" + big.substr(0, 1534),
        "5 L1 r1 m-1 n=n", "6 L1 r1 m-1 n=n k3=1", "2 L0 r0 m-1"}},
      {"descend 0 object",
       R"({"a":{"x":[1,{"y":2}],"z":"}"},"b":false})",
       &kShallowDef,
       false,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=a", "1 L1 r0 m-1", "2 L1 r0 m-1", "5 L1 r1 m-1 n=b",
        "6 L1 r1 m-1 n=b k2=", "2 L0 r0 m-1"}},
      {"outer array",
       "[1,2,3]",
       &kArrayDef,
       false,
       {"3 L0 r0 m0", "6 L1 r0 m0 k3=1", "6 L1 r0 m1 k3=2", "6 L1 r0 m2 k3=3", "4 L0 r0 m0"}},
      {"wildcard nested packet",
       R"({"t":"m","d":{"l":[{"id":7},null],"e":-1.5e3}})",
       &kWildDef,
       true,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=t", "6 L1 r0 m-1 n=t k4=m", "5 L1 r0 m-1 n=d",
        "1 L1 r0 m-1", "5 L2 r0 m-1 n=l", "3 L2 r0 m-1", "1 L3 r1 m0", "5 L4 r0 m-1 n=id",
        "6 L4 r0 m-1 n=id k3=7", "2 L3 r1 m0", "6 L3 r1 m1 k0=", "4 L2 r0 m-1",
        "5 L2 r0 m-1 n=e", "6 L2 r0 m-1 n=e k3=-1.5e3", "2 L1 r0 m-1", "2 L0 r0 m-1"}},
      {"escapes and surrogates",
       R"({"s":"\uD83D\uDE00|\u00e9|\uD83Dabcdefg|\u00zzh|\"\\\/\n|€"})",
       &kStringDef,
       false,
       {"1 L0 r0 m-1", "5 L1 r0 m-1 n=s",
        "6 L1 r0 m-1 n=s k4=\xF0\x9F\x98\x80|\xC3\xA9|g|h|\"\\/\n|\xE2\x82\xAC", "2 L0 r0 m-1"}},
      {"skipped string with quotes and commas",
       R"({"error":{"message":"say \"hi\", then","code":2105868}})",
       &kErrorDef,
       false,
       {"5 L0 r0 m-1 n=error", "1 L0 r0 m-1", "5 L1 r0 m-1 n=code",
        "6 L1 r0 m-1 n=code k3=2105868", "2 L0 r0 m-1"}},
      {"skipped container with a bracket in a string",
       R"({"error":{"detail":{"text":"}"},"code":2105868}})",
       &kErrorDef,
       false,
       {"5 L0 r0 m-1 n=error", "1 L0 r0 m-1", "5 L1 r0 m-1 n=code",
        "6 L1 r0 m-1 n=code k3=2105868", "2 L0 r0 m-1"}},
  };
}

// Every document fed in one chunk must give exactly its expected list.
TEST(JsonTokenizer, ReportsExactlyTheEventsTheSchemaNames) {
  for (const Doc& d : documents()) {
    Rec rec;
    ASSERT_EQ(feed(d, {}, &rec), 0) << d.label;
    EXPECT_EQ(rec.lines, d.events) << d.label;
  }
}

// The document is cut once at each inner position and then fed one byte per chunk. Both ways must
// match the whole-document events, so all scanner state has to survive between chunks.
TEST(JsonTokenizer, AnySplitGivesTheSameEvents) {
  for (const Doc& d : documents()) {
    for (size_t cut = 1; cut < d.json.size(); ++cut) {
      Rec rec;
      ASSERT_EQ(feed(d, {cut}, &rec), 0) << d.label;
      ASSERT_EQ(rec.lines, d.events) << d.label << " cut at " << cut;
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < d.json.size(); ++i) every.push_back(i);
    Rec rec;
    ASSERT_EQ(feed(d, every, &rec), 0) << d.label;
    EXPECT_EQ(rec.lines, d.events) << d.label << " byte by byte";
  }
}

// One cut falls inside the word true and one inside the three-byte euro character. Each is still
// reported once and whole, giving four lines: object open, name, value, object close.
TEST(JsonTokenizer, WordAndCharacterSplitsAreReportedOnce) {
  Doc word{"word", R"({"b":true})", &kShallowDef, false, {}};
  Rec rec;
  ASSERT_EQ(feed(word, {8}, &rec), 0);  // "tr" | "ue"
  ASSERT_EQ(rec.lines.size(), 4u);
  EXPECT_EQ(rec.lines[2], "6 L1 r1 m-1 n=b k1=");

  Doc euro{"euro", "{\"s\":\"\xE2\x82\xAC\"}", &kStringDef, false, {}};
  Rec rec2;
  ASSERT_EQ(feed(euro, {7}, &rec2), 0);  // lead byte | two continuation bytes
  ASSERT_EQ(rec2.lines.size(), 4u);
  EXPECT_EQ(rec2.lines[2], "6 L1 r0 m-1 n=s k4=\xE2\x82\xAC");
}

// Every case fails with 0x80550603 before its end is reached, so the documents need not be
// complete. The limit holds even inside containers whose contents are passed over.
TEST(JsonTokenizer, SeventeenOpenContainersFail) {
  struct Case {
    const char* label;
    std::string json;
    const JsonDef* def;
  };
  const Case cases[] = {
      {"tracked", std::string(17, '['), &kWildDef},
      {"inside a skipped container", std::string(17, '['), &kArrayDef},
      {"skipped member", R"({"error":{"x":)" + std::string(16, '['), &kErrorDef},
  };
  for (const Case& c : cases) {
    // Only the wildcard schema goes through the second family; the other schemas use the first.
    Doc d{c.label, c.json, c.def, c.def == &kWildDef, {}};
    Rec rec;
    EXPECT_EQ(feed(d, {}, &rec), code(0x80550603)) << c.label;
  }
  // Sixteen are allowed.
  Doc ok{"sixteen", std::string(16, '[') + std::string(16, ']'), &kWildDef, true, {}};
  Rec rec;
  EXPECT_EQ(feed(ok, {}, &rec), 0);
}

// The second event answers -7, so the feed returns -7 and no third event is recorded.
TEST(JsonTokenizer, NegativeCallbackResultStopsTheScan) {
  Doc d = documents()[1];
  Rec rec;
  rec.stopAt = 2;
  EXPECT_EQ(feed(d, {}, &rec), -7);
  EXPECT_EQ(rec.lines.size(), 2u);
}

// Both families refuse a null parse record with 0x80550601. After a good init info.first is 1. A
// zero or negative length feeds nothing, so the "{" is never read and no events appear.
TEST(JsonTokenizer, InitRefusesANullRecordAndEmptyChunksDoNothing) {
  EXPECT_EQ(vykOzmJsonParseInit(nullptr, &kErrorDef, record, nullptr), code(0x80550601));
  EXPECT_EQ(vykOzmJsonParse2Init(nullptr, &kErrorDef, record, nullptr), code(0x80550601));
  JsonParseInfo info;
  Rec rec;
  ASSERT_EQ(vykOzmJsonParseInit(&info, &kErrorDef, record, &rec), 0);
  EXPECT_EQ(info.first, 1);
  EXPECT_EQ(vykOzmJsonParse(&info, "{", 0), 0);
  EXPECT_EQ(vykOzmJsonParse(&info, "{", -3), 0);
  EXPECT_TRUE(rec.lines.empty());
}

// Random bytes and mutated documents, whole and byte by byte: no crash, no
// sanitizer report, and both feeds agree.
TEST(JsonTokenizer, RandomInputIsSurvived) {
  // A fixed seed makes every failing round replay the same input.
  std::mt19937 rng(48);
  const std::string alphabet = "{}[]\":,\\u0123456789abcdefDE.-+eE tfnrl\x80\xC3\xE2\xF0\xBF\xA9";
  std::vector<Doc> seeds = documents();
  // Rounds with round%4 == 0 use raw random bytes, and rounds with round%4 == 2 draw bytes from
  // the alphabet. Odd rounds overwrite up to four positions of a seed document. The schema cycles
  // with round%4, and round%4 == 1 pairs kWildDef with the second family.
  for (int round = 0; round < 400; ++round) {
    std::string s;
    if (round % 2 == 0) {
      size_t len = rng() % 300;
      for (size_t i = 0; i < len; ++i)
        s += round % 4 == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    } else {
      s = seeds[rng() % seeds.size()].json;
      for (int m = 0; m < 4 && !s.empty(); ++m) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
    }
    const JsonDef* defs[] = {&kErrorDef, &kWildDef, &kArrayDef, &kShallowDef};
    Doc d{"random", s, defs[round % 4], round % 4 == 1, {}};
    Rec whole;
    int32_t r1 = feed(d, {}, &whole);
    std::vector<size_t> every;
    for (size_t i = 1; i < s.size(); ++i) every.push_back(i);
    Rec split;
    int32_t r2 = feed(d, every, &split);
    // The result and the events must match whether the input is fed whole or byte by byte, even
    // when the input fails partway.
    EXPECT_EQ(r1, r2) << round;
    EXPECT_EQ(whole.lines, split.lines) << round;
  }
}

}  // namespace
