/*
 * Keeps one process-wide HeapAllocator behind an atomic pointer. init publishes it and term swaps
 * it out and deletes it. Every allocation and query first loads the pointer and answers null or 0
 * when none is set, so calls before init or after term fail quietly instead of touching a dead
 * heap. EseHeapObj routes class-level new and delete into the same heap, and its throwing form
 * turns null into std::bad_alloc.
 */
#include "common_lib/vuru/core/task/ese_heap.h"

#include <atomic>

#include "common_lib/qib/heap_allocator.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {
namespace {

std::atomic<qib::memory::HeapAllocator*> g_heap{nullptr};

}  // namespace

int32_t EseHeap::init(uint32_t size, const char* name) {
  // The nothrow new makes a missing allocator object a return code instead of an exception.
  auto* heap = new (std::nothrow) qib::memory::HeapAllocator(nullptr, size, name);
  if (heap == nullptr) return kEseErrNoMemory;
  g_heap.store(heap);
  return 0;
}

int32_t EseHeap::term() {
  // The exchange makes term idempotent: a second call deletes null.
  delete g_heap.exchange(nullptr);
  return 0;
}

void* EseHeap::malloc(size_t size) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->vyk_qib_malloc(size) : nullptr;
}

void* EseHeap::memalign(size_t alignment, size_t size) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->vyk_qib_memalign(alignment, size) : nullptr;
}

void* EseHeap::realloc(void* block, size_t size) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->vyk_qib_realloc(block, size) : nullptr;
}

void* EseHeap::calloc(size_t count, size_t size) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->vyk_qib_calloc(count, size) : nullptr;
}

void EseHeap::free(void* block) {
  qib::memory::HeapAllocator* heap = g_heap.load();
  // A null block is ignored, as with std::free.
  if (heap != nullptr && block != nullptr) heap->vyk_qib_free(block);
}

uint32_t EseHeap::getSize() {
  qib::memory::HeapAllocator* heap = g_heap.load();
  if (heap == nullptr) return 0;
  void* base = nullptr;
  uint32_t size = 0;
  // GetRange reports both base and size; only the size is used.
  heap->GetRange(&base, &size);
  return size;
}

uint32_t EseHeap::getFreeSize() {
  qib::memory::HeapAllocator* heap = g_heap.load();
  return heap != nullptr ? heap->GetFreeSize() : 0;
}

void* EseHeapObj::operator new(size_t size) {
  void* block = EseHeap::malloc(size);
  // Turns the heap's null into the exception that ordinary new-expressions expect.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* EseHeapObj::operator new(size_t size, const std::nothrow_t&) noexcept {
  return EseHeap::malloc(size);
}

void EseHeapObj::operator delete(void* block) noexcept { EseHeap::free(block); }

void EseHeapObj::operator delete(void* block, const std::nothrow_t&) noexcept {
  EseHeap::free(block);
}

}  // namespace ese
