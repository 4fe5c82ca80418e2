// Authentication of HTTP requests: challenge parsing, the Basic and Digest
// credentials, the per-context credentials cache and the retry decision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http_cookie.h"
#include "http/http_engine.h"

constexpr int32_t VYK_HTTP_ERROR_AUTH_UNKNOWN_KIND = static_cast<int32_t>(0x80431081u);

// VykHttpAuthType.
enum : int32_t {
  VYK_HTTP_AUTH_BASIC = 0,
  VYK_HTTP_AUTH_DIGEST = 1,
  VYK_HTTP_AUTH_PROXY_BASIC = 2,
  VYK_HTTP_AUTH_PROXY_DIGEST = 3,
};
inline bool _vykHttpAuthIsProxy(int32_t kind) { return (kind & 2) != 0; }

struct AuthText {
  const char* ptr;  // null: absent
  uint32_t len;
};

// A parsed challenge; the texts point into the response header.
struct AuthElement {
  int32_t kind;
  AuthText realm, qop, nonce, opaque, algorithm, domain;
  int32_t stale;
};

// Zero-terminated copies for one Digest computation.
struct DigestAuthElement {
  char* realm;
  char* qop;
  char* nonce;
  char* opaque;
  char* algorithm;
  char* domain;
  uint32_t nonceCount;
};

struct AuthInfo {
  int32_t holds;
  int32_t state;  // 0 new, 1 imported, 2 proven
  AuthElement challenge;
  char* challengeBlock;
  VykHttpUriParts space;
  char* spaceBlock;
  uint8_t realmDigest[16];
  char userName[256];
  char password[256];
  AuthInfo* prev;  // towards the most recent end
  AuthInfo* next;
  int32_t save;
};

enum : int32_t { AUTH_STATE_NEW = 0, AUTH_STATE_IMPORTED = 1, AUTH_STATE_PROVEN = 2 };

// Challenge of a 401 (server) or 407 (proxy) response header.
int32_t _vykHttpParseAuth(const char* header, uint32_t length, int32_t status, AuthElement* out);

int32_t _vykHttpCreateBasicAuthHeaderOnCtx(int32_t ctxId, char* out, size_t* size,
                                           size_t bufSize, const char* user,
                                           const char* password);
int32_t _vykHttpCreateDigestAuthHeader(char* out, size_t* size, size_t bufSize, const char* user,
                                       const char* password, const char* uri, int32_t method,
                                       const uint8_t* entity, size_t entitySize,
                                       const DigestAuthElement* element);
int32_t _vykHttpMakeDigestElement(int32_t ctxId, const AuthElement* challenge,
                                  DigestAuthElement** out);
void _vykHttpFreeDigestElement(int32_t ctxId, DigestAuthElement* element);

// Cache.
int32_t _vykHttpAuthCacheInit(int32_t ctxId);
int32_t _vykHttpAuthCacheTerm(int32_t ctxId);
// Search key: a server URL (parts) or a proxy host and port.
struct AuthKey {
  bool proxy;
  const char* scheme;
  const char* host;
  uint16_t port;
  const char* path;
};
// After a challenge: a held entry of any state, with the new challenge.
int32_t _vykHttpAuthCacheGetPrompted(int32_t ctxId, const AuthKey* key,
                                     const AuthElement* challenge, AuthInfo** out);
// Before a send: the header value of a proven entry (heap text) or null.
typedef int32_t (*AuthValueFn)(int32_t ctxId, AuthInfo* entry, void* arg, char** value);
int32_t _vykHttpAuthCacheGetPreemptive(int32_t ctxId, const AuthKey* key, AuthValueFn build,
                                       void* arg, char** value);
int32_t _vykHttpAuthCacheAdd(int32_t ctxId, const AuthKey* key, const AuthElement* challenge,
                             const char* user, const char* password, int32_t save,
                             AuthInfo** out);
void _vykHttpAuthCacheRelease(int32_t ctxId, AuthInfo* entry);
void _vykHttpAuthCacheFree(int32_t ctxId, AuthInfo* entry);
void _vykHttpAuthCacheProve(int32_t ctxId, AuthInfo* entry);

// Engine steps.
int32_t _vykHttpSetProxyAuthInfo(VykHttpRequest* req);
int32_t _vykHttpSetAuthInfo(VykHttpRequest* req);
int32_t _vykHttpNeedRetryTransWithAuthInfo(VykHttpRequest* req);
// Lets go of the entries a request still holds (request failed or deleted).
void _vykHttpAuthReleaseRequest(VykHttpRequest* req);

// Cache entries beside the public header.
int32_t vykHttpAuthCacheSetEntryMax(int32_t libhttpCtxId, uint32_t max);
int32_t vykHttpAuthCacheGetEntryMax(int32_t libhttpCtxId, uint32_t* max);
int32_t vykHttpAuthCacheExport(int32_t libhttpCtxId, void* buffer, size_t bufferSize,
                               size_t* exportSize);
int32_t vykHttpAuthCacheImport(int32_t libhttpCtxId, const void* buffer, size_t bufferSize);

// Installs the cookie and authentication steps into the frame's store
// hooks and the engine's hooks, keeping hooks other parts filled.
void _vykHttpUseAuthCookieHooks(void);
