// Named fixed-size heaps of the framework: one block managed as a memory
// space, guarded by the heap's own (non-recursive) mutex alone (the space
// is reached through its unlocked entries) and counted
// (bytes in use, peak).  A heap never grows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/qib/mutex.h"
#include "platform/memory_space.h"

namespace qib::memory {

class MemoryAllocator {
 public:
  virtual int32_t GetType() const = 0;
  virtual const char* GetName() const = 0;
  virtual void GetRange(void** base, uint32_t* size) const = 0;
  virtual uint32_t GetFreeSize() = 0;
  virtual ~MemoryAllocator() = default;
};

struct HeapInfo {
  uint32_t numFreeRegions;
  uint32_t freeSize;
};

class HeapAllocator : public MemoryAllocator {
 public:
  struct Option {
    bool quiet = false;
  };

  // A null block makes the heap take one from the general heap.  Failures
  // are only logged; a heap without a block or space hands out nothing.
  HeapAllocator(void* block, uint32_t size, const char* name, const Option* option = nullptr);
  ~HeapAllocator() override;
  HeapAllocator(const HeapAllocator&) = delete;
  HeapAllocator& operator=(const HeapAllocator&) = delete;

  int32_t GetType() const override { return 0; }
  const char* GetName() const override { return name_; }
  void GetRange(void** base, uint32_t* size) const override;
  uint32_t GetFreeSize() override;

  void* vyk_qib_malloc(size_t size);
  void vyk_qib_free(void* block);
  void* vyk_qib_realloc(void* block, size_t size);
  void* vyk_qib_calloc(size_t count, size_t size);
  void* vyk_qib_memalign(size_t alignment, size_t size);
  size_t vyk_qib_musable_size(void* block);
  void vyk_qib_mtrim() {}
  void QueryInfo(HeapInfo* info);
  void vyk_qib_dump_heap_info(int32_t ignored);
  void vyk_qib_dump_heap_status();
  int32_t vyk_qib_report_memoryblocks(void (*callback)(void*, size_t, void*), void* argument);
  int32_t vyk_qib_check_memorybounds();
  int32_t vyk_qib_check_memoryleaks(void* from, void* to);
  int32_t CheckMemoryBounds(void* block);

  // The same with a source file, line and tag, which are ignored.
  void* vyk_qib_malloc_d(size_t size, const char* file, int32_t line, int32_t tag);
  void vyk_qib_free_d(void* block, const char* file, int32_t line, int32_t tag);
  void* vyk_qib_realloc_d(void* block, size_t size, const char* file, int32_t line, int32_t tag);
  void* vyk_qib_calloc_d(size_t count, size_t size, const char* file, int32_t line, int32_t tag);
  void* vyk_qib_memalign_d(size_t alignment, size_t size, const char* file, int32_t line,
                           int32_t tag);

  uint32_t GetUsedSize();
  uint32_t GetPeakSize();

  // Process-wide list of heaps.  Nothing in the daemon creates it.
  static void initializeAllocatorList(HeapAllocator* first);
  static void finalizeAllocatorList(HeapAllocator* last);
  static bool is_register_allocator(HeapAllocator* heap);

 private:
  void* allocated(void* block, size_t shown);
  void removeFromList();

  VykLibcMspace space_ = nullptr;
  void* block_ = nullptr;
  uint32_t size_ = 0;
  char name_[32] = {};
  bool externalBlock_ = false;
  bool quiet_ = false;
  qib::thread::Mutex mutex_{"VykQibHeapAllocatorMutex", 0};
  uint32_t used_ = 0;
  uint32_t peak_ = 0;
};

// Prints the table of registered heaps; both arguments are ignored.
void DoCommand(const char* command, void* argument);

}  // namespace qib::memory
