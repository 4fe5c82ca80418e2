// The per-context cookie store: domain nodes in 16 buckets and one list by
// last use, limits by size and number, selection of the cookies of a
// request, the "Cookie" header text, export and import, and the public
// cookie entries.
#include <strings.h>

#include <cstring>
#include <utility>

#include "http/http_cookie.h"
#include "platform/vyk_digest.h"

// One node per distinct domain text. The node sits in a bucket chain and in one list ordered by
// last use, newest at the end. Its cookies are kept in insertion order and are freed when the node
// is freed.
struct CookieList {
  CookieList* bucketNext;
  CookieList* bucketPrev;
  CookieList* older;
  CookieList* newer;
  CookieElement* cookies;
  // Set when the node leaves service. It is then freed by the last unpin, so a selection can still
  // read it.
  int32_t removed;
  // Holders of the node: selections, and insert and evict while they work on it. Deleted cookies
  // are purged only when this drops to zero.
  int32_t pins;
  // Cookies of the node not marked deleted.
  int32_t count;
  char* domain;
};

namespace {

// bucketOf takes the high four bits of one digest byte, which gives exactly these 16 values.
constexpr uint32_t kBuckets = 16;

// State of one context's store. totalSize still includes deleted cookies until they are purged,
// while liveCount drops as soon as a cookie is marked. The peak fields only grow.
struct cookieCommonInfo {
  int32_t ctxId;
  uint32_t totalMax;
  uint32_t totalSize;
  uint32_t cookieMaxSize;
  uint32_t peakSize;
  uint32_t allowance;
  CookieList* newest;
  CookieList* oldest;
  CookieList* buckets[kBuckets];
  VykPthreadMutex lock;
  uint32_t perDomainMax;
  uint32_t maxCount;
  uint32_t peakCount;
  uint32_t liveCount;
  uint32_t removedCount;
  int32_t initialised;
};

// Null when the context has no store or the store has not finished initialising, so every entry
// reports BEFORE_INIT in both cases.
cookieCommonInfo* store(int32_t ctxId) {
  void* v = nullptr;
  if (_vykHttpCtxGetCookieCommonInfo(ctxId, &v) < 0) return nullptr;
  auto* s = static_cast<cookieCommonInfo*>(v);
  return s != nullptr && s->initialised == 1 ? s : nullptr;
}

// Holds the store's recursive mutex for one scope.
struct Locked {
  explicit Locked(cookieCommonInfo* s) : s_(s) { vykPthreadMutexLock(&s_->lock); }
  ~Locked() { vykPthreadMutexUnlock(&s_->lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  cookieCommonInfo* s_;
};

uint32_t bucketOf(const char* domain) {
  size_t len = std::strlen(domain);
  const char* t = domain;
  size_t n = len;
  const char* md;
  size_t ml;
  if (getMinimumDomain(domain, len, &md, &ml)) {
    t = md;
    n = ml;
  }
  if (n > 0 && t[n - 1] == '.') --n;
  if (n > 0 && t[0] == '.') {
    ++t;
    --n;
  }
  uint8_t digest[16];
  vykMd5Digest(t, n, digest);
  return digest[0] >> 4;
}

// n must be in the last-use list; the oldest and newest ends are moved when n is at either one.
void unlinkList(cookieCommonInfo* s, CookieList* n) {
  if (n->older != nullptr) n->older->newer = n->newer; else s->oldest = n->newer;
  if (n->newer != nullptr) n->newer->older = n->older; else s->newest = n->older;
  n->older = n->newer = nullptr;
}

void pushNewest(cookieCommonInfo* s, CookieList* n) {
  n->older = s->newest;
  n->newer = nullptr;
  if (s->newest != nullptr) s->newest->newer = n; else s->oldest = n;
  s->newest = n;
}

// The bucket is worked out again from the domain, because the node does not store it. Every cookie
// is freed, deleted or not, and totalSize is reduced with a clamp at zero.
void freeNode(cookieCommonInfo* s, CookieList* n) {
  uint32_t b = bucketOf(n->domain);
  if (n->bucketPrev != nullptr) n->bucketPrev->bucketNext = n->bucketNext;
  else s->buckets[b] = n->bucketNext;
  if (n->bucketNext != nullptr) n->bucketNext->bucketPrev = n->bucketPrev;
  unlinkList(s, n);
  for (CookieElement* c = n->cookies; c != nullptr;) {
    CookieElement* next = c->next;
    s->totalSize -= c->size < s->totalSize ? c->size : s->totalSize;
    _vykHttpCookieFree(s->ctxId, c);
    c = next;
  }
  _vykHttpCtxFree(s->ctxId, n->domain);
  _vykHttpCtxFree(s->ctxId, n);
}

// unlockCookieListWithFlag: the last user purges deleted cookies and frees
// a removed node.
void unpin(cookieCommonInfo* s, CookieList* n) {
  // Other holders remain, so nothing is purged yet.
  if (--n->pins > 0) return;
  n->pins = 0;
  // On a live node, deleted cookies are unlinked and freed; a node left with no cookies becomes
  // removed and is freed below.
  if (n->removed == 0) {
    CookieElement** link = &n->cookies;
    while (*link != nullptr) {
      CookieElement* c = *link;
      if (c->deleted != 0) {
        *link = c->next;
        s->totalSize -= c->size < s->totalSize ? c->size : s->totalSize;
        _vykHttpCookieFree(s->ctxId, c);
      } else {
        link = &c->next;
      }
    }
    if (n->cookies == nullptr) n->removed = 1;
  }
  if (n->removed != 0) freeNode(s, n);
}

// Only marks the cookie. Its memory and size stay until the node's last unpin purges it, so
// pointers held by a selection stay readable.
void takeOut(cookieCommonInfo* s, CookieList* n, CookieElement* c) {
  c->deleted = 1;
  if (n->count > 0) --n->count;
  if (s->liveCount > 0) --s->liveCount;
  ++s->removedCount;
}

// Pinning before unpinning makes the purge and free happen now, unless a selection still holds the
// node; freeing then waits for its release. All live cookies of the node count as removed.
void evict(cookieCommonInfo* s, CookieList* n) {
  ++n->pins;
  n->removed = 1;
  uint32_t live = static_cast<uint32_t>(n->count);
  s->liveCount -= live < s->liveCount ? live : s->liveCount;
  s->removedCount += live;
  unpin(s, n);
}

// Works like evict on every live node, but removedCount is left unchanged. next is read first
// because unpin may free n.
void flushLocked(cookieCommonInfo* s) {
  for (uint32_t b = 0; b < kBuckets; ++b) {
    CookieList* n = s->buckets[b];
    while (n != nullptr) {
      CookieList* next = n->bucketNext;
      if (n->removed == 0) {
        ++n->pins;
        n->removed = 1;
        uint32_t live = static_cast<uint32_t>(n->count);
        s->liveCount -= live < s->liveCount ? live : s->liveCount;
        unpin(s, n);
      }
      n = next;
    }
  }
}

void freeList(int32_t ctxId, CookieElement* list) {
  while (list != nullptr) {
    CookieElement* next = list->next;
    _vykHttpCookieFree(ctxId, list);
    list = next;
  }
}

// Order key: path length, then domain length; larger first.
int keyCompare(const CookieElement* a, const CookieElement* b) {
  size_t ap = std::strlen(a->path), bp = std::strlen(b->path);
  if (ap != bp) return ap > bp ? 1 : -1;
  size_t ad = std::strlen(a->domain), bd = std::strlen(b->domain);
  if (ad != bd) return ad > bd ? 1 : -1;
  return 0;
}

// The first call, with no output, asks only for the pool size. The second fills parts with
// pointers into the pool, so the pool must outlive every use of parts.
int32_t parseUrl(int32_t ctxId, const char* url, VykHttpUriParts* parts, char** pool) {
  size_t need = 0;
  int32_t ret = vykHttpUriParse(nullptr, url, nullptr, &need, 0);
  if (ret < 0) return ret;
  *pool = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
  if (*pool == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  ret = vykHttpUriParse(parts, url, *pool, &need, need);
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, *pool);
    *pool = nullptr;
  }
  return ret;
}

// Little-endian, for example putLe(p, 0x0102, 2) stores 02 01; getLe reads the same order back.
void putLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t getLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// argsOk is passed to the entry check, which handles null arguments before the context id is
// checked.
int32_t settingEntry(int32_t ctxId, bool argsOk = true) {
  int32_t ret = _vykHttpEntryCheck(argsOk);
  if (ret < 0) return ret;
  return _vykHttpCtxIdCheck(ctxId);
}

}  // namespace

int32_t _vykHttpInitCookieOnCtx(int32_t ctxId) {
  void* v = nullptr;
  int32_t ret = _vykHttpCtxGetCookieCommonInfo(ctxId, &v);
  if (ret < 0) return ret;
  // A second start on the same context is refused, and the store already there is kept.
  if (v != nullptr) return VYK_HTTP_ERROR_ALREADY_INITIALISED;
  auto* s = static_cast<cookieCommonInfo*>(_vykHttpCtxMalloc(ctxId, sizeof(cookieCommonInfo)));
  if (s == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->ctxId = ctxId;
  // Defaults: 81920 accounted bytes in all, 4096 per cookie plus an allowance of 512, 50 cookies
  // per domain and 3000 cookies in all.
  s->totalMax = 81920;
  s->cookieMaxSize = 4096;
  s->allowance = 512;
  s->perDomainMax = 50;
  s->maxCount = 3000;
  ret = _vykHttpCreateRecursiveMutex(&s->lock, "VykLibHttpCookie");
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, s);
    return ret;
  }
  // Set only once the mutex exists, since store() ignores an uninitialised store.
  s->initialised = 1;
  return _vykHttpCtxSetCookieCommonInfo(ctxId, s);
}

int32_t _vykHttpEndCookieOnCtx(int32_t ctxId) {
  cookieCommonInfo* s = store(ctxId);
  if (s == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  for (uint32_t b = 0; b < kBuckets; ++b)
    while (s->buckets[b] != nullptr) freeNode(s, s->buckets[b]);
  s->initialised = 0;
  vykPthreadMutexDestroy(&s->lock);
  _vykHttpCtxSetCookieCommonInfo(ctxId, nullptr);
  _vykHttpCtxFree(ctxId, s);
  return 0;
}

int32_t _vykHttpCookieFlush(int32_t ctxId) {
  cookieCommonInfo* s = store(ctxId);
  if (s == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(s);
  flushLocked(s);
  return 0;
}

void _vykHttpCookieLimits(int32_t ctxId, uint32_t* maxSize, uint32_t* allowance) {
  cookieCommonInfo* s = store(ctxId);
  *maxSize = s != nullptr ? s->cookieMaxSize : 4096;
  *allowance = s != nullptr ? s->allowance : 512;
}

uint32_t _vykHttpGetConfCookieMaxNumEveryDomain(int32_t ctxId) {
  cookieCommonInfo* s = store(ctxId);
  // A result of 0 makes _vykHttpStoreResponseCookies store nothing. This happens both with no
  // store and with a per-domain maximum set to 0.
  return s != nullptr ? s->perDomainMax : 0;
}

// On a negative result the list still belongs to the caller. On 0 it is either linked into the
// store or has already been freed because it did not fit.
int32_t _vykHttpCookieInsert(int32_t ctxId, CookieElement* list, uint32_t size, uint32_t count) {
  if (list == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  cookieCommonInfo* s = store(ctxId);
  if (s == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(s);
  uint64_t newTotal = uint64_t{s->totalSize} + size;
  // When over the total size or count, up to max(count, 10) of the oldest nodes that have cookies
  // are evicted, for example 10 when one cookie is added. Empty nodes are evicted without using up
  // this budget.
  if (newTotal > s->totalMax || s->liveCount >= s->maxCount || s->maxCount - s->liveCount < count) {
    uint32_t budget = count > 10 ? count : 10;
    CookieList* n = s->oldest;
    while (n != nullptr && budget > 0) {
      CookieList* newer = n->newer;
      if (n->removed == 0) {
        if (n->count > 0) --budget;
        evict(s, n);
      }
      n = newer;
    }
  }
  // Evicted nodes still held by a selection keep their size, so the list can be dropped here and 0
  // returned.
  if (uint64_t{s->totalSize} + size > s->totalMax) {
    freeList(ctxId, list);
    return 0;
  }
  uint64_t now = _vykHttpCookieNow();
  CookieList* node = nullptr;
  uint32_t b = bucketOf(list->domain);
  CookieList* tail = nullptr;
  // The walk finds the live node of this domain and the chain's tail, which is where a new node
  // goes.
  for (CookieList* n = s->buckets[b]; n != nullptr; n = n->bucketNext) {
    tail = n;
    if (n->removed == 0 && std::strcmp(n->domain, list->domain) == 0) node = n;
  }
  if (node == nullptr) {
    node = static_cast<CookieList*>(_vykHttpCtxMalloc(ctxId, sizeof(CookieList)));
    char* domain = _vykHttpStrdupOnCtx(ctxId, list->domain, std::strlen(list->domain));
    if (node == nullptr || domain == nullptr) {
      _vykHttpCtxFree(ctxId, node);
      _vykHttpCtxFree(ctxId, domain);
      return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    }
    std::memset(node, 0, sizeof *node);
    node->domain = domain;
    node->cookies = list;
    node->count = static_cast<int32_t>(count);
    node->bucketPrev = tail;
    if (tail != nullptr) tail->bucketNext = node; else s->buckets[b] = node;
    pushNewest(s, node);
  } else {
    // The pin makes the unpin at the end purge the cookies replaced below.
    ++node->pins;
    // Cookies over the per-domain maximum are removed. The first pass takes expired ones,
    // including session cookies, whose 0 is below now; the second pass takes any, oldest first.
    // Example: 50 live with a maximum of 50, adding 1 gives an excess of 1.
    int64_t excess = int64_t{node->count} + count - int64_t{s->perDomainMax};
    for (int pass = 0; pass < 2 && excess > 0; ++pass)
      for (CookieElement* c = node->cookies; c != nullptr && excess > 0; c = c->next) {
        if (c->deleted != 0 || (pass == 0 && c->expiry >= now)) continue;
        takeOut(s, node, c);
        --excess;
      }
    // The count is raised before replacements, and each takeOut below lowers it again.
    node->count += static_cast<int32_t>(count);
    CookieElement* last = nullptr;
    for (CookieElement* c = node->cookies; c != nullptr; c = c->next) {
      last = c;
      if (c->deleted != 0) continue;
      for (CookieElement* n = list; n != nullptr; n = n->next) {
        // An old cookie is replaced when both lack a name, when both lack a value, or when the
        // name and the path are equal byte for byte.
        bool same = (c->name == nullptr && n->name == nullptr) ||
                    (c->value == nullptr && n->value == nullptr) ||
                    (c->name != nullptr && n->name != nullptr && std::strcmp(c->name, n->name) == 0 &&
                     std::strcmp(c->path, n->path) == 0);
        if (same) {
          takeOut(s, node, c);
          break;
        }
      }
    }
    // The new cookies go after the last element, deleted ones included, so list order is insertion
    // order; search and export follow it.
    if (last != nullptr) last->next = list; else node->cookies = list;
    unlinkList(s, node);
    pushNewest(s, node);
    unpin(s, node);
  }
  // Sizes of replaced cookies are taken off when they are purged, not here.
  s->totalSize += size;
  s->liveCount += count;
  if (s->totalSize > s->peakSize) s->peakSize = s->totalSize;
  if (s->liveCount > s->peakCount) s->peakCount = s->liveCount;
  return 0;
}

int32_t _vykHttpSearchCookie(int32_t ctxId, const char* host, const char* path,
                             const char* scheme, CookieSelection* out) {
  // The selection is zeroed first, so _vykHttpCookieFreeSortBlock can be called after any result;
  // both callers always call it.
  std::memset(out, 0, sizeof *out);
  cookieCommonInfo* s = store(ctxId);
  if (s == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  if (host == nullptr || scheme == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (path == nullptr || path[0] == '\0') path = "/";
  bool https = strcasecmp(scheme, "https") == 0;
  Locked l(s);
  CookieList* first = s->buckets[bucketOf(host)];
  if (first == nullptr) return VYK_HTTP_ERROR_NOT_FOUND;
  uint32_t chain = 0;
  // The pinned array is sized for the whole chain, so every matching node fits.
  for (CookieList* n = first; n != nullptr; n = n->bucketNext) ++chain;
  out->pinned = static_cast<CookieList**>(_vykHttpCtxMalloc(ctxId, chain * sizeof(CookieList*)));
  if (out->pinned == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  SortBlock** tail = &out->blocks;
  SortBlock* block = nullptr;
  size_t pathLen = std::strlen(path);
  for (CookieList* n = first; n != nullptr; n = n->bucketNext) {
    if (n->removed != 0 || cmpDomainSuffix(n->domain, host) != 0) continue;
    // The pin keeps the node and its cookies, including deleted ones, allocated while the
    // selection points at them. Selecting also counts as use for the last-use order.
    ++n->pins;
    out->pinned[out->pinnedCount++] = n;
    unlinkList(s, n);
    pushNewest(s, n);
    for (CookieElement* c = n->cookies; c != nullptr; c = c->next) {
      if (c->deleted != 0) continue;
      size_t cl = std::strlen(c->path);
      // Case-insensitive prefix match: cookie path "/a/" matches "/a/b" but not "/ab", while "/a"
      // matches both. Expired cookies are still selected here and are filtered out when the header
      // is made.
      if (cl > pathLen || strncasecmp(c->path, path, cl) != 0) continue;
      if (c->secure != 0 && !https) continue;
      if (block == nullptr || block->used == 10) {
        auto* nb = static_cast<SortBlock*>(_vykHttpCtxMalloc(ctxId, sizeof(SortBlock)));
        // Cookies already placed stay selected, and the remaining nodes are still scanned.
        if (nb == nullptr) break;  // the rest of this node stays unselected
        std::memset(nb, 0, sizeof *nb);
        *tail = nb;
        tail = &nb->next;
        block = nb;
      }
      block->entry[block->used++] = c;
      // The first selected cookie becomes the anchor that the header ordering is measured against.
      if (out->anchor == nullptr) out->anchor = c;
      ++out->count;
    }
  }
  return out->count == 0 ? VYK_HTTP_ERROR_NOT_FOUND : 0;
}

// The blocks are freed, then the pins are dropped under the lock; this may purge deleted cookies
// or free removed nodes.
void _vykHttpCookieFreeSortBlock(int32_t ctxId, CookieSelection* sel) {
  for (SortBlock* b = sel->blocks; b != nullptr;) {
    SortBlock* next = b->next;
    _vykHttpCtxFree(ctxId, b);
    b = next;
  }
  cookieCommonInfo* s = store(ctxId);
  if (s != nullptr && sel->pinnedCount > 0) {
    Locked l(s);
    for (uint32_t i = 0; i < sel->pinnedCount; ++i) unpin(s, sel->pinned[i]);
  }
  _vykHttpCtxFree(ctxId, sel->pinned);
  std::memset(sel, 0, sizeof *sel);
}

// With a null buf only the size is worked out. need is 1 plus length + 2 for each cookie, and the
// last "; " is cut off the text but stays in need. Example: "a=b" and "c=d" give need 11 for the 9
// bytes of "a=b; c=d".
int32_t _vykHttpCreateCookieHeader(int32_t ctxId, const CookieSelection* sel, char* buf,
                                   size_t* size, size_t bufSize) {
  if (buf == nullptr && size == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (sel->count == 0) return VYK_HTTP_ERROR_NOT_FOUND;
  auto** order =
      static_cast<CookieElement**>(_vykHttpCtxMalloc(ctxId, sel->count * sizeof(CookieElement*)));
  if (order == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  // Larger keys before the anchor (earlier selected first), equal keys in
  // selection order and then the anchor, smaller keys after it (later
  // selected first).
  uint32_t n = 0;
  auto place = [&](int group, bool reverse) {
    uint32_t start = n;
    for (SortBlock* b = sel->blocks; b != nullptr; b = b->next)
      for (uint32_t i = 0; i < b->used; ++i) {
        CookieElement* c = b->entry[i];
        // The anchor gets its own key 2, because keyCompare of the anchor with itself is 0.
        int k = c == sel->anchor ? 2 : keyCompare(c, sel->anchor);
        if ((group == 0 && k == 1) || (group == 1 && k == 0) || (group == 2 && k == 2) ||
            (group == 3 && k == -1))
          order[n++] = c;
      }
    // Reversing before the stable sort makes later-selected cookies come first among equal keys in
    // the last group.
    if (reverse)
      for (uint32_t a = start, z = n; a + 1 < z; ++a, --z) std::swap(order[a], order[z - 1]);
    // Stable insertion sort, larger keys first.
    for (uint32_t i = start + 1; i < n; ++i)
      for (uint32_t j = i; j > start && keyCompare(order[j], order[j - 1]) > 0; --j)
        std::swap(order[j], order[j - 1]);
  };
  place(0, false);
  place(1, false);
  place(2, false);
  place(3, true);
  uint64_t now = _vykHttpCookieNow();
  size_t need = 1, written = 0;
  bool counted = false;
  int32_t ret = 0;
  for (uint32_t i = 0; i < n && ret == 0; ++i) {
    CookieElement* c = order[i];
    // Cookies whose non-zero expiry is before now are skipped; session cookies are always sent.
    if (c->expiry != 0 && c->expiry < now) continue;
    // Any unexpired cookie counts, even one with neither name nor value that writes nothing.
    counted = true;
    size_t nl = c->name != nullptr ? std::strlen(c->name) : 0;
    size_t vl = c->value != nullptr ? std::strlen(c->value) : 0;
    if (c->name == nullptr && c->value == nullptr) continue;
    // "name=value" when both are present; otherwise only the one that exists, with no '='.
    size_t len = c->name != nullptr && c->value != nullptr ? nl + 1 + vl : nl + vl;
    need += len + 2;
    if (buf == nullptr) continue;
    // Stops at the first cookie that does not fit; buf then holds a partial text without a
    // terminator.
    if (need > bufSize) {
      ret = VYK_HTTP_ERROR_INSUFFICIENT;
      break;
    }
    if (c->name != nullptr) {
      std::memcpy(buf + written, c->name, nl);
      written += nl;
      if (c->value != nullptr) buf[written++] = '=';
    }
    if (c->value != nullptr) {
      std::memcpy(buf + written, c->value, vl);
      written += vl;
    }
    buf[written++] = ';';
    buf[written++] = ' ';
  }
  _vykHttpCtxFree(ctxId, order);
  if (ret < 0) return ret;
  if (!counted) return VYK_HTTP_ERROR_NOT_FOUND;
  if (buf != nullptr) {
    // The trailing "; " is removed. If only empty cookies were counted, buf becomes an empty
    // string.
    if (written >= 2) written -= 2;
    buf[written] = '\0';
  }
  if (size != nullptr) *size = need;
  return 0;
}

// Layout: a 4-byte little-endian payload length, then a 16-byte MD5 of the payload, then the
// payload. Each field is a tag, a 2-byte little-endian length and the data, and tag 255 ends a
// record. Only cookies with a non-zero expiry that has not passed are written, from the oldest
// node to the newest. A null buffer only computes the size.
int32_t _vykHttpCookieExport(int32_t ctxId, void* buffer, size_t bufferSize, size_t* outSize) {
  cookieCommonInfo* s = store(ctxId);
  if (s == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  // The 20-byte header must fit whenever a buffer is given.
  if (buffer != nullptr && bufferSize < 20) return VYK_HTTP_ERROR_INSUFFICIENT;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t now = _vykHttpCookieNow();
  size_t pos = 20;
  Locked l(s);
  auto field = [&](uint8_t tag, const void* data, size_t len) {
    if (out != nullptr) {
      out[pos] = tag;
      putLe(out + pos + 1, len, 2);
      if (len > 0) std::memcpy(out + pos + 3, data, len);
    }
    pos += 3 + len;
  };
  for (CookieList* n = s->oldest; n != nullptr; n = n->newer) {
    if (n->removed != 0) continue;
    for (CookieElement* c = n->cookies; c != nullptr; c = c->next) {
      if (c->deleted != 0 || c->expiry == 0 || c->expiry < now) continue;
      // The record's own size decides whether it fits, so a buffer of the
      // size asked for takes every cookie.
      size_t record = 3 + 8 + 3 + std::strlen(n->domain) + 3 + std::strlen(c->path) + 3;
      for (const char* t : {c->name, c->value, c->text6, c->text7})
        if (t != nullptr) record += 3 + std::strlen(t);
      // The count is capped at 32767, so 2 bytes per port still fit the 2-byte length.
      if (c->portCount > 0) record += 3 + 2 * size_t{c->portCount > 32767 ? 32767 : c->portCount} + 7;
      // A record that does not fit ends this node's cookies. Later nodes are still tried, and a
      // smaller record there may fit.
      if (out != nullptr && pos + record > bufferSize) break;  // next domain
      uint8_t tick[8];
      putLe(tick, c->expiry, 8);
      field(1, tick, 8);
      field(2, n->domain, std::strlen(n->domain));
      if (c->name != nullptr) field(3, c->name, std::strlen(c->name));
      if (c->value != nullptr) field(4, c->value, std::strlen(c->value));
      field(5, c->path, std::strlen(c->path));
      if (c->text6 != nullptr) field(6, c->text6, std::strlen(c->text6));
      if (c->text7 != nullptr) field(7, c->text7, std::strlen(c->text7));
      if (c->portCount > 0) {
        uint32_t pc = c->portCount > 32767 ? 32767 : c->portCount;
        if (out != nullptr) {
          out[pos] = 8;
          putLe(out + pos + 1, 2 * pc, 2);
          for (uint32_t i = 0; i < pc; ++i) putLe(out + pos + 3 + 2 * i, c->ports[i], 2);
        }
        pos += 3 + 2 * size_t{pc};
        uint8_t cnt[4];
        putLe(cnt, pc, 4);
        field(9, cnt, 4);
      }
      field(255, nullptr, 0);
    }
  }
  if (out != nullptr) {
    // The stored length excludes the header; the digest covers exactly that payload.
    putLe(out, pos - 20, 4);
    vykMd5Digest(out + 20, pos - 20, out + 4);
  }
  // In size-only mode this is the buffer size a second call needs.
  if (outSize != nullptr) *outSize = pos;
  return 0;
}

int32_t _vykHttpCookieImport(int32_t ctxId, const void* buffer, size_t size) {
  // The store is emptied before the buffer is checked, so a rejected buffer still leaves the store
  // empty.
  int32_t ret = _vykHttpCookieFlush(ctxId);
  if (ret < 0) return ret;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Short, empty, truncated or digest-mismatched input imports nothing and still returns 0.
  if (size < 20) return 0;
  uint64_t len = getLe(in, 4);
  if (len == 0 || size < len + 20) return 0;
  uint8_t digest[16];
  vykMd5Digest(in + 20, len, digest);
  if (std::memcmp(digest, in + 4, 16) != 0) return 0;
  uint64_t now = _vykHttpCookieNow();
  struct Text {
    const uint8_t* p = nullptr;
    size_t n = 0;
  } texts[9];
  uint64_t expiry = 0;
  bool haveExpiry = false;
  size_t pos = 20, end = 20 + len;
  auto dup = [&](const Text& t, char* dst) {
    std::memcpy(dst, t.p, t.n);
    dst[t.n] = '\0';
  };
  // A field longer than the remaining payload ends the import, keeping the records already stored.
  while (end - pos >= 3) {
    uint8_t tag = in[pos];
    size_t flen = getLe(in + pos + 1, 2);
    if (flen > end - pos - 3) return 0;
    const uint8_t* data = in + pos + 3;
    pos += 3 + flen;
    // An expiry field must be 8 bytes and a count field 4 bytes, or the import ends. The count
    // value itself is not used; the port count comes from the length of tag 8.
    if ((tag == 1 && flen != 8) || (tag == 9 && flen != 4)) return 0;
    if (tag == 1) {
      expiry = getLe(data, 8);
      haveExpiry = true;
    } else if (tag >= 2 && tag <= 8) {
      texts[tag] = {data, flen};
    } else if (tag == 255) {
      // A record is kept when its expiry is absent or not past, it has a domain and a path, and it
      // has a name or a value.
      bool ok = (!haveExpiry || expiry >= now) && texts[2].p != nullptr && texts[5].p != nullptr &&
                (texts[3].p != nullptr || texts[4].p != nullptr);
      if (ok) {
        // Zero-terminated copies of the texts, in one block.
        size_t room = texts[2].n + texts[5].n + texts[6].n + texts[7].n + 4;
        auto* scratch = static_cast<char*>(_vykHttpCtxMalloc(ctxId, room));
        // Two spare bytes keep the allocation non-zero when there are no ports.
        auto* ports = static_cast<uint16_t*>(_vykHttpCtxMalloc(ctxId, texts[8].n + 2));
        if (scratch == nullptr || ports == nullptr) {
          _vykHttpCtxFree(ctxId, scratch);
          _vykHttpCtxFree(ctxId, ports);
          return 0;
        }
        char* domain = scratch;
        char* path = domain + texts[2].n + 1;
        char* t6 = texts[6].p != nullptr ? path + texts[5].n + 1 : nullptr;
        char* t7 = texts[7].p != nullptr ? path + texts[5].n + texts[6].n + 2 : nullptr;
        dup(texts[2], domain);
        dup(texts[5], path);
        if (t6 != nullptr) dup(texts[6], t6);
        if (t7 != nullptr) dup(texts[7], t7);
        uint32_t pc = static_cast<uint32_t>(texts[8].n / 2);
        for (uint32_t i = 0; i < pc; ++i) ports[i] = static_cast<uint16_t>(getLe(texts[8].p + 2 * i, 2));
        CookieElement* c = nullptr;
        ret = _vykHttpCookieBuild(ctxId, reinterpret_cast<const char*>(texts[3].p), texts[3].n,
                                  reinterpret_cast<const char*>(texts[4].p), texts[4].n, domain,
                                  path, t6, t7, ports, pc, haveExpiry ? expiry : 0, 0, &c);
        _vykHttpCtxFree(ctxId, scratch);
        _vykHttpCtxFree(ctxId, ports);
        // Running out of memory ends the import. Other build failures, such as an oversized
        // record, only skip that record.
        if (ret == VYK_HTTP_ERROR_OUT_OF_MEMORY) return 0;
        // _vykHttpCookieInsert returning 0 may still have dropped the cookie when it does not fit
        // the total size.
        if (ret >= 0 && _vykHttpCookieInsert(ctxId, c, c->size, 1) < 0) _vykHttpCookieFree(ctxId, c);
      }
      for (Text& t : texts) t = Text{};
      expiry = 0;
      haveExpiry = false;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Engine steps.

int32_t _vykHttpQueryRecvCookie(VykHttpRequest* req, const char* url, const char* value,
                                size_t length) {
  // Callers treat any non-zero answer as a rejection, so with cookies disabled every received
  // cookie is dropped. Without a callback, 0 accepts it.
  if (req->settings.cookieEnabled != 1) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (req->settings.cookieRecvCallback == nullptr) return 0;
  return req->settings.cookieRecvCallback(req->header.id, url, value, length,
                                          req->settings.cookieRecvUserArg);
}

int32_t _vykHttpQuerySendCookie(VykHttpRequest* req, const char* url, const char* header) {
  // With cookies disabled the negative result keeps the Cookie header off the request.
  if (req->settings.cookieEnabled != 1) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (req->settings.cookieSendCallback == nullptr) return 0;
  return req->settings.cookieSendCallback(req->header.id, url, header,
                                          req->settings.cookieSendUserArg);
}

namespace {

// The URL of the attempt for the callbacks: a redirect may have moved the
// request since its URL was made (null when it cannot be built).
char* currentUrl(VykHttpRequest* req) {
  // Built only when a callback will see it; the caller frees it, and a null result makes the
  // caller fall back to req->url.
  return req->settings.cookieSendCallback != nullptr || req->settings.cookieRecvCallback != nullptr
             ? _vykGetUrlFromRequest(req)
             : nullptr;
}

}  // namespace

// Selects the cookies for the current connection's host, path and scheme. It asks for the header
// size, builds the text, lets the send callback see it, then adds it as a "Cookie" header. A
// NOT_FOUND from the search or the header comes back unchanged.
int32_t _vykHttpAddCookieHeader(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c == nullptr || c->host == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t ctxId = _vykHttpReqCtx(req);
  const char* scheme = c->secure == 1 ? "https" : "http";
  // A single blank goes out as "/" in the request line, and so selects.
  const char* path = req->path != nullptr && std::strcmp(req->path, " ") == 0 ? "/" : req->path;
  CookieSelection sel;
  int32_t ret = _vykHttpSearchCookie(ctxId, c->host, path, scheme, &sel);
  size_t need = 0;
  char* text = nullptr;
  if (ret == 0) ret = _vykHttpCreateCookieHeader(ctxId, &sel, nullptr, &need, 0);
  if (ret == 0) {
    text = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
    ret = text == nullptr ? VYK_HTTP_ERROR_OUT_OF_MEMORY
                          : _vykHttpCreateCookieHeader(ctxId, &sel, text, &need, need);
  }
  // The selection is released before the callback runs, so no node stays pinned during it.
  _vykHttpCookieFreeSortBlock(ctxId, &sel);
  char* url = ret == 0 ? currentUrl(req) : nullptr;
  if (ret == 0 && _vykHttpQuerySendCookie(req, url != nullptr ? url : req->url, text) >= 0) {
    // The request's header list is changed under the library lock.
    _vykHttpLock();
    ret = _vykHttpAddHeaderToList(&req->settings.headers, ctxId, "Cookie", text, 0);
    _vykHttpUnlock();
  }
  _vykHttpCtxFree(ctxId, url);
  _vykHttpCtxFree(ctxId, text);
  return ret;
}

// Scans the header line by line, split at LF with an optional CR. Each "Set-Cookie:" value,
// matched case-insensitively, is parsed alone, offered to the receive callback, and inserted.
int32_t _vykHttpStoreResponseCookies(VykHttpRequest* req, const char* header, uint32_t length) {
  int32_t ctxId = _vykHttpReqCtx(req);
  if (_vykHttpGetConfCookieMaxNumEveryDomain(ctxId) == 0) return 0;
  VykHttpConnection* conn = _vykHttpGetCurrentConnectionFromRequest(req);
  if (conn == nullptr || conn->host == nullptr) return 0;
  const char* path = req->path != nullptr ? req->path : "/";
  uint32_t pos = 0;
  while (pos < length) {
    uint32_t eol = pos;
    while (eol < length && header[eol] != '\n') ++eol;
    uint32_t lineEnd = eol > pos && header[eol - 1] == '\r' ? eol - 1 : eol;
    const char* line = header + pos;
    uint32_t lineLen = lineEnd - pos;
    // On the last line eol equals length, so pos goes past length and the loop ends.
    pos = eol + 1;
    // Shorter lines cannot hold the 11-character field name.
    if (lineLen < 11 || strncasecmp(line, "Set-Cookie:", 11) != 0) continue;
    uint32_t v = 11;
    while (v < lineLen && (line[v] == ' ' || line[v] == '\t')) ++v;
    // An empty value yields no cookie; it is not a text to run past.
    if (v == lineLen) continue;
    CookieElement* list = nullptr;
    uint32_t count = 0, size = 0;
    int32_t ret = _vykHttpCookieParse(ctxId, line + v, lineLen - v, conn->host, path, &list, &count,
                                      &size);
    // Only BEFORE_INIT, OUT_OF_MEMORY and INVALID_VALUE arrive here, and they skip the remaining
    // lines.
    if (ret < 0) return ret;
    if (list == nullptr) continue;
    char* url = currentUrl(req);
    int32_t answer = _vykHttpQueryRecvCookie(req, url != nullptr ? url : req->url, line + v, lineLen - v);
    _vykHttpCtxFree(ctxId, url);
    // A non-zero answer, a rejection or cookies being disabled, drops this cookie only.
    if (answer != 0) {
      freeList(ctxId, list);
      continue;
    }
    ret = _vykHttpCookieInsert(ctxId, list, size, count);
    if (ret < 0) {
      freeList(ctxId, list);
      // A failed insert stops the scan, with NOT_FOUND reported as 0.
      return ret == VYK_HTTP_ERROR_NOT_FOUND ? 0 : ret;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Public entries.

int32_t vykHttpGetCookie(int32_t libhttpCtxId, const char* url, char* cookie, size_t* required,
                         size_t prepare) {
  // cookie may be null to learn the size in required; prepare is the buffer size. The size
  // includes the terminator and the two trailing bytes.
  int32_t ret = settingEntry(libhttpCtxId);
  if (ret < 0) return ret;
  if (url == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (store(libhttpCtxId) == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  VykHttpUriParts parts;
  char* pool = nullptr;
  ret = parseUrl(libhttpCtxId, url, &parts, &pool);
  if (ret < 0) return ret;
  CookieSelection sel;
  ret = _vykHttpSearchCookie(libhttpCtxId, parts.hostname, parts.path, parts.scheme, &sel);
  if (ret == 0) ret = _vykHttpCreateCookieHeader(libhttpCtxId, &sel, cookie, required, prepare);
  _vykHttpCookieFreeSortBlock(libhttpCtxId, &sel);
  _vykHttpCtxFree(libhttpCtxId, pool);
  return ret;
}

// Uses parseCookie, so every failure reaches the caller, DOMAIN_MISMATCH among them.
int32_t vykHttpAddCookie(int32_t libhttpCtxId, const char* url, const char* cookie,
                         size_t cookieLength) {
  int32_t ret = settingEntry(libhttpCtxId);
  if (ret < 0) return ret;
  if (url == nullptr || cookie == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (store(libhttpCtxId) == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  VykHttpUriParts parts;
  char* pool = nullptr;
  ret = parseUrl(libhttpCtxId, url, &parts, &pool);
  if (ret < 0) return ret;
  CookieElement* list = nullptr;
  ret = parseCookie(libhttpCtxId, cookie, cookieLength, parts.hostname,
                    parts.path[0] != '\0' ? parts.path : "/", &list);
  // The pool can be freed here, because the built element holds its own copies of the host and
  // path texts it keeps.
  _vykHttpCtxFree(libhttpCtxId, pool);
  if (ret < 0) return ret;
  // parseCookie gave no cookie, for example for a domain attribute without a minimum domain.
  if (list == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  ret = _vykHttpCookieInsert(libhttpCtxId, list, list->size, 1);
  if (ret < 0) _vykHttpCookieFree(libhttpCtxId, list);
  return ret;
}

int32_t vykHttpCookieExport(int32_t libhttpCtxId, void* buffer, size_t bufferSize,
                            size_t* exportSize) {
  // Arguments count as present when a buffer or a size output is given.
  int32_t ret = settingEntry(libhttpCtxId, buffer != nullptr || exportSize != nullptr);
  if (ret < 0) return ret;
  return _vykHttpCookieExport(libhttpCtxId, buffer, bufferSize, exportSize);
}

int32_t vykHttpCookieImport(int32_t libhttpCtxId, const void* buffer, size_t bufferSize) {
  int32_t ret = settingEntry(libhttpCtxId, buffer != nullptr);
  if (ret < 0) return ret;
  return _vykHttpCookieImport(libhttpCtxId, buffer, bufferSize);
}

namespace {

// Every setter empties the store before changing its limit, so existing cookies are removed; nodes
// held by open selections wait for their release. store() is non-null here because the flush
// succeeded.
int32_t setLimit(int32_t ctxId, uint32_t cookieCommonInfo::*field, uint32_t value) {
  int32_t ret = settingEntry(ctxId);
  if (ret < 0) return ret;
  ret = _vykHttpCookieFlush(ctxId);
  if (ret < 0) return ret;
  store(ctxId)->*field = value;
  return 0;
}

}  // namespace

int32_t vykHttpSetCookieTotalMaxSize(int32_t libhttpCtxId, uint32_t size) {
  return setLimit(libhttpCtxId, &cookieCommonInfo::totalMax, size);
}
int32_t vykHttpSetCookieMaxSize(int32_t libhttpCtxId, uint32_t size) {
  // The per-cookie limit of _vykHttpCookieBuild; the allowance is left as it is.
  return setLimit(libhttpCtxId, &cookieCommonInfo::cookieMaxSize, size);
}
int32_t vykHttpSetCookieMaxNum(int32_t libhttpCtxId, uint32_t num) {
  return setLimit(libhttpCtxId, &cookieCommonInfo::maxCount, num);
}
int32_t vykHttpSetCookieMaxNumPerDomain(int32_t libhttpCtxId, uint32_t num) {
  return setLimit(libhttpCtxId, &cookieCommonInfo::perDomainMax, num);
}

int32_t vykHttpGetCookieStats(int32_t libhttpCtxId, VykHttpCookieStats* stats) {
  int32_t ret = settingEntry(libhttpCtxId);
  if (ret < 0) return ret;
  if (stats == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  cookieCommonInfo* s = store(libhttpCtxId);
  if (s == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  // Read under the lock, so the five values belong to the same moment.
  Locked l(s);
  // Five words in order: total size, live count, peak size, peak count,
  // removed count.
  uint32_t words[5] = {s->totalSize, s->liveCount, s->peakSize, s->peakCount, s->removedCount};
  // Guarantees that the stats type is exactly these five 32-bit words, so the copy fills it
  // completely.
  static_assert(sizeof(VykHttpCookieStats) == sizeof words);
  std::memcpy(stats, words, sizeof words);
  return 0;
}

int32_t vykHttpCookieFlush(int32_t libhttpCtxId) {
  int32_t ret = settingEntry(libhttpCtxId);
  if (ret < 0) return ret;
  return _vykHttpCookieFlush(libhttpCtxId);
}
