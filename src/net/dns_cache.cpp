// The DNS answer cache: whole answers by (server, query without its id),
// served while every record is within its TTL, least recently used out
// first, at most 4096 bytes with their overhead, in the main pool.  Runs
// under the library lock.
#include <cstring>

#include "net/libnet_internal.h"
#include "net/libnet_resolver_internal.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_resolver.h"

namespace vyk::net {
namespace {

// Each entry is charged 80 bytes on top of its answer against the 4096-byte budget.
constexpr int32_t kEntryOverhead = 80;
constexpr int32_t kCacheBudget = 4096;
constexpr int kBuckets = 64;

// Each entry sits on both the LRU list and one hash bucket; the answer bytes are stored in the
// same allocation, right after the entry.
struct CacheEntry {
  CacheEntry* lruNext;
  CacheEntry* lruPrev;
  CacheEntry* bucketNext;
  CacheEntry* bucketPrev;
  VykNetSockaddrIn server;
  uint8_t* answer;
  int32_t answerLen;
  uint8_t key[kVykSha1DigestSize];
  int64_t storedAtUs;  // monotonic, so a clock step cannot stretch a TTL
  int32_t bucket;
};

struct List {
  CacheEntry* head;
  CacheEntry* tail;
};

struct DnsCache {
  List lru;
  List buckets[kBuckets];
  int32_t bytesInUse;
};

DnsCache g_cache;

void lruUnlink(CacheEntry* e) {
  (e->lruPrev ? e->lruPrev->lruNext : g_cache.lru.head) = e->lruNext;
  (e->lruNext ? e->lruNext->lruPrev : g_cache.lru.tail) = e->lruPrev;
  e->lruNext = e->lruPrev = nullptr;
}

void lruPushHead(CacheEntry* e) {
  e->lruPrev = nullptr;
  e->lruNext = g_cache.lru.head;
  (g_cache.lru.head ? g_cache.lru.head->lruPrev : g_cache.lru.tail) = e;
  g_cache.lru.head = e;
}

void bucketUnlink(CacheEntry* e) {
  List& b = g_cache.buckets[e->bucket];
  (e->bucketPrev ? e->bucketPrev->bucketNext : b.head) = e->bucketNext;
  (e->bucketNext ? e->bucketNext->bucketPrev : b.tail) = e->bucketPrev;
  e->bucketNext = e->bucketPrev = nullptr;
}

void bucketPushHead(CacheEntry* e) {
  List& b = g_cache.buckets[e->bucket];
  e->bucketPrev = nullptr;
  e->bucketNext = b.head;
  (b.head ? b.head->bucketPrev : b.tail) = e;
  b.head = e;
}

void removeEntry(CacheEntry* e) {
  lruUnlink(e);
  bucketUnlink(e);
  g_cache.bytesInUse -= e->answerLen + kEntryOverhead;
  libnet_free(libnetMainPool(), e);
}

CacheEntry* find(const uint8_t* key, const VykNetSockaddrIn* server) {
  // The bucket is the low six bits of the first key byte, the same rule the store uses. The whole
  // server record is compared too, so the same query sent to two servers gives two entries.
  for (CacheEntry* e = g_cache.buckets[key[0] & (kBuckets - 1)].head; e; e = e->bucketNext)
    if (std::memcmp(&e->server, server, sizeof(*server)) == 0 &&
        std::memcmp(e->key, key, sizeof(e->key)) == 0)
      return e;
  return nullptr;
}

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// Offset after the name at off, or -1 when it runs past the end.
int32_t skipName(const uint8_t* a, int32_t len, int32_t off) {
  for (;;) {
    if (off >= len) return -1;
    uint8_t b = a[off];
    if (b == 0) return off + 1;
    // A byte of 192 or more begins a two-byte compression pointer, which ends the name.
    if (b >= 192) return off + 2 <= len ? off + 2 : -1;
    off += 1 + b;
  }
}

// True when every record of the stored answer outlives the age (whole
// seconds) and the walk stays inside the answer.
bool fresh(const uint8_t* a, int32_t len, int64_t ageS) {
  if (len < 12) return false;
  uint32_t questions = be16(a + 4);
  uint32_t records = be16(a + 6) + be16(a + 8) + be16(a + 10);
  int32_t off = 12;
  for (uint32_t i = 0; i < questions; ++i) {
    off = skipName(a, len, off);
    if (off < 0 || off + 4 > len) return false;
    off += 4;
  }
  for (uint32_t i = 0; i < records; ++i) {
    off = skipName(a, len, off);
    if (off < 0 || off + 10 > len) return false;
    // Skips type and class, reads the TTL, then skips the data length and the data.
    off += 4;
    // A record whose TTL is no longer than the age makes the whole answer stale.
    if (static_cast<int64_t>(be32(a + off)) <= ageS) return false;
    off += 4;
    off += 2 + static_cast<int32_t>(be16(a + off));
    if (off > len) return false;
  }
  return true;
}

}  // namespace

int32_t libnetDnsCacheQuery(DnsCacheKey* k, const VykNetSockaddrIn* server, const uint8_t* query,
                            int32_t queryLen, uint8_t* area, int32_t* room) {
  if (queryLen < 2) return 0;
  vykSha1BlockInit(&k->sha);
  // The key covers the query without its two-byte id, so repeated queries that differ only in id
  // hit the same entry.
  vykSha1BlockUpdate(&k->sha, server, 4);
  vykSha1BlockUpdate(&k->sha, query + 2, static_cast<size_t>(queryLen - 2));
  vykSha1BlockResult(&k->sha, k->key);
  std::memcpy(&k->cacheId, query, sizeof(k->cacheId));
  CacheEntry* e = find(k->key, server);
  if (e == nullptr) return 0;
  // A hit moves to the front of both lists even when it is then refused for size.
  lruUnlink(e);
  lruPushHead(e);
  bucketUnlink(e);
  bucketPushHead(e);
  // A result that does not fit in the caller's room counts as a miss, but the entry is kept.
  if (e->answerLen > *room) return 0;
  int64_t ageUs = libnetResolverNowUs() - e->storedAtUs;
  // The age is rounded up to whole seconds: 1.2 s counts as 2, so a record with TTL 2 is already
  // stale.
  int64_t ageS = ageUs <= 0 ? 0 : (ageUs + 999999) / 1000000;
  if (!fresh(e->answer, e->answerLen, ageS)) {
    removeEntry(e);
    return 0;
  }
  std::memcpy(area, e->answer, static_cast<size_t>(e->answerLen));
  // The stored id is overwritten with the current query's id, so the answer matches what the
  // caller sent.
  std::memcpy(area, &k->cacheId, sizeof(k->cacheId));
  *room = e->answerLen;
  return 1;
}

void libnetDnsCacheStore(DnsCacheKey* k, const VykNetSockaddrIn* server, const uint8_t* answer,
                         int32_t answerLen) {
  // Answers shorter than a DNS header, and a second answer for a key already stored, are ignored.
  if (answerLen < 12 || find(k->key, server) != nullptr) return;
  // Reaching the budget exactly counts as full; an answer of 500 bytes is charged 580.
  auto wouldReach = [&] { return g_cache.bytesInUse + answerLen + kEntryOverhead >= kCacheBudget; };
  while (g_cache.lru.tail != nullptr && wouldReach()) removeEntry(g_cache.lru.tail);
  // An answer of 4016 bytes or more never fits, even in an empty cache.
  if (wouldReach()) return;
  auto* e = static_cast<CacheEntry*>(libnet_malloc(
      libnetMainPool(), static_cast<int32_t>(sizeof(CacheEntry)) + answerLen, VYK_NET_MEM_ZERO));
  if (e == nullptr) return;
  e->server = *server;
  std::memcpy(e->key, k->key, sizeof(e->key));
  e->storedAtUs = libnetResolverNowUs();
  e->bucket = k->key[0] & (kBuckets - 1);
  e->answer = reinterpret_cast<uint8_t*>(e + 1);
  e->answerLen = answerLen;
  std::memcpy(e->answer, answer, static_cast<size_t>(answerLen));
  e->answer[2] &= static_cast<uint8_t>(~0x02u);  // the truncation bit
  lruPushHead(e);
  bucketPushHead(e);
  g_cache.bytesInUse += answerLen + kEntryOverhead;
}

void libnetDnsCacheClear() {
  for (List& b : g_cache.buckets)
    while (b.head != nullptr) removeEntry(b.head);
  // After every entry is removed, the zeroing also resets the LRU list and the byte count.
  std::memset(&g_cache, 0, sizeof(g_cache));
}

int32_t libnetDnsCacheBytesInUse() { return g_cache.bytesInUse; }

}  // namespace vyk::net

int32_t vykNetClearDnsCache(int32_t flags) {
  using namespace vyk::net;
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  // Nonzero flags are rejected after the lock is taken, so the error goes out through
  // libnetLockLeave, which releases it.
  if (flags != 0) return libnetResult(libnetLockLeave(kNetErrInvalid));
  libnetDnsCacheClear();
  return libnetLockLeave(0);
}
