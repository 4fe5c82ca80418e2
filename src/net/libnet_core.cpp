// Network library core: initialisation, the result convention and error
// slot, the library lock, sync objects, pools, threads, sleep, time, random
// numbers and statistics.
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/libnet_internal.h"
#include "net/libnet_resolver_internal.h"
#include "net/libnet_syscall.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_sfmt.h"

namespace vyk::net {
namespace {

// Bytes of the static arena behind the main pool. It holds the pool table, the counter baseline
// and everything allocated through vykNetMemoryAllocate.
constexpr int32_t kMainPoolSize = 32768;
// Ten records of 136 bytes each (16 × 8 + 8), so 1360 zeroed bytes are taken from the main pool at
// start-up.
constexpr int kCounterBaselineRecords = 10;
// Sixteen 64-bit counters and one 32-bit counter per interface.
constexpr int32_t kCounterBaselineSize = 16 * 8 + 8;

// Process-wide library state. libnetSync is the semaphore behind the recursive library lock.
// lockOwner and lockOwned name the thread that holds it, and lockDepth counts that thread's nested
// entries.
struct LibraryState {
  alignas(8) uint8_t mainPoolArea[kMainPoolSize];
  VykNetSyncObject libnetSync;
  VykNetSyncObject dhcpSync;
  VykNetSyncObject dhcpdSync;
  std::atomic<VykPthread> lockOwner;
  std::atomic<bool> lockOwned;
  int32_t lockDepth;
  void* counterBaseline;
  LibnetPool mainPool;
};

LibraryState g_li;
// Nonzero once vykNetInit has passed the main-pool step. It is read and written with
// acquire/release atomics, and undoInit clears it again if a later step fails.
int32_t g_libnet_is_ok = 0;
// Generator state shared by the whole library. It is seeded during init, and vykNetGetRandom draws
// from it under the library lock.
VykSfmt19937State g_mt19937_ctx;
// Per-thread error number. libnetResult sets it and vykNetErrnoLoc exposes it.
thread_local int32_t t_errno = 0;
LibnetDescriptorHook g_descriptorHook = nullptr;

// One LibnetPool per slot. Bit n of mask marks slot n as in use, and the public pool id is
// VYK_NET_POOL_ID_BASE plus n.
struct PoolTable {
  LibnetPool pools[VYK_NET_POOL_MAX];
  uint32_t mask;
};
// Allocated from the main pool by libnetPoolTableInit. It is null before init and after finalize,
// and lookups then fail.
PoolTable* g_pools = nullptr;

// True only for the thread that currently holds the library lock. lockOwned is checked first, so a
// stale lockOwner left behind after a release does not count.
bool isOwner() {
  return g_li.lockOwned.load() && vykPthreadEqual(g_li.lockOwner.load(), vykPthreadSelf());
}

}  // namespace

bool libnetIsInitialised() { return __atomic_load_n(&g_libnet_is_ok, __ATOMIC_ACQUIRE) != 0; }

void libnetSetErrno(int32_t number) { t_errno = number; }

// Passes code through unchanged, and for negative codes also sets the thread's errno. When bits 8
// to 15 equal 0x01, errno becomes the low byte; any other negative value sets kNetNumNotKernel.
// Example: -1 is 0xFFFFFFFF, whose second byte is 0xFF, so errno becomes kNetNumNotKernel. Zero
// and positive results leave errno untouched.
int32_t libnetResult(int32_t code) {
  if (code < 0) {
    uint32_t u = static_cast<uint32_t>(code);
    t_errno = ((u >> 8) & 0xff) == 0x01 ? static_cast<int32_t>(u & 0xff) : kNetNumNotKernel;
  }
  return code;
}

// ---------------------------------------------------------------------------
// The library lock.

void libnetLockEnter() {
  // Recursive entry: the owner only raises the depth. Any other thread blocks until the sync
  // object holds a nonzero value, which the wait takes and clears, so one thread at a time gets
  // past here.
  if (!isOwner()) {
    vykNetSyncWait(&g_li.libnetSync, nullptr);
    g_li.lockOwner = vykPthreadSelf();
    g_li.lockOwned = true;
  }
  g_li.lockDepth += 1;
}

// Drops one nesting level and must be called by the holder. Only the leave that brings the depth
// to 0 clears ownership and posts bit 1 back, which wakes one waiter in libnetLockEnter. It
// returns result unchanged so callers can wrap their return value in it.
int32_t libnetLockLeave(int32_t result) {
  g_li.lockDepth -= 1;
  if (g_li.lockDepth == 0) {
    g_li.lockOwned = false;
    libnet_sync_signal(&g_li.libnetSync, 1);
  }
  return result;
}

// For a thread that holds the lock, drops one nesting level and returns true; otherwise returns
// false, so the caller knows not to reenter. Other threads get the lock only when the level
// dropped was the outermost.
bool libnetLockRelease() {
  if (!isOwner()) return false;
  libnetLockLeave(0);
  return true;
}

// Pairs with a true libnetLockRelease to restore the level that was given up.
void libnetLockReenter() { libnetLockEnter(); }

// vykNetEpollWait calls this hook, under the library lock, for records flagged
// VYK_NET_EPOLLDESCID; null skips that step.
void libnetSetDescriptorHook(LibnetDescriptorHook hook) { g_descriptorHook = hook; }
LibnetDescriptorHook libnetDescriptorHook() { return g_descriptorHook; }


LibnetPool* libnetMainPool() { return &g_li.mainPool; }

// ---------------------------------------------------------------------------
// Pools.

int32_t libnetPoolTableInit() {
  // Zero-filled, so mask starts at 0 and no slot is in use.
  g_pools = static_cast<PoolTable*>(
      libnet_malloc(&g_li.mainPool, sizeof(PoolTable), VYK_NET_MEM_ZERO));
  return g_pools == nullptr ? kNetErrNoLibMemory : 0;
}

void libnetPoolTableFinalize() {
  libnet_free(&g_li.mainPool, g_pools);
  g_pools = nullptr;
}

// Maps a public id to its slot. An id below the base gives a negative slot and is rejected like
// any out-of-range id. Example: base + 3 yields slot 3, returned only if bit 3 of mask is set.
LibnetPool* libnetPoolLookup(int32_t poolId) {
  int32_t slot = poolId - VYK_NET_POOL_ID_BASE;
  if (g_pools == nullptr || slot < 0 || slot >= VYK_NET_POOL_MAX) return nullptr;
  return (g_pools->mask & (1u << slot)) ? &g_pools->pools[slot] : nullptr;
}

}  // namespace vyk::net

using namespace vyk::net;

// Creates a named pool over a heap block of size bytes in the first free slot and returns
// VYK_NET_POOL_ID_BASE plus that slot. It requires flags 0, a size of at least 4096 and a name
// shorter than LibnetPool::name.
int32_t vykNetPoolCreate(const char* name, int32_t size, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags != 0 || size < 4096 || name == nullptr)
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  void* mem = std::malloc(static_cast<size_t>(size));
  if (mem == nullptr) return libnetResult(libnetLockLeave(kNetErrNoHeapMemory));
  int slot = 0;
  while (slot < VYK_NET_POOL_MAX && (g_pools->mask & (1u << slot))) ++slot;
  int32_t rc = 0;
  if (slot == VYK_NET_POOL_MAX) rc = kNetErrNoFreeSlot;
  else if (std::strlen(name) >= sizeof(LibnetPool::name)) rc = kNetErrNameTooLong;
  else rc = libnet_mem_initialize(&g_pools->pools[slot], mem, size, 0);
  // On any failure the heap block is freed and errno is set from the negative code.
  if (rc < 0) {
    std::free(mem);
    return libnetResult(libnetLockLeave(rc));
  }
  std::strncpy(g_pools->pools[slot].name, name, sizeof(LibnetPool::name) - 1);
  // The slot is marked as used only after its pool initialised, so a failed create leaves the
  // table unchanged.
  g_pools->mask |= 1u << slot;
  return libnetLockLeave(VYK_NET_POOL_ID_BASE + slot);
}

// Refuses while any block of the pool is still allocated. Otherwise it finalizes the pool, frees
// its backing memory through p->base and zeroes the slot, so a later create starts from a blank
// record.
int32_t vykNetPoolDestroy(int32_t poolId) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  LibnetPool* p = libnetPoolLookup(poolId);
  if (p == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  if (p->blocksInUse > 0) return libnetResult(libnetLockLeave(kNetErrPoolInUse));
  libnet_mem_finalize(p);
  std::free(p->base);
  std::memset(p, 0, sizeof(*p));
  g_pools->mask &= ~(1u << (poolId - VYK_NET_POOL_ID_BASE));
  return libnetLockLeave(0);
}

// Both this and vykNetMemoryFree work on the static main pool, not on the named pools; the free
// ignores null.
void* vykNetMemoryAllocate(int32_t length, int32_t flags) {
  return libnet_malloc(&g_li.mainPool, length, flags);
}

void vykNetMemoryFree(void* ptr) {
  if (ptr != nullptr) libnet_free(&g_li.mainPool, ptr);
}


// ---------------------------------------------------------------------------
// Sync objects.

int32_t vyk::net::libnet_sync_create(VykNetSyncObject* sync, uint32_t initialValue, const char* name) {
  // A sync object is a mutex, a condition variable and a bit word. If the condition init fails,
  // the mutex already made is destroyed, so no object is left half built.
  if (sync == nullptr) return kNetErrInvalid;
  int32_t rc = vykPthreadMutexInit(&sync->mutex, nullptr, name);
  if (rc != 0) {
    std::printf("[LIBNET] vykPthreadMutexInit -> %x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykPthreadCondInit(&sync->cond, nullptr, name);
  if (rc != 0) {
    std::printf("[LIBNET] vykPthreadMutexInit -> %x\n", static_cast<unsigned>(rc));
    vykPthreadMutexDestroy(&sync->mutex);
    return rc;
  }
  sync->value = initialValue;
  return 0;
}

// Returns 0 in every case, including null input; teardown failures are only printed.
int32_t vyk::net::libnet_sync_destroy(VykNetSyncObject* sync) {
  if (sync == nullptr) return 0;
  int32_t rc = vykPthreadCondDestroy(&sync->cond);
  if (rc != 0) std::printf("[LIBNET] vykPthreadCondDestroy -> %x\n", static_cast<unsigned>(rc));
  rc = vykPthreadMutexDestroy(&sync->mutex);
  if (rc != 0) std::printf("[LIBNET] vykPthreadMutexDestroy -> %x\n", static_cast<unsigned>(rc));
  return 0;
}

// Only the two DHCP sync objects are reachable here: 0 and 1 select them, and any other value
// gives null.
VykNetSyncObject* vykNetSyncGet(int32_t which) {
  if (which == 0) return &g_li.dhcpSync;
  if (which == 1) return &g_li.dhcpdSync;
  return nullptr;
}

// Blocks until bits are posted, then returns all of them and clears the word, so one wait can
// consume several signals. A null or negative time-out waits without limit. It returns 0 on
// time-out, wait error or null sync, and only a time-out writes -1 back to *timeoutUs.
uint32_t vykNetSyncWait(VykNetSyncObject* sync, int32_t* timeoutUs) {
  if (sync == nullptr) return 0;
  int32_t rc = vykPthreadMutexLock(&sync->mutex);
  if (rc != 0) {
    std::printf("[LIBNET] %s(lock) -> %x\n", "libnet_sync_wait", static_cast<unsigned>(rc));
    return 0;
  }
  for (;;) {
    if (sync->value != 0) {
      uint32_t taken = sync->value;
      sync->value = 0;
      rc = vykPthreadMutexUnlock(&sync->mutex);
      if (rc != 0) std::printf("[LIBNET] vykPthreadMutexUnlock -> %x\n", static_cast<unsigned>(rc));
      return taken;
    }
    if (timeoutUs != nullptr && *timeoutUs >= 0)
      rc = vykPthreadCondTimedwait(&sync->cond, &sync->mutex, static_cast<uint32_t>(*timeoutUs));
    else
      rc = vykPthreadCondWait(&sync->cond, &sync->mutex);
    // A wake that finds the word still 0 goes round the loop and waits again with the same
    // time-out.
    if (rc == 0) continue;
    if (rc == VYK_KERNEL_ERROR_ETIMEDOUT) {
      if (timeoutUs != nullptr) *timeoutUs = -1;
    } else {
      std::printf("[LIBNET] vykPthreadCondWait -> %x\n", static_cast<unsigned>(rc));
    }
    break;
  }
  rc = vykPthreadMutexUnlock(&sync->mutex);
  if (rc != 0) std::printf("[LIBNET] vykPthreadMutexUnlock -> %x\n", static_cast<unsigned>(rc));
  return 0;
}

// ORs bits into the word and wakes one waiter. If bits is 0 and the word is empty, nobody is
// woken. It returns the first failing kernel code.
int32_t vyk::net::libnet_sync_signal(VykNetSyncObject* sync, uint32_t bits) {
  if (sync == nullptr) return kNetErrInvalid;
  int32_t rc = vykPthreadMutexLock(&sync->mutex);
  if (rc != 0) {
    std::printf("[LIBNET] %s(lock) -> %x\n", "libnet_sync_signal", static_cast<unsigned>(rc));
    return rc;
  }
  sync->value |= bits;
  if (sync->value != 0) {
    rc = vykPthreadCondSignal(&sync->cond);
    if (rc != 0) {
      std::printf("[LIBNET] %s(cond) -> %x\n", "libnet_sync_signal", static_cast<unsigned>(rc));
      vykPthreadMutexUnlock(&sync->mutex);
      return rc;
    }
  }
  rc = vykPthreadMutexUnlock(&sync->mutex);
  if (rc != 0) {
    std::printf("[LIBNET] %s(unlock) -> %x\n", "libnet_sync_signal", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

// The public entries check initialisation; create and destroy take the lock.
int32_t vykNetSyncCreate(VykNetSyncObject* sync, uint32_t initialValue, const char* name) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  return libnetResult(libnetLockLeave(libnet_sync_create(sync, initialValue, name)));
}

int32_t vykNetSyncDestroy(VykNetSyncObject* sync) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  // No libnetResult is needed, since libnet_sync_destroy always returns 0.
  return libnetLockLeave(libnet_sync_destroy(sync));
}

// No library lock is taken; the object's own mutex guards its word.
int32_t vykNetSyncSignal(VykNetSyncObject* sync, uint32_t bits) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  return libnetResult(libnet_sync_signal(sync, bits));
}

// ---------------------------------------------------------------------------
// Initialisation.

namespace {

// Undoes the steps vykNetInit completed, newest first. stage is the last step passed: 2 sync
// objects, 3 main pool, 4 initialised flag, 6 resolver, 7 pool table, 8 counter baseline. A seed
// failure is undone as stage 4.
void undoInit(int stage) {
  if (stage >= 8) {
    libnet_free(&g_li.mainPool, g_li.counterBaseline);
    g_li.counterBaseline = nullptr;
  }
  if (stage >= 7) libnetPoolTableFinalize();
  if (stage >= 6) libnetResolverFinalize();
  if (stage >= 4) __atomic_store_n(&g_libnet_is_ok, 0, __ATOMIC_RELEASE);
  if (stage >= 3) libnet_mem_finalize(&g_li.mainPool);
  if (stage >= 2) {
    libnet_sync_destroy(&g_li.dhcpdSync);
    libnet_sync_destroy(&g_li.dhcpSync);
    libnet_sync_destroy(&g_li.libnetSync);
  }
}

// Seeds the kernel's generator through the type-6 socket.
int32_t seedKernel() {
  int32_t s = libnetSyscall([] { return sys::socketNamed("", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM_P2P, 0); });
  if (s < 0) return s;
  // Bytes 16 to 31 of the 36-byte record each take the low byte of one 32-bit generator output,
  // and the other bytes stay zero. The socket is closed whether or not the ioctl worked, and the
  // ioctl result is returned.
  uint8_t record[36] = {};
  for (int i = 16; i < 32; ++i) record[i] = static_cast<uint8_t>(vykSfmt19937GenRand32(&g_mt19937_ctx));
  int32_t rc = libnetSyscall([&] { return sys::ioctl(s, VYK_NET_IOCTL_SEED, record); });
  libnetSyscall([&] { return sys::close(s); });
  return rc;
}

}  // namespace

// Repeat calls after a success return 0. Each completed step advances stage, so fail() undoes
// exactly what has been done.
int32_t vykNetInit(void) {
  // Concurrent first calls from several libraries' start-up run one at a time.
  static std::mutex initMutex;
  std::unique_lock<std::mutex> initGuard(initMutex);
  if (libnetIsInitialised()) return 0;
  // All three objects start at value 1, so the first wait on each, including the first
  // libnetLockEnter, passes at once.
  int32_t rc = libnet_sync_create(&g_li.libnetSync, 1, "VykNetLibnetSync");
  if (rc == 0) {
    rc = libnet_sync_create(&g_li.dhcpSync, 1, "VykNetDhcpSync");
    if (rc != 0) libnet_sync_destroy(&g_li.libnetSync);
  }
  if (rc == 0) {
    rc = libnet_sync_create(&g_li.dhcpdSync, 1, "VykNetDhcpdSync");
    if (rc != 0) {
      libnet_sync_destroy(&g_li.dhcpSync);
      libnet_sync_destroy(&g_li.libnetSync);
    }
  }
  if (rc != 0) {
    return libnetResult(rc);
  }
  int stage = 2;
  auto fail = [&](int32_t code) {
    undoInit(stage);
    return libnetResult(code);
  };
  rc = libnet_mem_initialize(&g_li.mainPool, g_li.mainPoolArea, kMainPoolSize, 0);
  if (rc != 0) return fail(rc);
  stage = 3;
  // From here on, public entries pass their initialisation check; a later failure clears the flag
  // again through undoInit stage 4.
  __atomic_store_n(&g_libnet_is_ok, 1, __ATOMIC_RELEASE);
  stage = 4;
  // The generator gives DNS query ids and DHCP transaction ids: without a
  // secure seed the library does not start.
  uint32_t seed = 0;
  rc = libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_SECURE_SEED, &seed, sizeof(seed)); });
  if (rc < 0) return fail(rc);
  vykSfmt19937InitGenRand(&g_mt19937_ctx, seed);
  rc = libnetResolverInit();
  if (rc < 0) return fail(rc);
  stage = 6;
  rc = libnetPoolTableInit();
  if (rc < 0) return fail(rc);
  stage = 7;
  g_li.counterBaseline = libnet_malloc(&g_li.mainPool, kCounterBaselineRecords * kCounterBaselineSize,
                                       VYK_NET_MEM_ZERO);
  if (g_li.counterBaseline == nullptr) return fail(kNetErrNoLibMemory);
  stage = 8;
  // Runs after the generator is seeded, because it draws record bytes from it.
  rc = seedKernel();
  if (rc < 0) return fail(rc);
  // Resets the lock state before first use. The call returns seedKernel's non-negative result.
  g_li.lockOwned = false;
  g_li.lockDepth = 0;
  ___vyk_net_ctl_set_dns();  // its result does not matter to the start
  return rc;
}

// Does no teardown and reports success, so the library stays initialised.
int32_t vykNetTerm(void) { return 0; }

// ---------------------------------------------------------------------------
// Threads, sleep, time, random, statistics.

namespace {

// Runs the caller's entry on the new thread. record is read again after entry returns, so the
// caller must keep it valid until then. With flag bit 0 set, the thread ends through
// vykPthreadExit instead of returning.
void* threadStart(void* arg) {
  auto* record = static_cast<VykNetThreadRecord*>(arg);
  record->entry(record->arg);
  if (record->flags & 1u) vykPthreadExit(nullptr);
  return nullptr;
}

}  // namespace

// The handle is written to *thread only on success, and record is handed to the new thread as it
// is.
int32_t vykNetThreadCreate(VykPthread* thread, VykNetThreadRecord* record, const char* name) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  if (record == nullptr || thread == nullptr || record->entry == nullptr)
    return libnetResult(kNetErrInvalid);
  VykPthread t;
  int32_t rc = vykPthreadCreate(&t, nullptr, threadStart, record, name);
  if (rc != 0) {
    std::printf("[LIBNET] vykPthreadCreate -> %x", static_cast<unsigned>(rc));
    return libnetResult(rc);
  }
  *thread = t;
  return 0;
}

int32_t vykNetThreadJoin(VykPthread thread) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  return libnetResult(vykPthreadJoin(thread, nullptr));
}

void vykNetThreadExit(void) { vykPthreadExit(nullptr); }

// Negative durations are printed and rejected; the kernel's result goes through libnetResult.
int32_t vykNetUsleep(int32_t microseconds) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  if (microseconds < 0) {
    std::printf("[LIBNET] usleep %d\n", microseconds);
    return libnetResult(kNetErrInvalid);
  }
  return libnetResult(vykKernelUsleep(static_cast<uint32_t>(microseconds)));
}

// Microseconds since the epoch, split into a low word 0 and a high word 1. Example: 5,000,000,000
// µs gives words[1] = 1 and words[0] = 705,032,704.
void vykNetGetSystemTime(uint32_t words[2]) {
  if (words == nullptr) return;
  timeval tv{};
  vykKernelGettimeofday(&tv);
  uint64_t us = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
  words[0] = static_cast<uint32_t>(us);
  words[1] = static_cast<uint32_t>(us >> 32);
}

// The generator is shared, so each draw happens under the library lock.
int32_t vykNetGetRandom(uint32_t* out) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (out == nullptr) return libnetResult(libnetLockLeave(kNetErrInvalid));
  *out = vykSfmt19937GenRand32(&g_mt19937_ctx);
  return libnetLockLeave(0);
}

// Reports kernel memory from the control call (word 1 as current free, word 0 as lowest free) and
// the main pool's free and lowest-free byte counts. flags must be 0.
int32_t vykNetGetStatisticsInfo(VykNetStatisticsInfo* info, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (info == nullptr || flags != 0) return libnetResult(libnetLockLeave(kNetErrInvalid));
  int32_t words[4] = {};
  int32_t rc = libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_MEMORY, words, sizeof(words)); });
  if (rc < 0) return libnetLockLeave(rc);
  info->kernelFreeSize = words[1];
  info->kernelLowestFreeSize = words[0];
  info->reserved[0] = info->reserved[1] = 0;
  info->poolFreeSize = g_li.mainPool.freeBytes;
  info->poolLowestFreeSize = g_li.mainPool.lowestFreeBytes;
  return libnetLockLeave(0);
}

// Address of the calling thread's own error slot.
int32_t* vykNetErrnoLoc(void) { return &vyk::net::t_errno; }
