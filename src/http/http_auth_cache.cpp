// The per-context credentials cache: entries by protection space, most
// recently used first, holds, proving, and the export image.
#include <cstring>

#include "http/http_auth.h"
#include "platform/vyk_digest.h"

namespace {

// Fixed part of an export record: marker at 0, realm digest at 1–16, marker at 17, user at 18–273,
// marker at 274, password at 275–530, marker at 531, stale flag at 532, kind at 533–536 and six
// 4-byte text lengths from 537, so 537 + 6 × 4 = 561. The challenge texts and the URL follow it.
constexpr size_t kRecordFixed = 561;

// Per-context cache state, reached through the context's auth-conf slot. Entries form a doubly
// linked list: mostRecent is the head, next leads toward leastRecent and prev leads back. count is
// the number of linked entries, and max is the limit that Add and Import enforce.
struct authConf {
  VykPthreadMutex lock;
  uint32_t max;
  uint32_t count;
  AuthInfo* mostRecent;
  AuthInfo* leastRecent;
  // Set to 1 only once the mutex exists, and cleared before the mutex is destroyed; cache() treats
  // any other value as not initialised.
  int32_t initialised;
};

// Returns null when the context lookup fails, when no conf is stored or when initialised is not 1,
// so every entry point reports BEFORE_INIT the same way.
authConf* cache(int32_t ctxId) {
  void* v = nullptr;
  if (_vykHttpCtxGetAuthConf(ctxId, &v) < 0) return nullptr;
  auto* c = static_cast<authConf*>(v);
  return c != nullptr && c->initialised == 1 ? c : nullptr;
}

// Scoped hold of the cache mutex. The mutex is created recursive in init, so a caller that already
// holds the lock, such as Import, can call Add, which locks again.
struct Locked {
  explicit Locked(authConf* c) : c_(c) { vykPthreadMutexLock(&c_->lock); }
  ~Locked() { vykPthreadMutexUnlock(&c_->lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  authConf* c_;
};

// Removes e from the list, moving the head or tail pointer when e sits at an end, and clears its
// links; adjusting count is left to the caller.
void unlink(authConf* c, AuthInfo* e) {
  if (e->prev != nullptr) e->prev->next = e->next; else c->mostRecent = e->next;
  if (e->next != nullptr) e->next->prev = e->prev; else c->leastRecent = e->prev;
  e->prev = e->next = nullptr;
}

// Makes e the head; on an empty list it becomes the tail as well.
void pushRecent(authConf* c, AuthInfo* e) {
  e->prev = nullptr;
  e->next = c->mostRecent;
  if (c->mostRecent != nullptr) c->mostRecent->prev = e; else c->leastRecent = e;
  c->mostRecent = e;
}

// Unlinks the entry, frees both text blocks, then wipes and frees the entry itself. The guard
// keeps count from wrapping below zero.
void deleteEntry(int32_t ctxId, authConf* c, AuthInfo* e) {
  unlink(c, e);
  _vykHttpCtxFree(ctxId, e->challengeBlock);
  _vykHttpCtxFree(ctxId, e->spaceBlock);
  std::memset(e, 0, sizeof *e);  // credentials do not linger in the heap
  _vykHttpCtxFree(ctxId, e);
  if (c->count > 0) --c->count;
}

// A copy of the challenge's texts in one block.
int32_t copyChallenge(int32_t ctxId, const AuthElement* src, AuthElement* dst, char** block) {
  // Copies the six texts back to back into one block, plus one spare byte, and repoints a copy of
  // src at that block, so the entry owns its texts and frees them with one call; absent texts stay
  // null. dst is written only after the allocation succeeds. Example: realm "r" (1 byte) and nonce
  // "abc" (3 bytes) give a 5-byte block.
  const AuthText* s[6] = {&src->realm, &src->qop, &src->nonce, &src->opaque, &src->algorithm,
                          &src->domain};
  AuthText* d[6] = {&dst->realm, &dst->qop, &dst->nonce, &dst->opaque, &dst->algorithm,
                    &dst->domain};
  size_t total = 1;
  for (const AuthText* t : s) total += t->ptr != nullptr ? t->len : 0;
  char* b = static_cast<char*>(_vykHttpCtxMalloc(ctxId, total));
  if (b == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  AuthElement copy = *src;
  char* p = b;
  AuthText* cd[6] = {&copy.realm, &copy.qop, &copy.nonce, &copy.opaque, &copy.algorithm,
                     &copy.domain};
  for (int i = 0; i < 6; ++i) {
    if (s[i]->ptr == nullptr) continue;
    std::memcpy(p, s[i]->ptr, s[i]->len);
    *cd[i] = {p, s[i]->len};
    p += s[i]->len;
  }
  (void)d;
  *dst = copy;
  *block = b;
  return 0;
}

// Builds the protection space the entry matches: scheme, host and the directory part of the path,
// each NUL-terminated in one block. For a proxy the scheme is "http" and the path is empty.
// Example: path "/a/b/c.html" is kept as "/a/b/" (5 bytes); a path with no "/" is kept empty, and
// an empty path matches every path.
int32_t setSpace(int32_t ctxId, AuthInfo* e, const AuthKey* k) {
  const char* path = k->proxy ? "" : (k->path != nullptr ? k->path : "");
  size_t pathLen = std::strlen(path);
  if (!k->proxy) {
    const char* slash = std::strrchr(path, '/');
    pathLen = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  }
  const char* scheme = k->proxy ? "http" : k->scheme;
  size_t sl = std::strlen(scheme), hl = std::strlen(k->host);
  char* b = static_cast<char*>(_vykHttpCtxMalloc(ctxId, sl + hl + pathLen + 4));
  if (b == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(&e->space, 0, sizeof e->space);
  char* p = b;
  auto put = [&](const char* t, size_t n) {
    std::memcpy(p, t, n);
    p[n] = '\0';
    const char* at = p;
    p += n + 1;
    return at;
  };
  e->space.scheme = put(scheme, sl);
  e->space.hostname = put(k->host, hl);
  e->space.path = put(path, pathLen);
  // The unused URI parts all point at the path's terminator, so they read as empty strings.
  e->space.username = e->space.password = e->space.query = e->space.fragment = p - 1;
  e->space.port = k->port;
  e->spaceBlock = b;
  return 0;
}

// Entries are told apart by the MD5 of the realm bytes, not by the realm text itself; with no
// realm the digest is 16 zero bytes.
void realmDigest(const AuthElement* ch, uint8_t* out) {
  if (ch->realm.ptr == nullptr) {
    std::memset(out, 0, 16);
    return;
  }
  vykMd5Digest(ch->realm.ptr, ch->realm.len, out);
}

// A proxy entry matches on the proxy side of its kind, on host and on port alone. A server entry
// also needs the same scheme, and its stored directory must be a byte prefix of the request path:
// stored "/a/" matches "/a/x" but not "/b/x", and an empty stored path matches everything.
bool matches(const AuthInfo* e, const AuthKey* k) {
  if (_vykHttpAuthIsProxy(e->challenge.kind) != k->proxy) return false;
  if (e->space.port != k->port || std::strcmp(e->space.hostname, k->host) != 0) return false;
  if (k->proxy) return true;
  if (std::strcmp(e->space.scheme, k->scheme) != 0) return false;
  size_t el = std::strlen(e->space.path);
  if (el == 0) return true;
  const char* p = k->path != nullptr ? k->path : "";
  return std::strlen(p) >= el && std::memcmp(p, e->space.path, el) == 0;
}

// searchAuthCache, under the lock.
AuthInfo* search(authConf* c, const AuthKey* k, const AuthElement* challenge, bool proven) {
  AuthInfo* best = nullptr;
  size_t bestLen = 0;
  uint8_t digest[16];
  if (challenge != nullptr) realmDigest(challenge, digest);
  // Walks from least to most recent. proven keeps only entries whose credentials were accepted,
  // and a given challenge also requires the same kind and realm digest. For a server the longest
  // stored path wins, with ties going to the less recently used entry; for a proxy the least
  // recent match wins.
  for (AuthInfo* e = c->leastRecent; e != nullptr; e = e->prev) {
    if (proven && e->state != AUTH_STATE_PROVEN) continue;
    if (!matches(e, k)) continue;
    if (challenge != nullptr &&
        (e->challenge.kind != challenge->kind || std::memcmp(e->realmDigest, digest, 16) != 0))
      continue;
    size_t len = std::strlen(e->space.path);
    if (best == nullptr || (!k->proxy && len > bestLen)) {
      best = e;
      bestLen = len;
    }
  }
  // The found entry moves to the head, so it is exported last.
  if (best != nullptr) {
    unlink(c, best);
    pushRecent(c, best);
  }
  return best;
}

// Little-endian: 0x01020304 is stored as 04 03 02 01, and getLe reads it back.
void putLe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Runs the library-wide entry check, then validates the context id.
int32_t ctxEntry(int32_t ctxId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpCtxIdCheck(ctxId);
}

}  // namespace

// Fails when a conf already exists. max starts at 4. The conf is published only after its mutex
// exists, and it is freed again if mutex creation fails.
int32_t _vykHttpAuthCacheInit(int32_t ctxId) {
  void* v = nullptr;
  int32_t ret = _vykHttpCtxGetAuthConf(ctxId, &v);
  if (ret < 0) return ret;
  if (v != nullptr) return VYK_HTTP_ERROR_ALREADY_INITIALISED;
  auto* c = static_cast<authConf*>(_vykHttpCtxMalloc(ctxId, sizeof(authConf)));
  if (c == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(c, 0, sizeof *c);
  ret = _vykHttpCreateRecursiveMutex(&c->lock, "VykLibHttpAuthCache");
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, c);
    return ret;
  }
  c->max = 4;
  c->initialised = 1;
  return _vykHttpCtxSetAuthConf(ctxId, c);
}

// Deletes every entry, held or not, then marks the cache uninitialised before it destroys the
// mutex and clears the slot.
int32_t _vykHttpAuthCacheTerm(int32_t ctxId) {
  authConf* c = cache(ctxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  while (c->mostRecent != nullptr) deleteEntry(ctxId, c, c->mostRecent);
  c->initialised = 0;
  vykPthreadMutexDestroy(&c->lock);
  _vykHttpCtxSetAuthConf(ctxId, nullptr);
  _vykHttpCtxFree(ctxId, c);
  return 0;
}

// Looks for an entry for key whose kind and realm match challenge, proven or not. When one is
// found, the fresh challenge (for instance one with a new nonce) replaces the stored one, and the
// old block is freed only after the copy succeeds. The caller must release or free the hold this
// takes.
int32_t _vykHttpAuthCacheGetPrompted(int32_t ctxId, const AuthKey* key,
                                     const AuthElement* challenge, AuthInfo** out) {
  *out = nullptr;
  authConf* c = cache(ctxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(c);
  AuthInfo* e = search(c, key, challenge, false);
  if (e == nullptr) return 0;
  AuthElement copy{};
  char* block = nullptr;
  int32_t ret = copyChallenge(ctxId, challenge, &copy, &block);
  if (ret < 0) return ret;
  _vykHttpCtxFree(ctxId, e->challengeBlock);
  e->challenge = copy;
  e->challengeBlock = block;
  ++e->holds;
  *out = e;
  return 0;
}

// Only proven entries are used. build runs while the lock is still held, so the entry cannot be
// deleted while its credentials are read; *value stays null when nothing matches.
int32_t _vykHttpAuthCacheGetPreemptive(int32_t ctxId, const AuthKey* key, AuthValueFn build,
                                       void* arg, char** value) {
  *value = nullptr;
  authConf* c = cache(ctxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(c);
  AuthInfo* e = search(c, key, nullptr, true);
  if (e == nullptr) return 0;
  int32_t ret = build(ctxId, e, arg, value);
  return ret < 0 ? ret : 0;
}

int32_t _vykHttpAuthCacheAdd(int32_t ctxId, const AuthKey* key, const AuthElement* challenge,
                             const char* user, const char* password, int32_t save,
                             AuthInfo** out) {
  *out = nullptr;
  authConf* c = cache(ctxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(c);
  // With the cache full, the most recently used entry that has no holds is deleted, and the call
  // returns 0 with *out null without adding anything.
  if (c->count >= c->max) {
    for (AuthInfo* e = c->mostRecent; e != nullptr; e = e->next)
      if (e->holds == 0) {
        deleteEntry(ctxId, c, e);
        break;
      }
    return 0;
  }
  auto* e = static_cast<AuthInfo*>(_vykHttpCtxMalloc(ctxId, sizeof(AuthInfo)));
  if (e == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  // Zeroing first means the strncpy calls below, bounded to size − 1, always leave NUL-terminated
  // names.
  std::memset(e, 0, sizeof *e);
  int32_t ret = setSpace(ctxId, e, key);
  if (ret == 0) ret = copyChallenge(ctxId, challenge, &e->challenge, &e->challengeBlock);
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, e->spaceBlock);
    _vykHttpCtxFree(ctxId, e);
    return ret;
  }
  std::strncpy(e->userName, user, sizeof e->userName - 1);
  std::strncpy(e->password, password, sizeof e->password - 1);
  // search compares this digest, so it has to come from the same challenge the entry stores.
  realmDigest(challenge, e->realmDigest);
  e->state = AUTH_STATE_NEW;
  e->save = save;
  // A new entry starts in state NEW with one hold, which belongs to the caller.
  e->holds = 1;
  pushRecent(c, e);
  ++c->count;
  *out = e;
  return 0;
}

// Drops one hold; the entry stays cached.
void _vykHttpAuthCacheRelease(int32_t ctxId, AuthInfo* e) {
  authConf* c = cache(ctxId);
  if (c == nullptr || e == nullptr) return;
  Locked l(c);
  if (e->holds > 0) --e->holds;
}

// Drops one hold and deletes the entry once no holds remain; the retry logic uses this when
// credentials were rejected.
void _vykHttpAuthCacheFree(int32_t ctxId, AuthInfo* e) {
  authConf* c = cache(ctxId);
  if (c == nullptr || e == nullptr) return;
  Locked l(c);
  if (e->holds > 0) --e->holds;
  if (e->holds == 0) deleteEntry(ctxId, c, e);
}

// A proven entry becomes eligible for preemptive use.
void _vykHttpAuthCacheProve(int32_t ctxId, AuthInfo* e) {
  authConf* c = cache(ctxId);
  if (c == nullptr || e == nullptr) return;
  Locked l(c);
  e->state = AUTH_STATE_PROVEN;
}

// ---------------------------------------------------------------------------
// Public cache entries.

int32_t vykHttpAuthCacheFlush(int32_t libhttpCtxId) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  authConf* c = cache(libhttpCtxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(c);
  // next is read before a possible delete frees e. Held entries survive the flush.
  for (AuthInfo* e = c->mostRecent; e != nullptr;) {
    AuthInfo* next = e->next;
    if (e->holds == 0) deleteEntry(libhttpCtxId, c, e);
    e = next;
  }
  return 0;
}

// Only the limit changes. Entries above the new limit stay; later adds at or over it evict one
// entry per call instead of adding.
int32_t vykHttpAuthCacheSetEntryMax(int32_t libhttpCtxId, uint32_t max) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  authConf* c = cache(libhttpCtxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(c);
  c->max = max;
  return 0;
}

int32_t vykHttpAuthCacheGetEntryMax(int32_t libhttpCtxId, uint32_t* max) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  if (max == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  authConf* c = cache(libhttpCtxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  Locked l(c);
  *max = c->max;
  return 0;
}

int32_t vykHttpAuthCacheExport(int32_t libhttpCtxId, void* buffer, size_t bufferSize,
                               size_t* exportSize) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  // With buffer null only the size is computed, so exportSize is then required.
  if (buffer == nullptr && exportSize == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  authConf* c = cache(libhttpCtxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  auto* out = static_cast<uint8_t*>(buffer);
  Locked l(c);
  // The 9-byte header is format byte 1, then max, then count. count covers all entries, including
  // those the loop below skips.
  size_t pos = 9;
  if (out != nullptr) {
    if (bufferSize < 9) return VYK_HTTP_ERROR_INSUFFICIENT;
    out[0] = 1;
    putLe(out + 1, c->max);
    putLe(out + 5, c->count);
  }
  // Records go out least recent first, and each Add during import pushes to the head, so an import
  // keeps the recency order. Only entries with save set are written.
  for (AuthInfo* e = c->leastRecent; e != nullptr; e = e->prev) {
    if (e->save == 0) continue;
    const AuthText* texts[6] = {&e->challenge.realm,  &e->challenge.qop,
                                &e->challenge.nonce,  &e->challenge.opaque,
                                &e->challenge.algorithm, &e->challenge.domain};
    size_t textLen = 0;
    for (const AuthText* t : texts) textLen += t->ptr != nullptr ? t->len : 0;
    size_t urlSize = 0;
    // This first pass only measures the URL. The record size is the fixed part, the texts, marker
    // 6, the URL and the end byte 255.
    ret = vykHttpUriBuild(nullptr, &urlSize, 0, &e->space,
                          VYK_HTTP_URI_BUILD_WITH_SCHEME | VYK_HTTP_URI_BUILD_WITH_HOSTNAME |
                              VYK_HTTP_URI_BUILD_WITH_PORT | VYK_HTTP_URI_BUILD_WITH_PATH);
    if (ret < 0) return ret;
    size_t record = kRecordFixed + textLen + 1 + urlSize + 1;
    if (out != nullptr) {
      if (pos + record > bufferSize) return VYK_HTTP_ERROR_INSUFFICIENT;
      uint8_t* r = out + pos;
      r[0] = 2;
      std::memcpy(r + 1, e->realmDigest, 16);
      r[17] = 3;
      std::memcpy(r + 18, e->userName, 256);
      r[274] = 4;
      std::memcpy(r + 275, e->password, 256);
      r[531] = 5;
      r[532] = e->challenge.stale == 1 ? 1 : 0;
      putLe(r + 533, static_cast<uint32_t>(e->challenge.kind));
      // The texts follow the fixed part in the order realm, qop, nonce, opaque, algorithm, domain,
      // with their lengths at 537 + 4 × i.
      size_t tp = kRecordFixed;
      for (int i = 0; i < 6; ++i) {
        uint32_t len = texts[i]->ptr != nullptr ? texts[i]->len : 0;
        putLe(r + 537 + 4 * i, len);
        if (len > 0) std::memcpy(r + tp, texts[i]->ptr, len);
        tp += len;
      }
      r[tp] = 6;
      ret = vykHttpUriBuild(reinterpret_cast<char*>(r + tp + 1), nullptr, urlSize, &e->space,
                            VYK_HTTP_URI_BUILD_WITH_SCHEME | VYK_HTTP_URI_BUILD_WITH_HOSTNAME |
                                VYK_HTTP_URI_BUILD_WITH_PORT | VYK_HTTP_URI_BUILD_WITH_PATH);
      if (ret < 0) return ret;
      r[tp + 1 + urlSize] = 255;
    }
    pos += record;
  }
  if (exportSize != nullptr) *exportSize = pos;
  return 0;
}

int32_t vykHttpAuthCacheImport(int32_t libhttpCtxId, const void* buffer, size_t bufferSize) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  if (buffer == nullptr || bufferSize == 0) return VYK_HTTP_ERROR_INVALID_VALUE;
  authConf* c = cache(libhttpCtxId);
  if (c == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
  const auto* in = static_cast<const uint8_t*>(buffer);
  Locked l(c);
  if (bufferSize < 9) return VYK_HTTP_ERROR_INSUFFICIENT;
  if (in[0] != 1) return VYK_HTTP_ERROR_INVALID_VALUE;
  // The declared count is added to the current count, and the sum must stay below max: count 1
  // with 2 declared passes when max is 4 but fails when max is 3.
  if (uint64_t{c->count} + getLe(in + 5) >= c->max) return VYK_HTTP_ERROR_INSUFFICIENT;
  size_t pos = 9;
  // Each record is checked against the bytes left before it is read: first the markers, then each
  // text length, then marker 6, the URL terminator and the end byte.
  while (pos < bufferSize) {
    size_t left = bufferSize - pos;
    const uint8_t* r = in + pos;
    if (left < kRecordFixed) return VYK_HTTP_ERROR_INSUFFICIENT;
    if (r[0] != 2 || r[17] != 3 || r[274] != 4 || r[531] != 5) return VYK_HTTP_ERROR_INVALID_VALUE;
    AuthElement ch{};
    ch.kind = static_cast<int32_t>(getLe(r + 533));
    ch.stale = r[532] == 1 ? 1 : 0;
    AuthText* texts[6] = {&ch.realm, &ch.qop, &ch.nonce, &ch.opaque, &ch.algorithm, &ch.domain};
    size_t tp = kRecordFixed;
    for (int i = 0; i < 6; ++i) {
      uint32_t len = getLe(r + 537 + 4 * i);
      // left − tp cannot wrap, because tp starts at 561, which is at most left, and grows only by
      // lengths that fit.
      if (len > left - tp) return VYK_HTTP_ERROR_INSUFFICIENT;
      // The texts point into the caller's buffer, and Add copies them, so nothing keeps the buffer
      // afterwards.
      if (len > 0) *texts[i] = {reinterpret_cast<const char*>(r + tp), len};
      tp += len;
    }
    if (tp >= left) return VYK_HTTP_ERROR_INSUFFICIENT;
    if (r[tp] != 6) return VYK_HTTP_ERROR_INVALID_VALUE;
    const char* url = reinterpret_cast<const char*>(r + tp + 1);
    // The scan stops at the buffer end, and the check after it needs both the NUL and the 255 byte
    // to lie inside the buffer.
    size_t urlLen = strnlen(url, left - tp - 1);
    if (tp + 1 + urlLen + 1 >= left) return VYK_HTTP_ERROR_INSUFFICIENT;
    if (r[tp + 1 + urlLen + 1] != 255) return VYK_HTTP_ERROR_INVALID_VALUE;
    size_t need = 0;
    // The URL is parsed twice: once to size the pool that holds its parts, then into that pool.
    ret = vykHttpUriParse(nullptr, url, nullptr, &need, 0);
    if (ret < 0) return ret;
    char* pool = static_cast<char*>(_vykHttpCtxMalloc(libhttpCtxId, need));
    if (pool == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    VykHttpUriParts parts;
    ret = vykHttpUriParse(&parts, url, pool, &need, need);
    if (ret < 0) {
      _vykHttpCtxFree(libhttpCtxId, pool);
      return ret;
    }
    AuthKey key{_vykHttpAuthIsProxy(ch.kind), parts.scheme, parts.hostname, parts.port, parts.path};
    // The stored path is already cut after its last "/"; a proxy path is empty.
    char user[256], password[256];
    std::memcpy(user, r + 18, 256);
    std::memcpy(password, r + 275, 256);
    user[255] = password[255] = '\0';
    AuthInfo* e = nullptr;
    // Add evicts and returns no entry when the cache is full, so the limit is checked before
    // calling it.
    if (c->count >= c->max) ret = VYK_HTTP_ERROR_INSUFFICIENT;
    else ret = _vykHttpAuthCacheAdd(libhttpCtxId, &key, &ch, user, password, 1, &e);
    // The stack copies of the credentials are wiped once Add has copied them.
    std::memset(user, 0, sizeof user);
    std::memset(password, 0, sizeof password);
    _vykHttpCtxFree(libhttpCtxId, pool);
    if (ret < 0) return ret;
    if (e == nullptr) return VYK_HTTP_ERROR_INSUFFICIENT;
    // The stored digest replaces the one Add computed, and the hold Add gave is dropped, so
    // imported entries can be evicted or flushed.
    std::memcpy(e->realmDigest, r + 1, 16);
    e->state = AUTH_STATE_IMPORTED;
    e->holds = 0;
    // Advances past the texts, marker 6, the URL, its NUL and the 255 byte.
    pos += tp + 1 + urlLen + 2;
    // Filling the cache ends the import with INSUFFICIENT, whether or not records remain.
    if (c->count >= c->max) return VYK_HTTP_ERROR_INSUFFICIENT;
  }
  return 0;
}
