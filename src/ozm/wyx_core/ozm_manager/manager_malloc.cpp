// Allocation in the manager heap, in a file of its own so that a program
// may supply its own.
#include "ozm/wyx_core/ozm_manager/manager_core.h"

VykOzmHeap* vykOzmManagerHeap();

void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  VykOzmHeap* heap = vykOzmManagerHeap();
  return heap != nullptr ? _vykOzmHeapMallocImpl(heap, size) : nullptr;
}

void* _vykOzmManagerDefaultReallocImpl(void* block, size_t size) {
  VykOzmHeap* heap = vykOzmManagerHeap();
  return heap != nullptr ? _vykOzmHeapReallocImpl(heap, block, size) : nullptr;
}

void _vykOzmManagerDefaultFreeImpl(void* block) {
  VykOzmHeap* heap = vykOzmManagerHeap();
  if (heap != nullptr && block != nullptr) _vykOzmHeapFreeImpl(heap, block);
}
