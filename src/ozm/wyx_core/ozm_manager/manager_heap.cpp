// The manager heap: one memory record (memory type 0) whose heap lies on
// kernel memory or on a caller's buffer, its live-block count and the
// allocator record handed to the manager's objects.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// Prefixes each message with a tab-padded tag and the calling function's name; the ## before
// __VA_ARGS__ lets calls with no arguments after the format, such as MEM_LOG("Already
// created.\n"), still compile.
#define MEM_LOG(fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgr\t", __func__, ##__VA_ARGS__)

constexpr uint32_t kSourceKernel = 0;
constexpr uint32_t kSourcePool = 1;
// Set only by destroy. clearRecord resets the source to kSourceKernel, so a record that was never
// created still reads as kernel.
constexpr uint32_t kSourceDestroyed = 2;

struct MemoryRecord {
  int32_t memType;
  uint32_t source;
  // Written only under g_createLock but read without it by malloc, realloc, free and the allocator
  // getter, so it is atomic.
  std::atomic<uint32_t> created;
  VykOzmKernelMemory kernel;
  VykOzmHeap heap;
  // Blocks handed out and not yet freed; changed by every allocating and
  // freeing thread, so it is atomic.
  std::atomic<int32_t> live;
  VykOzmAllocator allocator;
};

// The one record; recordOf maps memType 0 to it, and every other type to nullptr.
MemoryRecord g_records[1];
std::mutex g_createLock;  // create and destroy only

MemoryRecord* recordOf(int32_t memType) { return memType == 0 ? &g_records[0] : nullptr; }

// Resets every field, so a failed create leaves created at 0 and a later create starts from an
// empty record.
void clearRecord(MemoryRecord* r) {
  r->memType = 0;
  r->source = kSourceKernel;
  r->created.store(0);
  r->kernel = {};
  r->heap = {};
  r->live.store(0);
  r->allocator = {};
}

// Asks the heap for its statistics into a local; called after a failed allocation and when destroy
// finds blocks still live.
void readStat(MemoryRecord* r) {
  VykOzmHeapStat stat{};
  vykOzmHeapGetStat(&r->heap, &stat);
}

// The allocator's last field points back at the record so the _ozmUtil entries can check its
// memType. created is stored last, after the allocator is filled.
void finishCreate(MemoryRecord* r) {
  r->allocator = {_ozmUtilMalloc, _ozmUtilRealloc, _ozmUtilFree, r};
  r->created.store(1);
}

}  // namespace

// Checks under the lock, clears the record, takes kernel memory, then builds the heap on it; each
// failure undoes what came before and returns the callee's negative code.
int32_t _vykOzmManagerCreateMemoryFromKernel(int32_t memType, uint32_t size, const char* name) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr || name == nullptr) return kManagerErrorInvalidArgument;
  std::lock_guard<std::mutex> g(g_createLock);
  if (r->created.load() != 0) {
    MEM_LOG("Already created.\n");
    return kManagerErrorAlreadyInitialized;
  }
  clearRecord(r);
  r->memType = memType;
  r->source = kSourceKernel;
  void* block = nullptr;
  int32_t ret = vykOzmAllocateKernelMemoryWithAlignment(size, 0, &block, &r->kernel);
  if (ret < 0) {
    MEM_LOG("vykOzmAllocateKernelMemory() failed. ret = 0x%x\n", static_cast<unsigned>(ret));
    clearRecord(r);
    return ret;
  }
  // Uses the size the kernel record reports rather than the requested size.
  ret = vykOzmHeapInit(&r->heap, block, r->kernel.size, name);
  if (ret < 0) {
    MEM_LOG("vykOzmHeapInit failed. ret = 0x%08x\n", static_cast<unsigned>(ret));
    // The heap failed after the kernel memory was taken, so that memory is released here.
    vykOzmFreeKernelMemory(&r->kernel);
    clearRecord(r);
    return ret;
  }
  finishCreate(r);
  return 0;
}

// The heap lies on the caller's buffer, which stays the caller's: destroy frees kernel memory only
// for kSourceKernel.
int32_t _vykOzmManagerCreateMemoryFromPool(int32_t memType, uint32_t size, void* buffer, const char* name) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr || name == nullptr || buffer == nullptr) return kManagerErrorInvalidArgument;
  std::lock_guard<std::mutex> g(g_createLock);
  if (r->created.load() != 0) {
    MEM_LOG("Already created.\n");
    return kManagerErrorAlreadyInitialized;
  }
  clearRecord(r);
  r->memType = memType;
  r->source = kSourcePool;
  const int32_t ret = vykOzmHeapInit(&r->heap, buffer, size, name);
  if (ret < 0) {
    MEM_LOG("vykOzmHeapInit failed. ret = 0x%08x\n", static_cast<unsigned>(ret));
    clearRecord(r);
    return ret;
  }
  finishCreate(r);
  return 0;
}

int32_t _vykOzmManagerDestroyMemory(int32_t memType) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr) return kManagerErrorInvalidArgument;
  std::lock_guard<std::mutex> g(g_createLock);
  if (r->created.load() == 0) {
    MEM_LOG("Not initialized.\n");
    return kManagerErrorNotInitialized;
  }
  // Cleared first, so later malloc, realloc, free and allocator calls return early instead of
  // reaching a heap that is being torn down.
  r->created.store(0);
  if (r->live.load() != 0) readStat(r);
  vykOzmHeapDestroy(&r->heap);
  if (r->source == kSourceKernel) vykOzmFreeKernelMemory(&r->kernel);
  clearRecord(r);
  r->source = kSourceDestroyed;
  return 0;
}

void* _vykOzmManagerMallocImpl(int32_t memType, size_t size) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr) return nullptr;
  if (r->created.load() == 0) {
    MEM_LOG("Not initialized(memType = %d).\n", memType);
    return nullptr;
  }
  // live grows only on success, so a failed malloc leaves the count unchanged.
  void* block = _vykOzmHeapMallocImpl(&r->heap, size);
  if (block == nullptr) {
    MEM_LOG("malloc failed\n");
    readStat(r);
    return nullptr;
  }
  r->live.fetch_add(1);
  return block;
}

void* _vykOzmManagerReallocImpl(int32_t memType, void* block, size_t size) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr) return nullptr;
  if (r->created.load() == 0) {
    MEM_LOG("Not initialized.\n");
    return nullptr;
  }
  // Realloc leaves live unchanged: one block in, one block out.
  void* moved = _vykOzmHeapReallocImpl(&r->heap, block, size);
  if (moved == nullptr) {
    MEM_LOG("realloc failed\n");
    readStat(r);
    return nullptr;
  }
  return moved;
}

void _vykOzmManagerFreeImpl(int32_t memType, void* block) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr) {
    MEM_LOG("Invalid memtype.\n");
    return;
  }
  if (r->created.load() == 0) {
    MEM_LOG("Not initialized.\n");
    return;
  }
  // A null block returns before the count, so free(nullptr) never makes live fall.
  if (block == nullptr) return;
  _vykOzmHeapFreeImpl(&r->heap, block);
  r->live.fetch_sub(1);
}

VykOzmAllocator* _vykOzmManagerGetOzmMemAllocator(int32_t memType) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr || r->created.load() == 0) {
    MEM_LOG("Not initialized.\n");
    return nullptr;
  }
  // Points into the static record, so the address is the same after each create.
  return &r->allocator;
}

int32_t _vykOzmManagerGetLiveCount(int32_t memType) {
  MemoryRecord* r = recordOf(memType);
  // Takes no lock and does not check created; after destroy, clearRecord has already reset live to
  // 0.
  return r == nullptr ? 0 : r->live.load();
}

int32_t _vykOzmManagerGetMemoryStat(int32_t memType, VykOzmHeapStat* out) {
  MemoryRecord* r = recordOf(memType);
  if (r == nullptr || out == nullptr) return kManagerErrorInvalidArgument;
  // Holds the create lock so destroy cannot tear the heap down while its statistics are read.
  std::lock_guard<std::mutex> g(g_createLock);
  if (r->created.load() == 0) return kManagerErrorNotInitialized;
  return vykOzmHeapGetStat(&r->heap, out);
}

// The allocator record's entries: the record names its memory type.  The
// only type there is goes through the default entries, so that a program
// that supplies those sees every block of the manager.
void* _ozmUtilMalloc(size_t size, void* arg) {
  const MemoryRecord* r = static_cast<const MemoryRecord*>(arg);
  // Any record whose memType is not 0 yields nullptr, so the entries serve only type 0.
  if (r == nullptr || r->memType != 0) return nullptr;
  return _vykOzmManagerDefaultMallocImpl(size);
}

void* _ozmUtilRealloc(void* block, size_t size, void* arg) {
  const MemoryRecord* r = static_cast<const MemoryRecord*>(arg);
  if (r == nullptr || r->memType != 0) return nullptr;
  return _vykOzmManagerDefaultReallocImpl(block, size);
}

void _ozmUtilFree(void* block, void* arg) {
  const MemoryRecord* r = static_cast<const MemoryRecord*>(arg);
  if (r == nullptr || r->memType != 0) return;
  _vykOzmManagerDefaultFreeImpl(block);
}
