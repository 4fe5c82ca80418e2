// An allocator record for tests of the online-service libraries: counts
// live blocks, checks that every block comes back to it, and refuses the
// allocation numbered failAt (from 1) with the owner's error code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

namespace vyk::test {

struct CountingOzmAllocator {
  static constexpr int32_t kErrorCode = static_cast<int32_t>(0x80559e09);

  std::mutex lock;
  int calls = 0;
  int failAt = 0;
  std::set<void*> blocks;
  VykOzmAllocatorEx ex{};

  CountingOzmAllocator() {
    ex.allocator.malloc = [](size_t size, void* arg) -> void* {
      auto* c = static_cast<CountingOzmAllocator*>(arg);
      std::lock_guard<std::mutex> g(c->lock);
      if (++c->calls == c->failAt) return nullptr;
      void* p = std::malloc(size);
      c->blocks.insert(p);
      return p;
    };
    ex.allocator.realloc = [](void*, size_t, void*) -> void* { return nullptr; };
    ex.allocator.free = [](void* block, void* arg) {
      if (block == nullptr) return;
      auto* c = static_cast<CountingOzmAllocator*>(arg);
      std::lock_guard<std::mutex> g(c->lock);
      EXPECT_EQ(c->blocks.erase(block), 1u) << "freed through the wrong allocator";
      std::free(block);
    };
    ex.allocator.arg = this;
    ex.errorCode = kErrorCode;
  }
  ~CountingOzmAllocator() { EXPECT_EQ(live(), 0u) << "blocks leaked"; }
  CountingOzmAllocator(const CountingOzmAllocator&) = delete;
  CountingOzmAllocator& operator=(const CountingOzmAllocator&) = delete;

  VykOzmAllocator* plain() { return &ex.allocator; }
  size_t live() {
    std::lock_guard<std::mutex> g(lock);
    return blocks.size();
  }
  // Starts counting again, refusing allocation n (0: none).
  void failAfter(int n) {
    std::lock_guard<std::mutex> g(lock);
    calls = 0;
    failAt = n;
  }
  int callCount() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

}  // namespace vyk::test
