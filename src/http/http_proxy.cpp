// Tunnels through a proxy for HTTPS: a CONNECT request for the origin on
// the plain socket, and the proxy's answer read before the TLS handshake.
#include "http/http_decode.h"

namespace {

constexpr int32_t kTunnelRefused = static_cast<int32_t>(0x80431075u);
// Kept in the connection's TLS error when a proxy refuses the tunnel.
constexpr int32_t kTunnelRefusalMark = static_cast<int32_t>(0x80435064u);

}  // namespace

int32_t _vykHttpSslProxyConnect(VykHttpRequest* req) {
  if (req->state != REQ_TUNNEL && req->state != REQ_TUNNEL_REPLY) return VYK_HTTP_ERROR_STREAM;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t ctxId = _vykHttpReqCtx(req);
  const int32_t method = req->method;
  int32_t ret = 0;
  if (req->state == REQ_TUNNEL) {
    char* text = nullptr;
    req->method = VYK_HTTP_METHOD_CONNECT;
    ret = _vykTryBuildHeader(&text, req);
    req->method = method;
    if (ret < 0) return ret;
    uint32_t length = static_cast<uint32_t>(ret) - 1;  // without its zero
    uint32_t sent = 0;
    while (ret >= 0 && sent < length) {
      ret = _vykHttpSendAndCheckReqAbort(req, c, text + sent, length - sent, 0,
                                         req->settings.nonblock, 1);
      if (ret > 0) sent += static_cast<uint32_t>(ret);
    }
    _vykHttpCtxFree(ctxId, text);
    if (ret < 0) return ret;
    _vykHttpLock();
    c->state = CONN_TUNNEL_SENT;
    _vykHttpUnlock();
    req->state = REQ_TUNNEL_REPLY;
  }
  req->method = VYK_HTTP_METHOD_CONNECT;
  ret = _vykHttpRecvParseResponseHeader(req, c);
  req->method = method;
  if (ret == VYK_HTTP_ERROR_EAGAIN) return ret;
  if (ret < 1) return VYK_HTTP_ERROR_BAD_RESPONSE;
  if (req->statusCode != 200) {
    c->sslError = kTunnelRefusalMark;
    return kTunnelRefused;
  }
  // The proxy's answer is dropped; the origin's starts afresh.
  _vykHttpReinitHeaderState(req);
  return ret;
}
