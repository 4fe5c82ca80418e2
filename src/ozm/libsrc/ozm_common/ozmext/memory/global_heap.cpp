#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace {

constexpr char kGlobalHeapName[] = "VykOzmGlobalHeap";

VykOzmMemoryHeap g_heap;
VykOzmAllocator g_allocator;
VykOzmAllocatorEx g_allocatorEx;
// Start and stop come from the module start and stop, one thread at a time.
int32_t g_archCount = 0;

}  // namespace

int32_t vykOzmGlobalHeapInit(uint32_t size) {
  int32_t ret = vykOzmMemoryHeapInit(&g_heap, size, kGlobalHeapName);
  if (ret < 0) std::memset(&g_heap, 0, sizeof g_heap);
  return ret;
}

int32_t vykOzmGlobalHeapTerm() { return vykOzmMemoryHeapDestroy(&g_heap); }

VykOzmAllocator* vykOzmGlobalHeapGetAllocator() {
  vykOzmMemoryHeapGetAllocator(&g_heap, &g_allocator);
  return &g_allocator;
}

VykOzmAllocatorEx* vykOzmGlobalHeapGetAllocatorEx() {
  vykOzmMemoryHeapGetAllocatorEx(&g_heap, vyk::ozm::kManagerErrorOutOfMemory, &g_allocatorEx);
  return &g_allocatorEx;
}

VykOzmMemoryHeap* vykOzmGlobalHeapGetRecord() { return &g_heap; }

void* _vykOzmMallocImpl(size_t size) { return _vykOzmHeapMallocImpl(&g_heap.heap, size); }

void* _vykOzmReallocImpl(void* block, size_t size) {
  return _vykOzmHeapReallocImpl(&g_heap.heap, block, size);
}

void _vykOzmFreeImpl(void* block) { _vykOzmHeapFreeImpl(&g_heap.heap, block); }

char* _vykOzmStrdupImpl(const char* text) { return _vykOzmHeapStrdupImpl(&g_heap.heap, text); }

char* _vykOzmStrndupImpl(const char* text, size_t max) {
  return _vykOzmHeapStrndupImpl(&g_heap.heap, text, max);
}

int32_t vykOzmArchInit() {
  if (g_archCount <= 0) {
    g_archCount = 0;
    if (g_heap.heap.space == nullptr) {
      int32_t ret = vykOzmGlobalHeapInit(kVykOzmGlobalHeapSize);
      if (ret < 0) return ret;
    }
  }
  ++g_archCount;
  return 0;
}

int32_t vykOzmArchTerm() {
  // An unbalanced stop must not drive the count below 0, or the next start
  // would find the count not at 0 and leave the heap uncreated.
  if (g_archCount <= 0) return 0;
  if (--g_archCount == 0) vykOzmGlobalHeapTerm();
  return 0;
}
