/*
 * Exercises the process-wide EseHeap through its static entry points. Before init and after term,
 * allocation calls answer null and the sizes read zero. Between init and term the tests check
 * free-byte accounting, zeroing and overflow refusal in calloc, memalign alignment, realloc
 * growth, the printed warning and null on exhaustion, and that EseHeapObj objects and the ese
 * containers draw from this heap. Each test calls init itself and term at its end, because the
 * heap is shared by every test in the process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace {

using ese::EseHeap;

// Before init each entry answers null or zero and free(nullptr) is harmless; after term the same
// holds, and a second term still returns 0.
TEST(EseHeap, NothingIsServedOutsideInitAndTerm) {
  EXPECT_EQ(EseHeap::malloc(16), nullptr);
  EXPECT_EQ(EseHeap::realloc(nullptr, 16), nullptr);
  EXPECT_EQ(EseHeap::calloc(2, 8), nullptr);
  EXPECT_EQ(EseHeap::memalign(64, 16), nullptr);
  EXPECT_EQ(EseHeap::getSize(), 0u);
  EXPECT_EQ(EseHeap::getFreeSize(), 0u);
  EseHeap::free(nullptr);
  ASSERT_EQ(EseHeap::init(0x10000, "VykVuruHeap"), 0);
  void* p = EseHeap::malloc(16);
  EXPECT_NE(p, nullptr);
  EseHeap::free(p);
  EXPECT_EQ(EseHeap::term(), 0);
  EXPECT_EQ(EseHeap::malloc(16), nullptr);
  EXPECT_EQ(EseHeap::getFreeSize(), 0u);
  EXPECT_EQ(EseHeap::term(), 0);
}

// The free size may sit up to 0x10000 bytes under the 0x400000 total; taking 0x10000 bytes lowers
// it by at least that much, and freeing restores the exact starting value.
TEST(EseHeap, EngineHeapHasItsSizeAndCountsFreeBytes) {
  ASSERT_EQ(EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  EXPECT_EQ(EseHeap::getSize(), 0x400000u);
  uint32_t before = EseHeap::getFreeSize();
  EXPECT_GT(before, 0x3F0000u);
  EXPECT_LE(before, 0x400000u);
  void* p = EseHeap::malloc(0x10000);
  ASSERT_NE(p, nullptr);
  EXPECT_LE(EseHeap::getFreeSize(), before - 0x10000u);
  EseHeap::free(p);
  EXPECT_EQ(EseHeap::getFreeSize(), before);
  EseHeap::term();
}

TEST(EseHeap, CallocZeroesReusedMemoryAndMemalignAligns) {
  ASSERT_EQ(EseHeap::init(0x10000, "VykVuruHeap"), 0);
  // Dirty a block, free it, and ask again for the same size.
  auto* dirty = static_cast<uint8_t*>(EseHeap::malloc(256));
  ASSERT_NE(dirty, nullptr);
  // 0xA5 marks every byte, so a calloc that reused this block without zeroing it would show
  // nonzero bytes.
  std::fill_n(dirty, 256, 0xA5);
  EseHeap::free(dirty);
  // 32 × 8 = 256, the size just freed, so the allocator may hand the dirty block back.
  auto* zeroed = static_cast<uint8_t*>(EseHeap::calloc(32, 8));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  EseHeap::free(zeroed);
  void* aligned = EseHeap::memalign(256, 40);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
  EseHeap::free(aligned);
  // count × size beyond 32 bits is refused, not wrapped.
  EXPECT_EQ(EseHeap::calloc(0x10000, 0x10001), nullptr);
  EseHeap::term();
}

TEST(EseHeap, ReallocKeepsContentAndAllocatesFromNull) {
  ASSERT_EQ(EseHeap::init(0x10000, "VykVuruHeap"), 0);
  EXPECT_EQ(EseHeap::getSize(), 0x10000u);
  auto* p = static_cast<char*>(EseHeap::realloc(nullptr, 4));
  ASSERT_NE(p, nullptr);
  // Copying 4 characters includes the terminator, so EXPECT_STREQ after the move compares a
  // complete C string.
  std::copy_n("abc", 4, p);
  // Growing from 4 to 4000 bytes must carry the first 4 bytes across, whether or not the block
  // moves.
  p = static_cast<char*>(EseHeap::realloc(p, 4000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  EseHeap::free(p);
  EseHeap::term();
}

TEST(EseHeap, ExhaustedHeapAnswersNullWithTheWarningAndNoFallBack) {
  ASSERT_EQ(EseHeap::init(0x10000, "VykVuruHeap"), 0);
  testing::internal::CaptureStdout();
  // 0x20000 is twice the 0x10000 heap, so no layout can satisfy it; the expected message prints
  // its decimal value 131072 and the name given to init.
  void* tooBig = EseHeap::malloc(0x20000);
  void* tooBigZeroed = EseHeap::calloc(1, 0x20000);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tooBig, nullptr);
  EXPECT_EQ(tooBigZeroed, nullptr);
  EXPECT_NE(out.find("[VykQib] warning : couldn't allocate memory 131072 bytes (name = VykVuruHeap)"),
            std::string::npos)
      << out;

  // Fill the heap with small blocks until it refuses: no block may come
  // from outside it.
  std::vector<void*> blocks;
  // Output is captured only to keep the warnings from the refused calls out of the test log.
  testing::internal::CaptureStdout();
  for (;;) {
    void* p = EseHeap::malloc(1024);
    if (p == nullptr) break;
    blocks.push_back(p);
    // A 0x10000 heap holds at most 64 one-KiB blocks, so reaching 65 would mean blocks came from
    // elsewhere; the bound also keeps the loop from running forever.
    ASSERT_LT(blocks.size(), 0x10000u / 1024u + 1u);
  }
  EXPECT_EQ(EseHeap::realloc(blocks.front(), 0x8000), nullptr);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(blocks.empty());
  for (void* p : blocks) EseHeap::free(p);
  EseHeap::term();
}

// Small and Huge differ only in size: 64 bytes fit the test heap, while 0x20000 is twice the
// 0x10000 heap, so Huge can never be served.
struct Small : ese::EseHeapObj {
  uint8_t bytes[64] = {};
};
struct Huge : ese::EseHeapObj {
  uint8_t bytes[0x20000] = {};
};

TEST(EseHeap, HeapObjectsLiveInTheHeapAndFailWhenItCannotServeThem) {
  ASSERT_EQ(EseHeap::init(0x10000, "VykVuruHeap"), 0);
  uint32_t before = EseHeap::getFreeSize();
  auto* small = new Small;
  // The drop in free size shows that EseHeapObj's allocation goes through EseHeap; delete gives
  // back exactly what new took.
  EXPECT_LT(EseHeap::getFreeSize(), before);
  delete small;
  EXPECT_EQ(EseHeap::getFreeSize(), before);

  testing::internal::CaptureStdout();
  // The throwing form reports failure with bad_alloc, the nothrow form with null.
  EXPECT_THROW(new Huge, std::bad_alloc);
  EXPECT_EQ(new (std::nothrow) Huge, nullptr);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  EseHeap::term();
  // Without a heap there is no object either.
  EXPECT_THROW(new Small, std::bad_alloc);
}

TEST(EseHeap, EngineContainersLiveInTheHeapAndFailWithBadAllocWhenItIsFull) {
  ASSERT_EQ(EseHeap::init(0x4000, "VykVuruHeap"), 0);
  uint32_t before = EseHeap::getFreeSize();
  ese::esestring small("short");
  ese::esestring grown(1000, 'x');
  EXPECT_EQ(grown.size(), 1000u);
  ese::esemap<int32_t, int32_t> map;
  map[7] = 1;
  ese::eseset<int32_t> set{1, 2, 3};
  // The 1000-character string alone needs more than 1000 bytes, so all the containers together
  // must push free size below before - 1000.
  EXPECT_LT(EseHeap::getFreeSize(), before - 1000u);

  // Taking half of the 0x4000 heap leaves requests that are within the containers' limits but
  // larger than what remains.
  void* filler = EseHeap::malloc(0x2000);
  ASSERT_NE(filler, nullptr);
  testing::internal::CaptureStdout();
  // Within the allocators' limits (a text: half the heap) but more than
  // the heap has left.
  EXPECT_THROW(ese::esestring(0x1F00, 'y'), std::bad_alloc);
  ese::esevector<int> v;
  EXPECT_THROW(v.resize(0xF00), std::bad_alloc);
  EXPECT_TRUE(v.empty());
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  // Beyond the limit: the containers' own length error.
  EXPECT_THROW(ese::esestring(0x2100, 'y'), std::length_error);
  EXPECT_THROW(v.resize(0x10000), std::length_error);
  EseHeap::free(filler);
  small.clear();
  grown.clear();
  // clear keeps a string's capacity; shrink_to_fit releases it, so free size can return to its
  // starting value.
  grown.shrink_to_fit();
  map.clear();
  set.clear();
  EXPECT_EQ(EseHeap::getFreeSize(), before);
  EseHeap::term();
}

}  // namespace
