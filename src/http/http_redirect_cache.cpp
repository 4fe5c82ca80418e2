// The per-context cache of permanent redirects: 16 entries, an LRU list
// of those in use, entries locked while a request follows them.
#include <cstring>

#include "http/http_redirect.h"

namespace {

// Returns null both when the context lookup fails and when no cache is attached to the context.
VykHttpRedirectCache* cacheOf(int32_t ctxId) {
  void* p = nullptr;
  if (_vykHttpCtxGetRedirectConf(ctxId, &p) < 0) return nullptr;
  return static_cast<VykHttpRedirectCache*>(p);
}

// Works at any position in the used list; at an end, usedHead or usedTail moves instead of a
// neighbour's link.
void unlinkUsed(VykHttpRedirectCache* c, VykHttpRedirectEntry* e) {
  if (e->prev != nullptr) e->prev->next = e->next; else c->usedHead = e->next;
  if (e->next != nullptr) e->next->prev = e->prev; else c->usedTail = e->prev;
  e->prev = e->next = nullptr;
}

// Puts e at the head of the list, and also makes it the tail when the list was empty.
void pushMostRecent(VykHttpRedirectCache* c, VykHttpRedirectEntry* e) {
  e->prev = nullptr;
  e->next = c->usedHead;
  if (c->usedHead != nullptr) c->usedHead->prev = e; else c->usedTail = e;
  c->usedHead = e;
}

// Zeroing the whole slot also resets lockCount, deleted and the key before the slot returns to the
// free list.
void freeEntry(int32_t ctxId, VykHttpRedirectCache* c, VykHttpRedirectEntry* e) {
  unlinkUsed(c, e);
  _vykHttpCtxFree(ctxId, e->sourceUrl);
  _vykHttpCtxFree(ctxId, e->targetUrl);
  std::memset(e, 0, sizeof(*e));
  e->nextFree = c->freeList;
  c->freeList = e;
}

// Only the unlock that brings a deleted entry down to zero locks frees it.
void UnlockUrlInfo(int32_t ctxId, VykHttpRedirectCache* c, VykHttpRedirectEntry* e) {
  if (e->lockCount > 0) --e->lockCount;
  if (e->deleted == 1 && e->lockCount == 0) freeEntry(ctxId, c, e);
}

// A locked entry only gets the mark; it stays linked but unseen by lookups until its last holder
// unlocks it.
void DeleteUrlInfo(int32_t ctxId, VykHttpRedirectCache* c, VykHttpRedirectEntry* e) {
  e->deleted = 1;
  if (e->lockCount == 0) freeEntry(ctxId, c, e);
}

// Walks from the most recent entry. A match needs an equal digest, string and method, and also an
// equal key when one is given, so a null key matches any stored key. The match is locked and moved
// to the head, which keeps it from eviction while held. Null is also returned when the digest
// cannot be computed.
VykHttpRedirectEntry* SearchUrlInfoFromRedirectList(VykHttpRedirectCache* c, const char* url,
                                                    int32_t method, const uint8_t* key) {
  uint8_t digest[kVykMd5DigestSize];
  if (vykMd5Digest(url, std::strlen(url), digest) < 0) return nullptr;
  for (VykHttpRedirectEntry* e = c->usedHead; e != nullptr; e = e->next) {
    if (std::memcmp(e->sourceDigest, digest, sizeof(digest)) != 0) continue;
    if (std::strcmp(e->sourceUrl, url) != 0 || e->method != method || e->deleted == 1) continue;
    if (key != nullptr && std::memcmp(e->key, key, sizeof(e->key)) != 0) continue;
    ++e->lockCount;
    ++e->hitCount;
    unlinkUsed(c, e);
    pushMostRecent(c, e);
    return e;
  }
  return nullptr;
}

// Frees both strings of every slot and zeroes all slots, which drops the used-list links and the
// free-list links alike.
void clearEntries(int32_t ctxId, VykHttpRedirectCache* c) {
  for (VykHttpRedirectEntry& e : c->entries) {
    _vykHttpCtxFree(ctxId, e.sourceUrl);
    _vykHttpCtxFree(ctxId, e.targetUrl);
  }
  std::memset(c->entries, 0, sizeof(c->entries));
  c->usedHead = c->usedTail = nullptr;
}

}  // namespace

// A cache that exists but is not initialised is reused in place; only a newly allocated one is
// freed when the mutex cannot be made. The free list is built from the last slot down, so
// entries[0] is handed out first. The cache is attached to the context only once it is complete.
int32_t _vykHttpInitRedirectList(int32_t ctxId) {
  VykHttpRedirectCache* c = cacheOf(ctxId);
  if (c != nullptr && c->initialised == 1) return VYK_HTTP_ERROR_ALREADY_INIT;
  bool fresh = c == nullptr;
  if (fresh) {
    c = static_cast<VykHttpRedirectCache*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpRedirectCache)));
    if (c == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  std::memset(c, 0, sizeof(*c));
  int32_t ret = _vykHttpCreateRecursiveMutex(&c->mutex, "VykLibHttpRedirectCache");
  if (ret < 0) {
    if (fresh) _vykHttpCtxFree(ctxId, c);
    return ret;
  }
  for (int32_t i = kVykHttpRedirectCacheEntries - 1; i >= 0; --i) {
    c->entries[i].nextFree = c->freeList;
    c->freeList = &c->entries[i];
  }
  c->initialised = 1;
  _vykHttpCtxSetRedirectConf(ctxId, c);
  return 0;
}

// Frees every stored URL, destroys the mutex and detaches the cache before freeing it, so cacheOf
// answers null afterwards.
int32_t _vykHttpEndRedirectList(int32_t ctxId) {
  VykHttpRedirectCache* c = cacheOf(ctxId);
  if (c == nullptr || c->initialised != 1) return VYK_HTTP_ERROR_BEFORE_INIT;
  clearEntries(ctxId, c);
  vykPthreadMutexDestroy(&c->mutex);
  _vykHttpCtxSetRedirectConf(ctxId, nullptr);
  _vykHttpCtxFree(ctxId, c);
  return 0;
}

// Leaves both lists empty: the cache keeps no more redirects until the
// context is created again.
int32_t _vykHttpFlushRedirectList(int32_t ctxId) {
  void* conf = nullptr;
  int32_t ret = _vykHttpCtxGetRedirectConf(ctxId, &conf);
  // The error from the context lookup is passed back as it is, where the other calls answer
  // BEFORE_INIT.
  if (ret < 0) return ret;
  auto* c = static_cast<VykHttpRedirectCache*>(conf);
  if (c == nullptr || c->initialised != 1) return VYK_HTTP_ERROR_BEFORE_INIT;
  vykPthreadMutexLock(&c->mutex);
  clearEntries(ctxId, c);
  c->freeList = nullptr;
  vykPthreadMutexUnlock(&c->mutex);
  return 0;
}

// *out is cleared first, so it is null on every error return; a miss returns 0 with *out null.
int32_t _vykHttpSearchRedirectUrlInfo(int32_t ctxId, const char* url, int32_t method,
                                      const uint8_t* key, VykHttpRedirectEntry** out) {
  *out = nullptr;
  VykHttpRedirectCache* c = cacheOf(ctxId);
  if (c == nullptr || c->initialised != 1) return VYK_HTTP_ERROR_BEFORE_INIT;
  if (url == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&c->mutex);
  *out = SearchUrlInfoFromRedirectList(c, url, method, key);
  vykPthreadMutexUnlock(&c->mutex);
  return 0;
}

// Searches for the request's current URL and method with no key, so an entry stored under any key
// matches.
int32_t _vykHttpGetRedirectUrlInfo(VykHttpRequest* req, VykHttpRedirectEntry** out) {
  *out = nullptr;
  int32_t ctxId = _vykHttpReqCtx(req);
  // A request whose URL cannot be built (a path the builder refuses) is
  // simply not in the cache.
  char* url = _vykGetUrlFromRequest(req);
  if (url == nullptr) return 0;
  int32_t ret = _vykHttpSearchRedirectUrlInfo(ctxId, url, req->method, nullptr, out);
  // The built URL belongs to this call and is freed whatever the lookup returned.
  _vykHttpCtxFree(ctxId, url);
  return ret;
}

// An existing entry for the same source, method and key is kept when its target is equal and
// replaced otherwise. Example: adding a→b while a→b is stored only raises that entry's hit count
// and moves it to the head.
int32_t _vykHttpAddRedirectUrlInfo(int32_t ctxId, const char* source, int32_t method,
                                   const uint8_t* key, const char* target) {
  VykHttpRedirectCache* c = cacheOf(ctxId);
  if (c == nullptr || c->initialised != 1) return VYK_HTTP_ERROR_BEFORE_INIT;
  if (source == nullptr || target == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&c->mutex);
  int32_t ret = 0;
  VykHttpRedirectEntry* old = SearchUrlInfoFromRedirectList(c, source, method, key);
  if (old != nullptr) {
    bool same = std::strcmp(old->targetUrl, target) == 0;
    // Deleting before unlocking matters: the lookup's own lock keeps the entry alive through
    // DeleteUrlInfo, then the unlock drops the count to zero and frees it.
    if (!same) DeleteUrlInfo(ctxId, c, old);
    UnlockUrlInfo(ctxId, c, old);
    if (same) {
      vykPthreadMutexUnlock(&c->mutex);
      return 0;
    }
  }
  // With no free slot, the least recently used unlocked entry is evicted, scanning from the tail
  // past locked ones; one eviction refills the free list and ends the loop.
  while (c->freeList == nullptr) {
    VykHttpRedirectEntry* victim = c->usedTail;
    while (victim != nullptr && victim->lockCount != 0) victim = victim->prev;
    if (victim == nullptr) break;  // every entry in use: nothing is added
    DeleteUrlInfo(ctxId, c, victim);
  }
  VykHttpRedirectEntry* e = c->freeList;
  if (e != nullptr) {
    c->freeList = e->nextFree;
    std::memset(e, 0, sizeof(*e));
    e->sourceUrl = _vykHttpStrdupOnCtx(ctxId, source, SIZE_MAX);
    e->targetUrl = _vykHttpStrdupOnCtx(ctxId, target, SIZE_MAX);
    // A failed copy or a failed digest puts the slot back on the free list and reports
    // OUT_OF_MEMORY in either case.
    if (e->sourceUrl == nullptr || e->targetUrl == nullptr ||
        vykMd5Digest(source, std::strlen(source), e->sourceDigest) < 0) {
      _vykHttpCtxFree(ctxId, e->sourceUrl);
      _vykHttpCtxFree(ctxId, e->targetUrl);
      std::memset(e, 0, sizeof(*e));
      e->nextFree = c->freeList;
      c->freeList = e;
      ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
    } else {
      e->method = method;
      if (key != nullptr) std::memcpy(e->key, key, sizeof(e->key));
      pushMostRecent(c, e);
    }
  }
  vykPthreadMutexUnlock(&c->mutex);
  return ret;
}

// Does nothing when there is no cache or the entry is null; unlike the other calls it does not
// check initialised.
void _vykHttpUnlockRedirectUrlInfo(int32_t ctxId, VykHttpRedirectEntry* entry) {
  VykHttpRedirectCache* c = cacheOf(ctxId);
  if (c == nullptr || entry == nullptr) return;
  vykPthreadMutexLock(&c->mutex);
  UnlockUrlInfo(ctxId, c, entry);
  vykPthreadMutexUnlock(&c->mutex);
}
