// The table of TLS contexts, their heaps and their kits.
#include <cstdlib>
#include <cstring>

#include "platform/vyk_kernel.h"
#include "ssl/ssl_internal.h"
#include "ssl/ssl_result.h"

namespace vyk::ssl {
namespace {

// Process-wide slot table: ready gates lookups, initialized makes global init and term run once
// each, and lastIndex is where vykSslInit's search resumes.
struct Library {
  bool initialized;
  bool ready;
  VykPthreadMutex mutex;
  int32_t lastIndex;
  Context slots[kContextCount];
};
Library gLib;

// Builds a mutex of the given type through a temporary attribute object, which is destroyed on
// every path after its init succeeds.
int32_t createMutex(VykPthreadMutex* m, int32_t kind, const char* name) {
  VykPthreadMutexattr attr;
  int32_t rc = vykPthreadMutexattrInit(&attr);
  if (rc != 0) return rc;
  rc = vykPthreadMutexattrSettype(&attr, kind);
  if (rc == 0) rc = vykPthreadMutexInit(m, &attr, name);
  vykPthreadMutexattrDestroy(&attr);
  return rc;
}

// Nulling the handle makes a repeat call do nothing.
void destroyMutex(VykPthreadMutex* m) {
  if (*m != nullptr) vykPthreadMutexDestroy(m);
  *m = nullptr;
}

// inUse is cleared under the library mutex, the lock findContext, heapAlloc and heapFree read it
// under.
void releaseSlot(Context* c) {
  Lock lock(&gLib.mutex);
  c->inUse = false;
}

// Runs at program start and end, as the library's users expect.
struct GlobalSetup {
  GlobalSetup() { vykSslGlobalInit(); }
  ~GlobalSetup() { vykSslGlobalTerm(); }
};
GlobalSetup gSetup;

}  // namespace

// Checks in order: id range, library readiness, slot id, then slot use; id 0 or 129 gives
// kSslErrNoSuchId, and a free slot gives kSslErrNotInitialized.
Context* findContext(int32_t contextId, int32_t* rc) {
  if (contextId < 1 || contextId > kContextCount) {
    *rc = kSslErrNoSuchId;
    return nullptr;
  }
  if (!gLib.ready) {
    *rc = kSslErrNotInitialized;
    return nullptr;
  }
  Context* c = &gLib.slots[contextId - 1];
  if (c->id != contextId) {
    *rc = kSslErrInconsistent;
    return nullptr;
  }
  Lock lock(&gLib.mutex);
  if (!c->inUse) {
    *rc = kSslErrNotInitialized;
    return nullptr;
  }
  *rc = 0;
  return c;
}

// The slot and heap are checked under the library mutex, but the allocation itself runs after the
// lock is dropped.
void* heapAlloc(int32_t contextId, size_t size) {
  if (contextId < 1 || contextId > kContextCount || !gLib.ready) return nullptr;
  Context* c = &gLib.slots[contextId - 1];
  {
    Lock lock(&gLib.mutex);
    if (!c->inUse || c->heap == nullptr) return nullptr;
  }
  return vykLibcMspaceMalloc(c->heap, size);
}

void heapFree(int32_t contextId, void* block) {
  // Null blocks, out-of-range ids and free contexts are ignored.
  if (block == nullptr || contextId < 1 || contextId > kContextCount || !gLib.ready) return;
  Context* c = &gLib.slots[contextId - 1];
  {
    Lock lock(&gLib.mutex);
    if (!c->inUse || c->heap == nullptr) return;
  }
  vykLibcMspaceFree(c->heap, block);
}

}  // namespace vyk::ssl

using namespace vyk::ssl;

// Returns 1, not 0, both on success and on a repeat call. The library mutex is recursive, so code
// holding it can call routines that lock it again.
int32_t vykSslGlobalInit() {
  if (gLib.initialized) return 1;
  int32_t rc = createMutex(&gLib.mutex, VYK_PTHREAD_MUTEX_RECURSIVE, "VykLibSsl");
  if (rc != 0) return rc;
  {
    Lock lock(&gLib.mutex);
    for (int32_t i = 0; i < kContextCount; ++i) {
      std::memset(&gLib.slots[i], 0, sizeof(Context));
      gLib.slots[i].id = i + 1;
    }
    // Starting at the last slot makes the first vykSslInit pick slot 0, id 1.
    gLib.lastIndex = kContextCount - 1;
    gLib.ready = true;
  }
  // Registers the SSL ex-data index once; connectionIndex caches it for every later call.
  if (connectionIndex() < 0) return kKitErrNoMemory;
  gLib.initialized = true;
  return 1;
}

void vykSslGlobalTerm() {
  if (!gLib.initialized) return;
  {
    Lock lock(&gLib.mutex);
    for (Context& c : gLib.slots) {
      if (!c.inUse) continue;
      destroyMutex(&c.mutex);
      destroyMutex(&c.rootsMutex);
      destroyMutex(&c.identityMutex);
    }
    gLib.ready = false;
  }
  destroyMutex(&gLib.mutex);
  gLib.initialized = false;
}

// Claims and zeroes a slot under the library mutex, then creates the mutexes, the heap block and
// the reserve outside it; any failure undoes them all and frees the slot. Returns the context id
// or a code.
int32_t vykSslInit(uint32_t heapSize) {
  if (!gLib.ready) return kSslErrNotInitialized;
  Context* c = nullptr;
  {
    Lock lock(&gLib.mutex);
    // Next fit from the slot after the one handed out last, that slot last.
    for (int32_t step = 1; step <= kContextCount; ++step) {
      // With lastIndex 5 the search tries slots 6 through 127, then 0 through 5.
      const int32_t i = (gLib.lastIndex + step) % kContextCount;
      if (!gLib.slots[i].inUse) {
        c = &gLib.slots[i];
        gLib.lastIndex = i;
        break;
      }
    }
    if (c == nullptr) return kSslErrNoSpace;
    const int32_t id = c->id;
    // Zeroing keeps the slot's id, which findContext compares with the requested id.
    std::memset(c, 0, sizeof(Context));
    c->id = id;
    c->inUse = true;
  }
  int32_t rc = createMutex(&c->mutex, VYK_PTHREAD_MUTEX_RECURSIVE, "VykLibSslCtx");
  if (rc == 0) rc = createMutex(&c->rootsMutex, VYK_PTHREAD_MUTEX_RECURSIVE, "VykLibSslCert");
  if (rc == 0) rc = createMutex(&c->identityMutex, VYK_PTHREAD_MUTEX_RECURSIVE, "VykLibSslCert");
  if (rc == 0) {
    c->block = vykKernelZeroedBlockAlloc(heapSize);
    c->blockSize = heapSize;
    // The heap lives inside a zeroed kernel block of heapSize bytes, so this context's
    // connections, buffers and certificate data all come from it.
    if (c->block != nullptr) c->heap = vykLibcMspaceCreate("VykLibSsl", c->block, heapSize, 0);
    if (c->heap == nullptr) rc = kKitErrNoMemory;
  }
  if (rc == 0) {
    // The reserve block is taken from the heap at once and stays held until vykSslTerm frees it.
    c->reserve = vykLibcMspaceMalloc(c->heap, kReserveSize);
    if (c->reserve == nullptr) rc = kKitErrNoMemory;
  }
  // The kit itself is made at the context's first connection (prepare):
  // making one costs start-up time for contexts that may never connect.
  if (rc != 0) {
    if (c->reserve != nullptr) vykLibcMspaceFree(c->heap, c->reserve);
    if (c->heap != nullptr) vykLibcMspaceDestroy(c->heap);
    vykKernelZeroedBlockFree(c->block, c->blockSize);
    destroyMutex(&c->mutex);
    destroyMutex(&c->rootsMutex);
    destroyMutex(&c->identityMutex);
    c->heap = nullptr;
    c->block = nullptr;
    c->reserve = nullptr;
    releaseSlot(c);
    return rc;
  }
  c->head = nullptr;
  // The first connection of the context gets serial kFirstSerial + 1.
  c->lastSerial = kFirstSerial;
  c->live = 0;
  return c->id;
}

int32_t vykSslGetMemoryPoolStats(int32_t contextId, VykSslMemoryPoolStats* stats) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (stats == nullptr) return kSslErrInvalid;
  VykLibcMallocStats s{};
  // The three sizes come straight from the mspace statistics; a failure to read them gives
  // kSslErrHeapStats.
  if (vykLibcMspaceMallocStats(c->heap, &s) != 0) return kSslErrHeapStats;
  stats->poolSize = s.maxSystemBytes;
  stats->maxInuseSize = s.maxInuseBytes;
  stats->currentInuseSize = s.inuseBytes;
  return 0;
}

int32_t vykSslGetNanoSSLModuleId(int32_t contextId, int32_t* instance) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (instance == nullptr) return kSslErrInvalid;
  // One kit per context: the kit instance is numbered like its context.
  *instance = c->id;
  return 0;
}

// Accepts any arguments and does nothing.
void vykSslShowMemoryStat(...) {}

// Drops roots and identity, frees the connections, then frees the SSL_CTX, the reserve, the heap
// and its block under the context mutex; the heap handle is cleared under the library mutex, the
// lock heapAlloc and heapFree check it under.
int32_t vykSslTerm(int32_t contextId) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  dropCerts(c);
  destroyConnections(c);
  vykPthreadMutexLock(&c->mutex);
  SSL_CTX_free(c->kit);
  c->kit = nullptr;
  vykLibcMspaceFree(c->heap, c->reserve);
  c->reserve = nullptr;
  {
    Lock lock(&gLib.mutex);
    vykLibcMspaceDestroy(c->heap);
    c->heap = nullptr;
  }
  vykKernelZeroedBlockFree(c->block, c->blockSize);
  c->block = nullptr;
  vykPthreadMutexUnlock(&c->mutex);
  // The mutexes are destroyed only after the context mutex has been unlocked, and the slot is
  // released last.
  destroyMutex(&c->mutex);
  destroyMutex(&c->rootsMutex);
  destroyMutex(&c->identityMutex);
  releaseSlot(c);
  return 0;
}
