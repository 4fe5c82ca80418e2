// Plugs the body decoders, redirects, HTTPS and proxy tunnels into the
// request engine's hooks, keeping the hooks other parts filled.
#include "http/http_auth.h"
#include "http/http_decode.h"
#include "http/http_redirect.h"

namespace {

int32_t chunkRead(VykHttpRequest* req, void* buf, uint32_t size, int32_t* lastChunk) {
  return _vykHttpChunkDecodeRecv(req, buf, size, 0, lastChunk, nullptr);
}

int32_t tlsPrepare(VykHttpRequest* req) {
  return _vykHttpSslConnectPrepare(req, _vykHttpGetCurrentConnectionFromRequest(req)->sock);
}

int32_t tlsHandshake(VykHttpRequest* req) { return _vykHttpSslConnect(req, req->settings.nonblock); }

int32_t prepareSend(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c->settings.autoProxyConf == 1) {
    int32_t ret = _vykHttpGetProxyInfoFromSystem(req, &c->settings);
    if (ret < 0) return ret;
  }
  return _vykHttpReferRedirectCache(req);
}

}  // namespace

void _vykHttpUseClientHooks(void) {
  VykHttpEngineHooks hooks = _vykHttpEngineHooks();
  hooks.chunkRead = chunkRead;
  hooks.gzipRead = _vykHttpGzipRead;
  hooks.freeDecoder = _vykHttpGzipFree;
  // A step already in place (credentials) calls this one before its own.
  if (hooks.prepareSend == nullptr) hooks.prepareSend = prepareSend;
  hooks.openTunnel = _vykHttpSslProxyConnect;
  hooks.tlsPrepare = tlsPrepare;
  hooks.tlsHandshake = tlsHandshake;
  hooks.tlsSend = _vykHttpSslSend;
  hooks.tlsRecv = _vykHttpSslRecv;
  hooks.tlsClose = _vykHttpSslClose;
  hooks.redirectDecision = _vykHttpNeedRetryTransWithRedirectConn;
  hooks.applyRedirect = _vykHttpPrepareRedirect;
  _vykHttpSetEngineHooks(&hooks);
  VykHttpStoreHooks stores = _vykHttpStoreHooks();
  stores.redirectInit = _vykHttpInitRedirectList;
  stores.redirectEnd = _vykHttpEndRedirectList;
  _vykHttpSetStoreHooks(&stores);
  // Every context keeps cookies and credentials; these steps wrap the
  // send preparation above, so they go in last.
  _vykHttpUseAuthCookieHooks();
}
