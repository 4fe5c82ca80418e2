// The public entry table of the HTTP client.  Every vykHttp/vykHttps entry
// passes the entry checks here (or in the file of its own part) before
// anything else: initialised, its own arguments, free stack, context id.
#include <cstdio>
#include <cstring>

#include "http/http_engine.h"
#include "http/http_decode.h"
#include "http/http_redirect.h"

namespace {

// The value is widened to uintptr_t first, so a time such as 5000 arrives as the pointer value
// 5000. The store then reads the number itself, and no storage has to outlive the call.
const void* carry(uint32_t value) { return reinterpret_cast<const void*>(uintptr_t{value}); }
const void* carryFn(void* fn) { return fn; }

template <class Fn>
void* fnPtr(Fn f) {
  // Turns each typed callback into void*, so every callback setter shares the one setCallback
  // path.
  return reinterpret_cast<void*>(f);
}

// The store is given the address of the local copy and its 4-byte length, so the value only needs
// to live for this call.
int32_t setWord(int32_t id, int32_t param, int32_t value) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, param, &value, sizeof value, nullptr, 0);
}

int32_t getWord(int32_t id, int32_t param, int32_t* value) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpGetParam(id, param, value, sizeof(int32_t), nullptr, 0);
}

// Parameters 2 to 6 carry the count or time itself.
int32_t setCarried(int32_t id, int32_t param, uint32_t value) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, param, carry(value), sizeof(uint32_t), nullptr, 0);
}

// Unlike setWord, both the function and the user argument go as pointer-length values themselves,
// not as addresses.
int32_t setCallback(int32_t id, int32_t param, void* callback, void* userArg) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, param, carryFn(callback), VYK_HTTP_PARAM_PTR_LEN, userArg,
                          VYK_HTTP_PARAM_PTR_LEN);
}

// Read, change and write back the HTTPS option word: two store calls.
int32_t changeHttpsFlags(int32_t id, uint32_t flags, uint32_t mask, bool enable) {
  // Any bit of flags outside mask fails the entry check. With a mask of 0x0F, flags 0x12 leave
  // 0x10, so the call is refused.
  int32_t ret = _vykHttpEntryCheck((flags & ~mask) == 0);
  if (ret < 0) return ret;
  uint32_t word = 0;
  // If the read fails, nothing is written back.
  ret = _vykHttpGetParam(id, VYK_HTTP_PARAM_HTTPS_FLAGS, &word, sizeof word, nullptr, 0);
  if (ret < 0) return ret;
  // For example, a word of 0b0101 enabled with 0b0010 becomes 0b0111. Disabled with 0b0100 it
  // becomes 0b0001.
  word = enable ? (word | flags) : (word & ~flags);
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_HTTPS_FLAGS, &word, sizeof word, nullptr, 0);
}

// Runs the entry check before the context-id check. The id check's result becomes the return
// value, so a valid id returns whatever that check gives.
int32_t ctxEntry(int32_t ctxId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpCtxIdCheck(ctxId);
}

}  // namespace

// ---------------------------------------------------------------------------
// Contexts.

int32_t vykHttpInit(int32_t libnetMemId, int32_t libsslCtxId, size_t poolSize) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  // The decoders, redirects, HTTPS and proxies plug into the engine once
  // per process; a test may put its own in later.
  static bool s_hooked = false;
  // The flag is tested and set under the library lock, so only the first Init in the process
  // installs the client hooks, even when threads race. Later calls, and any hooks a test puts in
  // afterwards, are left alone.
  _vykHttpLock();
  if (!s_hooked) {
    s_hooked = true;
    _vykHttpUseClientHooks();
  }
  _vykHttpUnlock();
  // A negative value is an error from context creation, returned unchanged. Nothing has been built
  // yet that would need undoing.
  int32_t ctxId = _vykHttpCreateCtx(libnetMemId, libsslCtxId, poolSize);
  if (ctxId < 0) return ctxId;
  // The caller gets no id when a store cannot be set up, so whatever was
  // built is undone here and the slot given back.
  const VykHttpStoreHooks& h = _vykHttpStoreHooks();
  // Stores are built cookie, redirect, auth, and a failure ends only the stores already built, in
  // reverse. If auth fails, redirectEnd then cookieEnd run. If redirect fails, only cookieEnd
  // runs. If cookie fails, neither runs.
  ret = h.cookieInit(ctxId);
  if (ret >= 0) {
    ret = h.redirectInit(ctxId);
    if (ret >= 0) {
      ret = h.authInit(ctxId);
      if (ret < 0) h.redirectEnd(ctxId);
    }
    if (ret < 0) h.cookieEnd(ctxId);
  }
  if (ret < 0) {
    // Objects are ended before the context is destroyed. Their results are ignored so the caller
    // sees the store's own error code.
    _vykHttpEndObjectListOnCtx(ctxId);
    _vykHttpDestroyCtx(ctxId);
    return ret;
  }
  return ctxId;
}

// Ends the stores in the same order Init built them and ignores their results. It then ends the
// object list and returns only the result of destroying the context.
int32_t vykHttpTerm(int32_t libhttpCtxId) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  const VykHttpStoreHooks& h = _vykHttpStoreHooks();
  h.cookieEnd(libhttpCtxId);
  h.redirectEnd(libhttpCtxId);
  h.authEnd(libhttpCtxId);
  _vykHttpEndObjectListOnCtx(libhttpCtxId);
  return _vykHttpDestroyCtx(libhttpCtxId);
}

// Only the output pointer is checked at entry. The context id is checked inside _vykHttpCtxMstat,
// and *currentStat is left untouched when that call fails.
int32_t vykHttpGetMemoryPoolStats(int32_t libhttpCtxId, VykHttpMemoryPoolStats* currentStat) {
  int32_t ret = _vykHttpEntryCheck(currentStat != nullptr);
  if (ret < 0) return ret;
  uint32_t pool = 0, peak = 0, now = 0;
  ret = _vykHttpCtxMstat(libhttpCtxId, &pool, &peak, &now);
  if (ret < 0) return ret;
  currentStat->poolSize = pool;
  currentStat->maxInuseSize = peak;
  currentStat->currentInuseSize = now;
  return 0;
}

// ---------------------------------------------------------------------------
// Debugging.  No entry checks.

void vykHttpDbgEnableProfile(int32_t /*enable*/) {}

// The given function is not kept and 0 is returned. Output from the Dbg calls below always goes
// through std::printf.
int32_t vykHttpDbgSetPrintf(int (*/*printf*/)(const char*, ...)) { return 0; }

// Both figures are printed as 8-digit-wide hex. They stay 0 unless _vykHttpIsInitialised returns
// exactly 1, so calling this before init prints zeros instead of reading context memory.
void vykHttpDbgShowMemoryPoolStat(void) {
  uint32_t current = 0, max = 0;
  if (_vykHttpIsInitialised() == 1) _vykHttpCtxSumMemory(&current, &max);
  std::printf(" current      max\n");
  std::printf("%8x %8x\n", current, max);
}

// The object enumeration behind the two counts reports no objects.
void vykHttpDbgShowConnectionStat(void) { std::printf("num. of active connection = %d\n", 0); }

void vykHttpDbgShowRequestStat(void) { std::printf("num. of current request = %d\n", 0); }

// Prints memory, connection and request sections in that order, then flushes stdout so the report
// appears at once even when stdout is buffered.
void vykHttpDbgShowStat(void) {
  std::printf("**** libhttp debug information ****\n");
  std::printf("\nMEMORY POOL\n");
  vykHttpDbgShowMemoryPoolStat();
  std::printf("\nCONNECTION\n");
  vykHttpDbgShowConnectionStat();
  std::printf("\nREQUEST\n");
  vykHttpDbgShowRequestStat();
  std::fflush(stdout);
}

namespace {

// Connection figures: socket, state, reused flag.
void connectionFigures(const VykHttpConnection* c, int32_t* sockId, uint32_t* state,
                       uint32_t* reused) {
  *sockId = c->sock;
  *state = static_cast<uint32_t>(c->state);
  *reused = static_cast<uint32_t>(c->reused);
}

}  // namespace

// After a successful _vykHttpGetConn the connection holds a reference that must be dropped by
// _vykHttpDecrementConnRefOnCtx. Every later path here reaches that call.
int32_t vykHttpDbgGetConnectionStat(int32_t connId, VykHttpDbgConnectionStat* stat) {
  int32_t ret = _vykHttpEntryCheck(stat != nullptr);
  if (ret < 0) return ret;
  VykHttpObjectHeader* o = nullptr;
  ret = _vykHttpGetConn(&o, connId);
  if (ret < 0) return ret;
  *stat = VykHttpDbgConnectionStat{};
  // The socket goes to sockId, the state to reserved[0] and the reused flag to reserved[1]. All
  // three are read under the library lock so they come from one moment.
  _vykHttpLock();
  connectionFigures(reinterpret_cast<VykHttpConnection*>(o), &stat->sockId, &stat->reserved[0],
                    &stat->reserved[1]);
  _vykHttpUnlock();
  _vykHttpDecrementConnRefOnCtx(o);
  return 0;
}

// Fills the same socket figures as the connection stat, then adds request figures. The reference
// taken by _vykHttpGetRequest is dropped at the end.
int32_t vykHttpDbgGetRequestStat(int32_t reqId, VykHttpDbgRequestStat* stat) {
  int32_t ret = _vykHttpEntryCheck(stat != nullptr);
  if (ret < 0) return ret;
  VykHttpObjectHeader* o = nullptr;
  ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  *stat = VykHttpDbgRequestStat{};
  _vykHttpLock();
  // The socket figures come from the connection the engine reports as current for the request,
  // while connId comes from req->conn.
  const VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  // connId is 0 when the request has no connection attached.
  stat->connId = req->conn != nullptr ? req->conn->header.id : 0;
  connectionFigures(c, &stat->sockId, &stat->reserved[0], &stat->reserved[1]);
  // The slots are laid out as reserved[2] request state, reserved[3] redirect count and
  // reserved[4] authentication retry count.
  stat->reserved[2] = static_cast<uint32_t>(req->state);
  stat->reserved[3] = static_cast<uint32_t>(req->redirectCount);
  stat->reserved[4] = static_cast<uint32_t>(req->authRetryCount);
  _vykHttpUnlock();
  _vykHttpDecrementReqRefOnCtx(o);
  return 0;
}

// ---------------------------------------------------------------------------
// Templates.

int32_t vykHttpCreateTemplate(int32_t libhttpCtxId, const char* userAgent, int32_t httpVer,
                              int32_t autoProxyConf) {
  // ctxEntry checks the context id as well as the entry state before the template is made.
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  return _vykHttpCreateTemplate(libhttpCtxId, userAgent, httpVer, autoProxyConf);
}

int32_t vykHttpDeleteTemplate(int32_t tmplId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  VykHttpObjectHeader* o = nullptr;
  // Takes the template off the context's template list and hands it back held. Dropping that
  // reference afterwards lets it go once no connection still uses it.
  ret = _vykHttpDelAndGetObjectOnCtx(&o, tmplId, VYK_HTTP_LIST_TEMPLATE);
  if (ret < 0) return ret;
  _vykHttpDecrementTemplateRefOnCtx(reinterpret_cast<VykHttpTemplate*>(o));
  return 0;
}

// ---------------------------------------------------------------------------
// Connections.

int32_t vykHttpCreateConnectionWithURL(int32_t tmplId, const char* url, int32_t enableKeepalive) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpCreateConnectionWithURL(nullptr, tmplId, url, enableKeepalive, 0, nullptr);
}
int32_t vykHttpCreateConnection(int32_t tmplId, const char* serverName, const char* scheme,
                                uint16_t port, int32_t enableKeepalive) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpCreateConnection(tmplId, serverName, scheme, port, enableKeepalive);
}
// Positive engine results are folded to 0, so callers only ever see 0 or a negative error. The
// abort and send entries below follow the same rule.
int32_t vykHttpDeleteConnection(int32_t connId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  ret = _vykHttpDeleteConnection(connId);
  return ret > 0 ? 0 : ret;
}

// ---------------------------------------------------------------------------
// Requests, sending and reading.

namespace {

// A method given as text: the first method name the text begins with,
// else a method of its own.
int32_t methodOfText(const char* text) {
  // Matching is by prefix and case-sensitive. "POSTAL" gives POST, while "get" or "OPTIONS" give
  // the custom method. No name in the table is a prefix of another, so the table's order does not
  // change any result.
  static const struct {
    const char* name;
    int32_t id;
  } kMethods[] = {{"GET", VYK_HTTP_METHOD_GET},   {"HEAD", VYK_HTTP_METHOD_HEAD},
                  {"POST", VYK_HTTP_METHOD_POST}, {"PUT", VYK_HTTP_METHOD_PUT},
                  {"TRACE", VYK_HTTP_METHOD_TRACE}, {"DELETE", VYK_HTTP_METHOD_DELETE}};
  for (const auto& m : kMethods)
    if (std::strncmp(text, m.name, std::strlen(m.name)) == 0) return m.id;
  return VYK_HTTP_METHOD_CUSTOM;
}

// With a listed method the request is created with that method's id and the text is dropped. Only
// a custom method keeps its text on the request.
int32_t createWithText(int32_t connId, const char* method, const char* target,
                       uint64_t contentLength, bool url) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  // A null method is refused before matching, since strncmp would otherwise read through it.
  if (method == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t id = methodOfText(method);
  int32_t reqId = url ? _vykHttpCreateRequestWithURL(connId, id, target, contentLength)
                      : _vykHttpCreateRequest(connId, id, target, contentLength);
  // Returns at once on a creation error or a listed method. Only a new custom request goes on to
  // store its text.
  if (reqId < 0 || id != VYK_HTTP_METHOD_CUSTOM) return reqId;
  VykHttpObjectHeader* o = nullptr;
  ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  // The method text is written under the request's own mutex, as withRequest does for other
  // changes.
  vykPthreadMutexLock(&req->mutex);
  ret = _vykHttpSetMethodStr(req, method);
  vykPthreadMutexUnlock(&req->mutex);
  _vykHttpDecrementReqRefOnCtx(o);
  // If the text cannot be stored, the request just made is deleted, so the caller never holds an
  // id for a request without its method.
  if (ret < 0) {
    _vykHttpDeleteRequest(reqId);
    return ret;
  }
  return reqId;
}

// A request looked up and locked for a short read or change.
template <class Fn>
int32_t withRequest(int32_t reqId, Fn fn) {
  // Looks up the request, takes a reference, locks its mutex, runs fn, unlocks and drops the
  // reference. The lambda's return value becomes the call's result. A lookup error returns before
  // fn runs.
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  vykPthreadMutexLock(&req->mutex);
  ret = fn(req);
  vykPthreadMutexUnlock(&req->mutex);
  _vykHttpDecrementReqRefOnCtx(o);
  return ret;
}

}  // namespace

int32_t vykHttpCreateRequestWithURL(int32_t connId, int32_t method, const char* url,
                                    uint64_t contentLength) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpCreateRequestWithURL(connId, method, url, contentLength);
}
int32_t vykHttpCreateRequestWithURL2(int32_t connId, const char* method, const char* url,
                                     uint64_t contentLength) {
  return createWithText(connId, method, url, contentLength, true);
}
int32_t vykHttpCreateRequest(int32_t connId, int32_t method, const char* path,
                             uint64_t contentLength) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpCreateRequest(connId, method, path, contentLength);
}
int32_t vykHttpCreateRequest2(int32_t connId, const char* method, const char* path,
                              uint64_t contentLength) {
  return createWithText(connId, method, path, contentLength, false);
}
int32_t vykHttpDeleteRequest(int32_t reqId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  ret = _vykHttpDeleteRequest(reqId);
  return ret > 0 ? 0 : ret;
}
int32_t vykHttpAbortRequest(int32_t reqId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  ret = _vykHttpAbortRequest(reqId, 0);
  return ret > 0 ? 0 : ret;
}
int32_t vykHttpAbortRequestForce(int32_t reqId) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  ret = _vykHttpAbortRequest(reqId, 1);
  return ret > 0 ? 0 : ret;
}
int32_t vykHttpSendRequest(int32_t reqId, const void* postData, size_t size) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  // The engine takes a 32-bit count, so larger sizes are capped rather than wrapped. For example,
  // 0x100000010 bytes would become 16 under a plain cast but becomes 0xffffffff here.
  uint32_t n = size > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(size);
  ret = _vykHttpSendRequest(reqId, postData, n);
  return ret > 0 ? 0 : ret;
}
int32_t vykHttpReadData(int32_t reqId, void* data, size_t size) {
  int32_t ret = _vykHttpEntryCheck(data != nullptr);
  if (ret < 0) return ret;
  // One read answers at most what a result code can count.
  uint32_t n = size > 0x7fffffffu ? 0x7fffffffu : static_cast<uint32_t>(size);
  return _vykHttpReadData(reqId, data, n);
}
int32_t vykHttpGetResponseContentLength(int32_t reqId, int32_t* result, uint64_t* contentLength) {
  int32_t ret = _vykHttpEntryCheck(result != nullptr && contentLength != nullptr);
  if (ret < 0) return ret;
  return withRequest(reqId, [&](VykHttpRequest* req) {
    // Neither output is written before sending or after failure. A failed request reports the
    // error it stored.
    if (req->state == REQ_NEW) return VYK_HTTP_ERROR_BEFORE_SEND;
    if (req->state == REQ_FAILED) return req->lastError;
    // A result of 0 means the length is known: a Content-Length header was present and the body is
    // not gzip. A gzip body is always reported as having no length. In that case, or when no
    // length is present, the result is 2 for a chunked body and 1 otherwise, with the length set
    // to 0.
    if (req->contentLengthPresent == 1 && req->gzip == 0) {
      *contentLength = req->responseContentLength;
      *result = 0;
    } else {
      *contentLength = 0;
      *result = req->chunked == 1 ? 2 : 1;
    }
    return 0;
  });
}
int32_t vykHttpGetStatusCode(int32_t reqId, int32_t* statusCode) {
  int32_t ret = _vykHttpEntryCheck(statusCode != nullptr);
  if (ret < 0) return ret;
  return withRequest(reqId, [&](VykHttpRequest* req) {
    // The status code is only available once the response header exists. The error from the check
    // is passed through and *statusCode is left untouched.
    int32_t r = _vykHttpRequestHasResponseHeader(req);
    if (r < 0) return r;
    *statusCode = req->statusCode;
    return 0;
  });
}
int32_t vykHttpGetLastErrno(int32_t reqId, int32_t* errNum) {
  int32_t ret = _vykHttpEntryCheck(errNum != nullptr);
  if (ret < 0) return ret;
  return _vykHttpGetLastErrnoFromReq(reqId, errNum);
}
int32_t vykHttpSetRequestContentLength(int32_t reqId, uint64_t contentLength) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return withRequest(reqId, [&](VykHttpRequest* req) {
    // The body length can only be changed while the request is still REQ_NEW. After sending, the
    // stored length stays as it was.
    if (req->state != REQ_NEW) return VYK_HTTP_ERROR_AFTER_SEND;
    req->contentLength = contentLength;
    return 0;
  });
}
int32_t vykHttpWaitRequest(VykHttpEpollHandle eh, VykHttpNBEvent* nbev, int32_t maxevents,
                           int32_t timeout) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpWaitRequest(eh, nbev, maxevents, timeout);
}
int32_t vykHttpAbortWaitRequest(VykHttpEpollHandle eh) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpEpollAbort(eh);
}
int32_t vykHttpCreateEpoll(int32_t libhttpCtxId, VykHttpEpollHandle* eh) {
  // The context is checked before the handle pointer, so a bad context id is reported even when eh
  // is null.
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  return _vykHttpCreateEpoll(libhttpCtxId, eh);
}
int32_t vykHttpDestroyEpoll(int32_t libhttpCtxId, VykHttpEpollHandle eh) {
  int32_t ret = ctxEntry(libhttpCtxId);
  if (ret < 0) return ret;
  return _vykHttpDestroyEpoll(libhttpCtxId, eh);
}
int32_t vykHttpSetEpoll(int32_t id, VykHttpEpollHandle eh, void* userArg) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  // The handle is recorded in the settings first, and the id is added to the epoll only if that
  // succeeds. Unlike setCallback, the user argument goes by address here.
  ret = _vykHttpSetParam(id, VYK_HTTP_PARAM_EPOLL, &eh, VYK_HTTP_PARAM_PTR_LEN, &userArg,
                         VYK_HTTP_PARAM_PTR_LEN);
  if (ret < 0) return ret;
  return _vykHttpEpollAddId(eh, id, userArg);
}
int32_t vykHttpUnsetEpoll(int32_t id) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  // Only request ids have bound ids unbound and the id removed from their epoll. This is done
  // under the request mutex. A request with no epoll skips that step.
  if (_vykHttpIdKind(id) == VYK_HTTP_KIND_REQUEST) {
    ret = withRequest(id, [&](VykHttpRequest* req) {
      VykHttpEpoll* eh = req->settings.epoll;
      if (eh == nullptr) return 0;
      _vykHttpUnbindAllIdsFromReq(req);
      _vykHttpEpollDelId(eh, id);
      return 0;
    });
    if (ret < 0) return ret;
  }
  // For every kind of id, the binding is then cleared by storing a null handle.
  VykHttpEpollHandle none = nullptr;
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_EPOLL, &none, VYK_HTTP_PARAM_PTR_LEN, nullptr, 0);
}

int32_t vykHttpGetEpoll(int32_t id, VykHttpEpollHandle* eh, void** /*userArg*/) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  // The store offers no read of the binding.
  return _vykHttpGetParam(id, VYK_HTTP_PARAM_EPOLL, eh, VYK_HTTP_PARAM_PTR_LEN, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Request headers.

int32_t vykHttpAddRequestHeader(int32_t id, const char* name, const char* value, uint32_t mode) {
  // A mode of 0 or 1 is accepted here, but the raw form below accepts only 1.
  int32_t ret = _vykHttpEntryCheck(mode <= 1);
  if (ret < 0) return ret;
  return _vykHttpAddExtraHeaderById(id, name, value, mode);
}
int32_t vykHttpAddRequestHeaderRaw(int32_t id, const char* line, uint32_t mode) {
  int32_t ret = _vykHttpEntryCheck(mode == 1);
  if (ret < 0) return ret;
  return _vykHttpAddExtraHeaderRawById(id, line, mode);
}
int32_t vykHttpRemoveRequestHeader(int32_t id, const char* name) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpDeleteHttpHeaderById(id, name);
}
int32_t vykHttpRequestGetAllHeaders(int32_t reqId, char** header, size_t* headerSize, char* buf,
                                    size_t* bufSize) {
  // Either output may be null, but not both.
  int32_t ret = _vykHttpEntryCheck(header != nullptr || headerSize != nullptr);
  if (ret < 0) return ret;
  return _vykHttpGetAllHeaderById(reqId, header, headerSize, buf, bufSize);
}
int32_t vykHttpGetAllResponseHeaders(int32_t reqId, char** header, size_t* headerSize) {
  int32_t ret = _vykHttpEntryCheck(header != nullptr && headerSize != nullptr);
  if (ret < 0) return ret;
  return withRequest(reqId, [&](VykHttpRequest* req) {
    int32_t r = _vykHttpRequestHasResponseHeader(req);
    if (r < 0) return r;
    // The copy is made once per request from the context pool, with a null terminator added. Later
    // calls return the same buffer. For a 120-byte header the reported size is 121, because it
    // counts the terminator.
    if (req->respHeaderCopy == nullptr) {
      uint32_t n = req->respHeaderLength;
      auto* copy = static_cast<char*>(_vykHttpCtxMalloc(_vykHttpReqCtx(req), n + 1));
      // On allocation failure nothing is cached, so a later call tries again.
      if (copy == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
      std::memcpy(copy, req->respHeader, n);
      copy[n] = '\0';
      req->respHeaderCopy = copy;
      req->respHeaderCopySize = n + 1;
    }
    *header = req->respHeaderCopy;
    *headerSize = req->respHeaderCopySize;
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Settings.

int32_t vykHttpSetAutoRedirect(int32_t id, int32_t enable) {
  return setWord(id, VYK_HTTP_PARAM_AUTO_REDIRECT, enable);
}
int32_t vykHttpGetAutoRedirect(int32_t id, int32_t* enable) {
  return getWord(id, VYK_HTTP_PARAM_AUTO_REDIRECT, enable);
}
int32_t vykHttpSetRedirectCallback(int32_t id, VykHttpRedirectCallback cbfunc, void* userArg) {
  return setCallback(id, VYK_HTTP_PARAM_REDIRECT_CALLBACK, fnPtr(cbfunc), userArg);
}
int32_t vykHttpSetResolveTimeOut(int32_t id, uint32_t usec) {
  return setCarried(id, VYK_HTTP_PARAM_RESOLVE_TIMEOUT, usec);
}
int32_t vykHttpSetResolveRetry(int32_t id, int32_t retry) {
  // A negative retry count is refused before it is widened to unsigned and carried as a value.
  int32_t ret = _vykHttpEntryCheck(retry >= 0);
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_RESOLVE_RETRY, carry(static_cast<uint32_t>(retry)),
                          sizeof(int32_t), nullptr, 0);
}
int32_t vykHttpSetConnectTimeOut(int32_t id, uint32_t usec) {
  return setCarried(id, VYK_HTTP_PARAM_CONNECT_TIMEOUT, usec);
}
int32_t vykHttpSetSendTimeOut(int32_t id, uint32_t usec) {
  return setCarried(id, VYK_HTTP_PARAM_SEND_TIMEOUT, usec);
}
int32_t vykHttpSetRecvTimeOut(int32_t id, uint32_t usec) {
  return setCarried(id, VYK_HTTP_PARAM_RECV_TIMEOUT, usec);
}
int32_t vykHttpSetNonblock(int32_t id, int32_t enable) {
  return setWord(id, VYK_HTTP_PARAM_NONBLOCK, enable);
}
int32_t vykHttpGetNonblock(int32_t id, int32_t* enable) {
  return getWord(id, VYK_HTTP_PARAM_NONBLOCK, enable);
}
int32_t vykHttpSetRecvBlockSize(int32_t id, uint32_t blockSize) {
  // Uses _vykHttpEntryCheckNoStack in place of _vykHttpEntryCheck. Unlike setCarried, the size is
  // passed by address. vykHttpSetResponseHeaderMaxSize below does the same.
  int32_t ret = _vykHttpEntryCheckNoStack();
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_RECV_BLOCK_SIZE, &blockSize, sizeof blockSize,
                          nullptr, 0);
}
int32_t vykHttpSetResponseHeaderMaxSize(int32_t id, uint32_t headerSize) {
  int32_t ret = _vykHttpEntryCheckNoStack();
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_RESPONSE_HEADER_MAX, &headerSize, sizeof headerSize,
                          nullptr, 0);
}
int32_t vykHttpSetEpollId(int32_t id, int32_t eh, void* /*userArg*/) {
  // The user argument is ignored and only the id is stored as a word.
  return setWord(id, VYK_HTTP_PARAM_EPOLL_ID, eh);
}
int32_t vykHttpGetEpollId(int32_t id, int32_t* eh) {
  return getWord(id, VYK_HTTP_PARAM_EPOLL_ID, eh);
}
int32_t vykHttpSetCookieEnabled(int32_t id, int32_t enable) {
  return setWord(id, VYK_HTTP_PARAM_COOKIE_ENABLED, enable);
}
int32_t vykHttpGetCookieEnabled(int32_t id, int32_t* enable) {
  return getWord(id, VYK_HTTP_PARAM_COOKIE_ENABLED, enable);
}
int32_t vykHttpSetCookieRecvCallback(int32_t id, VykHttpCookieRecvCallback cbfunc, void* userArg) {
  return setCallback(id, VYK_HTTP_PARAM_COOKIE_RECV_CALLBACK, fnPtr(cbfunc), userArg);
}
int32_t vykHttpSetCookieSendCallback(int32_t id, VykHttpCookieSendCallback cbfunc, void* userArg) {
  return setCallback(id, VYK_HTTP_PARAM_COOKIE_SEND_CALLBACK, fnPtr(cbfunc), userArg);
}
int32_t vykHttpSetIfMode(int32_t id, uint8_t mode) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  // The mode is stored as a single byte, not as a word.
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_IF_MODE, &mode, sizeof mode, nullptr, 0);
}
int32_t vykHttpGetIfMode(int32_t id, uint8_t* mode) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpGetParam(id, VYK_HTTP_PARAM_IF_MODE, mode, sizeof(uint8_t), nullptr, 0);
}
int32_t vykHttpSetIcmOption(int32_t id, int32_t option) {
  return setWord(id, VYK_HTTP_PARAM_ICM_OPTION, option);
}
int32_t vykHttpGetIcmOption(int32_t id, int32_t* option) {
  // The store offers no read of this option.
  return getWord(id, VYK_HTTP_PARAM_ICM_OPTION, option);
}
int32_t vykHttpSetPriorityOption(int32_t id, int32_t option) {
  return setWord(id, VYK_HTTP_PARAM_PRIORITY_OPTION, option);
}
int32_t vykHttpSetPolicyOption(int32_t id, int32_t option) {
  return setWord(id, VYK_HTTP_PARAM_POLICY_OPTION, option);
}
int32_t vykHttpSetAcceptEncodingGZIPEnabled(int32_t id, int32_t enable) {
  return setWord(id, VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP, enable);
}
int32_t vykHttpGetAcceptEncodingGZIPEnabled(int32_t id, int32_t* enable) {
  return getWord(id, VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP, enable);
}
// Sets the library-wide default instead of a value on one object, so no id is checked.
int32_t vykHttpSetDefaultAcceptEncodingGZIPEnabled(int32_t enable) {
  int32_t ret = _vykHttpEntryCheck();
  if (ret < 0) return ret;
  return _vykHttpSetGlobalParam(VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP, &enable, sizeof enable);
}
int32_t vykHttpSetProxy(int32_t id, int32_t mode, int32_t version, const char* host,
                        uint16_t port) {
  int32_t ret = _vykHttpEntryCheck(host != nullptr);
  if (ret < 0) return ret;
  // Two store calls are made. Mode and version are set first. The host then goes without its
  // terminator, as strlen bytes, together with the port. If the second call fails, the new mode
  // and version are already in place.
  ret = _vykHttpSetParam(id, VYK_HTTP_PARAM_PROXY_MODE, &mode, sizeof mode, &version,
                         sizeof version);
  if (ret < 0) return ret;
  return _vykHttpSetParam(id, VYK_HTTP_PARAM_PROXY_HOST, host,
                          static_cast<uint32_t>(std::strlen(host)), &port, sizeof port);
}
int32_t vykHttpSetChunkedTransferEnabled(int32_t id, int32_t enable) {
  return setWord(id, VYK_HTTP_PARAM_CHUNKED_TRANSFER, enable);
}
int32_t vykHttpSetSocketCreationCallback(int32_t id, VykHttpSocketCreationCallback cbfunc,
                                         void* userArg) {
  return setCallback(id, VYK_HTTP_PARAM_SOCKET_CREATION, fnPtr(cbfunc), userArg);
}
int32_t vykHttpSetHttp09Enabled(int32_t id, int32_t enable) {
  return setWord(id, VYK_HTTP_PARAM_HTTP09, enable);
}

// ---------------------------------------------------------------------------
// Authentication.

// Built in http_auth_retry.cpp, http_auth_cache.cpp and http_cookie_store.cpp.

// ---------------------------------------------------------------------------
// Redirects.

int32_t vykHttpRedirectCacheFlush(int32_t libhttpCtxId) {
  int32_t ret = _vykHttpEntryCheck();
  return ret < 0 ? ret : _vykHttpFlushRedirectList(libhttpCtxId);
}

// ---------------------------------------------------------------------------
// HTTPS.

int32_t vykHttpsEnableOption(int32_t id, uint32_t sslFlags) {
  // The public and private variants differ only in the mask a flag must fall within.
  return changeHttpsFlags(id, sslFlags, VYK_HTTPS_OPTION_MASK, true);
}
int32_t vykHttpsDisableOption(int32_t id, uint32_t sslFlags) {
  return changeHttpsFlags(id, sslFlags, VYK_HTTPS_OPTION_MASK, false);
}
int32_t vykHttpsEnableOptionPrivate(int32_t id, uint32_t sslFlags) {
  return changeHttpsFlags(id, sslFlags, VYK_HTTPS_OPTION_MASK_PRIVATE, true);
}
int32_t vykHttpsDisableOptionPrivate(int32_t id, uint32_t sslFlags) {
  return changeHttpsFlags(id, sslFlags, VYK_HTTPS_OPTION_MASK_PRIVATE, false);
}
int32_t vykHttpsSetSslCallback(int32_t id, VykHttpsCallback cbfunc, void* userArg) {
  int32_t ret = _vykHttpEntryCheck();
  return ret < 0 ? ret : _vykHttpsSetSslCallback(id, cbfunc, userArg);
}
int32_t vykHttpsSetSslVersion(int32_t id, int32_t version) {
  int32_t ret = _vykHttpEntryCheck();
  return ret < 0 ? ret : _vykHttpsSetSslVersion(id, version);
}
int32_t vykHttpsGetSslError(int32_t id, int32_t* errNum, uint32_t* detail) {
  int32_t ret = _vykHttpEntryCheck(errNum != nullptr && detail != nullptr);
  return ret < 0 ? ret : _vykHttpsGetSslError(id, errNum, detail);
}
// The certificate records are the TLS library's {bytes, length} pairs.
int32_t vykHttpsLoadCert(int32_t libhttpCtxId, int32_t caCertNum, const void** caList,
                         const void* cert, const void* privKey) {
  // A negative count is refused before it is cast to uint32_t, where it would otherwise become a
  // huge count.
  int32_t ret = _vykHttpEntryCheck(caCertNum >= 0);
  if (ret < 0) return ret;
  return _vykHttpsLoadCert(libhttpCtxId, static_cast<uint32_t>(caCertNum),
                           reinterpret_cast<VykSslCertData* const*>(const_cast<void**>(caList)),
                           static_cast<const VykSslCertData*>(cert),
                           static_cast<const VykSslCertData*>(privKey));
}
int32_t vykHttpsUnloadCert(int32_t libhttpCtxId) {
  int32_t ret = _vykHttpEntryCheck();
  return ret < 0 ? ret : _vykHttpsUnloadCert(libhttpCtxId);
}
int32_t vykHttpsGetCaList(int32_t libhttpCtxId, void* caList) {
  // A null list pointer is refused here. The same check guards the free call below.
  int32_t ret = _vykHttpEntryCheck(caList != nullptr);
  return ret < 0 ? ret : _vykHttpsGetCaList(libhttpCtxId, static_cast<VykSslCaList*>(caList));
}
int32_t vykHttpsFreeCaList(int32_t libhttpCtxId, void* caList) {
  int32_t ret = _vykHttpEntryCheck(caList != nullptr);
  return ret < 0 ? ret : _vykHttpsFreeCaList(libhttpCtxId, static_cast<VykSslCaList*>(caList));
}
int32_t vykHttpSslIsCtxCreated(int32_t id, int32_t* isCreated) {
  int32_t ret = _vykHttpEntryCheck(isCreated != nullptr);
  return ret < 0 ? ret : _vykHttpSslIsCtxCreated(id, isCreated);
}
