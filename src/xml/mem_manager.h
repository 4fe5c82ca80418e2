// The engine's memory manager: every engine block carries a 16-byte header
// {0x80000000, total size} and comes from the allocator hooks, unless a
// caller has handed the manager a pool (kQVeMemExpand): then blocks are
// carved first fit from the pool's regions, whose headers hold {size of the
// region before, own size (negative while used)} so that a freed region
// merges with free neighbours.  The manager object exists from the first
// engine user to the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "xml/alloc_hooks.h"
#include "xml/result_codes.h"

class kQVeMemMgr {
 public:
  using OutOfMemoryCallback = kQVeResult (*)(uint32_t size);
  static constexpr int32_t kHeaderSize = 16;
  static constexpr uint32_t kMarker = 0x80000000u;
  static constexpr uint32_t kDefaultPoolSize = 204800;

  explicit kQVeMemMgr(vyk::kQVe::MemAllocator* allocator);
  ~kQVeMemMgr();
  kQVeMemMgr(const kQVeMemMgr&) = delete;
  kQVeMemMgr& operator=(const kQVeMemMgr&) = delete;

  // Sets the manager up over a caller's block (the block keeps a 44-byte head).
  kQVeResult Initialize(void* block, uint32_t size, OutOfMemoryCallback callback);
  // Takes a caller's block as the pool, or as more pool when there is one
  // already (0 means the default size).  The block stays the caller's.
  kQVeResult MakePool(void* block, uint32_t size);
  void Destroy();

  // From the pool when there is one; when it cannot serve, the out-of-memory
  // callback may add pool memory (answering 0x850001), else the heap serves.
  void* MemAlloc(uint32_t size);
  void MemFree(void* address);
  // Answers a block grown by `growth` bytes holding the old contents; null
  // when out of memory, in which case the old block stays valid.
  static void* MemRelocate(void* address, uint32_t growth);

  int32_t MemUsed() const { return -1; }
  int32_t MemRemain() const { return -1; }
  int32_t MemPeak() const { return -1; }
  void MemReset() {}
  void DumpLeak() {}
  bool isInitialized() const { return initialized_; }

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  // Total size recorded in a block's header (header included); 0 when the
  // address does not carry a valid header.
  static int32_t BlockTotal(const void* address);

 private:
  friend kQVeResult initializeManager(OutOfMemoryCallback, bool);
  void* poolAlloc(uint32_t size);
  void poolFree(void* address);
  OutOfMemoryCallback outOfMemory_ = nullptr;
  void* freeList_ = nullptr;
  void* poolBase_ = nullptr;
  uint32_t poolSize_ = 0;
  int32_t headerSize_ = kHeaderSize;
  int32_t tagSize_ = kHeaderSize;
  bool initialized_ = false;
  vyk::kQVe::MemAllocator* allocator_ = nullptr;
};

kQVeResult kQVeMemInitializeCore(uint32_t poolSize, kQVeMemMgr::OutOfMemoryCallback callback);
kQVeResult kQVeMemInitialize(uint32_t ignored, kQVeMemMgr::OutOfMemoryCallback callback);
void kQVeMemDestroyCore();
void kQVeMemDestroy();
bool kQVeMemIsInitialized();

void* kQVeMemAlloc(uint32_t size);
void kQVeMemFree(void* address);
// Grows a table by the store's rule; answers the new block or null (the old
// block and *capacity are then unchanged).
void* kQVeMemIncreaseBuf(void* buffer, int32_t needed, int32_t* capacity);
kQVeResult kQVeMemExpand(void* block, uint32_t size);
int32_t kQVeMemUsed();
int32_t kQVeMemPeak();
int32_t kQVeMemRemain();

// Engine objects are made from the manager's blocks with placement new.
template <typename T, typename... Args>
T* kQVeNew(Args&&... args) {
  void* p = kQVeMemAlloc(sizeof(T));
  return p != nullptr ? ::new (p) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void kQVeDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  kQVeMemFree(object);
}
