// Shared internals of the network library: the library state, the result
// convention, the library lock and the pool allocator.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

namespace vyk::net {

// A memory pool laid over a caller-given area.  Block headers hold 32-bit
// offsets from the area start so that a header stays 16 bytes on any host.
struct LibnetPool {
  uint32_t usedHead, usedTail;
  uint32_t freeHead, freeTail;
  uint8_t* start;
  uint8_t* end;
  char name[32];
  void* base;
  VykNetSyncObject sync;
  int32_t freeBytes;
  int32_t lowestFreeBytes;
  int32_t reserve;
  int32_t blocksInUse;
};

constexpr int32_t kBlockHeaderSize = 16;

int32_t libnet_mem_initialize(LibnetPool* pool, void* area, int32_t size, int32_t reserve);
void libnet_mem_finalize(LibnetPool* pool);
void* libnet_malloc(LibnetPool* pool, int32_t length, int32_t flags);
void libnet_free(LibnetPool* pool, void* ptr);
// Number of free blocks (for diagnostics and tests of the allocator).
int32_t libnet_mem_free_blocks(LibnetPool* pool);

LibnetPool* libnetMainPool();
// Pool by id (3000..3031), or null when the id is not in use.
LibnetPool* libnetPoolLookup(int32_t poolId);
// Sets up / releases the pool table inside the main pool.
int32_t libnetPoolTableInit();
void libnetPoolTableFinalize();

bool libnetIsInitialised();

// Sync objects without the initialisation check of the public entries
// (the library's own lock and pools use them from the start).
int32_t libnet_sync_create(VykNetSyncObject* sync, uint32_t initialValue, const char* name);
int32_t libnet_sync_destroy(VykNetSyncObject* sync);
int32_t libnet_sync_signal(VykNetSyncObject* sync, uint32_t bits);

// Stores the error number of a negative result in the calling thread's
// slot (the low byte of a 0x804101xx code, else 205) and returns it.
int32_t libnetResult(int32_t code);
void libnetSetErrno(int32_t number);

// The library lock: re-entrant for its owner.
void libnetLockEnter();
int32_t libnetLockLeave(int32_t result);
// Leaves one level before blocking on the network; libnetLockReenter()
// takes it again.  Returns whether a level was left.
bool libnetLockRelease();
void libnetLockReenter();

// The resolver's descriptor callback, run by vykNetEpollWait for records
// with VYK_NET_EPOLLDESCID under the library lock; returns true when it
// consumed the event.  Installed by the resolver.
typedef bool (*LibnetDescriptorHook)(const VykNetEpollEvent* record);
void libnetSetDescriptorHook(LibnetDescriptorHook hook);
LibnetDescriptorHook libnetDescriptorHook();

// Has wake(arg) called on the posting thread whenever an interface event
// reaches one of the calling thread's event-callback registrations (those
// it holds now, also after they are rebound), so that a thread that waits
// on something else can wait without polling for them.  The call runs
// under the event descriptor's lock: it only records the wake-up.  Null
// stops the calls; destroying a registration stops them for it.
int32_t libnetEventCallbackSetWake(void (*wake)(void*), void* arg);

}  // namespace vyk::net
