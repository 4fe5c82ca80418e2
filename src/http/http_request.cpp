// The request engine: one HTTP/1.x transaction from the lease of its
// connection through the request header and body to the response header,
// the body reads and the end of the transaction.  Every step runs on the
// caller's thread; only the abort is meant for another thread.
#include <cstring>
#include <initializer_list>

#include "http/http_engine.h"

namespace {

// Upper bound for the copied path, query, fragment and custom method; strnlen cuts a longer path
// at this many characters.
constexpr size_t kTargetMax = 16383;
// Upper bound passed when copying the user name and the password.
constexpr size_t kCredentialMax = 256;
// The code the tunnel hook answers when the proxy refuses; sendLoop keeps it instead of turning it
// into VYK_HTTP_ERROR_PROXY.
constexpr int32_t VYK_HTTP_ENGINE_TUNNEL_REFUSED = static_cast<int32_t>(0x80431075u);

// Every hook may be null. A null prepareSend, addCookieHeader, authDecision, redirectDecision,
// requestFailed, freeDecoder or gzipRead makes that step be skipped. A null openTunnel,
// tlsPrepare, tlsHandshake, applyRedirect or chunkRead makes the step fail with
// VYK_HTTP_ERROR_BEFORE_INIT.
VykHttpEngineHooks s_engineHooks = {};

int32_t methodAccepted(int32_t m) {
  return m == VYK_HTTP_METHOD_GET || m == VYK_HTTP_METHOD_POST || m == VYK_HTTP_METHOD_HEAD ||
         m == VYK_HTTP_METHOD_PUT || m == VYK_HTTP_METHOD_DELETE || m == VYK_HTTP_METHOD_TRACE ||
         m == VYK_HTTP_METHOD_CUSTOM;
}

// Reads the proxy settings of the given connection, not those of the request.
bool viaProxy(const VykHttpConnection* c) {
  return c->settings.proxyMode == 1 && c->settings.proxyHost != nullptr;
}

void freeText(int32_t ctxId, char*& p) {
  _vykHttpCtxFree(ctxId, p);
  p = nullptr;
}

// Returns the new request id from the list insert, or a negative code once everything allocated so
// far has been freed. Credentials are taken only when both are given and at least one of them is
// non-empty; they then replace the ones the template copy brought from the connection.
int32_t createRequest(int32_t ctxId, VykHttpConnection* conn, int32_t method, const char* path,
                      const char* query, const char* fragment, const char* user,
                      const char* password, uint64_t contentLength) {
  if (path == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (method < 0 || method > VYK_HTTP_METHOD_CUSTOM || !methodAccepted(method))
    return VYK_HTTP_ERROR_BAD_METHOD;
  for (const char* t : {path, query, fragment, user, password})
    if (_vykHttpHasCRLF(t)) return VYK_HTTP_ERROR_INVALID_VALUE;
  auto* r = static_cast<VykHttpRequest*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpRequest)));
  if (r == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(r, 0, sizeof *r);
  r->header.id = ctxId << 16;  // the context until the list gives the id
  size_t pathLen = strnlen(path, kTargetMax);
  r->path = static_cast<char*>(_vykHttpCtxMalloc(ctxId, pathLen + 1));
  bool ok = r->path != nullptr;
  if (ok) {
    std::memset(r->path, 0, pathLen + 1);
    vykHttpUriSweepPath(r->path, path, pathLen + 1);
  }
  // The assignment turns a failed copy into ok == false.
  if (ok && query != nullptr) ok = (r->query = _vykHttpStrdupOnCtx(ctxId, query, kTargetMax));
  if (ok && fragment != nullptr)
    ok = (r->fragment = _vykHttpStrdupOnCtx(ctxId, fragment, kTargetMax));
  char* userCopy = nullptr;
  char* passwordCopy = nullptr;
  if (ok && user != nullptr && password != nullptr && (*user != '\0' || *password != '\0')) {
    userCopy = _vykHttpStrdupOnCtx(ctxId, user, kCredentialMax);
    passwordCopy = _vykHttpStrdupOnCtx(ctxId, password, kCredentialMax);
    ok = userCopy != nullptr && passwordCopy != nullptr;
  }
  // Each later step runs only while ret is still 0, so the first failure decides the code.
  int32_t ret = ok ? 0 : VYK_HTTP_ERROR_OUT_OF_MEMORY;
  bool mutexMade = false;
  if (ret == 0) {
    ret = _vykHttpCreateRecursiveMutex(&r->mutex, "VykLibHttp");
    mutexMade = ret == 0;
  }
  if (ret == 0) ret = _vykHttpCopyTmpl(&conn->settings, &r->settings);
  if (ret == 0) {
    r->respHeader = static_cast<char*>(_vykHttpCtxMalloc(ctxId, 1500));
    if (r->respHeader == nullptr) ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  if (ret == 0) {
    std::memset(r->respHeader, 0, 1500);
    r->respHeaderSize = 1500;
    r->state = REQ_NEW;
    r->method = method;
    if (userCopy != nullptr) {
      _vykHttpCtxFree(ctxId, r->settings.userName);
      _vykHttpCtxFree(ctxId, r->settings.password);
      r->settings.userName = userCopy;
      r->settings.password = passwordCopy;
      userCopy = passwordCopy = nullptr;
    }
    r->conn = conn;
    r->contentLength = contentLength;
    // The URL is built last because _vykGetUrlFromRequest reads the scheme, host and port from
    // r->conn, which is set just above.
    r->url = _vykGetUrlFromRequest(r);
    if (r->url == nullptr) ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  // On success both are already null; on failure these are the copies that never moved into the
  // settings.
  _vykHttpCtxFree(ctxId, userCopy);
  _vykHttpCtxFree(ctxId, passwordCopy);
  if (ret < 0) {
    _vykHttpFreeTmplMember(&r->settings);
    for (char* p : {r->path, r->query, r->fragment, r->respHeader, r->url})
      _vykHttpCtxFree(ctxId, p);
    if (mutexMade) vykPthreadMutexDestroy(&r->mutex);
    _vykHttpCtxFree(ctxId, r);
    return ret;
  }
  return _vykHttpInsertObjectOnCtx(ctxId, &r->header, VYK_HTTP_LIST_REQUEST);
}

// ---------------------------------------------------------------------------
// The send state machine.

struct SendCall {
  VykHttpRequest* req;
  const uint8_t* data;
  uint32_t size;
  // What the loop answers on reaching REQ_READY; _vykHttpSendRequest leaves it at 0.
  int32_t carry = 0;
};

// The error exit: the request fails and keeps the code, its connection
// is closed and released.  A lookup, connect or tunnel failure through a
// proxy answers the proxy code.
int32_t fail(VykHttpRequest* req, int32_t code, bool proxyMark = false) {
  // With nonblock set, EAGAIN passes back without failing anything, so the next call retries the
  // same state. The connection is closed and released only while this request holds its lease.
  if (code == VYK_HTTP_ERROR_EAGAIN && req->settings.nonblock != 0) return code;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  _vykHttpFailRequest(req, code);
  if (_vykHttpIsConnectionLeased(c, req)) {
    _vykHttpCloseConnection(c);
    _vykHttpReleaseConnection(c);
  }
  _vykHttpFreeReqHeader(req);
  if (proxyMark && viaProxy(req->conn)) return VYK_HTTP_ERROR_PROXY;
  return code;
}

// A write of the header or body failed: once per reused connection the
// request starts again on a fresh one, unless body pieces of earlier
// calls already went out (they could not be sent again).
int32_t writeFailed(VykHttpRequest* req, int32_t code, bool* restart) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  *restart = false;
  // This test comes before the EAGAIN test, so on such a connection any write error restarts.
  // Finishing with endOfStream 1 closes and releases the stale connection, and the loop then goes
  // on from whatever state _vykHttpPrepareResend leaves.
  if (c->reused == 1 && req->earlierBodyWritten == 0) {
    _vykHttpFreeReqHeader(req);
    _vykHttpFinishRequestTransaction(req, 1, 1);
    _vykHttpPrepareResend(req, 0, 0, 0);
    *restart = true;
    return 0;
  }
  if (code == VYK_HTTP_ERROR_EAGAIN && req->settings.nonblock != 0) return code;
  return fail(req, code);
}

// Writes data in a loop of sends; *sent keeps the progress across calls.
int32_t writeAll(VykHttpRequest* req, VykHttpConnection* c, const void* data, uint32_t length,
                 uint32_t* sent, int32_t noDelay) {
  // Returns the count of the last send, or 0 when *sent had already reached length. A negative
  // result leaves *sent at the bytes already out, so a nonblocking retry resumes at that offset.
  int32_t last = 0;
  while (*sent < length) {
    last = _vykHttpSendAndCheckReqAbort(req, c, static_cast<const uint8_t*>(data) + *sent,
                                        length - *sent, 0, req->settings.nonblock, noDelay);
    if (last < 0) return last;
    *sent += static_cast<uint32_t>(last);
  }
  return last;
}

// Runs states until one of them returns; after each break the loop reads req->state and the
// current connection again, since a hook or a redirect may switch to a redirect connection. The
// noDelay flag is 1 only on the write that ends the request.
int32_t sendLoop(SendCall& call) {
  VykHttpRequest* req = call.req;
  const VykHttpEngineHooks& hk = s_engineHooks;
  bool nonblock = req->settings.nonblock != 0;
  for (;;) {
    VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
    int32_t ret = 0;
    bool restart = false;
    switch (req->state) {
      case REQ_NEW: {
        uint32_t wait = req->settings.connectTimeOut;
        // In blocking mode the lease may wait up to connectTimeOut.
        ret = _vykHttpLeaseConnection(c, req, nonblock ? 1 : 0, &wait);
        if (ret < 0) return fail(req, ret);
        _vykHttpSetReqState(req, REQ_LEASED);
        break;
      }
      case REQ_LEASED: {
        // prepareSend may change which connection is current, so that connection is fetched and
        // leased again.
        if (hk.prepareSend != nullptr) {
          ret = hk.prepareSend(req);
          if (ret < 0) return fail(req, ret);
          c = _vykHttpGetCurrentConnectionFromRequest(req);
          uint32_t wait = req->settings.connectTimeOut;
          ret = _vykHttpLeaseConnection(c, req, nonblock ? 1 : 0, &wait);
          if (ret < 0) return fail(req, ret);
        }
        if (req->settings.cookieEnabled == 1 && hk.addCookieHeader != nullptr)
          hk.addCookieHeader(req);  // the request goes on without cookies
        // A header left from an earlier pass, such as before an auth retry or a redirect, is freed
        // and then rebuilt.
        _vykHttpFreeReqHeader(req);
        ret = _vykTryBuildHeader(&req->reqHeader, req);
        if (ret < 0) return fail(req, ret);
        req->reqHeaderLength = static_cast<uint32_t>(ret);
        req->reqHeaderSent = 0;
        // reused starts at 0, so only an idle connection that passes the alive check counts as
        // reused for writeFailed and for the empty-response retry.
        c->reused = 0;
        if (c->state != CONN_IDLE) {
          if (c->sock >= 0) _vykHttpCloseConnection(c);
          _vykHttpSetReqState(req, REQ_RESOLVE);
        } else if (_vykHttpCheckConnectionAlive(c) != 1) {
          _vykHttpCloseConnection(c);
          _vykHttpSetReqState(req, REQ_RESOLVE);
        } else {
          ret = _vykHttpSetSockopt(c->sock, &req->settings);
          if (ret < 0) {
            _vykHttpCloseConnection(c);
            return fail(req, ret);
          }
          if (nonblock)
            _vykHttpEpollBindNet(req, VYK_HTTP_BIND_SOCKET, VYK_NET_EPOLLOUT, VYK_NET_EPOLL_CTL_ADD);
          c->reused = 1;
          _vykHttpSetReqState(req, REQ_WRITE_HEADER);
        }
        break;
      }
      case REQ_RESOLVE: {
        ret = _vykHttpTryResolveHostname(req);
        if (ret == VYK_HTTP_ERROR_EAGAIN && nonblock) return ret;
        if (ret < 0) {
          _vykHttpCloseConnection(c);
          return fail(req, ret, true);
        }
        // The proxy port when going through the proxy, else the connection's own port, in network
        // byte order.
        c->addr.sin_port = vykNetHtons(viaProxy(c) ? c->settings.proxyPort : c->port);
        ret = _vykHttpCreateSock(c);
        if (ret < 0) return fail(req, ret, true);
        ret = _vykHttpSetSockopt(c->sock, &req->settings);
        if (ret < 0) {
          _vykHttpCloseConnection(c);
          return fail(req, ret);
        }
        // Checked under the library lock once the socket exists, so an abort during the lookup
        // stops the request before it connects.
        _vykHttpLock();
        bool aborted = req->aborted == 1;
        _vykHttpUnlock();
        if (aborted) return fail(req, VYK_HTTP_ERROR_ABORTED);
        _vykHttpSetReqState(req, REQ_CONNECT);
        break;
      }
      case REQ_CONNECT:
        ret = _vykHttpTryConnect(req);
        if (ret == VYK_HTTP_ERROR_EAGAIN && nonblock) return ret;
        if (ret < 0) {
          _vykHttpCloseConnection(c);
          return fail(req, ret, true);
        }
        // A secure connection through a proxy first needs a tunnel, while a direct one goes
        // straight to TLS.
        if (c->secure == 1)
          _vykHttpSetReqState(req, viaProxy(c) ? REQ_TUNNEL : REQ_TLS_PREPARE);
        else
          _vykHttpSetReqState(req, REQ_WRITE_HEADER);
        break;
      case REQ_TUNNEL:
      case REQ_TUNNEL_REPLY:
        ret = hk.openTunnel != nullptr ? hk.openTunnel(req) : VYK_HTTP_ERROR_BEFORE_INIT;
        if (ret == VYK_HTTP_ERROR_EAGAIN && nonblock) return ret;
        // A refusal by the proxy keeps its own code.
        if (ret < 0) return fail(req, ret, ret != VYK_HTTP_ENGINE_TUNNEL_REFUSED);
        // The hook may have moved the state itself; only when the state is still a tunnel state
        // does the loop go on to TLS.
        if (req->state == REQ_TUNNEL || req->state == REQ_TUNNEL_REPLY)
          _vykHttpSetReqState(req, REQ_TLS_PREPARE);
        break;
      case REQ_TLS_PREPARE:
        ret = hk.tlsPrepare != nullptr ? hk.tlsPrepare(req) : VYK_HTTP_ERROR_BEFORE_INIT;
        if (ret < 0) return fail(req, ret);
        _vykHttpSetReqState(req, REQ_TLS_HANDSHAKE);
        break;
      case REQ_TLS_HANDSHAKE:
        ret = hk.tlsHandshake != nullptr ? hk.tlsHandshake(req) : VYK_HTTP_ERROR_BEFORE_INIT;
        if (ret == VYK_HTTP_ERROR_EAGAIN && nonblock) return ret;
        if (ret < 0) return fail(req, ret);
        _vykHttpSetReqState(req, REQ_WRITE_HEADER);
        break;
      case REQ_WRITE_HEADER: {
        _vykHttpLock();
        // BUSY is set under the library lock, where abort and finish read it.
        c->state = CONN_BUSY;
        _vykHttpUnlock();
        ret = writeAll(req, c, req->reqHeader, req->reqHeaderLength - 1, &req->reqHeaderSent,
                       req->contentLength == 0 ? 1 : 0);
        if (ret < 0) {
          ret = writeFailed(req, ret, &restart);
          if (restart) break;
          return ret;
        }
        bool body = _vykHttpMethodHasBody(req->method);
        // Chunked transfer wins over contentLength, and a method without a body goes straight to
        // REQ_SENT.
        if (body && req->settings.chunkedTransfer != 0)
          _vykHttpSetReqState(req, REQ_CHUNK_HEADER);
        else if (body && req->contentLength != 0)
          _vykHttpSetReqState(req, REQ_BODY_WAIT);
        else
          _vykHttpSetReqState(req, REQ_SENT);
        break;
      }
      case REQ_BODY_WAIT:
        if (!_vykHttpMethodHasBody(req->method)) return fail(req, VYK_HTTP_ERROR_BAD_METHOD);
        // The piece is this call's data; when that data is null or of size 0, REQ_BODY_WRITE
        // answers INVALID_VALUE and leaves the request in that state without failing it.
        req->bodyPiece = call.data;
        req->bodyPieceSize = call.size;
        req->bodyPieceSent = 0;
        _vykHttpSetReqState(req, REQ_BODY_WRITE);
        break;
      case REQ_BODY_WRITE: {
        if (call.data == nullptr || call.size == 0) return VYK_HTTP_ERROR_INVALID_VALUE;
        // bodyPieceSent is not reset here, so after EAGAIN the caller must pass the same buffer
        // again to resume at the kept offset.
        req->bodyPiece = call.data;
        bool chunked = req->settings.chunkedTransfer != 0;
        uint32_t piece = call.size;
        // Example: contentLength 100, bodySent 80 and size 50 give a piece of 20; completes is
        // then true, and the write asks for no delay.
        if (!chunked) {
          uint64_t left = req->contentLength - req->bodySent;
          if (piece > left) piece = static_cast<uint32_t>(left);
        }
        req->bodyPieceSize = piece;
        bool completes = !chunked && req->bodySent + piece >= req->contentLength;
        ret = writeAll(req, c, req->bodyPiece, piece, &req->bodyPieceSent, completes ? 1 : 0);
        if (ret < 0) {
          ret = writeFailed(req, ret, &restart);
          if (restart) break;
          return ret;
        }
        req->bodySent += piece;
        if (chunked) {
          _vykHttpSetReqState(req, REQ_CHUNK_END);
        } else if (req->bodySent >= req->contentLength) {
          _vykHttpSetReqState(req, REQ_SENT);
        } else {
          // More body is due, so control returns to the caller for the next piece, and
          // earlierBodyWritten keeps any later failure from restarting and sending again.
          _vykHttpSetReqState(req, REQ_BODY_WAIT);
          req->earlierBodyWritten = 1;
          return ret;
        }
        break;
      }
      case REQ_CHUNK_HEADER:
        // An existing chunk header is kept, so its send resumes at chunkHeaderSent; a new header
        // gets this call's data size, or 0 when there is no data.
        if (req->chunkHeader == nullptr) {
          ret = _vykHttpBuildChunkHeader(req, call.data != nullptr ? call.size : 0);
          if (ret < 0) return fail(req, ret);
        }
        ret = writeAll(req, c, req->chunkHeader, req->chunkHeaderLength, &req->chunkHeaderSent, 0);
        if (ret < 0) {
          ret = writeFailed(req, ret, &restart);
          if (restart) break;
          return ret;
        }
        _vykHttpFreeChunkHeader(req);
        // Example: a call with data runs CHUNK_HEADER, BODY_WAIT, BODY_WRITE and CHUNK_END, then
        // returns; a later call with no data writes the size-0 header and a final CRLF, then goes
        // on to the response.
        _vykHttpSetReqState(req,
                            call.data != nullptr && call.size != 0 ? REQ_BODY_WAIT : REQ_CHUNK_END);
        break;
      case REQ_CHUNK_END:
      case REQ_CHUNK_END_PARTIAL: {
        // sent counts the CRLF bytes already out; if one went out before a failure,
        // REQ_CHUNK_END_PARTIAL makes the next try send only the "\n".
        uint32_t sent = req->state == REQ_CHUNK_END_PARTIAL ? 1 : 0;
        ret = writeAll(req, c, "\r\n", 2, &sent, 1);
        if (ret < 0) {
          if (sent == 1) _vykHttpSetReqState(req, REQ_CHUNK_END_PARTIAL);
          ret = writeFailed(req, ret, &restart);
          if (restart) break;
          return ret;
        }
        if (call.data == nullptr || call.size == 0) {
          _vykHttpSetReqState(req, REQ_SENT);
        } else {
          _vykHttpSetReqState(req, REQ_CHUNK_HEADER);
          req->earlierBodyWritten = 1;
          return ret;
        }
        break;
      }
      case REQ_SENT:
        // In nonblocking mode the socket's interest switches from writable to readable.
        if (nonblock)
          _vykHttpEpollBindNet(req, VYK_HTTP_BIND_SOCKET, VYK_NET_EPOLLIN, VYK_NET_EPOLL_CTL_MOD);
        _vykHttpSetReqState(req, REQ_RECV_HEADER);
        break;
      case REQ_RECV_HEADER:
        ret = _vykHttpRecvParseResponseHeader(req, c);
        if (ret == VYK_HTTP_ERROR_EAGAIN && nonblock) return ret;
        // The parser's 0 is treated as an empty response. On a reused connection with no earlier
        // body this is the same stale-connection case that writeFailed restarts, so its result is
        // not needed.
        if (ret == 0) {
          if (c->reused == 1 && req->earlierBodyWritten == 0) {
            writeFailed(req, VYK_HTTP_ERROR_BAD_RESPONSE, &restart);
            break;
          }
          return fail(req, VYK_HTTP_ERROR_BAD_RESPONSE);
        }
        if (ret < 0) return fail(req, ret);
        _vykHttpSetReqState(req, REQ_HEADER_DONE);
        break;
      case REQ_HEADER_DONE:
        if (hk.authDecision != nullptr) {
          ret = hk.authDecision(req);
          // The response is left readable and the code goes back to the caller instead of failing
          // the request; an answer of 1 sends the request again from REQ_NEW with a new header.
          if (ret == VYK_HTTP_ERROR_AUTH_RESPONSE) {
            _vykHttpSetReqState(req, REQ_READY);
            return ret;
          }
          if (ret < 0) return fail(req, ret);
          if (ret == 1) {
            _vykHttpFreeReqHeader(req);
            _vykHttpSetReqState(req, REQ_NEW);
            break;
          }
        }
        if (hk.redirectDecision != nullptr) {
          ret = hk.redirectDecision(req);
          if (ret < 0) return fail(req, ret);
          if (ret == 1) {
            _vykHttpSetReqState(req, REQ_REDIRECT);
            break;
          }
        }
        // 204 and 304 carry no body whatever their header says.
        if (req->method != VYK_HTTP_METHOD_HEAD && req->statusCode != 204 &&
            req->statusCode != 304 &&
            (req->contentLengthPresent == 0 || req->responseContentLength != 0)) {
          // A body is expected unless Content-Length is present and 0; without that header the
          // caller reads until the stream ends. Example: a GET with 200 and Content-Length 0
          // finishes at once.
          _vykHttpSetReqState(req, REQ_READY);
          return 0;
        }
        // With no body, the transaction ends here and the connection is released or closed.
        return _vykHttpFinishRequestTransaction(req, 0, 1);
      case REQ_REDIRECT:
        // Once the redirect is applied, the request starts again from REQ_NEW with a rebuilt
        // header.
        ret = hk.applyRedirect != nullptr ? hk.applyRedirect(req) : VYK_HTTP_ERROR_BEFORE_INIT;
        if (ret < 0) return fail(req, ret);
        _vykHttpFreeReqHeader(req);
        _vykHttpSetReqState(req, REQ_NEW);
        break;
      case REQ_READY:
        // Once the response is readable, further calls only return carry.
        return call.carry;
      case REQ_FINISHED:
        // A send after the end turns the request into a failed one with AFTER_FINISH.
        return fail(req, VYK_HTTP_ERROR_AFTER_FINISH);
      case REQ_FAILED:
        // Answers the stored error again; fail closes nothing on a connection no longer leased.
        return fail(req, req->lastError);
      default:
        // Any state without a case fails the request with BUSY.
        return fail(req, VYK_HTTP_ERROR_BUSY);
    }
  }
}

}  // namespace

// A null pointer resets every hook to null; the table is copied, so the caller's struct need not
// outlive the call.
void _vykHttpSetEngineHooks(const VykHttpEngineHooks* hooks) {
  s_engineHooks = hooks != nullptr ? *hooks : VykHttpEngineHooks{};
}

const VykHttpEngineHooks& _vykHttpEngineHooks(void) { return s_engineHooks; }

// The library lock is taken because abort and delete read the state from other threads.
void _vykHttpSetReqState(VykHttpRequest* req, int32_t state) {
  _vykHttpLock();
  req->state = state;
  _vykHttpUnlock();
}

void _vykHttpSetConnState(VykHttpConnection* c, int32_t state) {
  _vykHttpLock();
  c->state = state;
  _vykHttpUnlock();
}

// The state is set before lastError, and the hook runs last so it sees both.
void _vykHttpFailRequest(VykHttpRequest* req, int32_t code) {
  _vykHttpSetReqState(req, REQ_FAILED);
  req->lastError = code;
  if (s_engineHooks.requestFailed != nullptr) s_engineHooks.requestFailed(req);
}

// A request that follows a redirect works on the head of redirectConns; otherwise it works on its
// own connection.
VykHttpConnection* _vykHttpGetCurrentConnectionFromRequest(VykHttpRequest* req) {
  return req->redirectConns != nullptr ? req->redirectConns : req->conn;
}

// Builds in two passes: the first only sizes the text, the second writes into a zeroed buffer one
// byte longer. Returns null when either pass fails; the caller frees the result on the context.
char* _vykGetUrlFromRequest(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t ctxId = _vykHttpReqCtx(req);
  VykHttpUriParts parts{};
  parts.scheme = c->secure == 1 ? "https" : "http";
  parts.hostname = c->host;
  parts.port = c->port;
  parts.path = req->path;
  parts.query = req->query;
  parts.fragment = req->fragment;
  size_t need = 0;
  if (vykHttpUriBuild(nullptr, &need, 0, &parts, VYK_HTTP_URI_BUILD_WITH_ALL) < 0) return nullptr;
  char* text = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need + 1));
  if (text == nullptr) return nullptr;
  std::memset(text, 0, need + 1);
  if (vykHttpUriBuild(text, nullptr, need + 1, &parts, VYK_HTTP_URI_BUILD_WITH_ALL) < 0) {
    _vykHttpCtxFree(ctxId, text);
    return nullptr;
  }
  return text;
}

// Returns the request id or a negative code.
int32_t _vykHttpCreateRequest(int32_t connId, int32_t method, const char* path,
                              uint64_t contentLength) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetConn(&o, connId);
  if (ret < 0) return ret;
  ret = createRequest(_vykHttpIdCtx(connId), reinterpret_cast<VykHttpConnection*>(o), method,
                      path, nullptr, nullptr, nullptr, nullptr, contentLength);
  // The request keeps the reference on its connection.
  if (ret < 0) _vykHttpDecrementConnRefOnCtx(o);
  return ret;
}

// Only the path, query, fragment and credentials of url are used; the scheme, host and port still
// come from the connection. Parsing runs twice, once for the pool size and once into the pool, and
// parts point into that pool, so createRequest copies them before it is freed.
int32_t _vykHttpCreateRequestWithURL(int32_t connId, int32_t method, const char* url,
                                     uint64_t contentLength) {
  if (url == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetConn(&o, connId);
  if (ret < 0) return ret;
  int32_t ctxId = _vykHttpIdCtx(connId);
  size_t need = 0;
  ret = vykHttpUriParse(nullptr, url, nullptr, &need, 0);
  char* pool = nullptr;
  VykHttpUriParts parts{};
  if (ret == 0) {
    pool = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
    ret = pool == nullptr ? VYK_HTTP_ERROR_OUT_OF_MEMORY
                          : vykHttpUriParse(&parts, url, pool, nullptr, need);
  }
  if (ret == 0)
    ret = createRequest(ctxId, reinterpret_cast<VykHttpConnection*>(o), method, parts.path,
                        parts.query, parts.fragment, parts.username, parts.password,
                        contentLength);
  _vykHttpCtxFree(ctxId, pool);
  if (ret < 0) _vykHttpDecrementConnRefOnCtx(o);
  return ret;
}

int32_t _vykHttpSetMethodStr(VykHttpRequest* req, const char* text) {
  if (text == nullptr || *text == '\0') return VYK_HTTP_ERROR_INVALID_VALUE;
  // Spaces and CR/LF are refused since either would split the request line.
  if (_vykHttpHasCRLF(text) || std::strchr(text, ' ') != nullptr)
    return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t ctxId = _vykHttpReqCtx(req);
  char* copy = _vykHttpStrdupOnCtx(ctxId, text, kTargetMax);
  if (copy == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  _vykHttpCtxFree(ctxId, req->customMethod);
  req->customMethod = copy;
  return 0;
}

// In blocking mode a short send checks for an abort, so a loop of sends ends with ABORTED instead
// of sending the rest.
int32_t _vykHttpSendAndCheckReqAbort(VykHttpRequest* req, VykHttpConnection* c, const void* data,
                                     uint32_t length, int32_t flags, int32_t nonblock,
                                     int32_t noDelay) {
  int32_t n = _vykHttpSend(c, data, length, flags, nonblock, noDelay);
  if (n >= 0 && static_cast<uint32_t>(n) < length && nonblock == 0 && _vykHttpReadAborted(req))
    return VYK_HTTP_ERROR_ABORTED;
  return n;
}

int32_t _vykHttpReadAborted(VykHttpRequest* req) {
  _vykHttpLock();
  int32_t a = req->aborted;
  _vykHttpUnlock();
  return a == 1 ? 1 : 0;
}

// The request mutex is held through the whole loop, so sends, reads and the connection cleanup of
// _vykHttpDeleteRequest on one request take turns; the reference from _vykHttpGetRequest is
// dropped last.
int32_t _vykHttpSendRequest(int32_t reqId, const void* data, uint32_t size) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  vykPthreadMutexLock(&req->mutex);
  SendCall call{req, static_cast<const uint8_t*>(data), size};
  ret = sendLoop(call);
  vykPthreadMutexUnlock(&req->mutex);
  _vykHttpDecrementReqRefOnCtx(o);
  return ret;
}

// Fills buf until it reaches size, the announced length, the end of the stream or the last chunk.
// Example: length 1000, 900 received and size 4096 ask for 100, and the loop then stops at the
// length. A size of 0 returns 0 with both flags clear.
int32_t readBlock(VykHttpRequest* req, void* buf, uint32_t size, int32_t* endOfStream,
                  int32_t* lastChunk) {
  *endOfStream = 0;
  *lastChunk = 0;
  if (size == 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  uint32_t total = 0;
  for (;;) {
    if (req->contentLengthPresent == 1 && req->bodyReceived >= req->responseContentLength) break;
    uint32_t ask = size - total;
    if (req->contentLengthPresent == 1) {
      uint64_t left = req->responseContentLength - req->bodyReceived;
      if (ask > left) ask = static_cast<uint32_t>(left);
    }
    int32_t n;
    if (req->chunked == 1) {
      if (s_engineHooks.chunkRead == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
      n = s_engineHooks.chunkRead(req, out + total, ask, lastChunk);
      // A chunk read of 0 that is not the last chunk counts as the end of the stream.
      if (n == 0 && *lastChunk == 0) *endOfStream = 1;
    } else {
      n = _vykHttpByteArrayRecv(req, out + total, ask, 0);
      VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
      // Nothing more once the peer closed and the buffer is drained.
      if (n == 0 || (n > 0 && c->endOfStream == 1 && c->readPos == c->endPos)) *endOfStream = 1;
    }
    if (n < 0) {
      // EAGAIN after some bytes returns those bytes; the error comes back on the next call.
      if (n == VYK_HTTP_ERROR_EAGAIN && total > 0) return static_cast<int32_t>(total);
      return n;
    }
    req->bodyReceived += static_cast<uint32_t>(n);
    total += static_cast<uint32_t>(n);
    if (*endOfStream != 0 || total == size || *lastChunk != 0) break;
  }
  return static_cast<int32_t>(total);
}

int32_t _vykHttpReadData(int32_t reqId, void* buf, uint32_t size) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  vykPthreadMutexLock(&req->mutex);
  // A HEAD response has no body to read, and a finished request answers 0 as the end of data.
  if (req->state < REQ_READY)
    ret = VYK_HTTP_ERROR_BEFORE_SEND;
  else if (req->state == REQ_FAILED)
    ret = req->lastError;
  else if (req->method == VYK_HTTP_METHOD_HEAD)
    ret = VYK_HTTP_ERROR_HEAD_BODY;
  else if (req->state == REQ_FINISHED)
    ret = 0;
  else {
    int32_t eos = 0, last = 0;
    if (_vykHttpReadAborted(req))
      ret = VYK_HTTP_ERROR_ABORTED;
    else if (req->gzip == 1 && s_engineHooks.gzipRead != nullptr)
      ret = s_engineHooks.gzipRead(req, buf, size, &eos, &last);
    else
      ret = readBlock(req, buf, size, &eos, &last);
    if (ret >= 0) {
      if (eos != 0 && req->contentLengthPresent == 1 &&
          req->bodyReceived < req->responseContentLength) {
        // The peer closed before the announced length: the body is cut.
        ret = VYK_HTTP_ERROR_BAD_RESPONSE;
      } else {
        // Ends the transaction when this read reached the end; otherwise the call returns 0 and
        // leaves the connection alone.
        int32_t fin = _vykHttpFinishRequestTransaction(req, eos, last);
        if (fin < 0) ret = fin;
      }
    }
    // Any error other than EAGAIN ends the transaction as failed, which releases or closes the
    // connection, and is kept as lastError for _vykHttpGetLastErrnoFromReq.
    if (ret < 0 && ret != VYK_HTTP_ERROR_EAGAIN) {
      _vykHttpFinishRequestTransactionEx(req, 1, 1, 1);
      req->lastError = ret;
    }
  }
  vykPthreadMutexUnlock(&req->mutex);
  _vykHttpDecrementReqRefOnCtx(o);
  return ret;
}

// The transaction is complete when a fixed length is fully received without gzip, when the gzip
// decoder has finished, when the stream ended, or when done is given. Example: Content-Length 500
// with 500 received completes even with both flags 0. An incomplete request that is not yet
// finished or failed returns 0 untouched. The connection is handled only while this request holds
// the lease, and the call always returns 0.
int32_t _vykHttpFinishRequestTransactionEx(VykHttpRequest* req, int32_t endOfStream,
                                           int32_t done, int32_t failed) {
  bool complete = (req->contentLengthPresent == 1 && req->gzip == 0 &&
                   req->bodyReceived == req->responseContentLength) ||
                  (req->gzip == 1 && req->gzipFinished == 1) || endOfStream == 1 || done == 1;
  if (complete) {
    req->chunked = 0;
    _vykHttpSetReqState(req, failed != 0 ? REQ_FAILED : REQ_FINISHED);
    if (failed != 0 && s_engineHooks.requestFailed != nullptr) s_engineHooks.requestFailed(req);
  }
  if (req->state != REQ_FINISHED && req->state != REQ_FAILED) return 0;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  bool leased = _vykHttpIsConnectionLeased(c, req) == 1;
  if (!leased) return 0;
  _vykHttpLock();
  // BUSY goes back to IDLE before the close decision, so a connection that is kept is idle for the
  // next lease.
  if (c->state == CONN_BUSY) c->state = CONN_IDLE;
  _vykHttpUnlock();
  // Bytes beyond the response would become the next request's answer.
  bool close = c->settings.keepAlive == 0 || req->closeAfterResponse == 1 || endOfStream == 1 ||
               failed != 0 || _vykHttpHasUnreadBytes(c) == 1;
  VykHttpEpoll* eh = req->settings.nonblock != 0 ? req->settings.epoll : nullptr;
  // A socket being closed leaves the epoll set; a kept idle one stays watched only if it is the
  // request's own connection and not a redirect one.
  if (eh != nullptr && c->sock >= 0) {
    if (close)
      _vykHttpEpollUnbindNet(eh, c->sock);
    else if (c == req->conn && c->state == CONN_IDLE)
      _vykHttpEpollBindIdle(eh, c);
  }
  if (close) _vykHttpCloseConnection(c);
  // The connection is released whether it was closed or kept.
  _vykHttpReleaseConnection(c);
  return 0;
}

int32_t _vykHttpFinishRequestTransaction(VykHttpRequest* req, int32_t endOfStream,
                                         int32_t done) {
  return _vykHttpFinishRequestTransactionEx(req, endOfStream, done, 0);
}

namespace {

// Wakes whatever the request waits on; under the library lock a close
// cannot run between the state read and the socket abort.
int32_t abortUnderLock(VykHttpRequest* req, int32_t force) {
  // aborted is set first so that a thread in the send loop or in a read sees it.
  req->aborted = 1;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t connState = c->state;
  int32_t reqState = req->state;
  int32_t ret = 0;
  if (connState == CONN_RESOLVING) {
    ret = _vykHttpAbortResolveHostname(req);
    // When the resolver cannot be aborted, the connection is aborted instead.
    if (ret < 0) _vykHttpAbortConnection(c);
  } else if (connState == CONN_CLOSING) {
    ret = 0;  // the close aborts the socket itself
  } else if (force == 1 || !(connState == CONN_NO_SOCKET || reqState == REQ_FINISHED)) {
    ret = _vykHttpAbortConnection(c);
  }
  return ret;
}

}  // namespace

int32_t _vykHttpDeleteRequest(int32_t reqId) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpDelAndGetObjectOnCtx(&o, reqId, VYK_HTTP_LIST_REQUEST);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  // The request is already off the list, and the reference handed back here is dropped at the end.
  _vykHttpUnbindAllIdsFromReq(req);
  if (req->settings.epoll != nullptr) _vykHttpEpollDelId(req->settings.epoll, reqId);
  _vykHttpLock();
  int32_t state = req->state;
  // Another thread may be inside the request: wake it (a request between
  // these states holds its connection), and close only once it has let
  // go, so that it never reads a connection being closed.
  if (state != REQ_NEW && state != REQ_FINISHED && state != REQ_FAILED) abortUnderLock(req, 1);
  _vykHttpUnlock();
  // Every request past REQ_NEW that did not finish, failed ones included, has its connections
  // closed here once the mutex is taken, that is once any send or read in progress has returned.
  if (state != REQ_NEW && state != REQ_FINISHED) {
    vykPthreadMutexLock(&req->mutex);
    // Walks req->conn first, then redirectConns and their header.next chain.
    for (VykHttpConnection* c = req->conn; c != nullptr;
         c = c == req->conn ? req->redirectConns
                            : reinterpret_cast<VykHttpConnection*>(c->header.next)) {
      bool held = _vykHttpIsConnectionLeased(c, req) == 1;
      if (!held) {
        // A connection not held is leased first, blocking up to connectTimeOut, so no other
        // request uses it while it closes; when the lease fails, the remaining connections are
        // left and that code is returned.
        uint32_t wait = req->settings.connectTimeOut;
        ret = _vykHttpLeaseConnection(c, req, 0, &wait);
        if (ret < 0) {
          vykPthreadMutexUnlock(&req->mutex);
          _vykHttpDecrementReqRefOnCtx(o);
          return ret;
        }
      }
      if (c->resolver >= 0) _vykHttpAbortDestroyResolver(c);
      _vykHttpCloseConnection(c);
      _vykHttpReleaseConnection(c);
    }
    vykPthreadMutexUnlock(&req->mutex);
  }
  _vykHttpDecrementReqRefOnCtx(o);
  return 0;
}

void _vykHttpReqFreeMembers(VykHttpObjectHeader* o) {
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  int32_t ctxId = _vykHttpReqCtx(req);
  // The decoder hook runs before the settings and buffers are freed.
  if (s_engineHooks.freeDecoder != nullptr) s_engineHooks.freeDecoder(req);
  _vykHttpFreeTmplMember(&req->settings);
  _vykHttpFreeReqHeader(req);
  for (char** p : {&req->path, &req->query, &req->fragment, &req->respHeader, &req->url,
                   &req->customMethod, &req->redirectTarget, &req->respHeaderCopy})
    freeText(ctxId, *p);
  // Only a connection this request still holds is closed: a request that
  // never got the lease must not cut another request's socket.
  VykHttpConnection* current = _vykHttpGetCurrentConnectionFromRequest(req);
  if (req->state != REQ_FINISHED && req->state != REQ_FAILED &&
      _vykHttpIsConnectionLeased(current, req) == 1) {
    _vykHttpCloseConnection(current);
    _vykHttpReleaseConnection(current);
  }
  // Redirect connections belong to this request alone and are freed outright, not through a
  // reference count.
  VykHttpConnection* r = req->redirectConns;
  while (r != nullptr) {
    auto* next = reinterpret_cast<VykHttpConnection*>(r->header.next);
    _vykHttpConnFreeMembers(&r->header);
    _vykHttpCtxFree(ctxId, r);
    r = next;
  }
  req->redirectConns = nullptr;
  vykPthreadMutexDestroy(&req->mutex);
  // The reference the request held on its own connection.
  if (req->conn != nullptr) _vykHttpDecrementConnRefOnCtx(&req->conn->header);
}

int32_t _vykHttpAbortRequest(int32_t reqId, int32_t force) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  _vykHttpLock();
  // A second abort returns 0 without acting again.
  ret = req->aborted == 1 ? 0 : abortUnderLock(req, force);
  _vykHttpUnlock();
  _vykHttpDecrementReqRefOnCtx(o);
  return ret;
}

int32_t _vykHttpGetLastErrnoFromReq(int32_t reqId, int32_t* err) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  vykPthreadMutexLock(&req->mutex);
  // err may be null, in which case only success is reported.
  if (err != nullptr) *err = req->lastError;
  vykPthreadMutexUnlock(&req->mutex);
  _vykHttpDecrementReqRefOnCtx(o);
  return 0;
}

int32_t _vykHttpRequestHasResponseHeader(const VykHttpRequest* req) {
  // A failed request answers its stored error whatever point it failed at.
  if (req->state == REQ_FAILED) return req->lastError;
  if (req->state < REQ_HEADER_DONE) return VYK_HTTP_ERROR_BEFORE_SEND;
  return 0;
}

// Returns with the request mutex held, so each call must be matched by _vykHttpReqReleaseSettings;
// icm may be null.
int32_t _vykHttpReqAcquireSettings(VykHttpObjectHeader* o, VykHttpTemplate** record,
                                   int32_t** icm) {
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  vykPthreadMutexLock(&req->mutex);
  *record = &req->settings;
  if (icm != nullptr) *icm = &req->icmOption;
  return 0;
}

void _vykHttpReqReleaseSettings(VykHttpObjectHeader* o) {
  vykPthreadMutexUnlock(&reinterpret_cast<VykHttpRequest*>(o)->mutex);
}

void _vykHttpReqResetSockPriority(VykHttpObjectHeader* o) {
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  // Priorities are reset only from REQ_CONNECT on in the state order, and only while a socket is
  // open.
  if (req->state < REQ_CONNECT) return;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c->sock >= 0) _vykHttpResetSockPriority(c->sock, &req->settings);
}
