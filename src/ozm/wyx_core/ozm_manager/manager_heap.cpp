// The manager heap: a block from the system allocator managed as a heap.
#include <atomic>
#include <mutex>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

VykOzmMemoryHeap g_heap{};
std::atomic<bool> g_heapExists{false};
std::mutex g_heapLock;  // creation and destruction only

void* recordMalloc(size_t size, void*) { return _vykOzmManagerDefaultMallocImpl(size); }
void* recordRealloc(void* block, size_t size, void*) {
  return _vykOzmManagerDefaultReallocImpl(block, size);
}
void recordFree(void* block, void*) { _vykOzmManagerDefaultFreeImpl(block); }

// Every manager object goes through the same three entries as its blocks.
VykOzmAllocator g_allocator{recordMalloc, recordRealloc, recordFree, nullptr};

}  // namespace

// Used by the default allocation entries.
VykOzmHeap* vykOzmManagerHeap() { return g_heapExists ? &g_heap.heap : nullptr; }

int32_t _vykOzmManagerCreateMemoryFromKernel(int32_t memType, uint32_t size, const char* name) {
  if (memType != 0 || name == nullptr) return kManagerErrorInvalidArgument;
  std::lock_guard<std::mutex> g(g_heapLock);
  if (g_heapExists) return kManagerErrorAlreadyInitialized;
  int32_t ret = vykOzmMemoryHeapInit(&g_heap, size, name);
  if (ret < 0) return ret;
  g_heapExists = true;
  return 0;
}

int32_t _vykOzmManagerDestroyMemory(int32_t memType) {
  std::lock_guard<std::mutex> g(g_heapLock);
  if (memType != 0 || !g_heapExists) return kManagerErrorNotInitialized;
  g_heapExists = false;
  return vykOzmMemoryHeapDestroy(&g_heap);
}

VykOzmAllocator* _vykOzmManagerGetOzmMemAllocator(int32_t memType) {
  if (memType != 0 || !g_heapExists) return nullptr;
  return &g_allocator;
}
