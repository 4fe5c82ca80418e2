// The push heap in a test's hands: most of it taken, as packets received
// before would hold it; or the thread that the heap refuses held at the
// refusal, through the heap's allocator record that every push object
// allocates with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"

namespace vyk::test::pushnet {

// Most of the push heap taken, as packets received before would hold it.
class HeapHog {
 public:
  HeapHog() {
    const uint32_t keep = 64 * 1024;
    for (uint32_t size = kVykOzmPushHeapSize - vykOzmPushMemoryInUse(); size > keep && block_ == nullptr; size -= 4096)
      block_ = _vykOzmPushMallocImpl(size - keep);
  }
  ~HeapHog() { release(); }
  HeapHog(const HeapHog&) = delete;
  HeapHog& operator=(const HeapHog&) = delete;
  bool holds() const { return block_ != nullptr; }
  void release() {
    _vykOzmPushFreeImpl(block_);
    block_ = nullptr;
  }

 private:
  void* block_ = nullptr;
};

// Once armed, the first allocation the push heap refuses holds its thread
// right after the refusal, with the memory its caller took so far still
// taken, until the test lets it go.  Fills the allocator record for its
// life: make it before the first push thread starts and end it after the
// last has ended.
class HeapRefusalHold {
 public:
  HeapRefusalHold() : original_(*vykOzmPushMemoryGetAllocator()) {
    s_hold = this;
    vykOzmPushMemoryGetAllocator()->malloc = &Malloc;
    vykOzmPushMemoryGetAllocator()->realloc = &Realloc;
  }
  ~HeapRefusalHold() {
    letGo();
    *vykOzmPushMemoryGetAllocator() = original_;
    s_hold = nullptr;
  }
  HeapRefusalHold(const HeapRefusalHold&) = delete;
  HeapRefusalHold& operator=(const HeapRefusalHold&) = delete;

  void arm() {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = true;
  }
  // Bounded only to catch a hang; true once a refused thread is held.
  bool waitRefused() {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(60), [&] { return held_; });
  }
  // The push heap's bytes in use when it refused.
  uint32_t inUseAtRefusal() {
    std::lock_guard<std::mutex> g(lock_);
    return inUseAtRefusal_;
  }
  void letGo() {
    std::lock_guard<std::mutex> g(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  static void* Malloc(size_t size, void* arg) {
    void* block = s_hold->original_.malloc(size, arg);
    if (block == nullptr) s_hold->refused();
    return block;
  }
  static void* Realloc(void* old, size_t size, void* arg) {
    void* block = s_hold->original_.realloc(old, size, arg);
    if (block == nullptr && size != 0) s_hold->refused();
    return block;
  }
  void refused() {
    std::unique_lock<std::mutex> g(lock_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    inUseAtRefusal_ = vykOzmPushMemoryInUse();
    changed_.notify_all();
    // Bounded so that a test that gave up still ends.
    changed_.wait_for(g, std::chrono::seconds(60), [&] { return open_; });
  }

  static inline HeapRefusalHold* s_hold = nullptr;
  const VykOzmAllocator original_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool open_ = false;
  uint32_t inUseAtRefusal_ = 0;
};

}  // namespace vyk::test::pushnet
