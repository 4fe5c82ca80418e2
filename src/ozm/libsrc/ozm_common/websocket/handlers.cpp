// The work of a connection: resolve, connect, handshake, wait and read,
// parse frames, compose control frames, send.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/vyk_net_errors.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_internal.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

namespace {

constexpr uint32_t kRecvEvents = VYK_NET_EPOLLIN | VYK_NET_EPOLLERR | VYK_NET_EPOLLABORT | VYK_NET_EPOLLDESCID;
constexpr uint32_t kSendEvents = VYK_NET_EPOLLOUT | VYK_NET_EPOLLERR | VYK_NET_EPOLLABORT | VYK_NET_EPOLLDESCID;
constexpr uint32_t kTroubleEvents = VYK_NET_EPOLLERR | VYK_NET_EPOLLABORT | VYK_NET_EPOLLDESCID;

// Holds a reference on the connection for a handler's work.
class ConnectionRef {
 public:
  explicit ConnectionRef(VykOzmWebSocketConnection* c)
      : rc_(_vykOzmWebSocketGetConnection(c, &c_)) {}
  ~ConnectionRef() {
    if (rc_ == 0) _vykOzmWebSocketDecrementConnectionRef(c_);
  }
  int32_t Result() const { return rc_; }

 private:
  VykOzmWebSocketConnection* c_ = nullptr;
  int32_t rc_;
};

uint64_t clockUsec(const char* tag, const char* function) {
  uint64_t now = 0;
  const int32_t rc = vykOzmGetSystemClockUsec(&now);
  if (rc < 0) {
    std::printf("[%s\t] %s() ", tag, function);
    std::printf("vykOzmGetSystemClockUsec failed. ret = 0x%08x\n", static_cast<uint32_t>(rc));
  }
  return now;
}

// One wait's limit for a time of `total` microseconds of which `elapsed`
// have passed: the rest, cut to what one wait takes (the caller waits
// again); at least 1.
int32_t waitLimit(uint64_t total, uint64_t elapsed) {
  if (elapsed >= total) return 1;
  return static_cast<int32_t>(std::min<uint64_t>(total - elapsed, INT32_MAX));
}

// With keep-alive pings, how long the server may send nothing at all, not
// even a pong, before it is taken as gone.
uint64_t silenceLimit(const VykOzmWebSocketConnection* c) { return 2 * static_cast<uint64_t>(c->param.pingInterval); }

// The peer is gone or the socket failed: the socket's own error when it
// has one.
int32_t peerGone(Net* net) {
  const int32_t e = net->GetVykErrorCode();
  return e < 0 ? e : kWsErrorPeerClosed;
}

// Waits until the socket may be ready to receive (or send) for a step of
// the connect: 0 then (the step itself reports any trouble), the code
// every aborted call answers, or 0x80559f0a once the connect's time is
// over: a server that holds a connect for two keep-alive periods is taken
// as gone, as a silent open connection is.  Without a period it waits as
// long as it takes.
int32_t connectWait(VykOzmWebSocketConnection* c, bool receive) {
  for (;;) {
    int32_t limit = -1;
    if (c->connectDeadline != 0) {
      const uint64_t now = clockUsec("OzmWsHdrConnect", "Visit");
      if (now >= c->connectDeadline) {
        std::printf("[%s\t] %s() the connect was not done within %llu us: the server is taken as gone\n",
                    "OzmWsHdrConnect", "Visit", static_cast<unsigned long long>(silenceLimit(c)));
        return kWsErrorPeerClosed;
      }
      limit = static_cast<int32_t>(std::min<uint64_t>(c->connectDeadline - now, INT32_MAX));
    }
    VykNetEpollEvent event{};
    const int32_t n = c->net->EpollWait(WaitSet(c, receive), &event, 1, limit);
    {
      ScopedLock lock(*c->mutex);
      if (c->aborted) return vyk::net::kNetErrInterrupted;
    }
    if (n < 0) return n;
    if (n > 0) return 0;
  }
}

int32_t passOn(HandlerBase* next, AcceptorConnection* a, int32_t n) {
  return next != nullptr ? next->Visit(a, n) : kWsErrorBadState;
}

int32_t makeEpoll(VykOzmWebSocketConnection* c, const char* name, uint32_t events, int32_t* out) {
  const int32_t id = c->net->EpollCreate(name);
  if (id < 0) return id;
  VykNetEpollEvent event{};
  event.events = events;
  const int32_t rc = c->net->EpollControlSocket(id, &event, VYK_NET_EPOLL_CTL_ADD);
  if (rc < 0) {
    c->net->EpollDestroy(id);
    return rc;
  }
  *out = id;
  return 0;
}

}  // namespace

int32_t EnsureEpolls(VykOzmWebSocketConnection* c) {
  ScopedLock lock(*c->epollMutex);
  c->net->SetNonBlocking(1);
  int32_t recv = 0, send = 0, rc = 0;
  {
    ScopedLock flags(*c->mutex);
    recv = c->recvEpollId;
    send = c->sendEpollId;
  }
  // Made once: a later state change never writes them under a thread that
  // waits on them.
  if (recv > 0 && send > 0) return 0;
  if (recv == 0) rc = makeEpoll(c, "VykOzmWsReceive", kRecvEvents, &recv);
  if (rc == 0 && send == 0) rc = makeEpoll(c, "VykOzmWsSend", kSendEvents, &send);
  ScopedLock flags(*c->mutex);
  c->recvEpollId = recv;
  c->sendEpollId = send;
  // An abort that came while they were made still wakes their waits.
  if (c->aborted) {
    if (recv > 0) c->net->EpollAbort(recv);
    if (send > 0) c->net->EpollAbort(send);
  }
  return rc;
}

// The receive or send wait set, read under the lock EnsureEpolls writes it
// under.
int32_t WaitSet(VykOzmWebSocketConnection* c, bool receive) {
  ScopedLock flags(*c->mutex);
  return receive ? c->recvEpollId : c->sendEpollId;
}

void StartConnectTime(VykOzmWebSocketConnection* c) {
  c->connectDeadline = c->param.pingInterval != 0 ? clockUsec("OzmWsHdrConnect", "Start") + silenceLimit(c) : 0;
}

// ---------------------------------------------------------------------------
// Resolving and connecting.

int32_t HandlerResolver::Visit(AcceptorConnection*, int32_t) {
  ConnectionRef ref(connection);
  if (ref.Result() < 0) return ref.Result();
  Net* net = connection->net;
  int32_t rc = net->ResolverCreate();
  if (rc >= 0) rc = net->ResolverNtoa(connection->hostName, connection->resolverTimeout, connection->resolverRetry);
  net->ResolverDestroy();
  return rc < 0 ? rc : 1;
}

int32_t HandlerConnect::Visit(AcceptorConnection* a, int32_t) {
  ConnectionRef ref(connection);
  if (ref.Result() < 0) return ref.Result();
  VykOzmWebSocketConnection* c = connection;
  Net* net = c->net;
  // The socket never blocks: every step waits on the connection's wait
  // sets, within the connect's time.
  int32_t rc = net->CreateSocket();
  if (rc >= 0) rc = EnsureEpolls(c);
  if (rc >= 0) rc = net->Connect(c->hostName, c->param.port & 0xffff, c->param.scheme, c->param.sslVerify);
  while (rc == vyk::net::kNetErrInProgress) {
    rc = connectWait(c, false);
    if (rc >= 0) rc = net->GetVykErrorCode();
  }
  while (rc >= 0) {
    rc = net->Handshake();
    if (!Net::WouldBlock(rc)) break;
    rc = connectWait(c, true);
  }
  if (rc < 0) {
    net->Close();
    return rc;
  }
  return passOn(next, a, rc);
}

int32_t HandlerHandshake::Visit(AcceptorConnection*, int32_t) {
  ConnectionRef ref(connection);
  if (ref.Result() < 0) return ref.Result();
  VykOzmWebSocketConnection* c = connection;
  char request[kHandshakeBufferSize] = {};
  int32_t rc = c->http->UpdateKey();
  if (rc >= 0)
    rc = c->http->StartCreateRequestHeader(c->hostName, c->path, c->origin[0] ? c->origin : nullptr,
                                           c->protocol[0] ? c->protocol : nullptr, request, sizeof request);
  for (int32_t i = 0; rc >= 0 && i < c->reqHeaderCount; ++i)
    rc = c->http->AddRequestHeader(c->reqHeaderNames[i], c->reqHeaderValues[i], request, sizeof request);
  if (rc >= 0) rc = c->http->FinishCreateRequestHeader(request, sizeof request);
  if (rc < 0) return rc;
  const uint32_t length = static_cast<uint32_t>(strnlen(request, sizeof request));
  for (uint32_t done = 0; done < length;) {
    const int32_t n = c->net->Send(request + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (!Net::WouldBlock(n)) return n < 0 ? n : kWsErrorPeerClosed;
    rc = connectWait(c, false);
    if (rc < 0) return rc;
  }
  // The response header may come in several reads; bytes behind its blank
  // line are the first frames.
  c->http->ClearResponse();
  c->stream->ClearBuffer();
  // No read takes more than the assembly buffer can hold of what follows
  // the header.
  const uint32_t readSize = std::min(c->recvBufSize, c->stream->Room());
  for (;;) {
    const int32_t n = c->net->Recv(c->recvBuf, readSize);
    if (Net::WouldBlock(n)) {
      rc = connectWait(c, true);
      if (rc < 0) return rc;
      continue;
    }
    if (n <= 0) return n < 0 ? n : kWsErrorPeerClosed;
    uint32_t used = 0;
    rc = c->http->AppendResponse(c->recvBuf, static_cast<uint32_t>(n), &used);
    if (rc < 0) return rc;
    if (rc == 0) {
      rc = c->http->CheckHandshakeSuccessful();
      if (rc < 0) return rc;
      return c->stream->Append(c->recvBuf + used, static_cast<uint32_t>(n) - used);
    }
  }
}

// ---------------------------------------------------------------------------
// Receiving.

int32_t HandlerReceive::start() { return EnsureEpolls(connection); }

int32_t HandlerReceive::Visit(AcceptorConnection* a, int32_t) {
  ConnectionRef ref(connection);
  if (ref.Result() < 0) return ref.Result();
  VykOzmWebSocketConnection* c = connection;
  c->recvLen = 0;
  if (c->recvFailed < 0) return c->recvFailed;
  if (c->recvBuf == nullptr || c->recvBufSize == 0) return kWsErrorNoMemory;
  // Frames already held, or bytes the TLS connection already decrypted,
  // need no wait.
  if (c->stream->Ready()) return passOn(next, a, 0);
  // A read takes no more than the assembly buffer has room for; a full
  // buffer without a whole message holds a message too long for it, and
  // nothing behind that can be told apart from it any more.
  const uint32_t room = c->stream->MakeRoom();
  if (room == 0) {
    c->recvFailed = kWsErrorNoMemory;
    return c->recvFailed;
  }
  if (c->net->Pending() <= 0) {
    int32_t limit = -1;
    uint64_t now = 0;
    if (c->param.pingInterval != 0) {
      now = clockUsec("OzmWsHdrRecv", "Visit");
      if (c->lastPingTime == 0) c->lastPingTime = now;
      if (c->lastRecvTime == 0) c->lastRecvTime = now;
      const uint64_t elapsed = now - c->lastPingTime;
      // A whole interval from the first wait: the first ping comes after
      // the interval, not at once.  The wait ends no later than the
      // server's silence may last.
      limit = std::min(waitLimit(c->param.pingInterval, elapsed),
                       waitLimit(silenceLimit(c), now - c->lastRecvTime));
    }
    VykNetEpollEvent event{};
    const int32_t n = c->net->EpollWait(WaitSet(c, true), &event, 1, limit);
    if (n < 0) return n;
    if (n == 0) {
      if (limit < 0) return kWsErrorNotReady;
      now = clockUsec("OzmWsHdrRecv", "Visit");
      // Not even a pong for two keep-alive periods: the server is gone,
      // although the connection stays open.
      if (now - c->lastRecvTime >= silenceLimit(c)) {
        std::printf("[%s\t] %s() nothing received for %llu us: the server is taken as gone\n", "OzmWsHdrRecv",
                    "Visit", static_cast<unsigned long long>(now - c->lastRecvTime));
        c->recvFailed = kWsErrorPeerClosed;
        return c->recvFailed;
      }
      // A wait cut to what one wait takes: the interval is not over yet.
      if (now - c->lastPingTime < c->param.pingInterval) return passOn(next, a, 0);
      // Keep-alive: the queued ping goes out before the next wait.
      static const uint8_t kPing[] = {'a'};
      const int32_t rc = c->stateContext->CreatePingCommand(kPing, sizeof kPing);
      if (rc < 0) return rc;
      c->lastPingTime = clockUsec("OzmWsHdrRecv", "Visit");
      return passOn(next, a, 0);
    }
    if (event.events & kTroubleEvents) return peerGone(c->net);
    if (!(event.events & VYK_NET_EPOLLIN)) return kWsErrorNotReady;
  }
  const int32_t n = c->net->Recv(c->recvBuf, std::min(c->recvBufSize, room));
  // Readable but no whole TLS record yet: nothing to parse this round.
  if (Net::WouldBlock(n)) return passOn(next, a, 0);
  if (n < 0) return n;
  if (n == 0) return peerGone(c->net);
  if (c->param.pingInterval != 0) c->lastRecvTime = clockUsec("OzmWsHdrRecv", "Visit");
  c->recvLen = n;
  return passOn(next, a, n);
}

int32_t HandlerMsgParse::Visit(AcceptorConnection* a, int32_t) {
  ConnectionRef ref(connection);
  if (ref.Result() < 0) return ref.Result();
  VykOzmWebSocketConnection* c = connection;
  UtilStream* stream = c->stream;
  int32_t isCtrl = 0;
  CtrlFrame ctrl{};
  int32_t rc;
  if (c->recvLen > 0) rc = stream->ReceivedData(c->recvBuf, static_cast<uint32_t>(c->recvLen), &isCtrl, &ctrl);
  else if (stream->Used() > 0) rc = stream->NextCtrlFrame(&isCtrl, &ctrl);
  else return next != nullptr ? next->Visit(a, 1) : 1;
  if (rc < 0) return rc;
  // Every control frame held, in the order it came.
  while (isCtrl && ctrl.opcode != kOpClose) {
    if (ctrl.opcode == kOpPing) {
      rc = c->stateContext->CreatePongCommand(ctrl.payload, ctrl.length);
      if (rc < 0) return rc;
    } else if (ctrl.opcode != kOpPong) {
      return kWsErrorBadFrame;
    }
    rc = stream->NextCtrlFrame(&isCtrl, &ctrl);
    if (rc < 0) return rc;
  }
  int32_t n = 1;
  if (stream->Used() > 0 && c->userType != nullptr && c->userLen != nullptr) {
    int32_t type = 0;
    uint32_t length = 0;
    rc = stream->GetMessage(c->userBufSize, c->userBuf, &type, &length);
    if (rc < 0) return rc;
    if (rc == 0) {
      *c->userType = type;
      *c->userLen = length;
      c->messageReady = 1;
      n = 0;
    }
  }
  const int32_t result = next != nullptr ? next->Visit(a, n) : n;
  return c->messageReady ? 0 : result;
}

// ---------------------------------------------------------------------------
// Composing and sending.

int32_t HandlerMsgCompose::createCtrlFrame(AcceptorCommandBase* command, int32_t opcode, int32_t) {
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  int32_t rc = command->GetPayloadData(&payload, &length);
  if (rc >= 0) rc = command->AllocateSendBuffer(&connection->allocator, UtilMsgComposer::CalcSendSize(length));
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  if (rc >= 0) {
    command->GetBuffer(&buffer, &size);
    if (buffer == nullptr) rc = kWsErrorNoMemory;
  }
  if (rc >= 0) rc = composer_.CreateFrame(buffer, size, opcode, payload, length, &command->frameLength);
  return rc;
}

int32_t HandlerMsgCompose::Visit(AcceptorCommandPing* a, int32_t n) {
  int32_t rc = createCtrlFrame(a, kOpPing, n);
  if (rc >= 0 && next != nullptr) rc = next->Visit(a, n);
  a->ClearSendBuffer();
  return rc < 0 ? rc : 0;
}

int32_t HandlerMsgCompose::Visit(AcceptorCommandPong* a, int32_t n) {
  int32_t rc = createCtrlFrame(a, kOpPong, n);
  if (rc >= 0 && next != nullptr) rc = next->Visit(a, n);
  a->ClearSendBuffer();
  return rc < 0 ? rc : 0;
}

int32_t HandlerMsgCompose::Visit(AcceptorCommandClose* a, int32_t n) {
  int32_t rc = createCtrlFrame(a, kOpClose, n);
  if (rc >= 0 && next != nullptr) rc = next->Visit(a, n);
  a->ClearSendBuffer();
  return rc < 0 ? rc : 0;
}

int32_t HandlerSend::start() { return EnsureEpolls(connection); }

// An abort ends a frame still being built with what the network library
// answers every call an abort ends, as a send it meets in the socket does.
static int32_t buildAborted(void* arg) {
  auto* c = static_cast<VykOzmWebSocketConnection*>(arg);
  ScopedLock lock(*c->mutex);
  return c->aborted ? vyk::net::kNetErrInterrupted : 0;
}

int32_t HandlerSend::createFrame(AcceptorCommandBase* command, int32_t opcode) {
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  int32_t rc = command->GetPayloadData(&payload, &length);
  if (rc >= 0) rc = command->AllocateSendBuffer(&connection->allocator, UtilMsgComposer::CalcSendSize(length));
  if (rc >= 0)
    rc = composer_.CreateFrame(command->sendBuf, command->sendBufSize, opcode, payload, length,
                               &command->frameLength, buildAborted, connection);
  return rc;
}

// The whole frame goes out: a socket that takes part of it is waited on
// until it takes the rest, the send time-out passes or an error comes.
int32_t HandlerSend::send(AcceptorCommandBase* command) {
  VykOzmWebSocketConnection* c = connection;
  if (command->sendBuf == nullptr || command->frameLength == 0) return kWsErrorNotReady;
  ScopedLock lock(*c->sendMutex);
  const uint32_t timeout = c->sendTimeout;
  const uint64_t start = timeout != 0 ? clockUsec("OzmWsHdrSend", "send") : 0;
  for (uint32_t done = 0; done < command->frameLength;) {
    const int32_t n = c->net->Send(command->sendBuf + done, command->frameLength - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && !Net::WouldBlock(n)) return n;
    int32_t limit = -1;
    if (timeout != 0) {
      const uint64_t elapsed = clockUsec("OzmWsHdrSend", "send") - start;
      if (elapsed >= timeout) return kWsErrorSendTimeout;
      limit = waitLimit(timeout, elapsed);
    }
    VykNetEpollEvent event{};
    const int32_t w = c->net->EpollWait(WaitSet(c, false), &event, 1, limit);
    if (w < 0) return w;
    if (w == 0 && timeout == 0) return kWsErrorNotReady;
    // A wait cut to what one wait takes ends before the time-out does.
    if (w == 0 && clockUsec("OzmWsHdrSend", "send") - start >= timeout) return kWsErrorSendTimeout;
    if (w == 0) continue;
    if (event.events & kTroubleEvents) return peerGone(c->net);
  }
  return static_cast<int32_t>(command->frameLength);
}

template <class Command>
int32_t HandlerSend::sendAndPass(Command* command, int32_t) {
  ConnectionRef ref(connection);
  if (ref.Result() < 0) return ref.Result();
  int32_t rc = send(command);
  if (next != nullptr) rc = next->Visit(command, rc);
  return rc;
}

int32_t HandlerSend::Visit(AcceptorCommandPing* a, int32_t n) { return sendAndPass(a, n); }
int32_t HandlerSend::Visit(AcceptorCommandPong* a, int32_t n) { return sendAndPass(a, n); }
int32_t HandlerSend::Visit(AcceptorCommandClose* a, int32_t n) { return sendAndPass(a, n); }

int32_t HandlerSend::Visit(AcceptorCommandDataMsg* a, int32_t n) {
  const int32_t rc = createFrame(a, kOpBinary);
  return rc < 0 ? rc : sendAndPass(a, n);
}

int32_t HandlerSend::Visit(AcceptorCommandTextMsg* a, int32_t n) {
  const int32_t rc = createFrame(a, kOpText);
  return rc < 0 ? rc : sendAndPass(a, n);
}

}  // namespace VykOzmWebSocket
