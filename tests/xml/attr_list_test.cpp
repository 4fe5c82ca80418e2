/*
 * Tests for the attribute record and the attribute list under a counting allocator that can be
 * told to fail. An attribute holds name and value buffers that start at 128 bytes and double while
 * text does not fit; a failed growth keeps the old text. The list refuses duplicate names,
 * comparing names together with their length. Clear keeps up to sixteen records for reuse and
 * frees the rest. Teardown checks that nothing allocated stays live.
 */
#include "xml/attr_list.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/mem_manager.h"
#include "xml_test_util.h"

namespace {

using xmltest::CountingAllocator;
using xmltest::hex;

// Installs the counting allocator before anything allocates, and in TearDown destroys the list
// before releasing the allocator. The final liveCount check then fails any test that leaks.
class XmlAttrList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before IncrementInstanceCount and Initialize so that every allocation the list makes is
    // counted.
    vyk::kQVe::SetAllocator(&alloc, nullptr);
    ASSERT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
    ASSERT_EQ(list.Initialize(), 0);
  }
  void TearDown() override {
    list.Destroy();
    vyk::kQVe::DecrementInstanceCount();
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    EXPECT_EQ(alloc.liveCount(), 0u);
  }
  CountingAllocator alloc;
  kQVeAttrList list;
};

// A second "id" is refused with kDuplicateAttr and the first value "1" stays. "i" and "idx" share
// bytes with "id" but differ in length, so both are added. Lookups take the name with its length.
TEST_F(XmlAttrList, DuplicateNameKeepsTheFirst) {
  EXPECT_EQ(list.AddAttribute("id", "1"), 0);
  EXPECT_EQ(hex(list.AddAttribute("id", "2")), hex(kQVeCode::kDuplicateAttr));
  EXPECT_EQ(list.Length(), 1);
  EXPECT_STREQ(list.GetAttribute(0)->value, "1");
  // Same bytes but another length is another name.
  EXPECT_EQ(list.AddAttribute("i", "3"), 0);
  EXPECT_EQ(list.AddAttribute("idx", "4"), 0);
  EXPECT_EQ(list.Length(), 3);
  EXPECT_STREQ(list.GetAttribute("idx", 3)->value, "4");
  EXPECT_STREQ(list.GetAttribute("i", 1)->value, "3");
  EXPECT_EQ(list.GetAttribute("id", 1)->name[0], 'i');
  EXPECT_EQ(list.GetAttribute("nope", 4), nullptr);
  // Index 3 equals Length(), so it is out of range, as is -1.
  EXPECT_EQ(list.GetAttribute(3), nullptr);
  EXPECT_EQ(list.GetAttribute(-1), nullptr);
  // An empty or null name is refused, and the count stays at 3.
  EXPECT_EQ(hex(list.AddAttribute("", "x")), hex(kQVeCode::kBadArgument));
  EXPECT_EQ(hex(list.AddAttribute(nullptr, "x")), hex(kQVeCode::kBadArgument));
  EXPECT_EQ(list.Length(), 3);
}

// Worked example: 100 bytes fit the initial 128. The next 100 make 200, which doubles the capacity
// once to 256. The last 100 make 300, which doubles it to 512. setName with 300 bytes then fits
// 512 without growing and puts a NUL at name[300].
TEST_F(XmlAttrList, LongNamesGrowTheBuffer) {
  kQVeAttr a;
  ASSERT_EQ(a.Initialize(), 0);
  EXPECT_EQ(a.nameCapacity, 128);
  const std::string name(300, 'q');
  // Appending grows by doubling while the bytes do not fit.
  ASSERT_EQ(a.appendName(name.data(), 100), 0);
  EXPECT_EQ(a.nameCapacity, 128);
  ASSERT_EQ(a.appendName(name.data() + 100, 100), 0);
  EXPECT_EQ(a.nameCapacity, 256);
  ASSERT_EQ(a.appendName(name.data() + 200, 100), 0);
  EXPECT_EQ(a.nameCapacity, 512);
  EXPECT_EQ(std::string(a.name, a.nameLength), name);
  ASSERT_EQ(a.setName(name.data(), 300), 0);
  EXPECT_EQ(a.nameCapacity, 512);
  EXPECT_EQ(a.name[300], '\0');
  a.Destroy();
}

// failAt one past the current call count makes the very next allocation fail. Growing the value
// from 128 bytes to hold 200 therefore gets kNoMemory, and the capacity and the text "short" are
// left as they were.
TEST_F(XmlAttrList, FailedGrowthKeepsTheText) {
  kQVeAttr a;
  ASSERT_EQ(a.Initialize(), 0);
  ASSERT_EQ(a.setValue("short", 5), 0);
  alloc.failAt = alloc.calls + 1;
  const std::string big(200, 'v');
  EXPECT_EQ(hex(a.setValue(big.data(), 200)), hex(kQVeCode::kNoMemory));
  EXPECT_EQ(a.valueCapacity, 128);
  EXPECT_STREQ(a.value, "short");
  a.Destroy();
}

// Twenty records, and the pool keeps sixteen. Four are freed, each costing three frees for record,
// name buffer and value buffer, so 12 in all. The next AddAttribute reuses a pooled record with no
// allocator call, and its name length and value show the old contents replaced.
TEST_F(XmlAttrList, ClearRecyclesSixteenRecords) {
  for (int i = 0; i < 20; ++i) {
    const std::string n = "a" + std::to_string(i);
    ASSERT_EQ(list.AddAttribute(n.c_str(), "v"), 0);
  }
  const int64_t freesBefore = alloc.frees;
  list.Clear();
  EXPECT_EQ(list.Length(), 0);
  EXPECT_EQ(list.pool->count, 16);
  // Four records freed, each with its name and value buffers.
  EXPECT_EQ(alloc.frees - freesBefore, 4 * 3);
  // Reused records come back clean.
  const int64_t callsBefore = alloc.calls;
  ASSERT_EQ(list.AddAttribute("z", "w"), 0);
  EXPECT_EQ(alloc.calls, callsBefore);
  EXPECT_EQ(list.GetAttribute(0)->nameLength, 1u);
  EXPECT_STREQ(list.GetAttribute(0)->value, "w");
}

// A 300-byte value is longer than the initial 128-byte buffer. Both the record copy and the list
// copy must carry all of it and keep the list's order.
TEST_F(XmlAttrList, CopiesKeepWholeValues) {
  const std::string value(300, 'x');
  ASSERT_EQ(list.AddAttribute("first", value.c_str()), 0);
  ASSERT_EQ(list.AddAttribute("second", "2"), 0);
  kQVeAttr copy;
  ASSERT_EQ(copy.Initialize(*list.GetAttribute(0)), 0);
  EXPECT_EQ(std::string(copy.value, static_cast<size_t>(copy.valueLength)), value);
  copy.Destroy();

  kQVeAttrList other;
  ASSERT_EQ(other.Initialize(list), 0);
  ASSERT_EQ(other.Length(), 2);
  EXPECT_EQ(std::string(other.GetAttribute(0)->value), value);
  EXPECT_STREQ(other.GetAttribute(1)->name, "second");
  other.Destroy();
}

// A count of -2 copies the whole source. Any result is cut to size - 1 bytes, leaving room for the
// NUL, so size 4 gives "hel". A null source, a zero size or a count of -1 answers -1 and leaves
// the destination untouched.
TEST(XmlStrncpy, Cases) {
  struct Case {
    const char* name;
    uint32_t size;
    const char* source;
    int32_t count;
    int32_t answer;
    std::string result;
  } cases[] = {
      {"whole source", 16, "hello", -2, 0, "hello"},
      {"count limits", 16, "hello", 3, 0, "hel"},
      {"size limits", 4, "hello", -2, 0, "hel"},
      {"size limits a count", 4, "hello", 5, 0, "hel"},
      {"stops at the source's end", 16, "hi", 10, 0, "hi"},
      {"zero count", 16, "hello", 0, 0, ""},
      {"null source", 16, nullptr, 3, -1, "unchanged"},
      {"zero size", 0, "hello", 3, -1, "unchanged"},
      {"other negative count", 16, "hello", -1, -1, "unchanged"},
  };
  for (const auto& c : cases) {
    // Seventeen bytes covers the largest size of 16. The "unchanged" preset lets refused cases
    // show nothing was written.
    char dst[17] = "unchanged";
    EXPECT_EQ(vyk::kQVe::PF::strncpy_s(dst, c.size, c.source, c.count), c.answer) << c.name;
    EXPECT_EQ(std::string(dst), c.result) << c.name;
  }
  // A null destination is refused the same way.
  EXPECT_EQ(vyk::kQVe::PF::strncpy_s(nullptr, 4, "x", 1), -1);
}

}  // namespace
