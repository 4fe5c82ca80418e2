// The in-place memory space under the framework heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/memory_space.h"

namespace {

// Fails the test if the statistics call fails. Otherwise returns the bytes currently handed out.
uint32_t inUse(VykLibcMspace s) {
  VykLibcMallocStats st{};
  EXPECT_EQ(0, vykLibcMspaceMallocStats(s, &st));
  return st.inuseBytes;
}

// Counted as systemBytes minus inuseBytes. The tests use it to size a request that must take the
// whole remaining space.
uint32_t freeBytes(VykLibcMspace s) {
  VykLibcMallocStats st{};
  EXPECT_EQ(0, vykLibcMspaceMallocStats(s, &st));
  return st.systemBytes - st.inuseBytes;
}

// Each test gets a fresh zeroed 256 KiB vector as the space's backing store, and the space built
// on it is destroyed after the test.
class MemorySpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_.assign(kSize, 0);
    space_ = vykLibcMspaceCreate("test", block_.data(), block_.size(), 0);
    ASSERT_NE(nullptr, space_);
  }
  void TearDown() override { vykLibcMspaceDestroy(space_); }

  // True when [p, p + n) lies wholly within the backing block, so no allocation reaches outside
  // the caller's memory.
  bool inside(const void* p, size_t n) const {
    auto* b = reinterpret_cast<const uint8_t*>(p);
    return b >= block_.data() && b + n <= block_.data() + block_.size();
  }

  static constexpr size_t kSize = 256 * 1024;
  std::vector<uint8_t> block_;
  VykLibcMspace space_ = nullptr;
};

TEST_F(MemorySpaceTest, StatisticsRecord) {
  VykLibcMallocStats st{};
  ASSERT_EQ(0, vykLibcMspaceMallocStats(space_, &st));
  // The record reports its own size and version as 24 and 1, and a fresh space has the whole block
  // minus VYK_LIBC_MSPACE_OVERHEAD as system bytes with nothing ever in use.
  EXPECT_EQ(24, st.size);
  EXPECT_EQ(1, st.version);
  EXPECT_EQ(kSize - VYK_LIBC_MSPACE_OVERHEAD, st.systemBytes);
  EXPECT_EQ(st.systemBytes, st.maxSystemBytes);
  EXPECT_EQ(0u, st.maxInuseBytes);
  EXPECT_EQ(0u, st.inuseBytes);
  // A null record or a null space must make the call fail with a nonzero result.
  EXPECT_NE(0, vykLibcMspaceMallocStats(space_, nullptr));
  EXPECT_NE(0, vykLibcMspaceMallocStats(nullptr, &st));
}

// Seeded random traffic from four threads: every block inside the caller's
// block, aligned, and never overlapping another (each thread's fill pattern
// must survive until the block is released).
TEST_F(MemorySpaceTest, RandomTrafficFromFourThreadsStaysInsideAndDisjoint) {
  // One outstanding block: where it is, the length requested and the byte it was filled with.
  struct Live {
    uint8_t* p;
    size_t n;
    uint8_t fill;
  };
  // Workers only count problems here; the main thread checks the total after joining them.
  std::atomic<int> failures{0};
  auto worker = [&](unsigned seed) {
    // Seeds 1234..1237 give each thread its own reproducible sequence of requests, though the
    // interleaving between threads still varies.
    std::mt19937 rng(seed);
    std::vector<Live> live;
    auto check = [&](const Live& l) {
      for (size_t i = 0; i < l.n; ++i)
        if (l.p[i] != l.fill) return false;
      return true;
    };
    for (int step = 0; step < 4000; ++step) {
      // op 0-3 allocates (3 through memalign), 4-5 frees and 6-7 resizes. An empty list forces an
      // allocation, and at 64 live blocks an allocating op frees instead.
      unsigned op = rng() % 8;
      if ((op < 4 || live.empty()) && live.size() < 64) {
        // n may be 0; a non-null result is then still checked for placement and alignment.
        size_t n = rng() % 3000;
        size_t align = 0;
        uint8_t* p;
        if (op == 3) {
          align = size_t{16} << (rng() % 6);  // 16 .. 512
          p = static_cast<uint8_t*>(vykLibcMspaceMemalign(space_, align, n));
        } else {
          p = static_cast<uint8_t*>(vykLibcMspaceMalloc(space_, n));
        }
        if (p == nullptr) continue;  // full: fine, nothing to check
        // Every block must lie in the backing block, be 16-byte aligned, meet any requested
        // alignment, and offer at least n usable bytes.
        if (!inside(p, n) || reinterpret_cast<uintptr_t>(p) % 16 != 0 ||
            (align != 0 && reinterpret_cast<uintptr_t>(p) % align != 0) ||
            vykLibcMspaceUsableSize(space_, p) < n)
          ++failures;
        // A random fill per block: an overlapping block or allocator bookkeeping written into it
        // would change the bytes before the next check.
        auto fill = static_cast<uint8_t>(rng());
        std::memset(p, fill, n);
        live.push_back({p, n, fill});
      } else if (op < 6) {
        size_t i = rng() % live.size();
        if (!check(live[i])) ++failures;
        vykLibcMspaceFree(space_, live[i].p);
        // Removed by moving the last entry into its slot, since order does not matter.
        live[i] = live.back();
        live.pop_back();
      } else {
        size_t i = rng() % live.size();
        Live& l = live[i];
        if (!check(l)) ++failures;
        size_t n = rng() % 4000;
        auto* q = static_cast<uint8_t*>(vykLibcMspaceRealloc(space_, l.p, n));
        if (q == nullptr) {
          // A failed resize must leave the old block whole and still owned.
          if (!check(l)) ++failures;  // the old block stays as it was
          continue;
        }
        if (!inside(q, n)) ++failures;
        // Only the first min(new, old) bytes must carry over from the old block.
        for (size_t k = 0; k < std::min(n, l.n); ++k)
          if (q[k] != l.fill) {
            ++failures;
            break;
          }
        // The whole new length is refilled so later checks also cover a grown tail.
        std::memset(q, l.fill, n);
        l.p = q;
        l.n = n;
      }
    }
    for (const Live& l : live) {
      if (!check(l)) ++failures;
      vykLibcMspaceFree(space_, l.p);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, 1234 + t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // With every block freed, nothing is in use, and a request for all free bytes but 16 succeeds
  // only if the free space merged into one chunk.
  EXPECT_EQ(0u, inUse(space_));
  // Everything coalesced back into one chunk.
  size_t all = freeBytes(space_) - 16;
  void* p = vykLibcMspaceMalloc(space_, all);
  EXPECT_NE(nullptr, p);
  vykLibcMspaceFree(space_, p);
}

TEST_F(MemorySpaceTest, ExhaustionFailsCleanlyAndRecovers) {
  std::vector<void*> blocks;
  while (void* p = vykLibcMspaceMalloc(space_, 1000)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 200u);
  // What is left is less than one block plus 32 bytes.
  EXPECT_LT(freeBytes(space_), 1000u + 32u);
  EXPECT_EQ(nullptr, vykLibcMspaceMalloc(space_, 1000));
  EXPECT_EQ(nullptr, vykLibcMspaceMemalign(space_, 256, 1000));
  // Free every other block: the holes do not merge, a bigger request fails.
  for (size_t i = 0; i < blocks.size(); i += 2) vykLibcMspaceFree(space_, blocks[i]);
  EXPECT_EQ(nullptr, vykLibcMspaceMalloc(space_, 3000));
  for (size_t i = 1; i < blocks.size(); i += 2) vykLibcMspaceFree(space_, blocks[i]);
  EXPECT_EQ(0u, inUse(space_));
  // After every block is freed, half the space is served in one piece, so all holes merged.
  EXPECT_NE(nullptr, vykLibcMspaceMalloc(space_, kSize / 2));
}

TEST_F(MemorySpaceTest, OversizedAndOverflowingRequestsGiveNull) {
  // kSize cannot fit once the overhead is taken. SIZE_MAX - 8 plus alignment padding, and a calloc
  // product of SIZE_MAX / 2 * 4, both overflow size_t. 0x10000 * 0x10000 is 2^32, which would wrap
  // a 32-bit size and is far larger than the space, so all of these give null and leak nothing.
  EXPECT_EQ(nullptr, vykLibcMspaceMalloc(space_, kSize));
  EXPECT_EQ(nullptr, vykLibcMspaceMalloc(space_, SIZE_MAX));
  EXPECT_EQ(nullptr, vykLibcMspaceMemalign(space_, 64, SIZE_MAX - 8));
  EXPECT_EQ(nullptr, vykLibcMspaceCalloc(space_, SIZE_MAX / 2, 4));
  EXPECT_EQ(nullptr, vykLibcMspaceCalloc(space_, 0x10000, 0x10000));
  EXPECT_EQ(0u, inUse(space_));
}

TEST_F(MemorySpaceTest, ReallocGrowsShrinksAndKeepsContent) {
  auto* p = static_cast<uint8_t*>(vykLibcMspaceMalloc(space_, 100));
  std::memset(p, 0x5A, 100);
  // Growing from 100 to 5000 bytes may move the block; the first 100 bytes must come along.
  auto* q = static_cast<uint8_t*>(vykLibcMspaceRealloc(space_, p, 5000));
  ASSERT_NE(nullptr, q);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0x5A, q[i]);
  auto* r = static_cast<uint8_t*>(vykLibcMspaceRealloc(space_, q, 10));
  ASSERT_EQ(q, r);  // shrinking stays in place
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0x5A, r[i]);
  // A resize beyond the space fails and leaves the block as it was.
  EXPECT_EQ(nullptr, vykLibcMspaceRealloc(space_, r, kSize));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0x5A, r[i]);
  vykLibcMspaceFree(space_, r);
  EXPECT_EQ(0u, inUse(space_));
}

// A moving resize whose new block is cut from the free chunk just before the
// old one: the old block must still merge with what is left of that chunk.
TEST_F(MemorySpaceTest, MovingReallocMergesWithTheSplitNeighbour) {
  uint32_t whole = freeBytes(space_);
  void* a = vykLibcMspaceMalloc(space_, 1000);
  void* b = vykLibcMspaceMalloc(space_, 100);
  // The guard sits after b, so b cannot grow in place and the resize must move into the 1000-byte
  // hole left by a, splitting it.
  void* guard = vykLibcMspaceMalloc(space_, 100);
  vykLibcMspaceFree(space_, a);
  void* moved = vykLibcMspaceRealloc(space_, b, 500);
  ASSERT_NE(nullptr, moved);
  EXPECT_NE(b, moved);
  vykLibcMspaceFree(space_, moved);
  vykLibcMspaceFree(space_, guard);
  EXPECT_EQ(0u, inUse(space_));
  // `whole - 16` succeeds only if a's leftover, the moved block, b's old place and the guard all
  // merged back.
  void* all = vykLibcMspaceMalloc(space_, whole - 16);
  EXPECT_NE(nullptr, all);
  vykLibcMspaceFree(space_, all);
}

// With the rest of the space full, a single free hole must serve any request
// it can hold, also one just below the hole's size (same size class).
TEST_F(MemorySpaceTest, LastHoleServesEveryRequestItHolds) {
  struct Case {
    size_t hole;
    size_t request;
  };
  // For example {1000, 984}: a freed 1000-byte hole must hand its own address to a 984-byte
  // request. {48, 20} asks for far less than the hole.
  const Case cases[] = {{1000, 984},  {1100, 1100}, {1100, 1090}, {330, 330},
                        {5000, 4990}, {48, 20},     {70000, 69990}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hole);
    void* hole = vykLibcMspaceMalloc(space_, c.hole);
    // The guard keeps the freed hole from merging with the block after it.
    void* guard = vykLibcMspaceMalloc(space_, 16);
    // Takes all remaining space but 16 bytes, so the hole is the only free place.
    void* rest = vykLibcMspaceMalloc(space_, freeBytes(space_) - 16);
    ASSERT_NE(nullptr, rest);
    vykLibcMspaceFree(space_, hole);
    void* p = vykLibcMspaceMalloc(space_, c.request);
    EXPECT_EQ(hole, p);
    // Anything 16 bytes larger than the hole has nowhere to go.
    EXPECT_EQ(nullptr, vykLibcMspaceMalloc(space_, c.hole + 16));
    vykLibcMspaceFree(space_, p);
    vykLibcMspaceFree(space_, guard);
    vykLibcMspaceFree(space_, rest);
    // Everything is freed so each case starts from an empty space.
    EXPECT_EQ(0u, inUse(space_));
  }
}

// Thousands of scattered holes of every size: requests still find a fitting
// one, and everything merges back into a single chunk.
TEST_F(MemorySpaceTest, ManyHolesOfMixedSizes) {
  std::vector<void*> blocks;
  std::mt19937 rng(7);
  while (void* p = vykLibcMspaceMalloc(space_, 16 + rng() % 200)) blocks.push_back(p);
  size_t freed = 0;
  // Frees even slots only, leaving scattered holes; freed counts them.
  for (size_t i = 0; i < blocks.size(); i += 2, ++freed) vykLibcMspaceFree(space_, blocks[i]);
  size_t served = 0;
  for (size_t i = 0; i < freed; ++i)
    if (void* p = vykLibcMspaceMalloc(space_, 16 + rng() % 100)) {
      EXPECT_GE(vykLibcMspaceUsableSize(space_, p), 16u);
      blocks[2 * (served++)] = p;
    }
  EXPECT_GT(served, freed / 2);
  for (size_t i = 0; i < blocks.size(); ++i)
    if (i % 2 == 1 || i / 2 < served) vykLibcMspaceFree(space_, blocks[i]);
  EXPECT_EQ(0u, inUse(space_));
  void* all = vykLibcMspaceMalloc(space_, freeBytes(space_) - 16);
  EXPECT_NE(nullptr, all);
  vykLibcMspaceFree(space_, all);
}

// A pointer outside the space, one inside a block and null are all ignored on free. An outside
// pointer has usable size 0. A second free of a changes nothing, and resizing a freed block gives
// null.
TEST_F(MemorySpaceTest, ForeignAndDoubleFreesAreIgnored) {
  void* a = vykLibcMspaceMalloc(space_, 64);
  void* b = vykLibcMspaceMalloc(space_, 64);
  uint32_t used = inUse(space_);
  int outside = 0;
  vykLibcMspaceFree(space_, &outside);
  vykLibcMspaceFree(space_, static_cast<uint8_t*>(a) + 16);
  vykLibcMspaceFree(space_, nullptr);
  EXPECT_EQ(used, inUse(space_));
  EXPECT_EQ(0u, vykLibcMspaceUsableSize(space_, &outside));
  vykLibcMspaceFree(space_, a);
  uint32_t afterOne = inUse(space_);
  vykLibcMspaceFree(space_, a);
  EXPECT_EQ(afterOne, inUse(space_));
  EXPECT_EQ(nullptr, vykLibcMspaceRealloc(space_, a, 10));
  vykLibcMspaceFree(space_, b);
  EXPECT_EQ(0u, inUse(space_));
}

TEST(MemorySpaceCreateTest, RefusesNullAndTooSmallBlocks) {
  std::vector<uint8_t> block(4096);
  EXPECT_EQ(nullptr, vykLibcMspaceCreate("x", nullptr, 4096, 0));
  // A null base is refused, as are a 992-byte block and one of exactly VYK_LIBC_MSPACE_OVERHEAD.
  EXPECT_EQ(nullptr, vykLibcMspaceCreate("x", block.data(), 992, 0));
  EXPECT_EQ(nullptr, vykLibcMspaceCreate("x", block.data(), VYK_LIBC_MSPACE_OVERHEAD, 0));
  EXPECT_EQ(nullptr, vykLibcMspaceMalloc(nullptr, 10));
  // An unaligned base is aligned inside the block.
  VykLibcMspace s = vykLibcMspaceCreate("x", block.data() + 3, block.size() - 3, 0);
  ASSERT_NE(nullptr, s);
  void* p = vykLibcMspaceMalloc(s, 100);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
  EXPECT_GE(static_cast<uint8_t*>(p), block.data() + 3);
  vykLibcMspaceDestroy(s);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer; Clang reports it through
// __has_feature(address_sanitizer).
#define VYK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYK_TEST_ASAN 1
#endif
#endif

#if defined(VYK_TEST_ASAN)
// Overruns inside a space are reported like overruns on the general heap.
TEST_F(MemorySpaceTest, OverrunIsReportedBySanitizer) {
  // volatile keeps the stray writes from being optimised away.
  auto* p = static_cast<volatile char*>(vykLibcMspaceMalloc(space_, 20));
  p[19] = 1;
  // Byte 20 is just past the request and must be reported as poisoned; after the free, byte 0 must
  // be too.
  EXPECT_DEATH(p[20] = 1, "use-after-poison");
  vykLibcMspaceFree(space_, const_cast<char*>(p));
  EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

}  // namespace
