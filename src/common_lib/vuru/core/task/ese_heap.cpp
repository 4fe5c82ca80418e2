#include "common_lib/vuru/core/task/ese_heap.h"

#include <atomic>

#include "common_lib/qib/heap_allocator.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {
namespace {

std::atomic<qib::memory::HeapAllocator*> g_heap{nullptr};

}  // namespace

int32_t EseHeap::init(uint32_t size, const char* name) {
  auto* heap = new (std::nothrow) qib::memory::HeapAllocator(nullptr, size, name);
  if (heap == nullptr) return kEseErrNoMemory;
  g_heap.store(heap);
  return 0;
}

int32_t EseHeap::term() {
  delete g_heap.exchange(nullptr);
  return 0;
}

void* EseHeap::malloc(size_t size) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->vyk_qib_malloc(size) : nullptr;
}

void* EseHeap::realloc(void* block, size_t size) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->vyk_qib_realloc(block, size) : nullptr;
}

void EseHeap::free(void* block) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  if (heap != nullptr && block != nullptr) heap->vyk_qib_free(block);
}

uint32_t EseHeap::getSize() {
  qib::memory::HeapAllocator* heap = g_heap.load();
  if (heap == nullptr) return 0;
  void* base = nullptr;
  uint32_t size = 0;
  heap->GetRange(&base, &size);
  return size;
}

}  // namespace ese
