// Redirects of requests and the per-context cache of permanent ones.
#pragma once

#include <cstdint>

#include "http/http_engine.h"
#include "platform/vyk_digest.h"

// Codes of the redirect cache (facility 0x8043).
constexpr int32_t VYK_HTTP_ERROR_ALREADY_INIT = static_cast<int32_t>(0x80431020u);

constexpr int32_t kVykHttpRedirectCacheEntries = 16;

struct VykHttpRedirectEntry {
  // Counts the lookups that found this entry; it is zeroed whenever the slot is cleared.
  uint32_t hitCount;
  // Counts the holders now following the entry; a deleted entry is freed only once this reaches
  // zero.
  uint32_t lockCount;
  // MD5 of sourceUrl, compared before the full string as a quick filter.
  uint8_t sourceDigest[kVykMd5DigestSize];
  char* sourceUrl;
  int32_t method;
  // Compared only when a lookup supplies a key; it stays all zero for entries added without one.
  uint8_t key[16];
  char* targetUrl;
  // Set to 1 when the entry is removed while still locked; lookups skip it, and the last unlock
  // frees it.
  int32_t deleted;
  VykHttpRedirectEntry* prev;
  VykHttpRedirectEntry* next;
  // Link in the free list, meaningful only while the slot is free.
  VykHttpRedirectEntry* nextFree;
};

struct VykHttpRedirectCache {
  VykPthreadMutex mutex;
  VykHttpRedirectEntry entries[kVykHttpRedirectCacheEntries];
  VykHttpRedirectEntry* freeList;
  VykHttpRedirectEntry* usedHead;  // most recently used
  VykHttpRedirectEntry* usedTail;
  int32_t initialised;
};

int32_t _vykHttpInitRedirectList(int32_t ctxId);
int32_t _vykHttpEndRedirectList(int32_t ctxId);
int32_t _vykHttpFlushRedirectList(int32_t ctxId);
// On return *out is either the matching entry, with its lock taken, or null; the caller releases a
// found entry with _vykHttpUnlockRedirectUrlInfo.
int32_t _vykHttpSearchRedirectUrlInfo(int32_t ctxId, const char* url, int32_t method,
                                      const uint8_t* key, VykHttpRedirectEntry** out);
int32_t _vykHttpGetRedirectUrlInfo(VykHttpRequest* req, VykHttpRedirectEntry** out);
int32_t _vykHttpAddRedirectUrlInfo(int32_t ctxId, const char* source, int32_t method,
                                   const uint8_t* key, const char* target);
void _vykHttpUnlockRedirectUrlInfo(int32_t ctxId, VykHttpRedirectEntry* entry);

// Engine steps: state 18 decides, state 19 applies, state 2 consults the cache.
int32_t _vykHttpNeedRetryTransWithRedirectConn(VykHttpRequest* req);
int32_t _vykHttpPrepareRedirect(VykHttpRequest* req);
int32_t prepareRedirect(VykHttpRequest* req, const char* target);
int32_t _vykHttpReferRedirectCache(VykHttpRequest* req);
