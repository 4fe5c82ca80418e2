// HTTPS: a TLS connection of the TLS library laid on the connection's
// socket at request states 8 and 9, and the data path through it.
#include "http/http_decode.h"
#include "ssl/vyk_ssl.h"

namespace {

constexpr uint32_t kAllOptions = 0xd3f;
constexpr int32_t kSslWouldBlock = static_cast<int32_t>(0x8095f00fu);

}  // namespace

int32_t _vykHttpSslConnectPrepare(VykHttpRequest* req, int32_t sock) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t sslCtx = 0;
  int32_t ret = _vykHttpCtxGetLibsslCtx(_vykHttpReqCtx(req), &sslCtx);
  if (ret < 0) return ret;
  // The host name text lives as long as the connection.
  int32_t id = vykSslCreateSslConnection(sslCtx, sock, c->host);
  if (id < 0) return id;
  c->sslConn = id;
  ret = vykSslDisableOptionInternalInsecure(id, kAllOptions);
  if (ret >= 0) ret = vykSslEnableOptionInternal(id, req->settings.httpsFlags);
  if (ret >= 0 && c->settings.sslCallback != nullptr)
    ret = vykSslSetVerifyCallback(id, reinterpret_cast<VykSslVerifyCallback>(c->settings.sslCallback),
                                  c->settings.sslCallbackUserArg);
  if (ret >= 0 && c->settings.sslVersion != 0) ret = vykSslSetSslVersion(id, c->settings.sslVersion);
  return ret < 0 ? ret : 0;
}

int32_t _vykHttpSslConnect(VykHttpRequest* req, int32_t nonblock) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  c->sslError = 0;
  c->sslErrorDetail = 0;
  int32_t ret = vykSslConnect(c->sslConn);
  if (ret >= 0) return 0;
  if (ret == kSslWouldBlock) return nonblock != 0 ? VYK_HTTP_ERROR_EAGAIN : VYK_HTTP_ERROR_TIMEOUT;
  int32_t last = 0;
  uint32_t detail = 0;
  if (vykSslGetSslError(c->sslConn, &last, &detail) >= 0) {
    c->sslError = last;
    c->sslErrorDetail = detail;
  }
  return ret;
}

int32_t _vykHttpSslSend(VykHttpConnection* c, const void* data, int32_t len) {
  int32_t n = vykSslSend(c->sslConn, data, static_cast<uint32_t>(len));
  return n == kSslWouldBlock ? VYK_HTTP_ERROR_EAGAIN : n;
}

int32_t _vykHttpSslRecv(VykHttpConnection* c, void* buf, int32_t len) {
  int32_t n = vykSslRecv(c->sslConn, buf, static_cast<uint32_t>(len));
  return n == kSslWouldBlock ? VYK_HTTP_ERROR_EAGAIN : n;
}

void _vykHttpSslClose(VykHttpConnection* c) {
  if (c->sslConn == 0) return;
  vykSslClose(c->sslConn);
  vykSslDeleteSslConnection(c->sslConn);
  c->sslConn = 0;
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
