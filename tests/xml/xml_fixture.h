// A test with the XML engine set up over a counting allocator: at its end
// nothing may be left allocated or freed that did not come from there.
#pragma once

#include <gtest/gtest.h>

#include "xml_test_util.h"

namespace xmltest {

class EngineTest : public ::testing::Test {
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

}  // namespace xmltest
