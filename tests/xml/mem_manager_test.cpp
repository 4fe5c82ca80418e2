#include "xml/mem_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "xml_fixture.h"
#include "xml_test_util.h"

namespace {

using xmltest::hex;

using XmlMemManager = xmltest::EngineTest;

TEST_F(XmlMemManager, BlocksCarryTheirTotal) {
  struct Case {
    uint32_t size;
    int32_t total;
  } cases[] = {{0, 36}, {1, 36}, {100, 132}, {101, 136}, {4096, 4128}};
  for (const auto& c : cases) {
    void* p = kQVeMemAlloc(c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kQVeMemMgr::BlockTotal(p), c.total) << c.size;
    std::memset(p, 0xAB, c.size == 0 ? 1 : c.size);  // usable to its size
    kQVeMemFree(p);
  }
  kQVeMemFree(nullptr);
  EXPECT_EQ(kQVeMemUsed(), -1);
  EXPECT_EQ(kQVeMemPeak(), -1);
  EXPECT_EQ(kQVeMemRemain(), -1);
}

TEST_F(XmlMemManager, SecondCreationIsReportedAndChangesNothing) {
  EXPECT_TRUE(kQVeMemIsInitialized());
  EXPECT_EQ(hex(kQVeMemInitializeCore(204800, nullptr)), hex(kQVeCode::kMemMgrExists));
  EXPECT_EQ(hex(vyk::kQVe::IncrementInstanceCount()), hex(0));  // not the first user
  vyk::kQVe::DecrementInstanceCount();
  EXPECT_TRUE(kQVeMemIsInitialized());
}

TEST_F(XmlMemManager, TablesGrowByTheStoreRule) {
  struct Case {
    int32_t capacity;
    int32_t needed;
    int32_t grown;
  } cases[] = {{5240, 5252, 15720}, {2024, 20000, 42024}, {0, 1, 5240}};
  alloc.dirty = true;
  for (const auto& c : cases) {
    void* table = kQVeMemAlloc(static_cast<uint32_t>(c.capacity));
    ASSERT_NE(table, nullptr);
    if (c.capacity > 0) std::memset(table, 0x5A, static_cast<size_t>(c.capacity));
    const int32_t held = kQVeMemMgr::BlockTotal(table) - kQVeMemMgr::kHeaderSize;
    int32_t capacity = c.capacity;
    void* grown = kQVeMemIncreaseBuf(table, c.needed, &capacity);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(capacity, c.grown);
    EXPECT_GE(kQVeMemMgr::BlockTotal(grown) - kQVeMemMgr::kHeaderSize, capacity);
    for (int32_t i = 0; i < c.capacity; ++i) ASSERT_EQ(static_cast<uint8_t*>(grown)[i], 0x5A);
    // The room gained past the old block reads as zero, whatever the
    // allocator handed out.
    for (int32_t i = held; i < capacity; ++i) ASSERT_EQ(static_cast<uint8_t*>(grown)[i], 0) << i;
    kQVeMemFree(grown);
  }
  int32_t capacity = 10;
  EXPECT_EQ(kQVeMemIncreaseBuf(nullptr, 20, &capacity), nullptr);
}

TEST_F(XmlMemManager, FailedGrowthKeepsTheOldTable) {
  void* table = kQVeMemAlloc(64);
  ASSERT_NE(table, nullptr);
  std::memcpy(table, "kept", 5);
  alloc.failAt = alloc.calls + 1;
  int32_t capacity = 64;
  EXPECT_EQ(kQVeMemIncreaseBuf(table, 100, &capacity), nullptr);
  EXPECT_EQ(capacity, 64);
  EXPECT_STREQ(static_cast<char*>(table), "kept");  // still readable and owned
  alloc.failAt = 0;
  void* grown = kQVeMemIncreaseBuf(table, 100, &capacity);
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(static_cast<char*>(grown), "kept");
  kQVeMemFree(grown);
}

TEST_F(XmlMemManager, PoolArgumentsAreChecked) {
  char block[64];
  kQVeMemMgr mgr(nullptr);
  EXPECT_FALSE(mgr.isInitialized());
  EXPECT_EQ(hex(mgr.Initialize(block, 59, nullptr)), hex(kQVeCode::kBadArgument));
  EXPECT_EQ(hex(mgr.MakePool(block, 31)), hex(kQVeCode::kNoMemory));
  EXPECT_EQ(mgr.MakePool(block, 32), 0);
  EXPECT_TRUE(mgr.isInitialized());
  EXPECT_EQ(mgr.MemUsed(), -1);
  EXPECT_EQ(hex(kQVeMemExpand(block, 16)), hex(kQVeCode::kNoMemory));
}

// A small pool on its own: blocks come from it first fit until it is
// exhausted, then from the heap; freed neighbours merge back into one
// region that can serve a block as large as the pool.
TEST_F(XmlMemManager, PoolServesUntilExhaustedAndMergesNeighbours) {
  alignas(8) static char pool[1024];
  auto inPool = [](const void* p) {
    return static_cast<const char*>(p) >= pool && static_cast<const char*>(p) < pool + sizeof pool;
  };
  kQVeMemMgr mgr(nullptr);
  ASSERT_EQ(mgr.MakePool(pool, sizeof pool), 0);
  std::vector<void*> blocks;
  const int64_t heapCalls = alloc.calls;
  for (;;) {
    void* p = mgr.MemAlloc(100);
    ASSERT_NE(p, nullptr);
    if (!inPool(p)) {
      EXPECT_EQ(alloc.calls, heapCalls + 1);  // exhausted: the heap serves
      mgr.MemFree(p);
      break;
    }
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    ASSERT_LE(static_cast<char*>(p) + 100, pool + sizeof pool);
    std::memset(p, static_cast<int>(blocks.size()), 100);
    blocks.push_back(p);
  }
  ASSERT_GE(blocks.size(), 6u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (int b = 0; b < 100; ++b) ASSERT_EQ(static_cast<char*>(blocks[i])[b], static_cast<char>(i)) << i;
  }
  EXPECT_EQ(alloc.calls, heapCalls + 1);
  // Too big for the pool as long as one block stays in the middle.
  const uint32_t whole = sizeof pool - 64;
  for (size_t i : {size_t{1}, size_t{3}, size_t{0}, size_t{4}}) mgr.MemFree(blocks[i]);
  void* big = mgr.MemAlloc(whole);
  EXPECT_FALSE(inPool(big));
  mgr.MemFree(big);
  for (size_t i = 2; i < blocks.size(); ++i) {
    if (i != 3 && i != 4) mgr.MemFree(blocks[i]);
  }
  big = mgr.MemAlloc(whole);
  EXPECT_TRUE(inPool(big));
  std::memset(big, 0x11, whole);
  mgr.MemFree(big);
  mgr.Destroy();
}

kQVeMemMgr* g_growing = nullptr;
char* g_extra = nullptr;
std::vector<uint32_t> g_asked;

kQVeResult addPool(uint32_t size) {
  g_asked.push_back(size);
  if (g_extra == nullptr) return kQVeCode::kNoMemory;
  const kQVeResult r = g_growing->MakePool(g_extra, 512);
  g_extra = nullptr;
  return r == 0 ? kQVeCode::kPoolGrown : r;
}

// When the pool cannot serve, the callback is asked with the size; memory
// it adds serves the request, and a refusal leaves it to the heap.
TEST_F(XmlMemManager, OutOfMemoryCallbackAddsPool) {
  alignas(8) static char head[44 + 256];
  alignas(8) static char extra[512];
  kQVeMemMgr mgr(nullptr);
  g_growing = &mgr;
  g_extra = extra;
  g_asked.clear();
  ASSERT_EQ(mgr.Initialize(head, sizeof head, addPool), 0);
  void* first = mgr.MemAlloc(300);  // more than the first pool holds
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_asked, std::vector<uint32_t>{300});
  EXPECT_TRUE(static_cast<char*>(first) >= extra && static_cast<char*>(first) + 300 <= extra + sizeof extra);
  const int64_t heapCalls = alloc.calls;
  void* second = mgr.MemAlloc(400);  // nothing left to add: the heap
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{300, 400}));
  EXPECT_EQ(alloc.calls, heapCalls + 1);
  mgr.MemFree(second);
  mgr.MemFree(first);
  mgr.Destroy();
}

// A pool handed to the engine's own manager serves its tables, also when
// they grow.
TEST_F(XmlMemManager, ExpandedPoolServesTheEngine) {
  alignas(8) static char pool[8192];
  ASSERT_EQ(kQVeMemExpand(pool, sizeof pool), 0);
  const int64_t heapCalls = alloc.calls;
  void* table = kQVeMemAlloc(64);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(static_cast<char*>(table) >= pool && static_cast<char*>(table) < pool + sizeof pool);
  std::memcpy(table, "kept", 5);
  int32_t capacity = 64;
  void* grown = kQVeMemIncreaseBuf(table, 100, &capacity);  // 64 + 5304 bytes: still the pool
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(static_cast<char*>(grown) >= pool && static_cast<char*>(grown) < pool + sizeof pool);
  EXPECT_STREQ(static_cast<char*>(grown), "kept");
  EXPECT_EQ(alloc.calls, heapCalls);
  kQVeMemFree(grown);
}

}  // namespace
