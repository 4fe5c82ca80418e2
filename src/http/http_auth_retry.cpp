// Answering 401 and 407 challenges: the retry decision after a response
// header, the preemptive credentials before each attempt, the callback and
// enable settings, and the hooks through which these steps and the cookie
// steps plug into the frame and the request engine.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "http/http_auth.h"

namespace {

// Indexes into req->authRefs, one server slot and one proxy slot, each holding at most one cache
// entry.
constexpr int32_t kServer = 0;
constexpr int32_t kProxy = 1;

// Returns the slot as an AuthInfo reference, so callers can clear it in place.
AuthInfo*& held(VykHttpRequest* req, int32_t side) {
  return reinterpret_cast<AuthInfo*&>(req->authRefs[side]);
}

// Going through a proxy needs proxy mode 1 and a proxy host.
bool viaProxy(const VykHttpConnection* c) {
  return c != nullptr && c->settings.proxyMode == 1 && c->settings.proxyHost != nullptr;
}

// The digest URI: host:port for CONNECT, else path, query and fragment.
char* digestUri(int32_t ctxId, VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  char port[8];
  const char* parts[3] = {"", "", ""};
  // For CONNECT, host "h" with port 443 gives "h:443". Otherwise the path is "/" when it is
  // absent, empty or a single blank, and query and fragment are appended as stored.
  if (req->method == VYK_HTTP_METHOD_CONNECT) {
    std::snprintf(port, sizeof port, "%u", c != nullptr ? c->port : 0);
    parts[0] = c != nullptr && c->host != nullptr ? c->host : "";
    parts[1] = ":";
    parts[2] = port;
  } else {
    const char* path = req->path;
    parts[0] = path == nullptr || path[0] == '\0' || std::strcmp(path, " ") == 0 ? "/" : path;
    parts[1] = req->query != nullptr ? req->query : "";
    parts[2] = req->fragment != nullptr ? req->fragment : "";
  }
  size_t len = std::strlen(parts[0]) + std::strlen(parts[1]) + std::strlen(parts[2]);
  char* uri = static_cast<char*>(_vykHttpCtxMalloc(ctxId, len + 1));
  if (uri == nullptr) return nullptr;
  std::snprintf(uri, len + 1, "%s%s%s", parts[0], parts[1], parts[2]);
  return uri;
}

// The credentials header value for a kind (heap text).
int32_t makeValue(int32_t ctxId, VykHttpRequest* req, int32_t kind, const AuthElement* challenge,
                  const char* user, const char* password, const uint8_t* entity,
                  size_t entitySize, char** value) {
  *value = nullptr;
  // Both builders run twice: first without a buffer to learn the size, then into a buffer of that
  // size, which the caller wipes and frees.
  size_t need = 0;
  if (kind == VYK_HTTP_AUTH_BASIC || kind == VYK_HTTP_AUTH_PROXY_BASIC) {
    int32_t ret = _vykHttpCreateBasicAuthHeaderOnCtx(ctxId, nullptr, &need, 0, user, password);
    if (ret < 0) return ret;
    char* v = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
    if (v == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    ret = _vykHttpCreateBasicAuthHeaderOnCtx(ctxId, v, &need, need, user, password);
    if (ret < 0) {
      _vykHttpCtxFree(ctxId, v);
      return ret;
    }
    *value = v;
    return 0;
  }
  if (kind != VYK_HTTP_AUTH_DIGEST && kind != VYK_HTTP_AUTH_PROXY_DIGEST)
    return VYK_HTTP_ERROR_AUTH_UNKNOWN_KIND;
  // The digest element is rebuilt from the challenge on each call, so the nonce count here is
  // always 1.
  DigestAuthElement* e = nullptr;
  int32_t ret = _vykHttpMakeDigestElement(ctxId, challenge, &e);
  if (ret < 0) return ret;
  char* uri = digestUri(ctxId, req);
  char* v = nullptr;
  if (uri == nullptr) ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
  if (ret == 0)
    ret = _vykHttpCreateDigestAuthHeader(nullptr, &need, 0, user, password, uri, req->method,
                                         entity, entitySize, e);
  if (ret == 0) {
    v = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
    ret = v == nullptr ? VYK_HTTP_ERROR_OUT_OF_MEMORY
                       : _vykHttpCreateDigestAuthHeader(v, &need, need, user, password, uri,
                                                        req->method, entity, entitySize, e);
  }
  // The URI and the element are freed on every path; v is freed only on failure.
  _vykHttpCtxFree(ctxId, uri);
  _vykHttpFreeDigestElement(ctxId, e);
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, v);
    return ret;
  }
  *value = v;
  return 0;
}

// The header list is shared, so it is changed under the library lock.
int32_t setHeader(VykHttpRequest* req, const char* name, const char* value) {
  _vykHttpLock();
  int32_t ret = _vykHttpAddHeaderToList(&req->settings.headers, _vykHttpReqCtx(req), name, value, 0);
  _vykHttpUnlock();
  return ret;
}

// createAuthValue for a preemptive search.
int32_t entryValue(int32_t ctxId, AuthInfo* e, void* arg, char** value) {
  auto* req = static_cast<VykHttpRequest*>(arg);
  // holds is raised around the build and restored afterwards, whatever makeValue returns.
  ++e->holds;
  int32_t ret = makeValue(ctxId, req, e->challenge.kind, &e->challenge, e->userName, e->password,
                          nullptr, 0, value);
  --e->holds;
  return ret;
}

// When no proven entry matches, no value is built and the call returns 0 without adding a header.
// The value is wiped before it is freed.
int32_t preemptive(VykHttpRequest* req, const AuthKey& key, const char* header) {
  int32_t ctxId = _vykHttpReqCtx(req);
  char* value = nullptr;
  int32_t ret = _vykHttpAuthCacheGetPreemptive(ctxId, &key, entryValue, req, &value);
  if (ret < 0 || value == nullptr) return ret;
  ret = setHeader(req, header, value);
  std::memset(value, 0, std::strlen(value));
  _vykHttpCtxFree(ctxId, value);
  return ret;
}

// The server key of the attempt as it goes out: the current connection
// (a redirect may have moved it) and the path of the request line, where
// an absent, empty or single-blank path is sent as "/".  The URL text the
// request was made from is not parsed: a blank path does not parse.
int32_t serverKey(VykHttpRequest* req, AuthKey* key) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c == nullptr || c->host == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  const char* path = req->path;
  if (path == nullptr || path[0] == '\0' || std::strcmp(path, " ") == 0) path = "/";
  *key = {false, c->secure == 1 ? "https" : "http", c->host, c->port, path};
  return 0;
}

// Handles credentials that got past the challenge: they are marked proven, so later preemptive
// sends use them, and then the request's hold is dropped.
void proveAndForget(int32_t ctxId, VykHttpRequest* req, int32_t side) {
  AuthInfo*& e = held(req, side);
  if (e == nullptr) return;
  _vykHttpAuthCacheProve(ctxId, e);
  _vykHttpAuthCacheRelease(ctxId, e);
  e = nullptr;
}

// Handles rejected credentials: the hold is dropped, and the entry is deleted once nothing else
// holds it.
void freeHeld(int32_t ctxId, VykHttpRequest* req, int32_t side) {
  AuthInfo*& e = held(req, side);
  if (e == nullptr) return;
  _vykHttpAuthCacheFree(ctxId, e);
  e = nullptr;
}

// The settings record a template, connection or request id names.
struct Target {
  int32_t listNo = -1;
  VykHttpObjectHeader* object = nullptr;
  // For a template the record is the template itself; otherwise it is the settings that
  // acquireSettings hands out.
  VykHttpTemplate* record = nullptr;
};

// Finds the id's list and takes the access that release undoes. A template is held by reference
// plus the library lock. A connection or request is held by its reference plus acquireSettings,
// and that reference is dropped again if acquireSettings fails.
int32_t acquire(int32_t id, Target& t) {
  int32_t listNo = _vykHttpWhichId(id);
  if (listNo < 0) return listNo;
  t.listNo = listNo;
  if (listNo == VYK_HTTP_LIST_TEMPLATE) {
    int32_t ret = _vykHttpGetTemplate(&t.record, id);
    if (ret < 0) return ret;
    _vykHttpLock();
    return 0;
  }
  int32_t ret = listNo == VYK_HTTP_LIST_CONNECTION ? _vykHttpGetConn(&t.object, id)
                                                   : _vykHttpGetRequest(&t.object, id);
  if (ret < 0) return ret;
  int32_t* icm = nullptr;
  ret = _vykHttpKindHooks(listNo)->acquireSettings(t.object, &t.record, &icm);
  if (ret < 0) {
    if (listNo == VYK_HTTP_LIST_CONNECTION) _vykHttpDecrementConnRefOnCtx(t.object);
    else _vykHttpDecrementReqRefOnCtx(t.object);
  }
  return ret;
}

// Undoes acquire in reverse order.
void release(Target& t) {
  if (t.listNo == VYK_HTTP_LIST_TEMPLATE) {
    _vykHttpUnlock();
    _vykHttpDecrementTemplateRefOnCtx(t.record);
    return;
  }
  _vykHttpKindHooks(t.listNo)->releaseSettings(t.object);
  if (t.listNo == VYK_HTTP_LIST_CONNECTION) _vykHttpDecrementConnRefOnCtx(t.object);
  else _vykHttpDecrementReqRefOnCtx(t.object);
}

}  // namespace

// Adds Proxy-Authorization from a proven cache entry when the request goes through a proxy and
// proxy auth is on. Proxy entries are keyed by host and port, with scheme "http" and no path.
int32_t _vykHttpSetProxyAuthInfo(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (!viaProxy(c) || req->settings.proxyAuthEnabled == 0) return 0;
  AuthKey key{true, "http", c->settings.proxyHost, c->settings.proxyPort, ""};
  return preemptive(req, key, "Proxy-Authorization");
}

// Server credentials are sent preemptively whatever the enable flags say.
int32_t _vykHttpSetAuthInfo(VykHttpRequest* req) {
  AuthKey key{};
  int32_t ret = serverKey(req, &key);
  if (ret < 0) return ret;
  return preemptive(req, key, "Authorization");
}

// Returns 1 when the request was set up for a resend with credentials, 0 when the response stands,
// or an error. Only a completed header or a tunnel reply is judged.
int32_t _vykHttpNeedRetryTransWithAuthInfo(VykHttpRequest* req) {
  int32_t ctxId = _vykHttpReqCtx(req);
  if (req->state != REQ_TUNNEL_REPLY && req->state < REQ_HEADER_DONE) return 0;
  int32_t status = req->statusCode;
  // Any status other than 407 means the proxy accepted the held credentials, so they are proven
  // and the retry count restarts.
  if (status != 407 && held(req, kProxy) != nullptr) {
    proveAndForget(ctxId, req, kProxy);
    req->authRetryCount = 0;
  }
  // Any status other than 401 or 407 proves the server credentials.
  if (status != 401 && status != 407) {
    proveAndForget(ctxId, req, kServer);
    return 0;
  }
  AuthElement ch;
  int32_t ret = _vykHttpParseAuth(req->respHeader, req->respHeaderLength, status, &ch);
  // An unsupported scheme lets the response stand and leaves the holds as they are.
  if (ret == VYK_HTTP_ERROR_AUTH_RESPONSE) return 0;
  // A 401 or 407 without a challenge header drops, and deletes once unheld, the entries held for
  // both sides.
  if (ret == VYK_HTTP_ERROR_NOT_FOUND) {
    freeHeld(ctxId, req, kServer);
    freeHeld(ctxId, req, kProxy);
    return 0;
  }
  if (ret < 0) return ret;
  bool proxy = _vykHttpAuthIsProxy(ch.kind);
  int32_t side = proxy ? kProxy : kServer;
  // stale means the nonce expired, not the credentials, so the entry is proven and released first,
  // and freeHeld below finds nothing to delete.
  if (ch.stale == 1) {
    proveAndForget(ctxId, req, side);
    if (proxy) req->authRetryCount = 0;
  }
  // Otherwise the entry sent with the previous attempt was rejected and is deleted.
  freeHeld(ctxId, req, side);
  const VykHttpTemplate& s = req->settings;
  // Proxy challenges depend on proxyAuthEnabled alone; server challenges depend on the Basic or
  // Digest flag.
  int32_t enabled = proxy ? s.proxyAuthEnabled
                          : (ch.kind == VYK_HTTP_AUTH_BASIC ? s.basicAuthEnabled : s.digestAuthEnabled);
  if (enabled == 0) return 0;
  if (req->authRetryCount >= s.authRetryMax) return 0;

  char user[256] = {}, password[256] = {};
  uint8_t* entity = nullptr;
  size_t entitySize = 0;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  AuthKey key{};
  // Credentials set in the settings are tried only on the first retry. They are cached with save
  // 0, so export skips them.
  bool urlCredentials = !proxy && s.userName != nullptr && s.password != nullptr &&
                        s.userName[0] != '\0' && s.password[0] != '\0';
  if (urlCredentials && req->authRetryCount != 0) return 0;
  if (!proxy) {
    ret = serverKey(req, &key);
    if (ret < 0) return ret;
  } else {
    // A proxy challenge with no proxy configured lets the response stand.
    if (!viaProxy(c)) return 0;
    key = {true, "http", c->settings.proxyHost, c->settings.proxyPort, ""};
  }
  AuthInfo* entry = nullptr;
  if (urlCredentials) {
    std::strncpy(user, s.userName, sizeof user - 1);
    std::strncpy(password, s.password, sizeof password - 1);
    ret = _vykHttpAuthCacheAdd(ctxId, &key, &ch, user, password, 0, &entry);
  } else if (s.authInfoCallback == nullptr) {
    ret = 1;  // nobody to ask: the response stands
  } else {
    // A cached entry for this key, kind and realm is reused without asking. Otherwise the callback
    // is asked, with the realm cut to 255 bytes, and it may supply an entity for auth-int and say
    // whether to save the credentials.
    ret = _vykHttpAuthCacheGetPrompted(ctxId, &key, &ch, &entry);
    if (ret == 0 && entry != nullptr) {
      std::memcpy(user, entry->userName, sizeof user);
      std::memcpy(password, entry->password, sizeof password);
    } else if (ret == 0) {
      char realm[256];
      uint32_t rl = ch.realm.ptr != nullptr ? ch.realm.len : 0;
      if (rl > sizeof realm - 1) rl = sizeof realm - 1;
      if (rl > 0) std::memcpy(realm, ch.realm.ptr, rl);
      realm[rl] = '\0';
      int32_t save = 0;
      int32_t answer = s.authInfoCallback(req->header.id, ch.kind, realm, user, password, 0,
                                          &entity, &entitySize, &save, s.authInfoUserArg);
      user[255] = password[255] = '\0';
      if (answer < 0) ret = 1;
      else ret = _vykHttpAuthCacheAdd(ctxId, &key, &ch, user, password, save, &entry);
    }
  }
  // ret 1 means no credentials and reports 0, while a negative ret is passed up; the password is
  // wiped either way.
  if (ret != 0) {
    std::memset(password, 0, sizeof password);
    return ret < 0 ? ret : 0;
  }
  // entry is null when Add found the cache full; the resend still goes ahead, with nothing held.
  held(req, side) = entry;

  ret = _vykHttpPrepareResend(req, 1, proxy ? 1 : 0, proxy ? 0 : 1);
  if (ret < 0) {
    std::memset(password, 0, sizeof password);
    return ret;
  }
  char* value = nullptr;
  ret = makeValue(ctxId, req, ch.kind, &ch, user, password, entity, entitySize, &value);
  std::memset(password, 0, sizeof password);
  if (ret == 0) ret = setHeader(req, proxy ? "Proxy-Authorization" : "Authorization", value);
  if (value != nullptr) {
    std::memset(value, 0, std::strlen(value));
    _vykHttpCtxFree(ctxId, value);
  }
  // Only out-of-memory is passed up; any other failure here lets the response stand.
  if (ret < 0) return ret == VYK_HTTP_ERROR_OUT_OF_MEMORY ? ret : 0;
  // The retry is counted only once the resend is set up, and authRetryMax caps it.
  ++req->authRetryCount;
  return 1;
}

// Drops both holds without proving or deleting, for a request that failed or is being freed.
void _vykHttpAuthReleaseRequest(VykHttpRequest* req) {
  int32_t ctxId = _vykHttpReqCtx(req);
  for (int32_t side : {kServer, kProxy}) {
    AuthInfo*& e = held(req, side);
    if (e != nullptr) _vykHttpAuthCacheRelease(ctxId, e);
    e = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Settings entries.

int32_t vykHttpSetAuthInfoCallback(int32_t id, VykHttpAuthInfoCallback cbfunc, void* userArg) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  Target t;
  ret = acquire(id, t);
  if (ret < 0) return ret;
  // Written while acquire's access is still held.
  t.record->authInfoCallback = cbfunc;
  t.record->authInfoUserArg = userArg;
  release(t);
  return 0;
}

int32_t vykHttpSetAuthEnabled(int32_t id, int32_t enable) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  Target t;
  ret = acquire(id, t);
  if (ret < 0) return ret;
  // Basic and Digest change together; proxy auth has its own flag.
  t.record->basicAuthEnabled = enable;
  t.record->digestAuthEnabled = enable;
  release(t);
  return 0;
}

int32_t vykHttpGetAuthEnabled(int32_t id, int32_t* enable) {
  int32_t ret = _vykHttpEntryCheck(enable != nullptr);
  if (ret < 0) return ret;
  Target t;
  ret = acquire(id, t);
  if (ret < 0) return ret;
  *enable = t.record->basicAuthEnabled != 0 || t.record->digestAuthEnabled != 0 ? 1 : 0;
  release(t);
  return 0;
}

// ---------------------------------------------------------------------------
// Hooks.

namespace {

// The hooks that were in place before these, so these can chain to them.
VykHttpEngineHooks s_before{};
VykHttpKindHooks s_requestBefore{};

// Runs the earlier prepareSend first, then adds Proxy-Authorization and then Authorization.
int32_t prepareSend(VykHttpRequest* req) {
  if (s_before.prepareSend != nullptr) {
    int32_t ret = s_before.prepareSend(req);
    if (ret < 0) return ret;
  }
  int32_t ret = _vykHttpSetProxyAuthInfo(req);
  if (ret < 0) return ret;
  return _vykHttpSetAuthInfo(req);
}

// Releases the request's holds before the earlier freeMembers frees the rest.
void freeRequestMembers(VykHttpObjectHeader* o) {
  _vykHttpAuthReleaseRequest(reinterpret_cast<VykHttpRequest*>(o));
  if (s_requestBefore.freeMembers != nullptr) s_requestBefore.freeMembers(o);
}

}  // namespace

// Installs the cookie and auth stores and hooks. The earlier hooks are saved only while these are
// not yet in place, so a second call does not make prepareSend or freeMembers chain to themselves.
void _vykHttpUseAuthCookieHooks(void) {
  VykHttpStoreHooks stores = _vykHttpStoreHooks();
  stores.cookieInit = _vykHttpInitCookieOnCtx;
  stores.cookieEnd = _vykHttpEndCookieOnCtx;
  stores.authInit = _vykHttpAuthCacheInit;
  stores.authEnd = _vykHttpAuthCacheTerm;
  _vykHttpSetStoreHooks(&stores);
  VykHttpEngineHooks hooks = _vykHttpEngineHooks();
  if (hooks.prepareSend != prepareSend) {
    s_before = hooks;
    hooks.prepareSend = prepareSend;
  }
  hooks.addCookieHeader = _vykHttpAddCookieHeader;
  hooks.storeCookies = _vykHttpStoreResponseCookies;
  hooks.authDecision = _vykHttpNeedRetryTransWithAuthInfo;
  // A failed request drops its holds just as a freed one does.
  hooks.requestFailed = _vykHttpAuthReleaseRequest;
  _vykHttpSetEngineHooks(&hooks);
  VykHttpKindHooks kind = *_vykHttpKindHooks(VYK_HTTP_LIST_REQUEST);
  if (kind.freeMembers != freeRequestMembers) {
    s_requestBefore = kind;
    kind.freeMembers = freeRequestMembers;
    _vykHttpSetKindHooks(VYK_HTTP_LIST_REQUEST, &kind);
  }
}
