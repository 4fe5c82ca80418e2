// Library contexts: the 128-slot table, each context's heap and lock, the
// object lists with their ids and reference counts, and the memory and
// clock services of the library.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "http/http_context_table.h"
#include "http/http_engine.h"
#include "platform/vyk_kernel.h"

using vyk::http::CtxSlot;
using vyk::http::globals;

namespace {

// Same clock id the connection lease waits on; readings are turned into microseconds below.
constexpr int32_t kMonotonicClock = 4;

// Object sizes are not known to the frame; connection and request kinds
// register how their members are freed.
// Connections and requests of the engine, until a test puts its own in.
constexpr VykHttpKindHooks kEngineHooks[3] = {
    {},
    {_vykHttpConnAcquireSettings, _vykHttpConnReleaseSettings, _vykHttpConnFreeMembers, nullptr},
    {_vykHttpReqAcquireSettings, _vykHttpReqReleaseSettings, _vykHttpReqFreeMembers,
     _vykHttpReqResetSockPriority}};
// Hooks indexed by list number; only the connection and request entries are ever replaced, and
// only through _vykHttpSetKindHooks.
VykHttpKindHooks s_kindHooks[3] = {kEngineHooks[0], kEngineHooks[1], kEngineHooks[2]};

int32_t hookSucceed(int32_t) { return 0; }

// Default store hooks all report success, so a context works with none installed.
constexpr VykHttpStoreHooks kDefaultStoreHooks = {hookSucceed, hookSucceed, hookSucceed,
                                                  hookSucceed, hookSucceed, hookSucceed};
VykHttpStoreHooks s_storeHooks = kDefaultStoreHooks;

bool idInRange(int32_t ctxId) { return ctxId >= 1 && ctxId <= VYK_HTTP_CTX_MAX; }

// Context ids are 1-based: id 1 is slot 0.
CtxSlot& slotOf(int32_t ctxId) { return globals().ctxs[ctxId - 1]; }

// The list number plus one is the kind placed in the top bits of ids: with list 1, context 3 and
// serial 5 the id is (2 << 28) | (3 << 16) | 5 = 0x20030005.
int32_t kindOfList(int32_t listNo) { return listNo + 1; }

// Under the context lock: the first object on the list with this id.
VykHttpObjectHeader* findOnList(CtxSlot& slot, int32_t listNo, int32_t id) {
  for (VykHttpObjectHeader* o = slot.lists[listNo]; o != nullptr; o = o->next)
    if (o->id == id) return o;
  return nullptr;
}

// Also clears the object's own links so no stale neighbours remain after removal.
void unlink(CtxSlot& slot, int32_t listNo, VykHttpObjectHeader* o) {
  if (o->prev != nullptr)
    o->prev->next = o->next;
  else
    slot.lists[listNo] = o->next;
  if (o->next != nullptr) o->next->prev = o->prev;
  o->next = nullptr;
  o->prev = nullptr;
}

// The reference taken here belongs to the caller, who drops it with the matching decrement
// function.
int32_t getObject(VykHttpObjectHeader** out, int32_t id, int32_t listNo) {
  int32_t ctxId = _vykHttpIdCtx(id);
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  vykPthreadMutexLock(&slot.mutex);
  VykHttpObjectHeader* o = findOnList(slot, listNo, id);
  if (o != nullptr) ++o->refCount;
  vykPthreadMutexUnlock(&slot.mutex);
  if (o == nullptr) return VYK_HTTP_ERROR_INVALID_ID;
  *out = o;
  return 0;
}

void freeMembers(int32_t listNo, VykHttpObjectHeader* o) {
  if (listNo == VYK_HTTP_LIST_TEMPLATE) {
    _vykHttpFreeTmplMember(reinterpret_cast<VykHttpTemplate*>(o));
    return;
  }
  // A kind without a freeMembers hook has only its block freed.
  if (s_kindHooks[listNo].freeMembers != nullptr) s_kindHooks[listNo].freeMembers(o);
}

void release(VykHttpObjectHeader* o, int32_t listNo) {
  if (o == nullptr) return;
  int32_t ctxId = _vykHttpIdCtx(o->id);
  if (!idInRange(ctxId)) return;
  CtxSlot& slot = slotOf(ctxId);
  vykPthreadMutexLock(&slot.mutex);
  --o->refCount;
  // An object not marked deleted is never freed here, even at zero references.
  if (o->deleted == 1 && o->refCount == 0) {
    freeMembers(listNo, o);
    _vykHttpCtxFree(ctxId, o);
    --slot.counters[listNo].count;
  }
  vykPthreadMutexUnlock(&slot.mutex);
}

void resetCounters(CtxSlot& slot) {
  for (int32_t l = 0; l < 3; ++l) {
    slot.lists[l] = nullptr;
    // lastId starts at the bare kind so the first insert on the list gets serial 1.
    slot.counters[l].lastId = kindOfList(l) << 28;
    slot.counters[l].count = 0;
  }
}

// Context check, then one slot field read or written under the context lock.
template <class F>
int32_t withCtx(int32_t ctxId, F f) {
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  vykPthreadMutexLock(&slot.mutex);
  f(slot);
  vykPthreadMutexUnlock(&slot.mutex);
  return 0;
}

}  // namespace

int32_t _vykHttpCreateCtx(int32_t libnetMemId, int32_t libsslCtxId, size_t poolSize) {
  auto& g = globals();
  if (g.tableReady == 0) return VYK_HTTP_ERROR_BEFORE_INIT;
  _vykHttpLock();
  // Slots are handed out in rotation; the slot handed out last is not
  // examined.
  int32_t i = (g.lastUpdatedCtxId + 1) % VYK_HTTP_CTX_MAX;
  while (i != g.lastUpdatedCtxId && g.ctxs[i].inUse != 0) i = (i + 1) % VYK_HTTP_CTX_MAX;
  if (i == g.lastUpdatedCtxId) {
    _vykHttpUnlock();
    return VYK_HTTP_ERROR_NO_CONTEXT;
  }
  CtxSlot& slot = g.ctxs[i];
  // The slot is marked in use under the global lock before its mutex and heap exist, so a
  // concurrent create skips it.
  slot.inUse = 1;
  g.lastUpdatedCtxId = i;

  int32_t ret = _vykHttpCreateRecursiveMutex(&slot.mutex, "VykLibHttpCtx");
  if (ret == 0) {
    slot.libnetMemId = libnetMemId;
    slot.libsslCtxId = libsslCtxId;
    // Heap sizes are 32-bit figures.
    bool sizeOk = poolSize > 0 && poolSize <= UINT32_MAX;
    void* block = sizeOk ? vykKernelZeroedBlockAlloc(poolSize) : nullptr;
    VykLibcMspace heap =
        block != nullptr ? vykLibcMspaceCreate("VykLibHttp", block, poolSize, 0) : nullptr;
    if (heap == nullptr) {
      vykKernelZeroedBlockFree(block, poolSize);
      vykPthreadMutexDestroy(&slot.mutex);
      slot.mutex = nullptr;
      ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
    } else {
      slot.heap = heap;
      slot.heapBlock = block;
      slot.heapSize = poolSize;
      resetCounters(slot);
      slot.cookieCommonInfo = slot.redirectConf = slot.authConf = nullptr;
    }
  }
  if (ret < 0) {
    slot.inUse = 0;
    _vykHttpUnlock();
    return ret;
  }
  _vykHttpUnlock();
  // The id returned is the slot's stored id, not its index.
  return slot.id;
}

int32_t _vykHttpDestroyCtx(int32_t ctxId) {
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  vykPthreadMutexLock(&slot.mutex);
  // The heap goes under the context lock, the mutex after it is unlocked, and the slot is marked
  // free last, so a create cannot reuse the slot while it is torn down.
  vykLibcMspaceDestroy(slot.heap);
  vykKernelZeroedBlockFree(slot.heapBlock, slot.heapSize);
  slot.heap = nullptr;
  slot.heapBlock = nullptr;
  slot.heapSize = 0;
  vykPthreadMutexUnlock(&slot.mutex);
  vykPthreadMutexDestroy(&slot.mutex);
  slot.mutex = nullptr;
  _vykHttpLock();
  slot.inUse = 0;
  _vykHttpUnlock();
  return 0;
}

int32_t _vykHttpCtxIdCheck(int32_t ctxId) {
  // An id out of range or not matching its slot is INVALID_ID; a valid slot not in use is
  // BEFORE_INIT.
  if (!idInRange(ctxId) || slotOf(ctxId).id != ctxId) return VYK_HTTP_ERROR_INVALID_ID;
  _vykHttpLock();
  uint8_t inUse = slotOf(ctxId).inUse;
  _vykHttpUnlock();
  return inUse == 0 ? VYK_HTTP_ERROR_BEFORE_INIT : 0;
}

int32_t _vykHttpCtxGetListTopAndLock(int32_t ctxId, int32_t listNo, VykHttpObjectHeader*** top,
                                     VykHttpListCounters** counters) {
  if (listNo < 0 || listNo > 2 || top == nullptr || counters == nullptr)
    return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  // Returns with the context lock held so the caller can walk the list; _vykHttpCtxUnlock must
  // follow.
  vykPthreadMutexLock(&slot.mutex);
  *top = &slot.lists[listNo];
  *counters = &slot.counters[listNo];
  return 0;
}

int32_t _vykHttpCtxUnlock(int32_t ctxId) {
  // Pairs with _vykHttpCtxGetListTopAndLock; only the id range is checked before unlocking.
  if (!idInRange(ctxId)) return VYK_HTTP_ERROR_INVALID_ID;
  vykPthreadMutexUnlock(&slotOf(ctxId).mutex);
  return 0;
}

int32_t _vykHttpCtxGetLibsslCtx(int32_t ctxId, int32_t* value) {
  return withCtx(ctxId, [&](CtxSlot& s) { *value = s.libsslCtxId; });
}
int32_t _vykHttpCtxGetLibnetMemId(int32_t ctxId, int32_t* value) {
  return withCtx(ctxId, [&](CtxSlot& s) { *value = s.libnetMemId; });
}
int32_t _vykHttpCtxGetCookieCommonInfo(int32_t ctxId, void** value) {
  return withCtx(ctxId, [&](CtxSlot& s) { *value = s.cookieCommonInfo; });
}
int32_t _vykHttpCtxSetCookieCommonInfo(int32_t ctxId, void* value) {
  return withCtx(ctxId, [&](CtxSlot& s) { s.cookieCommonInfo = value; });
}
int32_t _vykHttpCtxGetRedirectConf(int32_t ctxId, void** value) {
  return withCtx(ctxId, [&](CtxSlot& s) { *value = s.redirectConf; });
}
int32_t _vykHttpCtxSetRedirectConf(int32_t ctxId, void* value) {
  return withCtx(ctxId, [&](CtxSlot& s) { s.redirectConf = value; });
}
int32_t _vykHttpCtxGetAuthConf(int32_t ctxId, void** value) {
  return withCtx(ctxId, [&](CtxSlot& s) { *value = s.authConf; });
}
int32_t _vykHttpCtxSetAuthConf(int32_t ctxId, void* value) {
  return withCtx(ctxId, [&](CtxSlot& s) { s.authConf = value; });
}

int32_t _vykHttpInsertObjectOnCtx(int32_t ctxId, VykHttpObjectHeader* object, int32_t listNo) {
  if (object == nullptr || listNo < 0 || listNo > 2) return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  vykPthreadMutexLock(&slot.mutex);
  object->prev = nullptr;
  // New objects go at the head, so findOnList meets the newest first when ids repeat.
  object->next = slot.lists[listNo];
  if (object->next != nullptr) object->next->prev = object;
  slot.lists[listNo] = object;
  // The serial wraps after 65535; nothing checks that the id is free again.
  int32_t kind = kindOfList(listNo) << 28;
  VykHttpListCounters& c = slot.counters[listNo];
  c.lastId += 1;
  // Serials run from 1 to 0xffff: after kind | 0xffff the next id restarts at kind | 1.
  if (c.lastId > (kind | 0xffff)) c.lastId = kind | 1;
  c.count += 1;
  // The context number sits at bit 16, below the kind and above the serial.
  int32_t id = c.lastId | (ctxId << 16);
  object->id = id;
  vykPthreadMutexUnlock(&slot.mutex);
  return id;
}

int32_t _vykHttpGetTemplate(VykHttpTemplate** tmpl, int32_t id) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = getObject(&o, id, VYK_HTTP_LIST_TEMPLATE);
  if (ret == 0) *tmpl = reinterpret_cast<VykHttpTemplate*>(o);
  return ret;
}

int32_t _vykHttpGetConn(VykHttpObjectHeader** conn, int32_t id) {
  return getObject(conn, id, VYK_HTTP_LIST_CONNECTION);
}

int32_t _vykHttpGetRequest(VykHttpObjectHeader** req, int32_t id) {
  return getObject(req, id, VYK_HTTP_LIST_REQUEST);
}

int32_t _vykHttpDelAndGetObjectOnCtx(VykHttpObjectHeader** object, int32_t id, int32_t listNo) {
  if (object == nullptr || listNo < 0 || listNo > 2) return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t ctxId = _vykHttpIdCtx(id);
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  vykPthreadMutexLock(&slot.mutex);
  VykHttpObjectHeader* o = findOnList(slot, listNo, id);
  if (o != nullptr) {
    // The object is marked, unlinked and given an extra reference for the caller, so it survives
    // until that caller's decrement.
    o->deleted = 1;
    unlink(slot, listNo, o);
    ++o->refCount;
  }
  vykPthreadMutexUnlock(&slot.mutex);
  if (o == nullptr) return VYK_HTTP_ERROR_INVALID_ID;
  *object = o;
  return 0;
}

void _vykHttpDecrementTemplateRefOnCtx(VykHttpTemplate* tmpl) {
  release(reinterpret_cast<VykHttpObjectHeader*>(tmpl), VYK_HTTP_LIST_TEMPLATE);
}

void _vykHttpDecrementConnRefOnCtx(VykHttpObjectHeader* conn) {
  release(conn, VYK_HTTP_LIST_CONNECTION);
}

void _vykHttpDecrementReqRefOnCtx(VykHttpObjectHeader* req) { release(req, VYK_HTTP_LIST_REQUEST); }

int32_t _vykHttpEndObjectListOnCtx(int32_t ctxId) {
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  // Requests go first, then connections, then templates; each object is removed one at a time with
  // the lock dropped before it is released.
  for (int32_t listNo : {VYK_HTTP_LIST_REQUEST, VYK_HTTP_LIST_CONNECTION, VYK_HTTP_LIST_TEMPLATE}) {
    for (;;) {
      vykPthreadMutexLock(&slot.mutex);
      VykHttpObjectHeader* o = slot.lists[listNo];
      if (o != nullptr) {
        o->deleted = 1;
        unlink(slot, listNo, o);
        // The count is forced to 1 so the release below frees the object whatever references are
        // still out.
        o->refCount = 1;
      }
      vykPthreadMutexUnlock(&slot.mutex);
      if (o == nullptr) break;
      release(o, listNo);
    }
  }
  return 0;
}

void* _vykHttpCtxMalloc(int32_t ctxId, size_t size) {
  if (!idInRange(ctxId)) return nullptr;
  CtxSlot& slot = slotOf(ctxId);
  // No lock is taken; the slot's id and heap are checked, so an unused or destroyed slot yields
  // null.
  if (slot.id != ctxId || slot.heap == nullptr) return nullptr;
  return vykLibcMspaceMalloc(slot.heap, size);
}

void _vykHttpCtxFree(int32_t ctxId, void* block) {
  // A null block or an id out of range is ignored, and nothing is freed once the heap is gone.
  if (!idInRange(ctxId) || block == nullptr) return;
  CtxSlot& slot = slotOf(ctxId);
  if (slot.heap != nullptr) vykLibcMspaceFree(slot.heap, block);
}

int32_t _vykHttpCtxMstat(int32_t ctxId, uint32_t* poolSize, uint32_t* maxInuse,
                         uint32_t* currentInuse) {
  int32_t ret = _vykHttpCtxIdCheck(ctxId);
  if (ret < 0) return ret;
  CtxSlot& slot = slotOf(ctxId);
  VykLibcMallocStats stats{};
  vykPthreadMutexLock(&slot.mutex);
  // The statistics are read under the context lock; poolSize reports the heap's largest system
  // byte count.
  int32_t got = vykLibcMspaceMallocStats(slot.heap, &stats);
  vykPthreadMutexUnlock(&slot.mutex);
  if (got != 0) return VYK_HTTP_ERROR_NO_MEMORY_STATS;
  *poolSize = stats.maxSystemBytes;
  *maxInuse = stats.maxInuseBytes;
  *currentInuse = stats.inuseBytes;
  return 0;
}

void _vykHttpCtxSumMemory(uint32_t* current, uint32_t* max) {
  *current = 0;
  *max = 0;
  for (int32_t id = 1; id <= VYK_HTTP_CTX_MAX; ++id) {
    uint32_t pool = 0, peak = 0, now = 0;
    // Contexts failing the check or the stats call are skipped; max adds up pool sizes, not peaks.
    if (_vykHttpCtxMstat(id, &pool, &peak, &now) != 0) continue;
    *current += now;
    *max += pool;
  }
}

void _vykHttpFreeHeapListOnCtx(int32_t ctxId, VykHttpHeapNode* first) {
  while (first != nullptr) {
    // The next node is read before this one is freed; each node's block is freed with it.
    VykHttpHeapNode* next = first->next;
    _vykHttpCtxFree(ctxId, first->block);
    _vykHttpCtxFree(ctxId, first);
    first = next;
  }
}

void* alloc4Z(void* opaque, unsigned items, unsigned size) {
  if (opaque == nullptr) return nullptr;
  // The size is multiplied in 64 bits; on a 32-bit size_t, 65536 items of 65536 bytes give 2^32
  // and are refused.
  uint64_t bytes = static_cast<uint64_t>(items) * size;
  if (bytes > SIZE_MAX) return nullptr;
  // opaque points at an object id, whose context supplies the heap.
  int32_t id = *static_cast<const int32_t*>(opaque);
  return _vykHttpCtxMalloc(_vykHttpIdCtx(id), static_cast<size_t>(bytes));
}

void free4Z(void* opaque, void* block) {
  if (opaque == nullptr) return;
  int32_t id = *static_cast<const int32_t*>(opaque);
  _vykHttpCtxFree(_vykHttpIdCtx(id), block);
}

void* _vykHttpMalloc(void* (*allocFn)(size_t), size_t size) {
  return allocFn != nullptr ? allocFn(size) : nullptr;
}

void _vykHttpFree(void (*freeFn)(void*), void* block) {
  if (freeFn != nullptr) freeFn(block);
}

uint64_t _vykHttpGetSystemTimeWide(void) {
  struct timespec ts{};
  if (vykKernelClockGettime(kMonotonicClock, &ts) != 0) return 0;
  // Microseconds: 2 s and 500000000 ns give 2500000; a failed clock read gives 0.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t _vykHttpGetSystemTimeLow(void) {
  // Keeps the low 32 bits, which wrap about every 71.6 minutes (2^32 microseconds).
  return static_cast<uint32_t>(_vykHttpGetSystemTimeWide());
}

int32_t _vykHttpWhichId(int32_t id) {
  // Maps an id's kind to its list number; any other kind is INVALID_ID.
  switch (_vykHttpIdKind(id)) {
    case VYK_HTTP_KIND_TEMPLATE: return VYK_HTTP_LIST_TEMPLATE;
    case VYK_HTTP_KIND_CONNECTION: return VYK_HTTP_LIST_CONNECTION;
    case VYK_HTTP_KIND_REQUEST: return VYK_HTTP_LIST_REQUEST;
    default: return VYK_HTTP_ERROR_INVALID_ID;
  }
}

void _vykHttpSetKindHooks(int32_t listNo, const VykHttpKindHooks* hooks) {
  // Template hooks cannot be set; a null hooks pointer restores the engine's entry.
  if (listNo != VYK_HTTP_LIST_CONNECTION && listNo != VYK_HTTP_LIST_REQUEST) return;
  s_kindHooks[listNo] = hooks != nullptr ? *hooks : kEngineHooks[listNo];
}

const VykHttpKindHooks* _vykHttpKindHooks(int32_t listNo) {
  if (listNo != VYK_HTTP_LIST_CONNECTION && listNo != VYK_HTTP_LIST_REQUEST) return nullptr;
  return &s_kindHooks[listNo];
}

void _vykHttpSetStoreHooks(const VykHttpStoreHooks* hooks) {
  // A null pointer restores the all-success defaults.
  s_storeHooks = hooks != nullptr ? *hooks : kDefaultStoreHooks;
}

const VykHttpStoreHooks& _vykHttpStoreHooks(void) { return s_storeHooks; }
