// Validators, converters, patch version and error mapping.
#include <gtest/gtest.h>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_task_value.h"

namespace {

using namespace ese;

class ValueTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EseHeap::init(kEseHeapSize, kEseHeapName), 0); }
  void TearDown() override { EseHeap::term(); }
};

// Each case feeds one text to ConvertStringToTaskId: exactly eight hex digits in either case pass
// and are read as an unsigned 32-bit value, so "ffffffff" yields -1. Shorter or longer text, a
// non-hex digit, a sign, an empty string or null answer 0x80990004 and leave the id alone.
TEST_F(ValueTest, TaskIdFromFolderName) {
  struct Case { const char* text; int32_t result; int32_t id; };
  const Case cases[] = {
      {"0000002a", 0, 42},   {"0000002A", 0, 42},       {"ffffffff", 0, -1},
      {"7FFFFFFF", 0, 0x7fffffff},
      {"2a", static_cast<int32_t>(0x80990004u), 99},      {"0000002g", static_cast<int32_t>(0x80990004u), 99},
      {"000000002a", static_cast<int32_t>(0x80990004u), 99}, {"", static_cast<int32_t>(0x80990004u), 99},
      {"-000002a", static_cast<int32_t>(0x80990004u), 99}, {nullptr, static_cast<int32_t>(0x80990004u), 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    // Seeded with 99 so a failing call that still wrote into id would show up.
    int32_t id = 99;
    EXPECT_EQ(EseTaskValueCnv::ConvertStringToTaskId(c.text, &id), c.result);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(ValueTest, DecimalText) {
  // Decimal text is read up to the first non-digit, so "12abc" gives 12; empty, null or non-digit
  // text gives 0.
  EXPECT_EQ(EseTaskValueCnv::cnvString2Val_int32(""), 0u);
  EXPECT_EQ(EseTaskValueCnv::cnvString2Val_int32(nullptr), 0u);
  EXPECT_EQ(EseTaskValueCnv::cnvString2Val_int32("12abc"), 12u);
  EXPECT_EQ(EseTaskValueCnv::cnvString2Val_int32("abc"), 0u);
  // cnvParam2Val hands the value back unchanged.
  EXPECT_EQ(EseTaskParamCnv::cnvParam2Val(0x80000161u), 0x80000161u);
}

TEST_F(ValueTest, PatchVersion) {
  EseTaskPatchVersion v;
  // A fresh patch version holds the empty string.
  EXPECT_EQ(v.get(), "");
  testing::internal::CaptureStdout();
  // Only the leading "NN.NN" is kept, so "02.07.9" is stored as "02.07"; accepted texts print
  // nothing.
  EXPECT_EQ(v.Assign("01.05"), 0);
  EXPECT_EQ(v.Assign("02.07.9"), 0);
  EXPECT_EQ(v.get(), "02.07");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  struct Case { const char* text; int32_t result; const char* trace; };
  // Each malformed text answers 0x80990008 and prints a two-line error trace whose second line
  // names the offending character and its index (',' at 2, 'a' at 1, 'x' at 4). Null answers
  // 0x80990004 silently.
  const Case bad[] = {
      {"1.05", static_cast<int32_t>(0x80990008u), "[VURU] ERROR [1018][72]\n4 5\n"},
      {"01,05", static_cast<int32_t>(0x80990008u), "[VURU] ERROR [1018][88]\n, 2\n"},
      {"0a.05", static_cast<int32_t>(0x80990008u), "[VURU] ERROR [1018][88]\na 1\n"},
      {"01.0x", static_cast<int32_t>(0x80990008u), "[VURU] ERROR [1018][88]\nx 4\n"},
      {nullptr, static_cast<int32_t>(0x80990004u), ""},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text ? c.text : "null");
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.Assign(c.text), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.trace);
    // A failed Assign keeps the value stored before it.
    EXPECT_EQ(v.get(), "02.07");
  }
}

TEST_F(ValueTest, Validators) {
  // Title ids are judged by length alone here: nine characters of any kind pass, while eight and
  // ten fail.
  EXPECT_TRUE(EseTaskValueValidator::isValidTitleId("ab  !.9Z_"));
  EXPECT_FALSE(EseTaskValueValidator::isValidTitleId("ABCD1234"));
  EXPECT_FALSE(EseTaskValueValidator::isValidTitleId("ABCD123456"));
  EXPECT_FALSE(EseTaskValueValidator::isValidTitleId(nullptr));
  struct UrlCase { const char* url; bool ok; };
  const UrlCase urls[] = {{"http://a/b", true}, {"https://a", true}, {"/mnt/usb0/x.pkg", true},
                          {"ftp://a/b", false}, {"/mnt", false},    {"HTTP://a", false},
                          {nullptr, false}};
  for (const UrlCase& c : urls) EXPECT_EQ(EseTaskValueValidator::isValidContentUrl(c.url), c.ok) << (c.url ? c.url : "null");
  EXPECT_TRUE(EseTaskValueValidator::isValidUserId(0));
  EXPECT_FALSE(EseTaskValueValidator::isValidUserId(-1));
  // Only 0 and 2 are tested as valid; 3 and 0xFFFFFFFF are rejected.
  EXPECT_TRUE(EseTaskValueValidator::isValid(0u));
  EXPECT_TRUE(EseTaskValueValidator::isValid(2u));
  EXPECT_FALSE(EseTaskValueValidator::isValid(3u));
  EXPECT_FALSE(EseTaskValueValidator::isValid(static_cast<uint32_t>(-1)));
}

TEST_F(ValueTest, ErrorMapping) {
  struct Case { uint32_t in, out; };
  // 0 stays 0; specific 0x8099 codes map to fixed 0x80B2 codes; the tested 0x80B2 codes from
  // 0x80B20001 to 0x80B20010 pass through; 0x80B20000, 0x80B20011, 3 and unlisted 0x8099 codes
  // fall back to 0x80B20001.
  const Case cases[] = {
      {0, 0},
      {0x80990003u, 0x80B20003u}, {0x80990004u, 0x80B20004u}, {0x80990006u, 0x80B2000Eu},
      {0x80990007u, 0x80B2000Fu}, {0x80990005u, 0x80B20001u}, {0x80990020u, 0x80B20001u},
      {0x80B20001u, 0x80B20001u}, {0x80B20008u, 0x80B20008u}, {0x80B20010u, 0x80B20010u},
      {0x80B20011u, 0x80B20001u}, {0x80B20000u, 0x80B20001u}, {3u, 0x80B20001u},
  };
  // None of these mappings may print anything.
  testing::internal::CaptureStdout();
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(EseTaskErrorCnv::convertVuruErrorToQavelError(static_cast<int32_t>(c.in))), c.out)
        << std::hex << c.in;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // 0x80990008 is the one mapping that also prints an error trace; it maps to 0x80B20002.
  testing::internal::CaptureStdout();
  EXPECT_EQ(static_cast<uint32_t>(EseTaskErrorCnv::convertVuruErrorToQavelError(static_cast<int32_t>(0x80990008u))),
            0x80B20002u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VURU] ERROR [1020][163]\n\n");
}

}  // namespace
