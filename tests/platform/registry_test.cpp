/*
 * Tests the registry manager's file loading, getters, logging and error classes against files
 * built by the registry encoder, in both its plain and scrambled forms. A test either writes raw
 * bytes and runs vykRegMgrModuleStart, or loads a description through the fixture helpers, then
 * checks getter return codes, output buffers, captured stdout and vykRegMgrCheckError. A failed
 * load leaves one code that every getter returns and that overrides classification. A refused read
 * leaves its output untouched. The parameterized suite runs each getter test once per form, and
 * the last tests call the check-value helper directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vyk_registry.h"
#include "regwriter/registry_encoder.h"
#include "support/data_root.h"
#include "support/registry_fixture.h"

namespace {

using vyk::test::encodeRegistry;
using vyk::test::loadRegistry;
using vyk::test::loadRegistryBytes;

// Reinterprets an unsigned code literal as the getters' signed return type, so that a code with
// the top bit set, such as 0x800d8402, comes out negative and compares equal to what the getter
// returns.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// A small registry: one key of each type, plus neighbours that sit right
// behind the string's item.
constexpr char kSmall[] = R"(
0x100 int -7
0x200 string:17 console
0x300 binary 0102030405060708
0x400 string:5 hello
0x500 string world
)";

std::string flip(std::string bytes, size_t at) {
  // XOR with 0x40 toggles one bit of one byte, and at() throws if the offset lies past the file,
  // so a wrong offset fails the test instead of writing out of bounds; the parameter is a copy, so
  // the caller's bytes stay unchanged.
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x40);
  return bytes;
}

// A plain file (no check values) with another key count in its header.
std::string withKeyCount(std::string bytes, uint32_t count) {
  // Writes the count little-endian into bytes 4..7: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes.at(4 + i) = static_cast<char>(count >> (8 * i));
  return bytes;
}

// Every getter answers the same code: the state the load left behind.
void expectEveryGetter(int32_t expected) {
  int32_t i = 0;
  char s[32];
  uint8_t b[8];
  EXPECT_EQ(vykRegMgrGetInt(0x100, &i), expected);
  EXPECT_EQ(vykRegMgrGetStr(0x200, s, sizeof(s)), expected);
  EXPECT_EQ(vykRegMgrGetBin(0x300, b, sizeof(b)), expected);
  // The version query is included, so after a failed load even it reports the failure code instead
  // of a version.
  EXPECT_EQ(vykRegMgrGetVersion(), expected);
}

// --- Files the load refuses -------------------------------------------------

struct BadFile {
  const char* name;
  std::function<std::string()> bytes;  // "" = no file at all
  // The code every getter returns after this load.
  int32_t getterCode;
  // A substring the start must print to stdout.
  const char* logged;
  // The class that vykRegMgrCheckError returns for any code after this failed load; it is the file
  // class unless the case names another.
  int32_t errorClass = kVykRegClassFile;
};

// In these cases the getter code is the logged code with bit 15 set, for example 800d0003 is
// logged and 0x800d8003 is returned.
TEST(RegistryLoad, DamagedOrMissingFileFailsEveryGetterButStartSucceeds) {
  // Offset where the second record starts: the header plus one record. Case offsets count from it.
  const size_t kRecord1 = vyk::regfile::kHeaderSize + vyk::regfile::kRecordSize;
  const std::vector<BadFile> cases = {
      {"missing file", [] { return std::string(); }, code(0x800d8402), "open error..."},
      {"first word 0",
       [] {
         std::string f = encodeRegistry(kSmall, true);
         // Zeroing the first word gives a value-class failure, unlike every other case here.
         std::memset(f.data(), 0, 4);
         return f;
       },
       code(0x800d8102), "read error... (800d0102)", kVykRegClassValue},
      {"header check value", [] { return flip(encodeRegistry(kSmall, true), 20); },
       code(0x800d8003), "hash error... (800d0003)"},
      {"record check value",
       [&] { return flip(encodeRegistry(kSmall, true), kRecord1 + 8); }, code(0x800d8004),
       "hash error... (800d0004)"},
      {"header cut short", [] { return encodeRegistry(kSmall, true).substr(0, 31); },
       code(0x800d8482), "read error..."},
      {"records cut short", [&] { return encodeRegistry(kSmall, true).substr(0, kRecord1 + 3); },
       code(0x800d8482), "read error..."},
      {"item cut short",
       [] {
         std::string f = encodeRegistry(kSmall, false);
         // Drops the last two bytes of the plain file, so the final item is incomplete.
         return f.substr(0, f.size() - 2);
       },
       code(0x800d8482), "read error..."},
      // A count the file cannot hold is refused at once, not skipped record by record.
      {"key count past the file", [] { return withKeyCount(encodeRegistry(kSmall, false), 10000500); },
       code(0x800d8482), "read error... (800d0482)"},
      {"largest key count", [] { return withKeyCount(encodeRegistry(kSmall, false), 0xffffffffu); },
       code(0x800d8482), "read error... (800d0482)"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes();
    // An empty result stands for "no file": the file is removed so that the open fails.
    if (bytes.empty())
      vyk::test::removeRegistryFile();
    else
      vyk::test::writeRegistryFile(bytes);
    // The start reports load failures only on stdout, so stdout is captured to check them.
    testing::internal::CaptureStdout();
    // The start succeeds even when the load fails; the failure shows only through the log and the
    // getters.
    EXPECT_EQ(vykRegMgrModuleStart(), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, testing::HasSubstr(c.logged));
    expectEveryGetter(c.getterCode);
    // The failed load replaces whatever code is classified.
    EXPECT_EQ(vykRegMgrCheckError(0), c.errorClass);
    EXPECT_EQ(vykRegMgrCheckError(code(0x800d0603)), c.errorClass);
  }
}

TEST(RegistryLoad, ReloadAfterFailureStartsFromScratch) {
  // The failed start leaves the failure state; the load after it must still succeed and serve
  // values.
  vyk::test::removeRegistryFile();
  vykRegMgrModuleStart();
  loadRegistry(kSmall);
  int32_t v = 0;
  EXPECT_EQ(vykRegMgrGetInt(0x100, &v), 0);
  EXPECT_EQ(v, -7);
}

// --- Getters, in both file forms ----------------------------------------------

class RegistryGetters : public testing::TestWithParam<bool> {
 protected:
  // The parameter picks the form: true is scrambled, as the instance names show.
  void SetUp() override { loadRegistry(kSmall, GetParam()); }
};

TEST_P(RegistryGetters, ReadValuesOfEachType) {
  int32_t i = 0;
  EXPECT_EQ(vykRegMgrGetInt(0x100, &i), 0);
  EXPECT_EQ(i, -7);

  char s[17];
  std::memset(s, 'x', sizeof(s));
  EXPECT_EQ(vykRegMgrGetStr(0x200, s, sizeof(s)), 0);
  // The declared string:17 fills a 17-byte buffer completely: "console" followed by 10 NULs, so
  // none of the 'x' fill survives.
  EXPECT_EQ(std::string(s, sizeof(s)), std::string("console") + std::string(10, '\0'));

  uint8_t b[8] = {};
  EXPECT_EQ(vykRegMgrGetBin(0x300, b, sizeof(b)), 0);
  EXPECT_THAT(b, testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));

  // A file built without a version carries the writer's default.
  EXPECT_EQ(vykRegMgrGetVersion(), code(vyk::regwriter::kDefaultVersion));
}

TEST_P(RegistryGetters, RefusalsLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    std::function<int32_t(int32_t*, char*, uint8_t*)> call;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"unknown key", [](int32_t* i, char*, uint8_t*) { return vykRegMgrGetInt(0x999, i); },
       kVykRegErrNoKey},
      {"int read as string",
       [](int32_t*, char* s, uint8_t*) { return vykRegMgrGetStr(0x100, s, 32); }, kVykRegErrType},
      {"string read as int", [](int32_t* i, char*, uint8_t*) { return vykRegMgrGetInt(0x200, i); },
       kVykRegErrType},
      {"string read as binary",
       [](int32_t*, char*, uint8_t* b) { return vykRegMgrGetBin(0x200, b, 17); },
       kVykRegErrType},
      {"string of 17 into 16 bytes",
       [](int32_t*, char* s, uint8_t*) { return vykRegMgrGetStr(0x200, s, 16); }, kVykRegErrSize},
      {"binary of 8 read with 6",
       [](int32_t*, char*, uint8_t* b) { return vykRegMgrGetBin(0x300, b, 6); }, kVykRegErrSize},
      {"binary of 8 read with 9",
       [](int32_t*, char*, uint8_t* b) { return vykRegMgrGetBin(0x300, b, 9); }, kVykRegErrSize},
      {"null int", [](int32_t*, char*, uint8_t*) { return vykRegMgrGetInt(0x100, nullptr); },
       kVykRegErrParam},
      {"null string",
       [](int32_t*, char*, uint8_t*) { return vykRegMgrGetStr(0x200, nullptr, 17); },
       kVykRegErrParam},
      {"null binary",
       [](int32_t*, char*, uint8_t*) { return vykRegMgrGetBin(0x300, nullptr, 8); },
       kVykRegErrParam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sentinels in every output reveal any write made before a refusal.
    int32_t i = 12345;
    char s[32];
    uint8_t b[32];
    std::memset(s, 'x', sizeof(s));
    std::memset(b, 0xee, sizeof(b));
    EXPECT_EQ(c.call(&i, s, b), c.expected);
    // Null outputs are classed as Other; missing keys, wrong types and wrong sizes are classed as
    // Value.
    EXPECT_EQ(vykRegMgrCheckError(c.expected),
              c.expected == kVykRegErrParam ? kVykRegClassOther : kVykRegClassValue);
    EXPECT_EQ(i, 12345);
    EXPECT_EQ(s[0], 'x');
    EXPECT_EQ(b[0], 0xee);
  }
}

// A string stored without a terminator, right before another item: the copy
// stops at the stored bytes and the buffer always ends with a NUL.
TEST_P(RegistryGetters, StringCopyStopsAtStoredBytesAndTerminates) {
  char big[12];
  std::memset(big, 'x', sizeof(big));
  // With a 12-byte buffer for the 5 stored bytes, every byte past "hello" is zeroed, 7 NULs in
  // all.
  EXPECT_EQ(vykRegMgrGetStr(0x400, big, sizeof(big)), 0);
  EXPECT_EQ(std::string(big, sizeof(big)), std::string("hello") + std::string(7, '\0'));

  char exact[5];
  std::memset(exact, 'x', sizeof(exact));
  // An exact-size buffer is accepted but truncated, so the last byte becomes NUL and "hell" is
  // read. A string:17 into 16 bytes is refused outright, so only a buffer smaller than the stored
  // size is refused.
  EXPECT_EQ(vykRegMgrGetStr(0x400, exact, sizeof(exact)), 0);
  EXPECT_EQ(std::string(exact, sizeof(exact)), std::string("hell\0", 5));

  char next[6];
  // The neighbouring item reads intact, so the 0x400 copy above never reached into its bytes.
  EXPECT_EQ(vykRegMgrGetStr(0x500, next, sizeof(next)), 0);
  EXPECT_STREQ(next, "world");
}

TEST_P(RegistryGetters, WriteAndDefaultOperationsAreRefusedAndChangeNothing) {
  uint8_t bin[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  char str[17] = "other";
  int32_t i = 0;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> ops = {
      {"SetInt", [] { return vykRegMgrSetInt(0x100, 99); }},
      {"SetStr", [&] { return vykRegMgrSetStr(0x200, str, sizeof(str)); }},
      {"SetBin", [&] { return vykRegMgrSetBin(0x300, bin, sizeof(bin)); }},
      {"GetIntInitVal", [&] { return vykRegMgrGetIntInitVal(0x100, &i); }},
      {"GetStrInitVal", [&] { return vykRegMgrGetStrInitVal(0x200, str, sizeof(str)); }},
      {"GetBinInitVal", [&] { return vykRegMgrGetBinInitVal(0x300, bin, sizeof(bin)); }},
      {"SetInitLevel", [] { return vykRegMgrSetInitLevel(0); }},
      {"ResetVal", [] { return vykRegMgrResetVal(0x100); }},
  };
  // Each of these operations answers NotSupported; then the buffers and stored values are checked
  // to be unchanged.
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), kVykRegErrNotSupported);
  }
  // The InitVal getters also left their outputs alone.
  EXPECT_STREQ(str, "other");
  EXPECT_EQ(bin[0], 9);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(vykRegMgrGetInt(0x100, &i), 0);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(vykRegMgrGetStr(0x200, str, sizeof(str)), 0);
  EXPECT_STREQ(str, "console");
  EXPECT_EQ(vykRegMgrGetBin(0x300, bin, sizeof(bin)), 0);
  EXPECT_EQ(bin[0], 1);
}

// 600 records: the first 500 are kept, the next 100 skipped, and the items
// behind all records still land where their records say.
TEST_P(RegistryGetters, KeysBeyondFiveHundredAreSkipped) {
  std::ostringstream d;
  d << "0x1000 string first\n";
  // The key is printed in hex and its value in decimal. Stream flags persist, so both are set
  // again on each line.
  for (int k = 1; k < 499; ++k) d << std::hex << 0x1000 + k << " int " << std::dec << k << "\n";
  // The 500th record, the last one kept, is a binary whose item lies behind all 600 records.
  d << std::hex << 0x1000 + 499 << " binary 0a0b0c\n";
  for (int k = 500; k < 600; ++k) d << std::hex << 0x1000 + k << " string skipped\n";
  testing::internal::CaptureStdout();
  loadRegistry(d.str(), GetParam());
  // The log reports the count cut from 600 to 500.
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("(600) -> (500)"));

  char s[6];
  EXPECT_EQ(vykRegMgrGetStr(0x1000, s, sizeof(s)), 0);
  EXPECT_STREQ(s, "first");
  int32_t v = 0;
  EXPECT_EQ(vykRegMgrGetInt(0x1000 + 250, &v), 0);
  EXPECT_EQ(v, 250);
  uint8_t b[3] = {};
  EXPECT_EQ(vykRegMgrGetBin(0x1000 + 499, b, sizeof(b)), 0);
  EXPECT_THAT(b, testing::ElementsAre(0x0a, 0x0b, 0x0c));
  char t[8];
  // The first skipped key reads as missing.
  EXPECT_EQ(vykRegMgrGetStr(0x1000 + 500, t, sizeof(t)), kVykRegErrNoKey);
}

// An item that would end at the data area's end (or beyond, also through an
// offset near 2^32) ends the load before it; the earlier keys stay readable.
TEST_P(RegistryGetters, ItemsOutsideTheDataAreaEndTheLoadBeforeThem) {
  const bool scrambled = GetParam();
  // "a" takes 4 bytes (8 scrambled); "big" then fills the area up to `end`.
  auto build = [&](size_t end, std::optional<uint32_t> offset) {
    vyk::regwriter::Description d;
    std::string error;
    EXPECT_EQ(vyk::regwriter::parseDescription("1 string abc\n", &d, &error), 0);
    vyk::regwriter::Entry big;
    big.keyId = 2;
    big.type = vyk::regfile::kTypeBinary;
    // The string "abc" item takes 4 bytes plain and 8 scrambled; the scrambled form also takes 4
    // bytes fewer from big's value, so its item still ends at `end`.
    size_t first = scrambled ? 8 : 4;
    big.value.assign(scrambled ? end - first - 4 : end - first, '\x5a');
    // When set, the offset places big's item there instead of right after "abc".
    big.offset = offset;
    d.entries.push_back(big);
    vyk::regwriter::Entry after;
    after.keyId = 3;
    after.intValue = 33;
    d.entries.push_back(after);
    std::string bytes;
    EXPECT_EQ(vyk::regwriter::encodeRegistry(d, scrambled, &bytes, &error), 0) << error;
    return bytes;
  };
  struct Case {
    const char* name;
    size_t end;
    std::optional<uint32_t> offset;
    bool kept;
  };
  // 0x3000 is 12288. An item must end strictly before the area's end, since ending exactly at
  // 12288 is refused. An offset of 0xfffffffc plus a 60-byte value passes 2^32, and the load must
  // not let that wrap.
  const std::vector<Case> cases = {
      {"ends four bytes early", 0x3000 - 4, std::nullopt, true},
      {"ends exactly at 12288", 0x3000, std::nullopt, false},
      {"offset near 2^32", 64, 0xfffffffcu, false},
      {"offset past the area", 64, 0x3000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadRegistryBytes(build(c.end, c.offset));
    // The version reads back, so the load itself succeeded although later entries were dropped.
    EXPECT_EQ(vykRegMgrGetVersion(), code(vyk::regwriter::kDefaultVersion));  // loaded
    char s[4];
    EXPECT_EQ(vykRegMgrGetStr(1, s, sizeof(s)), 0);
    EXPECT_STREQ(s, "abc");
    // Found but too long for the binary getter, or not loaded at all.
    uint8_t probe[1];
    // A kept item of around 12 KB is found but refused for a 1-byte buffer; a dropped one is
    // missing.
    EXPECT_EQ(vykRegMgrGetBin(2, probe, 1), c.kept ? kVykRegErrSize : kVykRegErrNoKey);
    int32_t v = 0;
    EXPECT_EQ(vykRegMgrGetInt(3, &v), c.kept ? 0 : kVykRegErrNoKey);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RegistryGetters, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Scrambled" : "Plain";
                         });

// --- Scrambled form -----------------------------------------------------------

TEST(RegistryScrambled, DamagedItemIsReportedByItsGetterOnly) {
  std::string f = encodeRegistry(kSmall, true);
  // The items follow the header and five records; the first is 0x200's.
  size_t item = vyk::regfile::kHeaderSize + 5 * vyk::regfile::kRecordSize;
  // Byte 6 inside 0x200's item is damaged; the header and record checks still pass, so the load
  // succeeds.
  loadRegistryBytes(flip(f, item + 6));
  char s[17];
  // Only the damaged item's getter reports its hash, and that code is classed as a file error.
  EXPECT_EQ(vykRegMgrGetStr(0x200, s, sizeof(s)), kVykRegErrItemHash);
  EXPECT_EQ(vykRegMgrCheckError(kVykRegErrItemHash), kVykRegClassFile);
  uint8_t b[8];
  EXPECT_EQ(vykRegMgrGetBin(0x300, b, sizeof(b)), 0);
}

TEST(RegistryScrambled, PlainMarkerIsTheFirstWordRange) {
  // The plain form carries no check values, so a damaged unread header byte
  // goes unnoticed there, while the scrambled form refuses it.
  testing::internal::CaptureStdout();
  // Byte 20 is the header check value that the scrambled case refuses with 0x800d8003; in the
  // plain form it goes unread.
  loadRegistryBytes(flip(encodeRegistry(kSmall, false), 20));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("XOM database Not Scramble"));
  int32_t v = 0;
  EXPECT_EQ(vykRegMgrGetInt(0x100, &v), 0);

  loadRegistryBytes(flip(encodeRegistry(kSmall, true), 20));
  EXPECT_EQ(vykRegMgrGetInt(0x100, &v), code(0x800d8003));
}

// The writer and the loader take the integrity constants from the same
// settings: a file written with other constants is refused by a loader with
// the defaults and accepted by one with the same settings.
TEST(RegistryScrambled, IntegritySettingsAreSharedWithTheWriter) {
  struct Setting {
    const char* name;
    const char* value;
  };
  const std::vector<Setting> settings = {
      {"VYK_REG_SCRAMBLE_KEY", "0123456789abcdef"},
      {"VYK_REG_HASH_INIT", "0x1234"},
      {"VYK_REG_HASH_TABLE", "fedcba9876543210"},
      {"VYK_REG_HASH_ZERO_MULT", "7"},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    // The setting is in the environment while both the encoder and the loader run, so both use the
    // same constants.
    setenv(s.name, s.value, 1);
    std::string f = encodeRegistry(kSmall, true);
    loadRegistryBytes(f);
    int32_t v = 0;
    EXPECT_EQ(vykRegMgrGetInt(0x100, &v), 0);
    char str[17];
    EXPECT_EQ(vykRegMgrGetStr(0x200, str, sizeof(str)), 0);
    // Once unset, the loader uses its defaults again. Only the string read is checked, and only
    // for failing, not for a specific code.
    unsetenv(s.name);
    loadRegistryBytes(f);
    EXPECT_NE(vykRegMgrGetStr(0x200, str, sizeof(str)), 0);
  }
}

// The default registry loads in both forms and every one of its entries
// reads back as described.
TEST(RegistryDefault, EveryEntryReadsBackInBothForms) {
  std::string text = [] {
    std::ostringstream t;
    // The description comes from the source tree, not from a built file.
    std::ifstream f(vyk::test::sourceDir() + "/tools/registry/default.txt");
    t << f.rdbuf();
    return t.str();
  }();
  vyk::regwriter::Description d;
  std::string error;
  ASSERT_EQ(vyk::regwriter::parseDescription(text, &d, &error), 0) << error;
  // A missing file would read as empty text and parse to too few entries, so the check below would
  // pass with nothing tested; this guard stops that.
  ASSERT_GT(d.entries.size(), 50u) << "default registry description not found";
  for (bool scrambled : {false, true}) {
    SCOPED_TRACE(scrambled ? "scrambled" : "plain");
    loadRegistry(text, scrambled);
    for (const auto& e : d.entries) {
      SCOPED_TRACE(testing::Message() << std::hex << e.keyId);
      if (e.type == vyk::regfile::kTypeInt) {
        int32_t v = 0;
        EXPECT_EQ(vykRegMgrGetInt(e.keyId, &v), 0);
        EXPECT_EQ(v, e.intValue);
      } else if (e.type == vyk::regfile::kTypeString) {
        // Each buffer is exactly as large as the described value and starts filled with 'x', so
        // any byte the getter leaves unwritten or gets wrong shows in the comparison.
        std::string buf(e.value.size(), 'x');
        EXPECT_EQ(vykRegMgrGetStr(e.keyId, buf.data(), buf.size()), 0);
        EXPECT_EQ(buf, e.value);
      } else {
        std::string buf(e.value.size(), 'x');
        EXPECT_EQ(vykRegMgrGetBin(e.keyId, buf.data(), buf.size()), 0);
        EXPECT_EQ(buf, e.value);
      }
    }
  }
  int32_t zone = -1;
  // One fixed key is checked against a literal as well, independent of the parsed description.
  EXPECT_EQ(vykRegMgrGetInt(vyk::regkey::kTimeZone, &zone), 0);
  EXPECT_EQ(zone, 36);
}

// Hand-worked check values: table byte j XORs byte j of every 8-byte block,
// the term is shifted by 8*j, a zero byte multiplies by the substitute, and
// the result is the state's top bytes, most significant first.
// Polls read the same keys every 100 ms: a missing key is logged when a
// read first finds it missing after a load, whichever getter and thread
// asks, and again only after the next load.
TEST(RegistryLog, MissingKeyIsLoggedOncePerLoad) {
  // One missing key per getter type, each with a different key.
  struct Read {
    const char* name;
    uint32_t key;
    std::function<int32_t(uint32_t)> get;
  };
  const Read reads[] = {
      {"int", 0x901, [](uint32_t k) { int32_t v; return vykRegMgrGetInt(k, &v); }},
      {"string", 0x902, [](uint32_t k) { char v[8]; return vykRegMgrGetStr(k, v, sizeof v); }},
      {"binary", 0x903, [](uint32_t k) { uint8_t v[8]; return vykRegMgrGetBin(k, v, sizeof v); }},
  };
  // Counts exact occurrences of the miss line, with the key right-aligned to width 10 as the
  // loader formats it.
  auto missLines = [](const std::string& log, uint32_t key) {
    char line[64];
    std::snprintf(line, sizeof line, "Invalied regId %10u -> 800d0105\n", key);
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // Two loads show that the once-per-key log starts again after each load.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    loadRegistry(kSmall);
    testing::internal::CaptureStdout();
    auto poll = [&] {
      for (int i = 0; i < 50; ++i)
        for (const Read& r : reads) EXPECT_EQ(r.get(r.key), kVykRegErrNoKey) << r.name;
    };
    // Two threads each poll 50 times, so each key misses 100 times yet must be logged exactly
    // once.
    std::thread other(poll);
    poll();
    other.join();
    int32_t v = 0;
    // A successful read between the polls and the count adds no miss line.
    EXPECT_EQ(vykRegMgrGetInt(0x100, &v), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    for (const Read& r : reads) EXPECT_EQ(missLines(log, r.key), 1u) << r.name << "\n" << log;
  }
  // Other refusals are still logged at every read.
  testing::internal::CaptureStdout();
  char s[4];
  // Type refusals are logged on every read: three reads give three lines.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vykRegMgrGetStr(0x100, s, sizeof s), kVykRegErrType);
  const std::string log = testing::internal::GetCapturedStdout();
  size_t typeLines = 0;
  for (size_t at = log.find("Invalied type"); at != std::string::npos; at = log.find("Invalied type", at + 1))
    ++typeLines;
  EXPECT_EQ(typeLines, 3u) << log;
}

TEST(RegistryCheckValue, FollowsTheFileFormat) {
  vyk::regfile::Integrity k{};
  // Constants chosen so each output is easy to trace: only the top byte of the initial state is
  // set, the table XORs byte 0 with 0x01 and byte 7 with 0x80, and zero bytes multiply by 5.
  k.hashInit = 0x0100000000000000ULL;
  const uint8_t table[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
  std::memcpy(k.hashTable, table, 8);
  k.zeroMultiplier = 5;
  struct Case {
    std::vector<uint8_t> data;
    size_t size;
    std::vector<uint8_t> check;
  };
  // A shorter output is a prefix of the longer one: {0x03} gives 03 00 in 2 bytes and 03 00 ... 06
  // in 8. A zero data byte puts the substitute 5 at both ends.
  const std::vector<Case> cases = {
      {{0x03}, 2, {0x03, 0x00}},
      {{0x03}, 8, {0x03, 0, 0, 0, 0, 0, 0, 0x06}},
      {{0x00}, 8, {0x05, 0, 0, 0, 0, 0, 0, 0x05}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 8, {0x82, 1, 1, 1, 1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    ASSERT_EQ(vyk::regfile::checkValue(k, c.data.data(), c.data.size(), out, c.size), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.size), c.check);
  }
  uint8_t data[1] = {1};
  uint8_t out[9];
  // Refused are an empty input, an output length of 0, an output length above 8, and a null
  // pointer for either buffer.
  EXPECT_EQ(vyk::regfile::checkValue(k, data, 0, out, 4), kVykRegErrParam);
  EXPECT_EQ(vyk::regfile::checkValue(k, data, 1, out, 0), kVykRegErrParam);
  EXPECT_EQ(vyk::regfile::checkValue(k, data, 1, out, 9), kVykRegErrParam);
  EXPECT_EQ(vyk::regfile::checkValue(k, nullptr, 1, out, 4), kVykRegErrParam);
  EXPECT_EQ(vyk::regfile::checkValue(k, data, 1, nullptr, 4), kVykRegErrParam);
}

TEST(RegistryCheckError, ClassifiesByRange) {
  // A good load comes first, because after a failed load every code is classed as that failure.
  loadRegistry(kSmall);
  // The cases bracket each range at its edges. File: 0x800d0000..0006 and 0x800d0400..0486. Value:
  // 0x800d0100..0115 and 0x800d0500..0501. Bit 15 is ignored, as 0x800d8482 and 0x800d8105 show,
  // and codes from another facility are Other.
  const std::vector<std::pair<uint32_t, int32_t>> cases = {
      {0, kVykRegClassOk},           {0x800d0000, kVykRegClassFile},
      {0x800d0006, kVykRegClassFile}, {0x800d0007, kVykRegClassOther},
      {0x800d0400, kVykRegClassFile}, {0x800d0486, kVykRegClassFile},
      {0x800d8482, kVykRegClassFile}, {0x800d0487, kVykRegClassOther},
      {0x800d0100, kVykRegClassValue}, {0x800d0115, kVykRegClassValue},
      {0x800d8105, kVykRegClassValue}, {0x800d0116, kVykRegClassOther},
      {0x800d0500, kVykRegClassValue}, {0x800d0501, kVykRegClassValue},
      {0x800d0603, kVykRegClassOther}, {0x80028004, kVykRegClassOther},
  };
  for (const auto& [c, cls] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c);
    EXPECT_EQ(vykRegMgrCheckError(code(c)), cls);
  }
}

}  // namespace
