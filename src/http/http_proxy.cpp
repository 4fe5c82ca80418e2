// Tunnels through a proxy for HTTPS: a CONNECT request for the origin on
// the plain socket, and the proxy's answer read before the TLS handshake.
#include <cstring>

#include "http/http_decode.h"
#include "net/vyk_net_ctl.h"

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
    _vykHttpSetConnState(c, CONN_TUNNEL_SENT);
    _vykHttpSetReqState(req, REQ_TUNNEL_REPLY);
  }
  req->method = VYK_HTTP_METHOD_CONNECT;
  ret = _vykHttpRecvParseResponseHeader(req, c);
  req->method = method;
  if (ret == VYK_HTTP_ERROR_EAGAIN) return ret;
  if (ret < 1) return VYK_HTTP_ERROR_BAD_RESPONSE;
  if (req->statusCode == 407) {
    // The proxy wants credentials: the retry decision may answer the
    // challenge, and the request then starts again from its first state
    // with "Proxy-Authorization" for a fresh CONNECT (the digest URI is
    // the tunnel's host and port).
    const VykHttpEngineHooks& hk = _vykHttpEngineHooks();
    req->method = VYK_HTTP_METHOD_CONNECT;
    ret = hk.authDecision != nullptr ? hk.authDecision(req) : 0;
    req->method = method;
    if (ret == 1) return 0;
  }
  if (req->statusCode != 200) {
    c->sslError = kTunnelRefusalMark;
    return kTunnelRefused;
  }
  // The origin speaks first only after the handshake: a byte the proxy
  // sends beyond its answer would be taken for the origin's own.
  if (_vykHttpHasUnreadBytes(c) == 1) return VYK_HTTP_ERROR_BAD_RESPONSE;
  // The proxy's answer is dropped; the origin's starts afresh.
  _vykHttpReinitHeaderState(req);
  return ret;
}

int32_t _vykHttpGetProxyInfoFromSystem(VykHttpRequest* req, VykHttpTemplate* settings) {
  // Room for the largest item; the in-use and port items come first in it.
  alignas(8) uint8_t item[512] = {};
  int32_t ret = vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG, item);
  if (ret < 0) return ret;
  uint32_t inUse = 0;
  std::memcpy(&inUse, item, sizeof(inUse));
  if (inUse != 1) {
    settings->proxyMode = 0;
    return 0;
  }
  settings->proxyMode = 1;
  std::memset(item, 0, sizeof(item));
  ret = vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_HTTP_PROXY_PORT, item);
  if (ret < 0) return ret;
  uint16_t port = 0;
  std::memcpy(&port, item, sizeof(port));
  settings->proxyPort = port;
  char server[256];
  std::memset(item, 0, sizeof(item));
  ret = vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_HTTP_PROXY_SERVER, item);
  if (ret < 0) return ret;
  std::memcpy(server, item, sizeof(server) - 1);
  server[sizeof(server) - 1] = '\0';
  _vykHttpConvertUriToHostnameOnCtx(_vykHttpReqCtx(req), server);
  _vykHttpLock();
  ret = _vykHttpSetProxyHost(settings, server, std::strlen(server));
  _vykHttpUnlock();
  return ret;
}
