// Content ids: the pattern by position, matching and the title id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

namespace {

using ese::EseTaskContentId;
// A 36-character id that passes every check; the tests change it one position at a time.
constexpr const char* kId = "AB1234-ABCD12345_00-0123456789ABCDEF";

class ContentIdTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0); }
  void TearDown() override { ese::EseHeap::term(); }
};

TEST_F(ContentIdTest, PatternByPosition) {
  // Each position gets one character that breaks it.
  const std::string good = kId;
  // Compared with kId: lowercase where uppercase letters stand, a letter where a digit stands, a
  // digit where a letter stands, the two separators swapped, and lowercase throughout the
  // 16-character tail.
  const std::string breaker = "aaaaaaA0000AAAAA-AA_aaaaaaaaaaaaaaaa";
  ASSERT_EQ(breaker.size(), 36u);
  for (size_t i = 0; i < 36; ++i) {
    SCOPED_TRACE(i);
    std::string text = good;
    text[i] = breaker[i];
    EseTaskContentId id;
    // A good value is set first, so the failed Assign can be seen to keep it.
    ASSERT_EQ(id.Assign(kId), 0);
    // Every broken position gives the same code.
    EXPECT_EQ(id.Assign(text.c_str()), static_cast<int32_t>(0x80990055u));
    EXPECT_EQ(id.get(), kId);  // old value kept
  }
}

TEST_F(ContentIdTest, LengthRulesAndTrace) {
  EseTaskContentId id;
  EXPECT_EQ(id.Assign(static_cast<const char*>(nullptr)), static_cast<int32_t>(0x80990004u));
  testing::internal::CaptureStdout();
  // 35 characters is too short; the trace prints the length found and the length required.
  EXPECT_EQ(id.Assign("AB1234-ABCD12345_00-0123456789ABCDE"), static_cast<int32_t>(0x80990008u));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VURU] ERROR [1014][84]\n35 36\n");
  // A failed Assign on an empty id leaves it empty.
  EXPECT_TRUE(id.empty());
  // Characters past the 36th are ignored.
  EXPECT_EQ(id.Assign((std::string(kId) + "-extra").c_str()), 0);
  EXPECT_EQ(id.get(), kId);
  uint8_t field[48] = {};
  std::memcpy(field, kId, 36);
  EseTaskContentId fromHeader;
  // Assign also accepts a byte field; with zero padding after the 36 characters it reads the same
  // id.
  EXPECT_EQ(fromHeader.Assign(field), 0);
  EXPECT_TRUE(fromHeader.IsEqual(id));
}

TEST_F(ContentIdTest, MatchingAndTitleId) {
  EseTaskContentId a, b, empty;
  ASSERT_EQ(a.Assign(kId), 0);
  // Differs from kId only in the final 'G', which the tail accepts.
  ASSERT_EQ(b.Assign("AB1234-ABCD12345_00-0123456789ABCDEG"), 0);
  EXPECT_FALSE(a.IsEqual(b));
  EXPECT_FALSE(a.IsEqual(empty));
  // Two empty ids are equal, while an empty id never equals a set one.
  EXPECT_TRUE(empty.IsEqual(EseTaskContentId()));
  ese::esestring title = "old";
  // The title id is the nine characters after the first '-', and it replaces the old text.
  EXPECT_EQ(a.GetTitleId(title), 0);
  EXPECT_EQ(title, "ABCD12345");
  testing::internal::CaptureStdout();
  // An empty id has no title id; both the code and the trace line are checked.
  EXPECT_EQ(empty.GetTitleId(title), static_cast<int32_t>(0x80990008u));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VURU] ERROR [1014][54]\n\n");
}

}  // namespace
