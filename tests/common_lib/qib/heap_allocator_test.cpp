// The framework's named fixed-size heap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common_lib/qib/heap_allocator.h"

namespace {

using qib::memory::HeapAllocator;

// Captures everything written to stdout from construction until take(); both fflush calls push
// buffered printf output from the heap into the right capture. gtest allows only one capture at a
// time, so each instance here has take() called before the next one is constructed.
class Stdout {
 public:
  Stdout() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
  }
  std::string take() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

// The reported size is the request rounded down to a multiple of 16. For example, 65537 and 65551
// (65536 + 15) both report 65536, while 65552 (65536 + 16) is already a multiple and is kept.
TEST(HeapAllocatorTest, RangeIsTheSizeRoundedDownTo16) {
  struct Case {
    uint32_t requested;
    uint32_t reported;
  };
  for (Case c : {Case{1048576, 1048576}, Case{4 * 1048576, 4 * 1048576}, Case{65537, 65536},
                 Case{65551, 65536}, Case{65552, 65552}}) {
    // A null block makes the heap get its own storage, so the base is expected to be non-null.
    HeapAllocator heap(nullptr, c.requested, "VykXomCore");
    void* base = nullptr;
    uint32_t size = 0;
    heap.GetRange(&base, &size);
    EXPECT_NE(nullptr, base);
    EXPECT_EQ(c.reported, size) << c.requested;
    EXPECT_EQ(0, heap.GetType());
    EXPECT_STREQ("VykXomCore", heap.GetName());
  }
}

// The 40-character name comes back as its first 31 characters.
TEST(HeapAllocatorTest, NameIsCutTo31Characters) {
  HeapAllocator heap(nullptr, 65536, "0123456789012345678901234567890123456789");
  EXPECT_STREQ("0123456789012345678901234567890", heap.GetName());
}

// 1000 rounds down to 992, which is smaller than the 1120 bytes the printed message names. The
// heap is still constructed, but every allocation returns null and the free size is 0.
TEST(HeapAllocatorTest, TooSmallHeapIsBuiltButHandsOutNothing) {
  Stdout out;
  HeapAllocator heap(nullptr, 1000, "tiny");
  std::string text = out.take();
  EXPECT_NE(std::string::npos,
            text.find("heap_size(992) is too small. mspace takes 1120 bytes for it's management "
                      "area.\n"));
  uint32_t size = 0;
  heap.GetRange(nullptr, &size);
  EXPECT_EQ(992u, size);
  // Only the malloc(1) warning is looked for; the other failing calls may print too. Freeing null
  // must not crash.
  Stdout out2;
  EXPECT_EQ(nullptr, heap.vyk_qib_malloc(1));
  EXPECT_EQ(nullptr, heap.vyk_qib_memalign(16, 1));
  EXPECT_EQ(nullptr, heap.vyk_qib_realloc(nullptr, 1));
  EXPECT_EQ(nullptr, heap.vyk_qib_calloc(1, 1));
  EXPECT_EQ(0u, heap.GetFreeSize());
  heap.vyk_qib_free(nullptr);
  EXPECT_NE(std::string::npos, out2.take().find("couldn't allocate memory 1 bytes (name = tiny)"));
}

// The caller's block is 8 bytes longer than 64 KiB. The range starts at the block and is rounded
// down to 64 KiB, and the allocation must lie inside the block.
TEST(HeapAllocatorTest, CallerBlockIsUsedAndKept) {
  std::vector<uint8_t> block(64 * 1024 + 8);
  {
    HeapAllocator heap(block.data(), 64 * 1024 + 8, "ext");
    void* base = nullptr;
    uint32_t size = 0;
    heap.GetRange(&base, &size);
    EXPECT_EQ(block.data(), base);
    EXPECT_EQ(64u * 1024u, size);
    auto* p = static_cast<uint8_t*>(heap.vyk_qib_malloc(100));
    ASSERT_NE(nullptr, p);
    EXPECT_GE(p, block.data());
    EXPECT_LE(p + 100, block.data() + block.size());
    heap.vyk_qib_free(p);
  }
  // Writing after the heap is gone checks that destruction left the vector's storage alone.
  block[0] = 1;  // still the caller's, and addressable again
}

// The used size counts each block's usable size, which may exceed the request, rather than the
// requested bytes. The peak keeps the highest used value seen, here with both blocks live. Once
// everything is freed, the free size returns to its starting value as a single free region.
TEST(HeapAllocatorTest, UsedAndPeakFollowAllocAndFree) {
  HeapAllocator heap(nullptr, 65536, "count");
  uint32_t freeBefore = heap.GetFreeSize();
  void* a = heap.vyk_qib_malloc(100);
  ASSERT_NE(nullptr, a);
  uint32_t usableA = static_cast<uint32_t>(heap.vyk_qib_musable_size(a));
  EXPECT_GE(usableA, 100u);
  EXPECT_EQ(usableA, heap.GetUsedSize());
  void* b = heap.vyk_qib_malloc(300);
  uint32_t both = heap.GetUsedSize();
  EXPECT_LT(heap.GetFreeSize(), freeBefore);
  heap.vyk_qib_free(b);
  EXPECT_EQ(usableA, heap.GetUsedSize());
  EXPECT_EQ(both, heap.GetPeakSize());
  heap.vyk_qib_free(a);
  EXPECT_EQ(0u, heap.GetUsedSize());
  EXPECT_EQ(both, heap.GetPeakSize());
  EXPECT_EQ(freeBefore, heap.GetFreeSize());
  qib::memory::HeapInfo info{};
  heap.QueryInfo(&info);
  EXPECT_EQ(1u, info.numFreeRegions);
  EXPECT_EQ(freeBefore, info.freeSize);
}

// Asking for one byte more than the free size must fail. Each failure prints the exact warning
// line unless quiet is set, so two failures print the line twice and a quiet heap prints nothing.
TEST(HeapAllocatorTest, AllocationBeyondFreeSizeWarnsUnlessQuiet) {
  struct Case {
    bool quiet;
    bool warned;
  };
  for (Case c : {Case{false, true}, Case{true, false}}) {
    HeapAllocator::Option option;
    option.quiet = c.quiet;
    HeapAllocator heap(nullptr, 65536, "VykVuruHeap", &option);
    uint32_t request = heap.GetFreeSize() + 1;
    Stdout out;
    EXPECT_EQ(nullptr, heap.vyk_qib_malloc(request));
    EXPECT_EQ(nullptr, heap.vyk_qib_memalign(64, request));
    std::string text = out.take();
    std::string line = "[VykQib] warning : couldn't allocate memory " + std::to_string(request) +
                       " bytes (name = VykVuruHeap)\n";
    EXPECT_EQ(c.warned ? line + line : "", text);
    EXPECT_EQ(0u, heap.GetUsedSize());
  }
}

// A failed realloc returns null and leaves the old block's contents and its count in place. The
// request is 1u << 20 = 1048576, which shows up in the warning.
TEST(HeapAllocatorTest, FailedReallocKeepsTheOldBlockReadableAndCounted) {
  HeapAllocator heap(nullptr, 65536, "re");
  auto* p = static_cast<char*>(heap.vyk_qib_malloc(64));
  std::memcpy(p, "keep me", 8);
  uint32_t used = heap.GetUsedSize();
  Stdout out;
  EXPECT_EQ(nullptr, heap.vyk_qib_realloc(p, 1u << 20));
  EXPECT_NE(std::string::npos, out.take().find("couldn't allocate memory 1048576 bytes"));
  EXPECT_STREQ("keep me", p);
  EXPECT_EQ(used, heap.GetUsedSize());
  // A successful realloc carries the data over and replaces the old block's count with the new
  // block's usable size.
  auto* q = static_cast<char*>(heap.vyk_qib_realloc(p, 4000));
  ASSERT_NE(nullptr, q);
  EXPECT_STREQ("keep me", q);
  EXPECT_EQ(heap.vyk_qib_musable_size(q), heap.GetUsedSize());
  heap.vyk_qib_free(q);
  EXPECT_EQ(0u, heap.GetUsedSize());
}

// 256 bytes are dirtied with 0xFF and freed first, so the later calloc of 16 * 16 = 256 bytes has
// to zero memory that was nonzero.
TEST(HeapAllocatorTest, CallocZeroesAndRefusesOverflow) {
  HeapAllocator heap(nullptr, 65536, "c");
  auto* p = static_cast<uint8_t*>(heap.vyk_qib_malloc(256));
  std::memset(p, 0xFF, 256);
  heap.vyk_qib_free(p);
  auto* z = static_cast<uint8_t*>(heap.vyk_qib_calloc(16, 16));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(0, z[i]);
  uint32_t used = heap.GetUsedSize();
  Stdout out;
  // The product 0x10000 * 0x10001 = 0x100010000 and 0x80000000 * 2 = 0x100000000 both exceed 32
  // bits. Each call must return null and leave the used size unchanged, not wrap to a small size.
  EXPECT_EQ(nullptr, heap.vyk_qib_calloc(0x10000, 0x10001));  // product above 32 bits
  EXPECT_EQ(nullptr, heap.vyk_qib_calloc(0x80000000u, 2));
  EXPECT_NE(std::string::npos, out.take().find("couldn't allocate memory"));
  EXPECT_EQ(used, heap.GetUsedSize());
  heap.vyk_qib_free(z);
}

// Freeing null, or an address the heap never handed out, leaves the counts unchanged. Any output
// from the foreign free is captured and thrown away.
TEST(HeapAllocatorTest, FreeOfNullOrForeignChangesNothing) {
  HeapAllocator heap(nullptr, 65536, "f");
  void* p = heap.vyk_qib_malloc(10);
  uint32_t used = heap.GetUsedSize();
  uint32_t freeSize = heap.GetFreeSize();
  heap.vyk_qib_free(nullptr);
  int foreign = 0;
  Stdout out;
  heap.vyk_qib_free(&foreign);
  out.take();
  EXPECT_EQ(used, heap.GetUsedSize());
  EXPECT_EQ(freeSize, heap.GetFreeSize());
  heap.vyk_qib_free(p);
}

// Each alignment up to 4096 must be met inside a 64 KiB heap, and each block is freed before the
// next request.
TEST(HeapAllocatorTest, MemalignHonoursAlignment) {
  HeapAllocator heap(nullptr, 65536, "a");
  for (size_t align : {8u, 16u, 64u, 256u, 4096u}) {
    void* p = heap.vyk_qib_memalign(align, 24);
    ASSERT_NE(nullptr, p) << align;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % align) << align;
    heap.vyk_qib_free(p);
  }
  EXPECT_EQ(0u, heap.GetUsedSize());
}

// Random traffic until the heap runs dry at arbitrary points: every failure
// is null with its warning, and the count always equals the live blocks.
TEST(HeapAllocatorTest, ExhaustionAtAnyPointKeepsCountsRight) {
  // A 32 KiB heap and a fixed seed of 77 make the sequence repeat on every run. Operations 0 and 1
  // allocate (always when nothing is live), 2 reallocs and 3 frees.
  HeapAllocator heap(nullptr, 32768, "stress");
  std::mt19937 rng(77);
  std::vector<void*> live;
  int failures = 0;
  Stdout out;
  for (int step = 0; step < 3000; ++step) {
    unsigned op = rng() % 4;
    if (op < 2 || live.empty()) {
      // Requests go up to 1999 bytes through malloc or 0 to 39 elements of 50 bytes through
      // calloc.
      void* p = rng() % 2 ? heap.vyk_qib_malloc(rng() % 2000) : heap.vyk_qib_calloc(rng() % 40, 50);
      if (p == nullptr) ++failures;
      else live.push_back(p);
    } else if (op == 2) {
      size_t i = rng() % live.size();
      void* q = heap.vyk_qib_realloc(live[i], rng() % 3000);
      // A failed realloc leaves live[i] in place, since the old block stays allocated and counted.
      if (q == nullptr) ++failures;
      else live[i] = q;
    } else {
      size_t i = rng() % live.size();
      heap.vyk_qib_free(live[i]);
      // Swap-with-last removal keeps the vector dense without preserving order.
      live[i] = live.back();
      live.pop_back();
    }
    uint32_t sum = 0;
    // After every step, the sum of the usable sizes of the live blocks must equal the heap's used
    // size.
    for (void* p : live) sum += static_cast<uint32_t>(heap.vyk_qib_musable_size(p));
    ASSERT_EQ(sum, heap.GetUsedSize()) << step;
    ASSERT_LE(heap.GetUsedSize(), heap.GetPeakSize());
  }
  std::string text = out.take();
  EXPECT_GT(failures, 0);
  size_t warnings = 0;
  // Searching again from at + 1 counts each warning once, so the number of warnings must equal the
  // number of null results.
  for (size_t at = text.find("couldn't allocate memory"); at != std::string::npos;
       at = text.find("couldn't allocate memory", at + 1))
    ++warnings;
  EXPECT_EQ(static_cast<size_t>(failures), warnings);
  for (void* p : live) heap.vyk_qib_free(p);
  EXPECT_EQ(0u, heap.GetUsedSize());
}

// Both dump calls print the same single line for a fresh heap with one free region. The bounds
// check and the block report both return 0.
TEST(HeapAllocatorTest, DumpStatusPrintsFreeSize) {
  HeapAllocator heap(nullptr, 65536, "d");
  std::string expected =
      "total free size = " + std::to_string(heap.GetFreeSize()) + " bytes / num of free spaces = 1\n";
  Stdout out;
  heap.vyk_qib_dump_heap_status();
  heap.vyk_qib_dump_heap_info(7);
  EXPECT_EQ(expected + expected, out.take());
  EXPECT_EQ(0, heap.vyk_qib_check_memorybounds());
  EXPECT_EQ(0, heap.vyk_qib_report_memoryblocks(nullptr, nullptr));
}

// A heap built without an allocator list is not registered, and the dump prints only its header
// and the empty-list line.
TEST(HeapListTest, WithoutAListNothingIsRegistered) {
  HeapAllocator heap(nullptr, 65536, "alone");
  EXPECT_FALSE(HeapAllocator::is_register_allocator(&heap));
  Stdout out;
  qib::memory::DoCommand("any", nullptr);
  EXPECT_EQ(
      "Dump All HeapAllocator(s)\n"
      " # Addr           Size     Free(%)         Peak(%)     Name\n"
      "   - no heap allocator created.\n",
      out.take());
}

// The heap passed to initializeAllocatorList becomes registered, and heaps constructed after it
// register themselves. The second heap shows up as row 1 with a hex address and its size.
TEST(HeapListTest, RegisteredHeapsAreListedUntilDestroyed) {
  auto* first = new HeapAllocator(nullptr, 65536, "first");
  HeapAllocator::initializeAllocatorList(first);
  EXPECT_TRUE(HeapAllocator::is_register_allocator(first));
  {
    HeapAllocator second(nullptr, 131072, "second");
    EXPECT_TRUE(HeapAllocator::is_register_allocator(&second));
    Stdout out;
    qib::memory::DoCommand(nullptr, nullptr);
    std::string text = out.take();
    EXPECT_NE(std::string::npos, text.find("Dump All HeapAllocator(s)\n"));
    EXPECT_NE(std::string::npos, text.find(" first\n"));
    EXPECT_NE(std::string::npos, text.find("\n 1 0x"));
    EXPECT_NE(std::string::npos, text.find("   131072"));
    EXPECT_NE(std::string::npos, text.find(" second\n"));
  }
  // Once the second heap is destroyed it drops out of the dump. finalizeAllocatorList unregisters
  // the first heap before it is deleted.
  Stdout out;
  qib::memory::DoCommand(nullptr, nullptr);
  EXPECT_EQ(std::string::npos, out.take().find("second"));
  HeapAllocator::finalizeAllocatorList(first);
  EXPECT_FALSE(HeapAllocator::is_register_allocator(first));
  delete first;
}

}  // namespace
