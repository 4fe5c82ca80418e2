/*
 * Gives each named heap one fixed block, taken from the caller or from malloc, and manages it as a
 * memory space through the space's unlocked entries, so the heap's own mutex serialises every
 * allocation call. Each allocation, free and realloc updates the bytes-in-use count by the usable
 * size the space reports, and the peak follows that count. A heap whose space was created joins a
 * process-wide list, but only once initializeAllocatorList has created that list; heaps built
 * earlier stay unlisted. DoCommand walks the list under its recursive lock and takes each heap's
 * mutex in turn while holding it.
 */
#include "common_lib/qib/heap_allocator.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qib::memory {
namespace {

// Registry of heaps. count mirrors heaps.size() after every change, and finalizing makes
// is_register_allocator answer true for any heap while the list is torn down.
struct HeapList {
  std::vector<HeapAllocator*> heaps;
  uint32_t count = 0;
  qib::thread::RMutex lock{"VykQibHeapAllocatorList", 0};
  bool finalizing = false;
};

// Null until initializeAllocatorList and again after finalizeAllocatorList; registering and
// unregistering do nothing while it is null.
HeapList* s_heapListWork = nullptr;

void appendToList(HeapAllocator* heap) {
  if (s_heapListWork == nullptr) return;
  qib::thread::ScopedLock<qib::thread::RMutex> guard(s_heapListWork->lock);
  try {
    // If the vector cannot grow, the heap still works but stays unlisted, so it is missing from
    // DoCommand's table.
    s_heapListWork->heaps.push_back(heap);
    s_heapListWork->count = static_cast<uint32_t>(s_heapListWork->heaps.size());
  } catch (const std::bad_alloc&) {
    std::printf("[VykQib] warning : couldn't register heap (name = %s)\n", heap->GetName());
  }
}

void eraseFromList(HeapList* list, HeapAllocator* heap) {
  auto& v = list->heaps;
  // Erases every entry equal to heap, not only the first, and advances only when nothing was
  // erased, so no element is skipped.
  for (auto it = v.begin(); it != v.end();) it = (*it == heap) ? v.erase(it) : it + 1;
  list->count = static_cast<uint32_t>(v.size());
}

}  // namespace

HeapAllocator::HeapAllocator(void* block, uint32_t size, const char* name, const Option* option)
    : block_(block), size_(size) {
  if (option != nullptr && option->quiet) quiet_ = true;
  // snprintf truncates the name to 31 characters and always terminates it; a null name gives an
  // empty one.
  std::snprintf(name_, sizeof(name_), "%s", name != nullptr ? name : "");
  if (block_ != nullptr) {
    externalBlock_ = true;
  } else {
    block_ = std::malloc(size_);
    if (block_ == nullptr) {
      // Only the logged figure is rounded up to a multiple of 4096, e.g. 5000 shows as 8192;
      // nothing is retried.
      uint64_t shown = (static_cast<uint64_t>(size_) + 4095u) & ~static_cast<uint64_t>(4095u);
      std::printf("[VykQib] warning : couldn't allocate memory block %u bytes (name = %s)\n",
                  static_cast<uint32_t>(shown), name_);
    }
  }
  // The managed size is rounded down to a multiple of 16, e.g. 1000 becomes 992, and this is what
  // GetRange reports.
  size_ &= ~15u;
  // The check runs after rounding, so 1130 (now 1120) warns; creating the space is still
  // attempted.
  if (size_ < 1121) {
    std::printf(
        "heap_size(%d) is too small. mspace takes 1120 bytes for it's management area.\n",
        static_cast<int32_t>(size_));
  }
  // Without a block the space stays null, and every allocation call then fails or returns zero.
  if (block_ != nullptr) space_ = vykLibcMspaceCreate(name_, block_, size_, 0);
  // Only heaps with a working space are registered.
  if (space_ != nullptr) appendToList(this);
}

HeapAllocator::~HeapAllocator() {
  // The space is destroyed before its block is freed, and an external block is left to its owner.
  if (space_ != nullptr) vykLibcMspaceDestroy(space_);
  space_ = nullptr;
  if (!externalBlock_) std::free(block_);
  block_ = nullptr;
  removeFromList();
}

void HeapAllocator::removeFromList() {
  if (s_heapListWork == nullptr) return;
  qib::thread::ScopedLock<qib::thread::RMutex> guard(s_heapListWork->lock);
  eraseFromList(s_heapListWork, this);
}

void HeapAllocator::GetRange(void** base, uint32_t* size) const {
  if (base != nullptr) *base = block_;
  if (size != nullptr) *size = size_;
}

uint32_t HeapAllocator::GetFreeSize() {
  // Also zero when the stats query fails. The figure is system bytes minus in-use bytes as the
  // space counts them, which need not equal used_.
  if (space_ == nullptr) return 0;
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  VykLibcMallocStats stats{};
  if (vykLibcMspaceMallocStatsHeld(space_, &stats) != 0) return 0;
  return stats.systemBytes - stats.inuseBytes;
}

// Counts a fresh block, or warns about a failed request.  Mutex held.
void* HeapAllocator::allocated(void* block, size_t shown) {
  if (block == nullptr) {
    if (!quiet_)
      std::printf("[VykQib] warning : couldn't allocate memory %u bytes (name = %s)\n",
                  static_cast<uint32_t>(shown), name_);
    return nullptr;
  }
  // Counts the usable size, which can exceed the request, so GetUsedSize may be above the sum of
  // the requested sizes.
  used_ += static_cast<uint32_t>(vykLibcMspaceUsableSizeHeld(space_, block));
  if (used_ > peak_) peak_ = used_;
  return block;
}

void* HeapAllocator::vyk_qib_malloc(size_t size) {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return allocated(space_ != nullptr ? vykLibcMspaceMallocHeld(space_, size) : nullptr, size);
}

void HeapAllocator::vyk_qib_free(void* block) {
  // Freeing null, or freeing on a heap without a space, does nothing.
  if (block == nullptr || space_ == nullptr) return;
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  size_t usable = vykLibcMspaceUsableSizeHeld(space_, block);
  // A block this heap did not hand out has no usable size and is left alone.
  if (usable == 0) {
    std::printf("[VykQib] warning : free of a foreign block %p (name = %s)\n", block, name_);
    return;
  }
  // Subtracts the same usable size that allocated added for this block, which keeps used_
  // balanced.
  used_ -= static_cast<uint32_t>(usable);
  vykLibcMspaceFreeHeld(space_, block);
}

void* HeapAllocator::vyk_qib_realloc(void* block, size_t size) {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  if (space_ == nullptr) return allocated(nullptr, size);
  // A null block has no old size, so realloc then counts like a fresh allocation.
  size_t oldUsable = block != nullptr ? vykLibcMspaceUsableSizeHeld(space_, block) : 0;
  if (block != nullptr && oldUsable == 0) {
    std::printf("[VykQib] warning : realloc of a foreign block %p (name = %s)\n", block, name_);
    return nullptr;
  }
  void* moved = vykLibcMspaceReallocHeld(space_, block, size);
  // On failure used_ is unchanged, and the warning reports the requested size.
  if (moved == nullptr) return allocated(nullptr, size);
  // The old usable size comes out only after success; allocated then adds the new one, e.g. going
  // from 32 to 64 raises used_ by 32.
  used_ -= static_cast<uint32_t>(oldUsable);
  return allocated(moved, size);
}

void* HeapAllocator::vyk_qib_calloc(size_t count, size_t size) {
  uint64_t product = static_cast<uint64_t>(count) * size;
  // A total above UINT32_MAX is refused even where size_t is wider, e.g. 70000 times 70000 is
  // about 4.9e9. A size of 0 never counts as overflow.
  bool overflow = (size != 0 && count > UINT32_MAX / size);
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  if (overflow || space_ == nullptr) return allocated(nullptr, static_cast<uint32_t>(product));
  void* p = allocated(vykLibcMspaceMallocHeld(space_, product), product);
  // Zeroes the requested product, not the possibly larger usable size.
  if (p != nullptr) std::memset(p, 0, product);
  return p;
}

void* HeapAllocator::vyk_qib_memalign(size_t alignment, size_t size) {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return allocated(space_ != nullptr ? vykLibcMspaceMemalignHeld(space_, alignment, size) : nullptr,
                   size);
}

size_t HeapAllocator::vyk_qib_musable_size(void* block) {
  if (space_ == nullptr) return 0;
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return vykLibcMspaceUsableSizeHeld(space_, block);
}

void HeapAllocator::QueryInfo(HeapInfo* info) {
  if (info == nullptr) return;
  // Always reports one free region, whatever the layout of the space.
  info->numFreeRegions = 1;
  info->freeSize = GetFreeSize();
}

void HeapAllocator::vyk_qib_dump_heap_info(int32_t) { vyk_qib_dump_heap_status(); }

void HeapAllocator::vyk_qib_dump_heap_status() {
  std::printf("total free size = %d bytes / num of free spaces = %d\n",
              static_cast<int32_t>(GetFreeSize()), 1);
}

// Returns 0 without visiting any block or calling the callback.
int32_t HeapAllocator::vyk_qib_report_memoryblocks(void (*)(void*, size_t, void*), void*) {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return 0;
}

int32_t HeapAllocator::vyk_qib_check_memorybounds() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return 0;
}

int32_t HeapAllocator::vyk_qib_check_memoryleaks(void*, void*) { return 0; }

int32_t HeapAllocator::CheckMemoryBounds(void*) { return 0; }

void* HeapAllocator::vyk_qib_malloc_d(size_t size, const char*, int32_t, int32_t) {
  return vyk_qib_malloc(size);
}

void HeapAllocator::vyk_qib_free_d(void* block, const char*, int32_t, int32_t) {
  vyk_qib_free(block);
}

void* HeapAllocator::vyk_qib_realloc_d(void* block, size_t size, const char*, int32_t, int32_t) {
  return vyk_qib_realloc(block, size);
}

void* HeapAllocator::vyk_qib_calloc_d(size_t count, size_t size, const char*, int32_t, int32_t) {
  return vyk_qib_calloc(count, size);
}

void* HeapAllocator::vyk_qib_memalign_d(size_t alignment, size_t size, const char*, int32_t,
                                        int32_t) {
  return vyk_qib_memalign(alignment, size);
}

uint32_t HeapAllocator::GetUsedSize() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return used_;
}

uint32_t HeapAllocator::GetPeakSize() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(mutex_);
  return peak_;
}

void HeapAllocator::initializeAllocatorList(HeapAllocator* first) {
  // Only the first call creates the list; later calls do nothing, even when given a heap.
  if (s_heapListWork != nullptr) return;
  // With nothrow, a failed allocation leaves the list null and registration off.
  s_heapListWork = new (std::nothrow) HeapList;
  if (s_heapListWork == nullptr) return;
  s_heapListWork->finalizing = false;
  if (first != nullptr) appendToList(first);
}

void HeapAllocator::finalizeAllocatorList(HeapAllocator* last) {
  HeapList* list = s_heapListWork;
  if (list == nullptr) return;
  // Set before the list is unhooked, so is_register_allocator answers true during teardown.
  list->finalizing = true;
  // Heaps other than last are dropped together with the list rather than unregistered one by one.
  if (last != nullptr) eraseFromList(list, last);
  s_heapListWork = nullptr;
  delete list;
}

bool HeapAllocator::is_register_allocator(HeapAllocator* heap) {
  HeapList* list = s_heapListWork;
  if (list == nullptr) return false;
  if (list->finalizing) return true;
  qib::thread::ScopedLock<qib::thread::RMutex> guard(list->lock);
  // Linear scan under the list lock; heaps match by pointer equality only.
  for (HeapAllocator* h : list->heaps)
    if (h == heap) return true;
  return false;
}

void DoCommand(const char*, void*) {
  std::printf("Dump All HeapAllocator(s)\n");
  std::printf(" # Addr           Size     Free(%%)         Peak(%%)     Name\n");
  HeapList* list = s_heapListWork;
  if (list == nullptr) {
    std::printf("   - no heap allocator created.\n");
    return;
  }
  qib::thread::ScopedLock<qib::thread::RMutex> guard(list->lock);
  int32_t n = 0;
  for (HeapAllocator* h : list->heaps) {
    void* base = nullptr;
    uint32_t size = 0;
    h->GetRange(&base, &size);
    uint32_t freeSize = h->GetFreeSize();
    uint32_t peak = h->GetPeakSize();
    // A heap of size 0 divides by 1 instead of zero, so its percentages print as 0.0.
    float total = size != 0 ? static_cast<float>(size) : 1.0f;
    // Percentages are of the managed size, e.g. 992 bytes with 496 free prints 50.0%.
    std::printf("%2d 0x%08" PRIxPTR " %8d %8d(%4.1f%%) %8d(%4.1f%%)", n++,
                reinterpret_cast<uintptr_t>(base), static_cast<int32_t>(size),
                static_cast<int32_t>(freeSize),
                static_cast<double>(static_cast<float>(freeSize) / total * 100.0f),
                static_cast<int32_t>(peak),
                static_cast<double>(static_cast<float>(peak) / total * 100.0f));
    std::printf(" %s\n", h->GetName());
  }
}

}  // namespace qib::memory
