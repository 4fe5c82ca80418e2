/*
 * Checks EseBuffer, a byte block on the EseHeap whose size matches its contents. Assign, append,
 * resize and format return 0 on success. A result of zero bytes holds no block at all, and copies
 * get blocks of their own. Each test starts a fresh 0x40000-byte heap in SetUp and ends it in
 * TearDown, so blocks from one test never carry into the next. The out-of-memory test takes the
 * remaining heap through exhaustHeap, checks each growing call against the unchanged content, then
 * gives the blocks back through releaseHeap before growing the buffer once more.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace {

using ese::EseBuffer;

// Reads the buffer as text from begin for size bytes, so the comparisons below see exactly the
// counted bytes and nothing past them.
std::string content(const EseBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.begin()), b.size());
}

// The empty state is no block rather than a zero-length one, so begin and end are both null.
void expectEmpty(const EseBuffer& b) {
  EXPECT_EQ(b.begin(), nullptr);
  EXPECT_EQ(b.end(), nullptr);
  EXPECT_EQ(b.size(), 0u);
}

class EseBufferTest : public ::testing::Test {
 protected:
  // A failed init stops the test here, before any buffer is made on a heap that does not exist.
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(0x40000, "VykVuruHeap"), 0); }
  void TearDown() override { ese::EseHeap::term(); }

  // Takes every block the heap has left, so that any new allocation fails.
  void exhaustHeap() {
    // Sizes halve from 0x20000 down to 8, and each size is taken until malloc returns null. The
    // big blocks go first and the small ones fill what is left, so the loop ends only when a
    // request for 8 bytes fails.
    for (size_t size = 0x20000; size >= 8; size /= 2)
      while (void* p = ese::EseHeap::malloc(size)) hoard_.push_back(p);
  }
  // Frees every hoarded block and empties the list, so the buffer can allocate again and nothing
  // is freed twice.
  void releaseHeap() {
    for (void* p : hoard_) ese::EseHeap::free(p);
    hoard_.clear();
  }

  // Blocks held by exhaustHeap until releaseHeap gives them back.
  std::vector<void*> hoard_;
};

TEST_F(EseBufferTest, AssignAppendAndResizeKeepTheBlockExactlyTheContentsSize) {
  EseBuffer b;
  expectEmpty(b);
  ASSERT_EQ(b.assign("hello", 5), 0);
  EXPECT_EQ(content(b), "hello");
  const char* more = " world";
  ASSERT_EQ(b.append(more, more + 6), 0);
  EXPECT_EQ(content(b), "hello world");
  ASSERT_EQ(b.resize(4), 0);
  EXPECT_EQ(content(b), "hell");
  // Growing from 4 to 6 bytes keeps "hell" as the prefix; the two new bytes are not checked, only
  // the size.
  ASSERT_EQ(b.resize(6), 0);
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(content(b).substr(0, 4), "hell");

  EseBuffer c;
  ASSERT_EQ(c.append("abc", 3), 0);
  EXPECT_EQ(c.size(), 3u);
  ASSERT_EQ(b.assign(c), 0);
  EXPECT_EQ(content(b), "abc");
  // Assigning from another buffer copies into a separate block, so the two begin pointers differ.
  EXPECT_NE(b.begin(), c.begin());
  const char* text = "xyz";
  // The range form copies [text, text + 2), so only "xy" arrives, not the whole string.
  ASSERT_EQ(b.assign(text, text + 2), 0);
  EXPECT_EQ(content(b), "xy");
}

// Each call that leaves zero bytes drops the block instead of keeping an empty one: assigning an
// empty buffer, resize(0), and assign or append of a zero-length range.
TEST_F(EseBufferTest, EmptyCasesHoldNoBlock) {
  EseBuffer b;
  ASSERT_EQ(b.assign("abc", 3), 0);
  EseBuffer empty;
  EXPECT_EQ(b.assign(empty), 0);
  expectEmpty(b);
  ASSERT_EQ(b.assign("abc", 3), 0);
  EXPECT_EQ(b.resize(0), 0);
  expectEmpty(b);
  EXPECT_EQ(b.append("x", size_t{0}), 0);
  expectEmpty(b);
  const char* p = "abc";
  EXPECT_EQ(b.append(p, p), 0);
  expectEmpty(b);
  EXPECT_EQ(b.assign(p, p), 0);
  expectEmpty(b);
  // Copying an empty buffer gives a copy that also holds no block.
  EseBuffer copy(b);
  expectEmpty(copy);
}

TEST_F(EseBufferTest, SourcesInsideTheBufferItself) {
  EseBuffer b;
  ASSERT_EQ(b.assign("abcdef", 6), 0);
  // The source is the buffer's own bytes, and growing the block may move them. The result shows
  // all six were read: "abcdef" doubled is "abcdefabcdef".
  ASSERT_EQ(b.append(b.begin(), b.size()), 0);
  EXPECT_EQ(content(b), "abcdefabcdef");
  // Bytes 3 to 6 of "abcdefabcdef" come from inside the block and become the whole content "def".
  ASSERT_EQ(b.assign(b.begin() + 3, b.begin() + 6), 0);
  EXPECT_EQ(content(b), "def");
  // Assigning the buffer to itself leaves "def" unchanged.
  ASSERT_EQ(b.assign(b), 0);
  EXPECT_EQ(content(b), "def");
}

TEST_F(EseBufferTest, FormatCountsTheTerminatingZero) {
  EseBuffer b;
  // format counts the terminating zero in size, so an empty string gives size 1 holding just the
  // zero.
  ASSERT_EQ(b.format("%s", ""), 0);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b.begin()[0], 0);
  ASSERT_EQ(b.format("id=%08x", 0x2au), 0);
  // "id=0000002a" is 11 characters; with its zero that makes 12.
  EXPECT_EQ(b.size(), 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.begin()), "id=0000002a");
}

// Copy construction gives a separate block, swap exchanges contents, copy assignment copies, and
// detach hands the block over and leaves the buffer empty.
TEST_F(EseBufferTest, CopySwapAndDetach) {
  EseBuffer a;
  ASSERT_EQ(a.assign("one", 3), 0);
  EseBuffer b(a);
  EXPECT_EQ(content(b), "one");
  EXPECT_NE(a.begin(), b.begin());
  EseBuffer c;
  ASSERT_EQ(c.assign("three", 5), 0);
  a.swap(c);
  EXPECT_EQ(content(a), "three");
  EXPECT_EQ(content(c), "one");
  c = a;
  EXPECT_EQ(content(c), "three");
  // Taken before detach, since detach leaves begin null.
  uint8_t* block = c.begin();
  c.detach();
  expectEmpty(c);
  ese::EseHeap::free(block);  // the caller took the block over
}

TEST_F(EseBufferTest, ExhaustedHeapAnswersOutOfMemoryAndKeepsTheContent) {
  EseBuffer b;
  ASSERT_EQ(b.assign("keep me", 7), 0);
  EseBuffer other;
  ASSERT_EQ(other.assign("other", 5), 0);
  exhaustHeap();

  const std::string big(4096, 'q');
  struct Step {
    const char* name;
    std::function<int32_t()> run;
  };
  // Every step needs a new block. Even "append size", which grows seven bytes to eight, asks for
  // one the exhausted heap cannot give.
  const std::vector<Step> steps = {
      {"assign buffer", [&] { return b.assign(other); }},
      {"assign range", [&] { return b.assign(big.data(), big.data() + big.size()); }},
      {"assign size", [&] { return b.assign(big.data(), big.size()); }},
      {"append range", [&] { return b.append(big.data(), big.data() + big.size()); }},
      {"append size", [&] { return b.append("x", 1); }},
      {"resize", [&] { return b.resize(4096); }},
      {"format", [&] { return b.format("%s", big.c_str()); }},
  };
  for (const Step& s : steps) {
    // Each call must report kEseErrOutOfMemory and leave "keep me" in place.
    EXPECT_EQ(s.run(), ese::kEseErrOutOfMemory) << s.name;
    EXPECT_EQ(content(b), "keep me") << s.name;
  }
  // A copy constructor has no answer to return, so a failed copy shows only as an empty buffer.
  EseBuffer copy(b);
  expectEmpty(copy);
  // Assignment that cannot allocate leaves the target's own content, "other", as it was.
  other = b;
  EXPECT_EQ(content(other), "other");

  releaseHeap();
  // With the blocks back, the same buffer grows again from its kept content.
  EXPECT_EQ(b.append("!", 1), 0);
  EXPECT_EQ(content(b), "keep me!");
}

}  // namespace
