// Connections: one server and at most one socket, shared in turns by the
// requests made on it through a count-one lease.
#include <cstdio>
#include <cstring>

#include "http/http_engine.h"
#include "net/vyk_net_resolver.h"

namespace {

constexpr size_t kHostMax = 255;
constexpr size_t kCredentialMax = 256;
// Clock id also read by _vykHttpGetSystemTimeWide, so the condition wait and the deadline below
// use one clock.
constexpr int32_t kMonotonicClock = 4;

int32_t leaseInit(VykHttpLease* l) {
  int32_t ret = _vykHttpCreateRecursiveMutex(&l->mutex, "VykLibHttpLease");
  if (ret < 0) return ret;
  VykPthreadCondattr attr;
  vykPthreadCondattrInit(&attr);
  vykPthreadCondattrSetclock(&attr, kMonotonicClock);
  ret = vykPthreadCondInit(&l->cond, &attr, "VykLibHttpLease");
  vykPthreadCondattrDestroy(&attr);
  if (ret < 0) {
    vykPthreadMutexDestroy(&l->mutex);
    return ret;
  }
  // A count of 1 means the lease is free, 0 that a holder has it; the mutex guards only this
  // count.
  l->count = 1;
  return 0;
}

void leaseDestroy(VykHttpLease* l) {
  vykPthreadCondDestroy(&l->cond);
  vykPthreadMutexDestroy(&l->mutex);
}

// Takes the lease: without waiting (try), or until the deadline on the
// monotonic clock.
int32_t leaseTake(VykHttpLease* l, bool tryOnly, uint32_t timeoutUs) {
  // The deadline is fixed before locking, so time spent waiting for the mutex counts against the
  // time-out; a timeoutUs of 0 fails at once when the lease is taken.
  uint64_t deadline = _vykHttpGetSystemTimeWide() + timeoutUs;
  vykPthreadMutexLock(&l->mutex);
  int32_t ret = 0;
  // The count is checked again after every wake-up, since a signal or a time-out may still leave
  // it at 0.
  while (l->count == 0) {
    uint64_t now = _vykHttpGetSystemTimeWide();
    if (tryOnly || now >= deadline) {
      ret = VYK_HTTP_ERROR_BUSY;
      break;
    }
    uint64_t left = deadline - now;
    vykPthreadCondTimedwait(&l->cond, &l->mutex,
                            static_cast<uint32_t>(left > 0xffffffffu ? 0xffffffffu : left));
  }
  if (ret == 0) l->count = 0;
  vykPthreadMutexUnlock(&l->mutex);
  return ret;
}

void leaseGive(VykHttpLease* l) {
  vykPthreadMutexLock(&l->mutex);
  // Marks the lease free and wakes one waiter, which then sees count 1 and takes it.
  l->count = 1;
  vykPthreadCondSignal(&l->cond);
  vykPthreadMutexUnlock(&l->mutex);
}

// Frees a connection that never reached a list; leaseMade says whether the lease's mutex and
// condition exist to be destroyed.
void freeConnObject(int32_t ctxId, VykHttpConnection* c, bool leaseMade) {
  _vykHttpFreeTmplMember(&c->settings);
  _vykHttpCtxFree(ctxId, c->recvBuf);
  _vykHttpCtxFree(ctxId, c->host);
  if (leaseMade) leaseDestroy(&c->lease);
  _vykHttpCtxFree(ctxId, c);
}

int32_t createConnection(int32_t ctxId, const VykHttpTemplate* settings, const char* host,
                         const char* scheme, const char* user, const char* password,
                         uint16_t port, int32_t keepAlive, int32_t redirect,
                         VykHttpRequest* req) {
  if (host == nullptr || scheme == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t secure = -1;
  int32_t ret = _vykHttpParseScheme(scheme, &secure);
  if (ret < 0) return ret;
  auto* c = static_cast<VykHttpConnection*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpConnection)));
  if (c == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->header.id = ctxId << 16;  // the context until the list gives the id
  c->sock = -1;
  c->resolver = -1;
  char* userCopy = nullptr;
  char* passwordCopy = nullptr;
  c->host = _vykHttpStrdupOnCtx(ctxId, host, kHostMax);
  bool ok = c->host != nullptr;
  // Credentials are copied only when both strings exist and at least one is non-empty; user ""
  // with password "" leaves the connection without credentials.
  if (ok && user != nullptr && password != nullptr && (*user != '\0' || *password != '\0')) {
    userCopy = _vykHttpStrdupOnCtx(ctxId, user, kCredentialMax);
    passwordCopy = _vykHttpStrdupOnCtx(ctxId, password, kCredentialMax);
    ok = userCopy != nullptr && passwordCopy != nullptr;
  }
  // On a failed copy the partial strings are freed here, since the settings do not own them yet.
  if (!ok) {
    _vykHttpCtxFree(ctxId, userCopy);
    _vykHttpCtxFree(ctxId, passwordCopy);
    freeConnObject(ctxId, c, false);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  ret = _vykHttpCopyTmpl(settings, &c->settings);
  bool leaseMade = false;
  if (ret == 0) {
    ret = leaseInit(&c->lease);
    leaseMade = ret == 0;
  }
  if (ret == 0) {
    c->recvBufSize = c->settings.recvBlockSize != 0 ? c->settings.recvBlockSize
                                                    : VYK_HTTP_DEFAULT_RECV_BLOCK_SIZE;
    c->recvBuf = static_cast<uint8_t*>(_vykHttpCtxMalloc(ctxId, c->recvBufSize));
    if (c->recvBuf == nullptr) ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, userCopy);
    _vykHttpCtxFree(ctxId, passwordCopy);
    freeConnObject(ctxId, c, leaseMade);
    return ret;
  }
  c->secure = secure;
  c->port = port;
  c->state = CONN_NO_SOCKET;
  // From here the copies are owned by c->settings and replace any credentials copied from the
  // template.
  c->settings.keepAlive = keepAlive;
  _vykHttpCtxFree(ctxId, c->settings.userName);
  _vykHttpCtxFree(ctxId, c->settings.password);
  c->settings.userName = userCopy;
  c->settings.password = passwordCopy;

  char* hostValue = nullptr;
  ret = _vykHttpCreateHostHeaderOnCtx(ctxId, &hostValue, secure, c->host, port);
  if (ret == 0) {
    _vykHttpLock();
    // Every Host entry copied from the template is removed, then one built from the connection's
    // host and port is added.
    while (_vykHttpDeleteHttpHeaderOnCtx(ctxId, &c->settings.headers, "Host") == 0) {
    }
    ret = _vykHttpAddHeaderToList(&c->settings.headers, ctxId, "Host", hostValue, 1);
    _vykHttpUnlock();
    _vykHttpCtxFree(ctxId, hostValue);
  }
  if (ret < 0) {
    freeConnObject(ctxId, c, true);
    return ret;
  }
  // A redirect connection is pushed on the request's own chain with one reference and is not put
  // on a context list, so 0 is returned instead of an id.
  if (redirect == 1) {
    _vykHttpLock();
    c->header.next = req->redirectConns != nullptr ? &req->redirectConns->header : nullptr;
    c->header.refCount = 1;
    req->redirectConns = c;
    _vykHttpUnlock();
    return 0;
  }
  // Otherwise the list assigns the id, which is the return value.
  return _vykHttpInsertObjectOnCtx(ctxId, &c->header, VYK_HTTP_LIST_CONNECTION);
}

}  // namespace

int32_t _vykHttpCreateConnection(int32_t tmplId, const char* host, const char* scheme,
                                 uint16_t port, int32_t keepAlive) {
  VykHttpTemplate* t = nullptr;
  int32_t ret = _vykHttpGetTemplate(&t, tmplId);
  if (ret < 0) return ret;
  // The connection lives in the template's context; the template reference taken above is dropped
  // once createConnection has copied its settings.
  ret = createConnection(_vykHttpIdCtx(tmplId), t, host, scheme, nullptr, nullptr, port,
                         keepAlive, 0, nullptr);
  _vykHttpDecrementTemplateRefOnCtx(t);
  return ret;
}

int32_t _vykHttpCreateConnectionWithURL(const VykHttpTemplate* record, int32_t tmplId,
                                        const char* url, int32_t keepAlive, int32_t redirect,
                                        VykHttpRequest* req) {
  if (url == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  VykHttpTemplate* t = nullptr;
  int32_t ctxId = 0;
  // With a record given, no reference is taken and the context comes from the record's id;
  // otherwise the template is looked up and released at the end.
  if (record == nullptr) {
    int32_t ret = _vykHttpGetTemplate(&t, tmplId);
    if (ret < 0) return ret;
    record = t;
    ctxId = _vykHttpIdCtx(tmplId);
  } else {
    ctxId = _vykHttpIdCtx(record->header.id);
  }
  size_t need = 0;
  // The URL is parsed twice: first for the pool size it needs, then into a pool of that size.
  int32_t ret = vykHttpUriParse(nullptr, url, nullptr, &need, 0);
  char* pool = nullptr;
  VykHttpUriParts parts{};
  if (ret == 0) {
    pool = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
    ret = pool == nullptr ? VYK_HTTP_ERROR_OUT_OF_MEMORY
                          : vykHttpUriParse(&parts, url, pool, nullptr, need);
  }
  if (ret == 0)
    ret = createConnection(ctxId, record, parts.hostname, parts.scheme, parts.username,
                           parts.password, parts.port, keepAlive, redirect, req);
  // The pool can go once createConnection returns, since the host and credentials were copied and
  // the scheme only parsed.
  _vykHttpCtxFree(ctxId, pool);
  if (t != nullptr) _vykHttpDecrementTemplateRefOnCtx(t);
  return ret;
}

int32_t _vykHttpDeleteConnection(int32_t connId) {
  VykHttpObjectHeader* o = nullptr;
  // The object comes back unlinked, marked deleted and with one more reference; dropping that
  // reference frees it once no other holder remains.
  int32_t ret = _vykHttpDelAndGetObjectOnCtx(&o, connId, VYK_HTTP_LIST_CONNECTION);
  if (ret < 0) return ret;
  _vykHttpDecrementConnRefOnCtx(o);
  return 0;
}

void _vykHttpConnFreeMembers(VykHttpObjectHeader* o) {
  auto* c = reinterpret_cast<VykHttpConnection*>(o);
  // Runs when the last reference of a deleted connection drops; the socket is closed before
  // recvBuf is freed because the close clears that buffer.
  int32_t ctxId = _vykHttpConnCtx(c);
  _vykHttpFreeTmplMember(&c->settings);
  _vykHttpAbortDestroyResolver(c);
  _vykHttpCloseConnection(c);
  _vykHttpCtxFree(ctxId, c->recvBuf);
  _vykHttpCtxFree(ctxId, c->host);
  leaseDestroy(&c->lease);
}

// Settings changes on a connection wait for its lease at most its connect
// time-out.
int32_t _vykHttpConnAcquireSettings(VykHttpObjectHeader* o, VykHttpTemplate** record,
                                    int32_t** icm) {
  auto* c = reinterpret_cast<VykHttpConnection*>(o);
  uint32_t wait = c->settings.connectTimeOut;
  // No request is passed, so leaseHolder is left as it is; each successful call must be paired
  // with _vykHttpConnReleaseSettings.
  int32_t ret = _vykHttpLeaseConnection(c, nullptr, 0, &wait);
  if (ret < 0) return ret;
  *record = &c->settings;
  if (icm != nullptr) *icm = nullptr;
  return 0;
}

void _vykHttpConnReleaseSettings(VykHttpObjectHeader* o) {
  _vykHttpReleaseConnection(reinterpret_cast<VykHttpConnection*>(o));
}

int32_t _vykHttpLeaseConnection(VykHttpConnection* conn, VykHttpRequest* req, int32_t tryFlag,
                                const uint32_t* timeoutUs) {
  // A request already holding the lease gets 0 again without waiting, so nested calls on one
  // request do not block on themselves.
  if (req != nullptr && conn->leaseHolder == req->header.id) return 0;
  int32_t ret = leaseTake(&conn->lease, tryFlag != 0,
                          timeoutUs != nullptr ? *timeoutUs : conn->settings.connectTimeOut);
  if (ret < 0) return ret;
  if (req != nullptr) conn->leaseHolder = req->header.id;
  return 0;
}

int32_t _vykHttpReleaseConnection(VykHttpConnection* conn) {
  // The holder is cleared before the lease is given, so the next taker's id cannot be overwritten
  // by this release.
  conn->leaseHolder = 0;
  leaseGive(&conn->lease);
  return 0;
}

int32_t _vykHttpIsConnectionLeased(const VykHttpConnection* conn, const VykHttpRequest* req) {
  return conn != nullptr && req != nullptr && conn->leaseHolder == req->header.id ? 1 : 0;
}

int32_t _vykHttpIsConnectionActive(const VykHttpConnection* conn) {
  // True for every state from CONN_CONNECTING through CONN_BUSY in the enum's order.
  return conn->state >= CONN_CONNECTING && conn->state <= CONN_BUSY ? 1 : 0;
}

void _vykHttpCloseConnection(VykHttpConnection* conn) {
  _vykHttpLock();
  // Under the global lock the first caller moves the state to CONN_CLOSING, so a concurrent close
  // returns here; TLS and socket teardown run outside the lock.
  if (conn->state == CONN_NO_SOCKET || conn->state == CONN_CLOSING) {
    // A socket left by a failed connect is still closed.
    if (conn->state == CONN_NO_SOCKET && conn->sock >= 0) {
      vykNetSocketAbort(conn->sock, VYK_NET_ABORT_DEFAULT);
      vykNetSocketClose(conn->sock);
      conn->sock = -1;
    }
    _vykHttpUnlock();
    return;
  }
  conn->state = CONN_CLOSING;
  _vykHttpUnlock();
  if (conn->secure == 1 && conn->sslConn != 0 && _vykHttpEngineHooks().tlsClose != nullptr)
    _vykHttpEngineHooks().tlsClose(conn);
  if (conn->sock >= 0) {
    // A close does not wake a thread blocked on the socket, and the number
    // may be reused under it: abort first.
    vykNetSocketAbort(conn->sock, VYK_NET_ABORT_DEFAULT);
    vykNetSocketClose(conn->sock);
    conn->sock = -1;
  }
  // The buffer and read positions are reset so no bytes of the closed socket remain readable.
  if (conn->recvBuf != nullptr) std::memset(conn->recvBuf, 0, conn->recvBufSize);
  conn->readPos = 0;
  conn->endPos = 0;
  conn->endOfStream = 0;
  _vykHttpLock();
  conn->state = CONN_NO_SOCKET;
  _vykHttpUnlock();
}
