#include "xml/mem_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "xml_test_util.h"

namespace {

using xmltest::CountingAllocator;
using xmltest::hex;

class XmlMemManager : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::kQVe::SetAllocator(&alloc, nullptr);
    ASSERT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
  }
  void TearDown() override {
    vyk::kQVe::DecrementInstanceCount();
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    EXPECT_EQ(alloc.liveCount(), 0u);
    EXPECT_TRUE(alloc.foreign.empty());
  }
  CountingAllocator alloc;
};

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
  for (const auto& c : cases) {
    void* table = kQVeMemAlloc(static_cast<uint32_t>(c.capacity));
    ASSERT_NE(table, nullptr);
    if (c.capacity > 0) std::memset(table, 0x5A, static_cast<size_t>(c.capacity));
    int32_t capacity = c.capacity;
    void* grown = kQVeMemIncreaseBuf(table, c.needed, &capacity);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(capacity, c.grown);
    EXPECT_GE(kQVeMemMgr::BlockTotal(grown) - kQVeMemMgr::kHeaderSize, capacity);
    for (int32_t i = 0; i < c.capacity; ++i) ASSERT_EQ(static_cast<uint8_t*>(grown)[i], 0x5A);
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

}  // namespace
