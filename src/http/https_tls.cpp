// HTTPS: a TLS connection of the TLS library laid on the connection's
// socket at request states 8 and 9, and the data path through it.
#include "http/http_decode.h"
#include "ssl/vyk_ssl.h"

namespace {

constexpr uint32_t kAllOptions = 0xd3f;
constexpr int32_t kSslWouldBlock = static_cast<int32_t>(0x8095f00fu);

// The TLS library calls back with its own record type; the caller's
// callback takes plain pointers.  The argument is the connection, whose
// settings cannot change while its lease is held for the handshake.
int32_t verifyBridge(int32_t contextId, uint32_t verifyErr, VykSslCertData* const* certs,
                     uint32_t certNum, void* arg) {
  const VykHttpConnection* c = static_cast<const VykHttpConnection*>(arg);
  void* const* records = reinterpret_cast<void* const*>(certs);
  return c->settings.sslCallback(contextId, verifyErr, records, static_cast<int32_t>(certNum),
                                 c->settings.sslCallbackUserArg);
}

// Another thread may read the last TLS error while this one connects.
void setSslError(VykHttpConnection* c, int32_t error, uint32_t detail) {
  _vykHttpLock();
  c->sslError = error;
  c->sslErrorDetail = detail;
  _vykHttpUnlock();
}

}  // namespace

int32_t _vykHttpSslConnectPrepare(VykHttpRequest* req, int32_t sock) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  // Plain bytes never reach a connection once TLS runs on it.
  if (c->readPos != c->endPos) return VYK_HTTP_ERROR_BAD_RESPONSE;
  int32_t sslCtx = 0;
  int32_t ret = _vykHttpCtxGetLibsslCtx(_vykHttpReqCtx(req), &sslCtx);
  if (ret < 0) return ret;
  // The host name text lives as long as the connection.
  int32_t id = vykSslCreateSslConnection(sslCtx, sock, c->host);
  if (id < 0) return id;
  // Other threads read these fields under the library lock.
  _vykHttpLock();
  c->sslConn = id;
  _vykHttpUnlock();
  ret = vykSslDisableOptionInternalInsecure(id, kAllOptions);
  if (ret >= 0) ret = vykSslEnableOptionInternal(id, req->settings.httpsFlags);
  if (ret >= 0 && c->settings.sslCallback != nullptr) ret = vykSslSetVerifyCallback(id, verifyBridge, c);
  if (ret >= 0 && c->settings.sslVersion != 0) ret = vykSslSetSslVersion(id, c->settings.sslVersion);
  return ret < 0 ? ret : 0;
}

int32_t _vykHttpSslConnect(VykHttpRequest* req, int32_t nonblock) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  setSslError(c, 0, 0);
  int32_t ret = vykSslConnect(c->sslConn);
  if (ret >= 0) return 0;
  if (ret == kSslWouldBlock) return nonblock != 0 ? VYK_HTTP_ERROR_EAGAIN : VYK_HTTP_ERROR_TIMEOUT;
  int32_t last = 0;
  uint32_t detail = 0;
  if (vykSslGetSslError(c->sslConn, &last, &detail) >= 0) setSslError(c, last, detail);
  return ret;
}

int32_t _vykHttpSslSend(VykHttpConnection* c, const void* data, int32_t len) {
  int32_t n = vykSslSend(c->sslConn, data, static_cast<uint32_t>(len));
  return n == kSslWouldBlock ? VYK_HTTP_ERROR_EAGAIN : n;
}

int32_t _vykHttpSslRecv(VykHttpConnection* c, void* buf, int32_t len, uint32_t withinUs) {
  int32_t n = withinUs != 0 ? vykSslRecvWithin(c->sslConn, buf, static_cast<uint32_t>(len), withinUs)
                            : vykSslRecv(c->sslConn, buf, static_cast<uint32_t>(len));
  return n == kSslWouldBlock ? VYK_HTTP_ERROR_EAGAIN : n;
}

void _vykHttpSslClose(VykHttpConnection* c) {
  if (c->sslConn == 0) return;
  vykSslClose(c->sslConn);
  vykSslDeleteSslConnection(c->sslConn);
  _vykHttpLock();
  c->sslConn = 0;
  _vykHttpUnlock();
}

namespace {

// The connection of a connection id, or the current one of a request id;
// the caller drops the reference on *held.
int32_t connectionOf(int32_t id, VykHttpObjectHeader** held, VykHttpConnection** out) {
  int32_t kind = _vykHttpWhichId(id);
  if (kind == VYK_HTTP_LIST_CONNECTION) {
    int32_t ret = _vykHttpGetConn(held, id);
    if (ret < 0) return ret;
    *out = reinterpret_cast<VykHttpConnection*>(*held);
    return 0;
  }
  if (kind == VYK_HTTP_LIST_REQUEST) {
    int32_t ret = _vykHttpGetRequest(held, id);
    if (ret < 0) return ret;
    *out = _vykHttpGetCurrentConnectionFromRequest(reinterpret_cast<VykHttpRequest*>(*held));
    return 0;
  }
  return VYK_HTTP_ERROR_INVALID_ID;
}

void dropHeld(int32_t id, VykHttpObjectHeader* held) {
  if (_vykHttpWhichId(id) == VYK_HTTP_LIST_CONNECTION)
    _vykHttpDecrementConnRefOnCtx(held);
  else
    _vykHttpDecrementReqRefOnCtx(held);
}

}  // namespace

int32_t _vykHttpsGetSslError(int32_t id, int32_t* error, uint32_t* detail) {
  VykHttpObjectHeader* held = nullptr;
  VykHttpConnection* c = nullptr;
  int32_t ret = connectionOf(id, &held, &c);
  if (ret < 0) return ret;
  _vykHttpLock();
  *error = c->sslError;
  *detail = c->sslErrorDetail;
  _vykHttpUnlock();
  dropHeld(id, held);
  return 0;
}

// Whether the connection holds a TLS connection now.
int32_t _vykHttpSslIsCtxCreated(int32_t id, int32_t* created) {
  VykHttpObjectHeader* held = nullptr;
  VykHttpConnection* c = nullptr;
  int32_t ret = connectionOf(id, &held, &c);
  if (ret < 0) return ret;
  _vykHttpLock();
  *created = c->sslConn != 0 ? 1 : 0;
  _vykHttpUnlock();
  dropHeld(id, held);
  return 0;
}

namespace {

// Runs fn on the settings record of a template (under the library lock),
// a connection (under its lease) or a request (under its lock), for the
// kinds allowed.
template <class Fn>
int32_t withSettings(int32_t id, bool requestsToo, Fn fn) {
  const int32_t kind = _vykHttpWhichId(id);
  if (kind == VYK_HTTP_LIST_TEMPLATE) {
    VykHttpTemplate* t = nullptr;
    int32_t ret = _vykHttpGetTemplate(&t, id);
    if (ret < 0) return ret;
    _vykHttpLock();
    fn(*t);
    _vykHttpUnlock();
    _vykHttpDecrementTemplateRefOnCtx(t);
    return 0;
  }
  if (kind != VYK_HTTP_LIST_CONNECTION && !(requestsToo && kind == VYK_HTTP_LIST_REQUEST))
    return VYK_HTTP_ERROR_INVALID_ID;
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = kind == VYK_HTTP_LIST_CONNECTION ? _vykHttpGetConn(&o, id) : _vykHttpGetRequest(&o, id);
  if (ret < 0) return ret;
  const VykHttpKindHooks* hooks = _vykHttpKindHooks(kind);
  VykHttpTemplate* record = nullptr;
  ret = hooks->acquireSettings(o, &record, nullptr);
  if (ret >= 0) {
    fn(*record);
    hooks->releaseSettings(o);
  }
  dropHeld(id, o);
  return ret < 0 ? ret : 0;
}

// The TLS context behind an HTTP context.
int32_t sslContextOf(int32_t ctxId, int32_t* sslCtx) {
  *sslCtx = 0;
  return _vykHttpCtxGetLibsslCtx(ctxId, sslCtx);
}

}  // namespace

int32_t _vykHttpsSetSslCallback(int32_t id, VykHttpsCallback callback, void* userArg) {
  return withSettings(id, false, [&](VykHttpTemplate& s) {
    s.sslCallback = callback;
    s.sslCallbackUserArg = userArg;
  });
}

int32_t _vykHttpsSetSslVersion(int32_t id, int32_t version) {
  return withSettings(id, true, [&](VykHttpTemplate& s) { s.sslVersion = version; });
}

int32_t _vykHttpsLoadCert(int32_t ctxId, uint32_t count, VykSslCertData* const* roots,
                          const VykSslCertData* clientCert, const VykSslCertData* privateKey) {
  int32_t sslCtx = 0;
  int32_t ret = sslContextOf(ctxId, &sslCtx);
  return ret < 0 ? ret : vykSslLoadCert(sslCtx, count, roots, clientCert, privateKey);
}

int32_t _vykHttpsUnloadCert(int32_t ctxId) {
  int32_t sslCtx = 0;
  int32_t ret = sslContextOf(ctxId, &sslCtx);
  return ret < 0 ? ret : vykSslUnloadCert(sslCtx);
}

int32_t _vykHttpsGetCaList(int32_t ctxId, VykSslCaList* list) {
  int32_t sslCtx = 0;
  int32_t ret = sslContextOf(ctxId, &sslCtx);
  return ret < 0 ? ret : vykSslGetCaList(sslCtx, list);
}

int32_t _vykHttpsFreeCaList(int32_t ctxId, VykSslCaList* list) {
  int32_t sslCtx = 0;
  int32_t ret = sslContextOf(ctxId, &sslCtx);
  return ret < 0 ? ret : vykSslFreeCaList(sslCtx, list);
}
