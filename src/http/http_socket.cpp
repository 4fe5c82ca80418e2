// Sockets of connections: creation and options, the connect bounded by the
// connect time-out, the host name lookup, the idle check, aborts, and the
// buffered receive from which header bytes are taken one at a time.
#include <cstring>

#include "http/http_engine.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_resolver.h"

namespace {

using vyk::net::kNetErrInProgress;
using vyk::net::kNetErrIsConnected;
using vyk::net::kNetErrResolverBusy;
using vyk::net::kNetErrWouldBlock;

// Two network codes that are handled here but have no named constant in the network headers used
// by this file: the second attempt of a connect that is still under way, and a connect or receive
// that ran out of time.
constexpr int32_t kNetAlreadyInProgress = static_cast<int32_t>(0x80410125u);
constexpr int32_t kNetTimedOut = static_cast<int32_t>(0x8041013cu);
// The TCP state number that the socket info reports for an established connection;
// _vykHttpCheckConnectionAlive accepts only this state.
constexpr int32_t kTcpEstablished = 6;

// The option is passed as the address of the local copy, so the caller's value is never written.
int32_t setInt(int32_t sock, int32_t level, int32_t option, int32_t value) {
  return vykNetSetsockopt(sock, level, option, &value, sizeof value);
}

// The length goes in and comes back by pointer, as the option call expects.
int32_t getInt(int32_t sock, int32_t level, int32_t option, int32_t* value) {
  VykNetSocklen len = sizeof *value;
  return vykNetGetsockopt(sock, level, option, value, &len);
}

// With proxy mode 1 and a proxy host set, the lookup and the connect go to the proxy. Otherwise
// they go to the connection's own host.
const char* lookupName(const VykHttpConnection* c) {
  return c->settings.proxyMode == 1 && c->settings.proxyHost != nullptr ? c->settings.proxyHost
                                                                       : c->host;
}

}  // namespace

// If socket creation fails, the connection is closed and the network code is returned as is. On
// success the socket, the cleared abort flag and CONN_SOCKET are set together under the library
// lock, so an abort on another thread sees either no socket or all three.
int32_t _vykHttpCreateSock(VykHttpConnection* conn) {
  int32_t s = vykNetSocket("VykLibHttp", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
  if (s < 0) {
    _vykHttpCloseConnection(conn);
    return s;
  }
  _vykHttpLock();
  conn->sock = s;
  conn->aborted = 0;
  conn->state = CONN_SOCKET;
  _vykHttpUnlock();
  return s;
}

// Applied in a fixed order: receive and send time-outs, blocking mode, no-delay, then priority and
// policy. The first failing call stops the chain, and its code is returned.
int32_t _vykHttpSetSockopt(int32_t sock, const VykHttpTemplate* st) {
  int32_t ret = setInt(sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT,
                       static_cast<int32_t>(st->recvTimeOut));
  if (ret < 0) return ret;
  ret = setInt(sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDTIMEO_ALT,
               static_cast<int32_t>(st->sendTimeOut));
  if (ret < 0) return ret;
  ret = setInt(sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_NBIO, st->nonblock != 0 ? 1 : 0);
  if (ret < 0) return ret;
  // The word after proxyAuthEnabled: no parameter sets it.
  ret = setInt(sock, VYK_NET_IPPROTO_TCP, VYK_NET_TCP_NODELAY, st->reserved0);
  if (ret < 0) return ret;
  return _vykHttpResetSockPriority(sock, st);
}

// A negative priority or policy means "leave unset"; setDefaults starts both at -1. The policy is
// skipped once the priority call has failed.
int32_t _vykHttpResetSockPriority(int32_t sock, const VykHttpTemplate* st) {
  int32_t ret = 0;
  if (st->priorityOption >= 0)
    ret = setInt(sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_KEPT_1203, st->priorityOption);
  if (ret >= 0 && st->policyOption >= 0)
    ret = setInt(sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_KEPT_1201, st->policyOption);
  return ret;
}

// Drives the connect as a state machine and may be called again after VYK_HTTP_ERROR_EAGAIN.
// CONN_SOCKET moves to CONN_CONNECTING. In blocking mode the socket's send time-out is first
// swapped for the connect time-out, because it is what bounds a blocking connect. Any state other
// than these three connect states gives VYK_HTTP_ERROR_BUSY.
int32_t _vykHttpTryConnect(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  bool nonblock = req->settings.nonblock != 0;
  int32_t ret = 0;
  if (c->state == CONN_SOCKET) {
    if (!nonblock) {
      int32_t saved = 0;
      ret = getInt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDTIMEO_ALT, &saved);
      if (ret >= 0) {
        c->savedSendTimeOut = static_cast<uint32_t>(saved);
        ret = setInt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDTIMEO_ALT,
                     static_cast<int32_t>(req->settings.connectTimeOut));
      }
      if (ret < 0) return ret;
    }
    _vykHttpSetConnState(c, CONN_CONNECTING);
  } else if (c->state != CONN_CONNECTING && c->state != CONN_CONNECT_PENDING &&
             c->state != CONN_CONNECTED) {
    return VYK_HTTP_ERROR_BUSY;
  }
  if (c->state != CONN_CONNECTED) {
    // A repeated connect on a socket that has already connected reports "is connected", which
    // counts here as success.
    ret = vykNetConnect(c->sock, reinterpret_cast<const VykNetSockaddr*>(&c->addr),
                        sizeof c->addr);
    if (ret == 0 || ret == kNetErrIsConnected) {
      ret = 0;
      _vykHttpSetConnState(c, CONN_CONNECTED);
    } else if (ret == kNetErrInProgress || ret == kNetAlreadyInProgress) {
      ret = VYK_HTTP_ERROR_EAGAIN;
      // The socket is added to epoll for writability only on the first pending pass. The state
      // then moves to CONN_CONNECT_PENDING, so a later call does not add it a second time.
      if (nonblock && c->state == CONN_CONNECTING) {
        _vykHttpEpollBindNet(req, VYK_HTTP_BIND_SOCKET, VYK_NET_EPOLLOUT, VYK_NET_EPOLL_CTL_ADD);
        _vykHttpSetConnState(c, CONN_CONNECT_PENDING);
      }
      return ret;
    } else if (ret == kNetErrWouldBlock || ret == kNetTimedOut) {
      ret = VYK_HTTP_ERROR_TIMEOUT;
    }
    if (ret < 0) {
      // In any state other than CONN_CONNECTING, a failed connect aborts and closes the socket and
      // goes back to CONN_NO_SOCKET.
      if (c->state != CONN_CONNECTING) {
        // An abort reads the socket under the library lock.
        _vykHttpLock();
        vykNetSocketAbort(c->sock, VYK_NET_ABORT_DEFAULT);
        vykNetSocketClose(c->sock);
        c->sock = -1;
        c->state = CONN_NO_SOCKET;
        _vykHttpUnlock();
      }
      return ret;
    }
  }
  // A non-blocking connect completes in the background, so its outcome is read from the socket's
  // pending connect result. A nonzero value is returned as the error.
  if (nonblock) {
    int32_t pending = 0;
    ret = getInt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_CONNECT_RESULT, &pending);
    if (ret < 0) return ret;
    if (pending != 0) return pending;
    return 0;
  }
  return setInt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDTIMEO_ALT,
                static_cast<int32_t>(c->savedSendTimeOut));
}

// Resolver codes from 0x804101df to 0x804101e9, except 0x804101e0, map to consecutive library
// codes, and the gap at 0x804101e0 is closed. For example, 0x804101df becomes 0x80436001,
// 0x804101e1 becomes 0x80436002 and 0x804101e9 becomes 0x8043600a. Any other code passes through.
int32_t _vykHttpMapResolverError(int32_t code) {
  uint32_t u = static_cast<uint32_t>(code);
  if (u >= 0x804101dfu && u <= 0x804101e9u && u != 0x804101e0u)
    return static_cast<int32_t>(0x80436001u + (u - 0x804101dfu) - (u > 0x804101e0u ? 1 : 0));
  return code;
}

// A resumable lookup: RESOLVER_NONE, then CREATED, then STARTED, then DONE. The state is read
// under the lock because an abort may change it. A non-blocking call returns VYK_HTTP_ERROR_EAGAIN
// while the lookup is running.
int32_t _vykHttpTryResolveHostname(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  const char* name = lookupName(c);
  _vykHttpLock();
  int32_t rs = c->resolverState;
  _vykHttpUnlock();
  int32_t ret = 0;
  if (rs == RESOLVER_NONE) {
    std::memset(&c->addr, 0, sizeof c->addr);
    VykNetInAddr a = 0;
    // A name that is already a dotted IPv4 address fills the address directly, and no resolver is
    // created.
    if (name != nullptr && vykNetInetPton(VYK_NET_AF_INET, name, &a) == 1) {
      c->addr.sin_len = sizeof c->addr;
      c->addr.sin_family = VYK_NET_AF_INET;
      c->addr.sin_addr = a;
      return 0;
    }
    // A resolver left over from an earlier lookup is destroyed before a new one is made.
    if (c->resolver >= 0) {
      ret = _vykHttpFinResolveHostname(req);
      if (ret < 0) return ret;
    }
    int32_t memId = 0;
    ret = _vykHttpCtxGetLibnetMemId(_vykHttpReqCtx(req), &memId);
    if (ret < 0) return ret;
    int32_t rid = vykNetResolverCreate("VykLibHttp", memId, 0);
    if (rid < 0) return _vykHttpMapResolverError(rid);
    _vykHttpLock();
    c->resolver = rid;
    _vykHttpUnlock();
    if (req->settings.nonblock != 0)
      _vykHttpEpollBindNet(req, VYK_HTTP_BIND_RESOLVER, VYK_NET_EPOLLIN, VYK_NET_EPOLL_CTL_ADD);
    _vykHttpLock();
    // An abort that arrived while the resolver was being created is caught here, before the lookup
    // is started, and the resolver is torn down.
    if (req->aborted == 1) {
      req->state = REQ_FAILED;
      _vykHttpUnlock();
      _vykHttpFinResolveHostname(req);
      return VYK_HTTP_ERROR_ABORTED;
    }
    c->state = CONN_RESOLVING;
    c->resolverState = rs = RESOLVER_CREATED;
    _vykHttpUnlock();
  }
  if (rs == RESOLVER_CREATED) {
    _vykHttpLock();
    c->resolverState = rs = RESOLVER_STARTED;
    _vykHttpUnlock();
    // The lookup runs without the request lock so that an abort and other
    // threads are not held up by it.
    vykPthreadMutexUnlock(&req->mutex);
    ret = vykNetResolverStartNtoa(c->resolver, name, &c->addr.sin_addr,
                                  static_cast<int32_t>(c->settings.resolveTimeOut),
                                  c->settings.resolveRetry,
                                  req->settings.nonblock != 0 ? VYK_NET_RESOLVER_NONBLOCK : 0);
    vykPthreadMutexLock(&req->mutex);
    if (ret < 0) {
      int32_t err = 0;
      // The resolver's own error, when it has one, is more specific than the start call's code, so
      // it replaces that code before the mapping.
      if (vykNetResolverGetError(c->resolver, &err) == 0 && err != 0) ret = err;
      ret = _vykHttpMapResolverError(ret);
      _vykHttpFinResolveHostname(req);
      return ret;
    }
    if (req->settings.nonblock != 0) return VYK_HTTP_ERROR_EAGAIN;
    _vykHttpLock();
    c->resolverState = rs = RESOLVER_DONE;
    _vykHttpUnlock();
  }
  // In blocking mode, a lookup marked as started counts as finished.
  if (rs == RESOLVER_STARTED) {
    if (req->settings.nonblock != 0) return VYK_HTTP_ERROR_EAGAIN;
    rs = RESOLVER_DONE;
  }
  if (rs == RESOLVER_DONE) {
    c->addr.sin_len = sizeof c->addr;
    c->addr.sin_family = VYK_NET_AF_INET;
    return _vykHttpFinResolveHostname(req);
  }
  // Any other resolver state tears the resolver down and returns the request's last error.
  _vykHttpFinResolveHostname(req);
  return req->lastError;
}

// Nonblocking requests are unbound from epoll before the destroy. Only a successful destroy clears
// the resolver fields and moves CONN_RESOLVING back to CONN_NO_SOCKET. A busy resolver gives
// VYK_HTTP_ERROR_EAGAIN so the caller can try again.
int32_t _vykHttpFinResolveHostname(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c->resolver < 0) return 0;
  if (req->settings.nonblock != 0 && req->settings.epoll != nullptr)
    _vykHttpEpollUnbindNet(req->settings.epoll, c->resolver);
  int32_t ret = vykNetResolverDestroy(c->resolver);
  if (ret == 0) {
    _vykHttpLock();
    c->resolver = -1;
    c->resolverState = RESOLVER_NONE;
    if (c->state == CONN_RESOLVING) c->state = CONN_NO_SOCKET;
    _vykHttpUnlock();
    return 0;
  }
  if (ret == kNetErrResolverBusy) return VYK_HTTP_ERROR_EAGAIN;
  int32_t err = 0;
  if (vykNetResolverGetError(c->resolver, &err) == 0 && err != 0) ret = err;
  return _vykHttpMapResolverError(ret);
}

int32_t _vykHttpAbortResolveHostname(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c->resolver < 0) return 0;
  return vykNetResolverAbort(c->resolver, VYK_NET_RESOLVER_ABORT_NTOA);
}

// The abort must succeed before the destroy is tried. The fields are cleared only when the destroy
// returns 0.
int32_t _vykHttpAbortDestroyResolver(VykHttpConnection* c) {
  if (c->resolver < 0) return 0;
  int32_t ret = vykNetResolverAbort(c->resolver, VYK_NET_RESOLVER_ABORT_NTOA);
  if (ret < 0) return ret;
  ret = vykNetResolverDestroy(c->resolver);
  if (ret == 0) {
    c->resolver = -1;
    c->resolverState = RESOLVER_NONE;
  }
  return ret;
}

// Returns 1 only when the connection can carry another request: not aborted, a socket, the TCP
// state established, a non-waiting peek that finds no data and no close, and an empty receive
// buffer. As a last step the socket's blocking mode is set back to the request's setting, and that
// call must return 0.
int32_t _vykHttpCheckConnectionAlive(VykHttpConnection* c) {
  if (c->aborted == 1 || c->sock < 0) return 0;
  VykNetSockInfo info{};
  if (vykNetGetSockInfo(c->sock, &info, 1, 0) != 1) return 0;
  if (info.state != kTcpEstablished) return 0;
  // An established socket with the peer's close already queued is no
  // better: a zero-byte peek tells.
  uint8_t b = 0;
  int32_t n = vykNetRecv(c->sock, &b, 1, VYK_NET_MSG_PEEK | VYK_NET_MSG_DONTWAIT);
  if (n == 0) return 0;
  // Bytes nobody asked for would be taken as the next response.
  if (n > 0 || c->readPos != c->endPos) return 0;
  return setInt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_NBIO, c->settings.nonblock != 0 ? 1 : 0) ==
                 0
             ? 1
             : 0;
}

// Buffered bytes count first. Otherwise a one-byte peek that does not wait looks for data still
// queued on the socket.
int32_t _vykHttpHasUnreadBytes(VykHttpConnection* c) {
  if (c->readPos != c->endPos) return 1;
  if (c->sock < 0) return 0;
  uint8_t b = 0;
  return vykNetRecv(c->sock, &b, 1, VYK_NET_MSG_PEEK | VYK_NET_MSG_DONTWAIT) > 0 ? 1 : 0;
}

int32_t _vykHttpSetRecvTimeOut(VykHttpConnection* c, uint32_t us) {
  return setInt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT, static_cast<int32_t>(us));
}

// The flag is set even when there is no socket yet, so _vykHttpCheckConnectionAlive refuses this
// connection later.
int32_t _vykHttpAbortConnection(VykHttpConnection* c) {
  c->aborted = 1;
  if (c->sock < 0) return 0;
  return vykNetSocketAbort(c->sock, VYK_NET_ABORT_DEFAULT);
}

int32_t _vykHttpSend(VykHttpConnection* c, const void* data, uint32_t length, int32_t flags,
                     int32_t nonblock, int32_t noDelay) {
  int32_t savedNoDelay = 0;
  // No-delay is turned on for this one send and the old value is put back afterwards. If reading
  // the old value fails, 0 is restored.
  if (noDelay == 1) {
    getInt(c->sock, VYK_NET_IPPROTO_TCP, VYK_NET_TCP_NODELAY, &savedNoDelay);
    setInt(c->sock, VYK_NET_IPPROTO_TCP, VYK_NET_TCP_NODELAY, 1);
  }
  int32_t ret;
  // TLS is used only on secure connections from CONN_TUNNEL_SENT onward, and only when a TLS send
  // hook is registered. Plain sends carry the no-signal flag, so a peer that has closed does not
  // raise a signal.
  if (c->secure == 1 && c->state >= CONN_TUNNEL_SENT && _vykHttpEngineHooks().tlsSend != nullptr)
    ret = _vykHttpEngineHooks().tlsSend(c, data, static_cast<int32_t>(length));
  else
    ret = vykNetSend(c->sock, data, static_cast<int32_t>(length), flags | VYK_NET_MSG_NOSIGNAL);
  // A send that would block becomes VYK_HTTP_ERROR_EAGAIN in non-blocking mode and
  // VYK_HTTP_ERROR_TIMEOUT when blocking.
  if (ret == kNetErrWouldBlock || ret == VYK_HTTP_ERROR_EAGAIN)
    ret = nonblock != 0 ? VYK_HTTP_ERROR_EAGAIN : VYK_HTTP_ERROR_TIMEOUT;
  if (noDelay == 1) {
    int32_t r = setInt(c->sock, VYK_NET_IPPROTO_TCP, VYK_NET_TCP_NODELAY, savedNoDelay);
    // A failure to restore no-delay replaces the send result, including a byte count.
    if (r < 0) ret = r;
  }
  return ret;
}

namespace {

// A receive is capped at 2^30 bytes so its length fits in the int32_t passed to the receive call.
constexpr uint32_t kRecvMax = 1u << 30;  // one receive, well inside the result's range

// The socket's time-out bounds one wait; a header block as a whole gets
// what is left of the request's receive time-out, so that a server sending
// it a byte at a time cannot hold the request for the header limit times
// its gap.  What is left goes in *left: one TLS read may wait on the
// socket many times for one record, and all of them get only that.
int32_t boundHeaderWait(const VykHttpRequest* req, VykHttpConnection* c, uint32_t* left) {
  uint64_t now = _vykHttpGetSystemTimeWide();
  // Once the deadline has passed, no wait is started and the request times out.
  if (now >= req->headerDeadline) return VYK_HTTP_ERROR_TIMEOUT;
  *left = static_cast<uint32_t>(req->headerDeadline - now);
  return _vykHttpSetRecvTimeOut(c, *left);
}

// Fills buf from the connection's receive buffer, refilling it from the socket or TLS when it runs
// dry. It stops early only at end of stream. A peek puts readPos back at the end so the same bytes
// are read again, and it must fit in one buffer.
int32_t byteArrayRecv(VykHttpRequest* req, void* buf, uint32_t length, int32_t flags, bool peek) {
  if (req == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (req->state == REQ_FAILED) return req->lastError;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  if (c == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (peek && length > c->recvBufSize) return VYK_HTTP_ERROR_INSUFFICIENT;
  bool nonblock = req->settings.nonblock != 0;
  auto* out = static_cast<uint8_t*>(buf);
  uint32_t delivered = 0;
  while (delivered < length) {
    if (c->endOfStream == 1) break;
    if (c->readPos == c->endPos) {
      if (c->state == CONN_NO_SOCKET || c->state == CONN_CLOSING) return VYK_HTTP_ERROR_NO_SOCKET;
      uint32_t base = 0;
      // A peek that needs a refill moves its bytes to the front so that they and the new data stay
      // contiguous. With 10 bytes peeked, they go to offsets 0 to 9 and the receive starts at 10.
      if (peek && delivered > 0) {
        // Keep the bytes already peeked at the start of the buffer.
        std::memmove(c->recvBuf, c->recvBuf + c->readPos - delivered, delivered);
        base = delivered;
      }
      // A caller that wants at least a buffer's worth gets it straight into
      // its own memory: one copy, and whole TLS records per receive.  It
      // never takes more than asked, so nothing past the response is read.
      const bool direct = !peek && length - delivered >= c->recvBufSize;
      uint8_t* into = direct ? out + delivered : c->recvBuf + base;
      uint32_t room = direct ? length - delivered : c->recvBufSize - base;
      if (room > kRecvMax) room = kRecvMax;
      uint32_t left = 0;
      // A header deadline of 0 means no bound.
      int32_t n = req->headerDeadline != 0 ? boundHeaderWait(req, c, &left) : 0;
      if (n < 0) {
        _vykHttpFailRequest(req, n);
        return n;
      }
      // Receives use TLS on secure connections in every state except CONN_TUNNEL_SENT, and only
      // when a TLS receive hook is registered.
      if (c->secure == 1 && c->state != CONN_TUNNEL_SENT &&
          _vykHttpEngineHooks().tlsRecv != nullptr)
        n = _vykHttpEngineHooks().tlsRecv(c, into, static_cast<int32_t>(room), left);
      else
        n = vykNetRecv(c->sock, into, static_cast<int32_t>(room), flags);
      if (n < 0) {
        if (n == kNetErrWouldBlock || n == VYK_HTTP_ERROR_EAGAIN) {
          // In non-blocking mode a partial result is returned as a byte count. A peek first
          // restores readPos so its bytes remain unread.
          if (nonblock) {
            if (peek) c->readPos -= delivered;
            return delivered > 0 ? static_cast<int32_t>(delivered) : VYK_HTTP_ERROR_EAGAIN;
          }
          n = VYK_HTTP_ERROR_TIMEOUT;
        }
        _vykHttpFailRequest(req, n);
        return n;
      }
      // A receive of zero bytes marks end of stream. The buffer keeps only the peeked prefix, and
      // the loop ends with what was delivered.
      if (n == 0) {
        c->readPos = c->endPos = base;
        c->endOfStream = 1;
        break;
      }
      if (direct) {
        delivered += static_cast<uint32_t>(n);
        continue;
      }
      c->readPos = base;
      c->endPos = base + static_cast<uint32_t>(n);
    }
    uint32_t take = c->endPos - c->readPos;
    if (take > length - delivered) take = length - delivered;
    std::memcpy(out + delivered, c->recvBuf + c->readPos, take);
    c->readPos += take;
    delivered += take;
  }
  // The counter covers all peeked bytes. They sit directly before readPos, because a refill keeps
  // them at the front.
  if (peek) c->readPos -= delivered;
  return static_cast<int32_t>(delivered);
}

}  // namespace

int32_t _vykHttpByteArrayRecv(VykHttpRequest* req, void* buf, uint32_t length, int32_t flags) {
  return byteArrayRecv(req, buf, length, flags, false);
}

int32_t _vykHttpByteArrayPeekRecv(VykHttpRequest* req, void* buf, uint32_t length,
                                  int32_t flags) {
  return byteArrayRecv(req, buf, length, flags, true);
}

// Peeks straight at the socket, bypassing the connection buffer, with no time-out bound and no
// non-blocking handling.
int32_t _vykHttpRawPeekRecv(int32_t sock, void* buf, uint32_t length) {
  return vykNetRecv(sock, buf, static_cast<int32_t>(length), VYK_NET_MSG_PEEK);
}
