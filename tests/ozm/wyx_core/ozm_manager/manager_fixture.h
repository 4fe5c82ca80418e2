// A manager heap and a started request core for each test.
#pragma once

#include <gtest/gtest.h>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace ozmtest {

constexpr int32_t kFirstId = 0x10000001;

// Gives each test a heap of type 0 with 1 << 20 bytes; TearDown expects the destroy to succeed, so
// a test must leave that heap up.
class ManagerHeap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, 1 << 20, "OzmMgrTest"), 0); }
  void TearDown() override { EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0); }
  // Dereferences the record without a check, so call it only while the heap from SetUp exists.
  const VykOzmAllocator& allocator() { return *_vykOzmManagerGetOzmMemAllocator(0); }
};

class ManagerCore : public ManagerHeap {
 protected:
  void SetUp() override {
    ManagerHeap::SetUp();
    ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  }
  // Stops the core before destroying the heap, the reverse of SetUp's order.
  void TearDown() override {
    EXPECT_EQ(vykOzmManagerCoreTerm(), 0);
    ManagerHeap::TearDown();
  }
};

}  // namespace ozmtest
