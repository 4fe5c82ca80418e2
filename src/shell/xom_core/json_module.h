// Row "JSON" of the module table: installs a 1 MiB framework heap named
// "VykXomCore" as the JSON library's allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/qib/heap_allocator.h"
#include "json/json.h"

// The JSON manager: the heap, the library's initializer and its answer.
// Created once by jsonInit and never destroyed.
class MyAllocator : public vyk::Json::MemAllocator {
 public:
  MyAllocator();
  ~MyAllocator() override;
  MyAllocator(const MyAllocator&) = delete;
  MyAllocator& operator=(const MyAllocator&) = delete;

  // The user data is not used: every block comes from the one heap.
  void* allocate(size_t size, void* userData) override;
  void deallocate(void* ptr, void* userData) override;

  qib::memory::HeapAllocator& heap() { return heap_; }
  // The library's answer to initialize; -1 until it answered.
  int32_t result() const { return result_; }

 private:
  friend int32_t jsonInit();

  qib::memory::HeapAllocator heap_;
  vyk::Json::Initializer initializer_;
  int32_t result_ = -1;
};

// 0, -1 when the manager exists already or cannot be created, or the JSON
// library's code.
int32_t jsonInit();

// The JSON manager, or null before jsonInit.
MyAllocator* jsonManager();
