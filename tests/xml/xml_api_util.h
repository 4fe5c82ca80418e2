// A vyk::Xml initializer over a counting allocator, for the front-end tests.
#pragma once

#include <gtest/gtest.h>

#include "xml/initializer.h"
#include "xml_test_util.h"

namespace xmltest {

class XmlApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param.allocator = &alloc;
    param.userData = &alloc;
    ASSERT_EQ(init.initialize(&param), 0);
  }
  void TearDown() override {
    EXPECT_EQ(init.terminate(), 0);
    // Every block given out was given back, to the allocator it came from.
    EXPECT_EQ(alloc.liveCount(), 0u);
    EXPECT_TRUE(alloc.foreign.empty());
  }
  CountingAllocator alloc;
  vyk::Xml::InitParameter param;
  vyk::Xml::Initializer init;
};

inline std::string str(const vyk::Xml::String& s) {
  return s.getText() != nullptr ? std::string(s.getText(), s.getLength()) : std::string();
}

}  // namespace xmltest
