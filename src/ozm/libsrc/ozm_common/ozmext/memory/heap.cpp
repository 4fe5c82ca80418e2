/*
 * Builds a heap as an mspace made over a caller's block, and a record that takes that block from
 * the system allocator and owns it. Allocator tables carry either the heap or the whole record as
 * their arg. Each call finds the mspace through it and returns null, or does nothing, when the
 * heap or its space is absent. A record must be initialised before its tables are handed out.
 * Every block taken from it is gone once it is destroyed, because destroy drops the space and its
 * backing block together.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace {

// A null heap gives a null space, so every Impl below turns a null heap into a null result or a
// no-op.
VykLibcMspace spaceOf(VykOzmHeap* heap) { return heap == nullptr ? nullptr : heap->space; }

void* heapMalloc(size_t size, void* arg) {
  return _vykOzmHeapMallocImpl(static_cast<VykOzmHeap*>(arg), size);
}
void* heapRealloc(void* block, size_t size, void* arg) {
  return _vykOzmHeapReallocImpl(static_cast<VykOzmHeap*>(arg), block, size);
}
void heapFree(void* block, void* arg) { _vykOzmHeapFreeImpl(static_cast<VykOzmHeap*>(arg), block); }

// Record tables hold the record, not its heap, and the heap is found by member address, so such a
// table works only while the record lives.
VykOzmHeap* heapOfRecord(void* arg) {
  return arg == nullptr ? nullptr : &static_cast<VykOzmMemoryHeap*>(arg)->heap;
}
void* recordMalloc(size_t size, void* arg) { return _vykOzmHeapMallocImpl(heapOfRecord(arg), size); }
void* recordRealloc(void* block, size_t size, void* arg) {
  return _vykOzmHeapReallocImpl(heapOfRecord(arg), block, size);
}
void recordFree(void* block, void* arg) { _vykOzmHeapFreeImpl(heapOfRecord(arg), block); }

// The length excludes the NUL, so strndup of "xyz" with max 2 stores "xy" in a 3-byte block.
char* heapCopy(VykOzmHeap* heap, const char* text, size_t length) {
  auto* copy = static_cast<char*>(_vykOzmHeapMallocImpl(heap, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Size recorded, the two spare words cleared, block from the system allocator.
int32_t takeBlock(VykOzmKernelMemory* record, uint32_t size) {
  record->cleared[0] = 0;
  record->cleared[1] = 0;
  record->size = size;
  // On failure the size and cleared words are already written, so the record still shows the
  // requested size with a null block.
  record->block = vykOzmSystemMalloc(size);
  return record->block == nullptr ? -1 : 0;
}

}  // namespace

int32_t vykOzmHeapInit(VykOzmHeap* heap, void* block, size_t size, const char* name) {
  if (heap == nullptr) return vyk::ozm::kErrorNullRecord;
  heap->space = vykLibcMspaceCreate(name != nullptr ? name : "", block, size, 0);
  // A refused create leaves space null, so later allocations on this heap return null.
  return heap->space == nullptr ? vyk::ozm::kErrorHeapRefused : 0;
}

int32_t vykOzmHeapDestroy(VykOzmHeap* heap) {
  if (heap == nullptr) return vyk::ozm::kErrorNullRecord;
  // Destroy can be repeated, because a second call finds space null and only returns 0.
  if (heap->space != nullptr) vykLibcMspaceDestroy(heap->space);
  heap->space = nullptr;
  return 0;
}

// The table's arg is the heap itself, so the heap must outlive every table copied from out.
int32_t vykOzmHeapGetAllocator(VykOzmHeap* heap, VykOzmAllocator* out) {
  if (heap == nullptr || out == nullptr) return vyk::ozm::kErrorNullRecord;
  *out = {heapMalloc, heapRealloc, heapFree, heap};
  return 0;
}

int32_t vykOzmHeapGetStat(VykOzmHeap* heap, VykOzmHeapStat* out) {
  if (heap == nullptr || out == nullptr) return vyk::ozm::kErrorNullRecord;
  VykLibcMallocStats stats{};
  int32_t ret = vykLibcMspaceMallocStats(heap->space, &stats);
  // A failing stats call is passed through, and out is left untouched.
  if (ret < 0) return ret;
  out->maxSystemBytes = stats.maxSystemBytes;
  out->maxInuseBytes = stats.maxInuseBytes;
  out->inuseBytes = stats.inuseBytes;
  return 0;
}

void* _vykOzmHeapMallocImpl(VykOzmHeap* heap, size_t size) {
  VykLibcMspace space = spaceOf(heap);
  return space == nullptr ? nullptr : vykLibcMspaceMalloc(space, size);
}

void* _vykOzmHeapReallocImpl(VykOzmHeap* heap, void* block, size_t size) {
  VykLibcMspace space = spaceOf(heap);
  return space == nullptr ? nullptr : vykLibcMspaceRealloc(space, block, size);
}

void _vykOzmHeapFreeImpl(VykOzmHeap* heap, void* block) {
  VykLibcMspace space = spaceOf(heap);
  // A null block is ignored here, so freeing null never reaches the mspace.
  if (space != nullptr && block != nullptr) vykLibcMspaceFree(space, block);
}

char* _vykOzmHeapStrdupImpl(VykOzmHeap* heap, const char* text) {
  return text == nullptr ? nullptr : heapCopy(heap, text, std::strlen(text));
}

char* _vykOzmHeapStrndupImpl(VykOzmHeap* heap, const char* text, size_t max) {
  return text == nullptr ? nullptr : heapCopy(heap, text, strnlen(text, max));
}

int32_t vykOzmMemoryHeapInit(VykOzmMemoryHeap* record, uint32_t size, const char* name) {
  if (record == nullptr) return vyk::ozm::kErrorNullRecord;
  VykOzmKernelMemory block{};
  // The space is cleared first, so a failed take leaves no stale space pointer for a caller that
  // tests heap.space.
  record->heap.space = nullptr;
  // When the system block cannot be had, the record keeps the size, its block is null and the
  // result is -1.
  if (takeBlock(&block, size) != 0) {
    record->size = size;
    record->cleared[0] = record->cleared[1] = 0;
    record->block = nullptr;
    return -1;
  }
  int32_t ret = vykOzmHeapInit(&record->heap, block.block, size, name);
  // If the mspace is refused, the block goes back to the system and the whole record is zeroed, so
  // the block and the space are both null.
  if (ret < 0) {
    vykOzmSystemFree(block.block);
    std::memset(record, 0, sizeof *record);
    return ret;
  }
  record->size = size;
  record->cleared[0] = record->cleared[1] = 0;
  record->block = block.block;
  return 0;
}

int32_t vykOzmMemoryHeapDestroy(VykOzmMemoryHeap* record) {
  if (record == nullptr) return vyk::ozm::kErrorNullRecord;
  // The space was made over the record's block, so it is destroyed before that block is freed.
  vykOzmHeapDestroy(&record->heap);
  vykOzmSystemFree(record->block);
  record->block = nullptr;
  return 0;
}

int32_t vykOzmMemoryHeapGetAllocator(VykOzmMemoryHeap* record, VykOzmAllocator* out) {
  if (record == nullptr || out == nullptr) return vyk::ozm::kErrorNullRecord;
  *out = {recordMalloc, recordRealloc, recordFree, record};
  return 0;
}

// errorCode is only stored beside the table. A null record fails inside GetAllocator and leaves
// out->errorCode unchanged.
int32_t vykOzmMemoryHeapGetAllocatorEx(VykOzmMemoryHeap* record, int32_t errorCode,
                                       VykOzmAllocatorEx* out) {
  if (out == nullptr) return vyk::ozm::kErrorNullRecord;
  int32_t ret = vykOzmMemoryHeapGetAllocator(record, &out->allocator);
  if (ret < 0) return ret;
  out->errorCode = errorCode;
  return 0;
}

// The alignment argument is unused and the block is a plain system allocation. The address is
// written only when outAddress is given.
int32_t vykOzmAllocateKernelMemoryWithAlignment(uint32_t size, uint32_t, void** outAddress,
                                                VykOzmKernelMemory* record) {
  if (record == nullptr) return vyk::ozm::kErrorNullRecord;
  if (takeBlock(record, size) != 0) return -1;
  if (outAddress != nullptr) *outAddress = record->block;
  return 0;
}

int32_t vykOzmAllocateKernelMemoryNoAlignment(uint32_t size, uint32_t ignored, void** outAddress,
                                              VykOzmKernelMemory* record) {
  return vykOzmAllocateKernelMemoryWithAlignment(size, ignored, outAddress, record);
}

// The block is freed and nulled, but the size and cleared words are kept.
int32_t vykOzmFreeKernelMemory(VykOzmKernelMemory* record) {
  if (record == nullptr) return vyk::ozm::kErrorNullRecord;
  vykOzmSystemFree(record->block);
  record->block = nullptr;
  return 0;
}
