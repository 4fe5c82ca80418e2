// Counting allocator and an initialised-library fixture for the JSON tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "json/json.h"

namespace vyk::json_test {

// Hands out malloc blocks and remembers each one, so a test can see that
// every block is returned exactly once; optionally fails once a byte budget
// is spent.
class CountingAllocator : public Json::MemAllocator {
 public:
  void* allocate(size_t size, void* userData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastUserData = userData;
    if (budget_ >= 0 && static_cast<long long>(size) > budget_) {
      ++refused;
      return nullptr;
    }
    if (budget_ >= 0) budget_ -= static_cast<long long>(size);
    void* p = std::malloc(size == 0 ? 1 : size);
    live_[p] = size;
    ++allocations;
    return p;
  }
  void deallocate(void* block, void* userData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastUserData = userData;
    auto it = live_.find(block);
    if (it == live_.end()) {
      ++strayFrees;
      return;
    }
    live_.erase(it);
    std::free(block);
  }
  size_t liveBlocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
  }
  // Bytes still to hand out before refusing; negative for no limit.
  void setBudget(long long bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    budget_ = bytes;
  }

  size_t allocations = 0;
  size_t refused = 0;
  size_t strayFrees = 0;
  void* lastUserData = nullptr;

 private:
  std::mutex mutex_;
  std::map<void*, size_t> live_;
  long long budget_ = -1;
};

// Initialises the library over a counting allocator for each test and
// checks at the end that nothing leaked and nothing was freed twice.
class JsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Json::InitParameter param;
    param.allocator = &alloc;
    param.userData = &alloc;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(0, init.initialize(&param));
    baseline = alloc.liveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(0, init.terminate());
    EXPECT_EQ(0u, alloc.liveBlocks()) << "blocks not returned";
    EXPECT_EQ(0u, alloc.strayFrees) << "blocks freed twice or never handed out";
  }

  CountingAllocator alloc;
  Json::Initializer init;
  size_t baseline = 0;
};

inline Json::String S(const std::string& s) { return Json::String(s.data(), s.size()); }
inline std::string str(const Json::String& s) { return std::string(s.data(), s.size()); }

inline int32_t parseText(Json::Value& v, const std::string& text) {
  return Json::Parser::parse(v, text.data(), text.size());
}

inline std::string write(Json::Value& v) {
  Json::String out;
  EXPECT_EQ(0, v.serialize(out));
  return str(out);
}

}  // namespace vyk::json_test
