// One connection's resolver, socket and TLS connection over the binding.
// The ids are guarded by the mutex; data calls run without it, so an abort
// from another thread reaches a blocked receive, connect or handshake.
#include <cstring>

#include "net/vyk_net_errors.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"
#include "ssl/ssl_result.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

Net::~Net() { mutex_.Destroy(); }

// Keeps the pool id for ResolverCreate and the TLS context id for Handshake; when the mutex cannot
// be made, Term releases whatever ids are already held and the error is passed on.
int32_t Net::Init(int32_t netPoolId, int32_t sslCtxId) {
  const int32_t rc = mutex_.Init("VykOzmWsNet", 0);
  if (rc < 0) {
    Term();
    return rc;
  }
  netPoolId_ = netPoolId;
  sslCtxId_ = sslCtxId;
  return 0;
}

// Releases the resolver, then the TLS connection (closed before it is deleted), then the socket,
// and zeroes every id; the result is that of the last call made, so an earlier failure is
// overwritten.
int32_t Net::Term() {
  int32_t rc = 0;
  if (resolverId_ >= 1) rc = impl_->ResolverDestroy(resolverId_);
  if (useTls_ && sslId_ > 0) {
    rc = impl_->SslClose(sslId_);
    rc = impl_->SslDeleteConnection(sslId_);
  }
  if (socketId_ > 0) rc = impl_->Close(socketId_);
  resolverId_ = socketId_ = sslId_ = 0;
  if (mutex_.IsInit()) mutex_.Destroy();
  return rc;
}

// The flag is kept even without a socket, because ResolverNtoa reads it to choose its look-up
// flags; the socket option is only set when a socket already exists.
int32_t Net::SetNonBlocking(int32_t flag) {
  int32_t socket;
  {
    ScopedLock lock(mutex_);
    nonBlocking_ = flag;
    socket = socketId_;
  }
  if (socket > 0) {
    int32_t value = flag;
    impl_->SetSocketOption(socket, VYK_NET_SOL_SOCKET, VYK_NET_SO_NBIO, &value, sizeof value);
  }
  return 0;
}

// Answers 0 with no socket; otherwise the socket's connect result, which is 0 or a negative error,
// or the option read's own error when that read fails.
int32_t Net::GetVykErrorCode() {
  int32_t socket;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
  }
  if (socket <= 0) return 0;
  int32_t value = 0;
  uint32_t length = sizeof value;
  const int32_t rc = impl_->GetSocketOption(socket, VYK_NET_SOL_SOCKET,
                                            VYK_NET_SO_CONNECT_RESULT, &value, &length);
  return rc < 0 ? rc : value;
}

// Aborts whatever resolver and socket exist now, and sets the flag under the same lock that
// ResolverCreate and CreateSocket read it under, so an id made afterwards is aborted too.
int32_t Net::Abort() {
  ScopedLock lock(mutex_);
  int32_t rc = 0;
  if (resolverId_ > 0) rc = impl_->ResolverAbort(resolverId_, 0);
  if (socketId_ > 0) rc = impl_->Abort(socketId_, 0);
  aborted_ = 1;
  return rc;
}

// Only the flag is cleared; a resolver or socket already aborted stays aborted.
int32_t Net::ClearAbort() {
  ScopedLock lock(mutex_);
  aborted_ = 0;
  return 0;
}

int32_t Net::checkAbort() {
  ScopedLock lock(mutex_);
  return aborted_ ? kWsErrorAborted : 0;
}

int32_t Net::ResolverCreate() {
  const int32_t rc = impl_->ResolverCreate("VykOzmWsNet", netPoolId_);
  if (rc < 0) return rc;
  ScopedLock lock(mutex_);
  resolverId_ = rc;
  // An abort that came while the resolver was made still ends its look-up.
  if (aborted_) impl_->ResolverAbort(resolverId_, 0);
  return 0;
}

int32_t Net::ResolverDestroy() {
  ScopedLock lock(mutex_);
  int32_t rc = 0;
  if (resolverId_ > 0) rc = impl_->ResolverDestroy(resolverId_);
  resolverId_ = 0;
  return rc;
}

// The id and flags are copied under the lock so the look-up runs without it and Abort can reach
// it. address_ is reset here, so this must come before Connect, which sets only the port. A host
// that InetPton reads as a numeric address answers 0 without starting a look-up.
int32_t Net::ResolverNtoa(const char* host, uint32_t timeout, uint32_t retries) {
  int32_t resolver, flags;
  {
    ScopedLock lock(mutex_);
    if (resolverId_ <= 0) return kWsErrorBadState;
    if (aborted_) return kWsErrorAborted;
    resolver = resolverId_;
    flags = nonBlocking_ ? 1 : 0;
  }
  std::memset(&address_, 0, sizeof address_);
  address_.sin_len = sizeof address_;
  address_.sin_family = VYK_NET_AF_INET;
  if (host == nullptr) return kWsErrorInvalidArgument;
  if (impl_->InetPton(VYK_NET_AF_INET, host, &address_.sin_addr) > 0) return 0;
  const int32_t rc = impl_->ResolverStartNtoa(resolver, host, &address_.sin_addr,
                                              static_cast<int32_t>(timeout),
                                              static_cast<int32_t>(retries), flags);
  return rc < 0 ? rc : 0;
}

// Same order as ResolverCreate: the abort is checked first, and again after the id is stored, so
// an abort between the two still reaches the new socket.
int32_t Net::CreateSocket() {
  if (checkAbort() < 0) return kWsErrorAborted;
  const int32_t rc = impl_->SocketCreate("VykOzmWsNet");
  if (rc < 0) return rc;
  ScopedLock lock(mutex_);
  socketId_ = rc;
  if (aborted_) impl_->Abort(socketId_, 0);
  return 0;
}

// The scheme chosen here decides whether Handshake, Recv, Send and Pending go through TLS. The
// socket call's code is passed on as is, so an in-progress answer reaches the caller, which waits
// and then reads GetVykErrorCode.
int32_t Net::Connect(const char* host, int32_t port, int32_t scheme, int32_t sslVerify) {
  scheme_ = scheme;
  useTls_ = scheme == kSchemeTls ? 1 : 0;
  sslVerify_ = sslVerify;
  std::strncpy(host_, host != nullptr ? host : "", sizeof host_ - 1);
  address_.sin_port = impl_->Htons(static_cast<uint16_t>(port));
  int32_t socket;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
  }
  if (socket <= 0) return kWsErrorBadState;
  return impl_->Connect(socket, reinterpret_cast<const VykNetSockaddr*>(&address_), sizeof address_);
}

// A plain connection has no handshake and answers 0 at once.
int32_t Net::Handshake() {
  if (!useTls_) return 0;
  int32_t socket, ssl;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
    ssl = sslId_;
  }
  if (socket <= 0) return kWsErrorBadState;
  // Made at the first call; a later one goes on with the same handshake.
  if (ssl <= 0) {
    ssl = impl_->SslCreateConnection(sslCtxId_, socket, host_);
    if (ssl < 0) return ssl;
    const int32_t rc = impl_->SslSetCertVerify(ssl, sslVerify_);
    if (rc < 0) {
      impl_->SslDeleteConnection(ssl);
      return rc;
    }
    ScopedLock lock(mutex_);
    sslId_ = ssl;
  }
  // A would-block answer keeps the TLS connection for the next call. Any other failure deletes it
  // and clears its id, so the next call starts a new handshake.
  const int32_t rc = impl_->SslConnect(ssl);
  if (rc >= 0 || WouldBlock(rc)) return rc;
  {
    ScopedLock lock(mutex_);
    sslId_ = 0;
  }
  impl_->SslDeleteConnection(ssl);
  return rc;
}

int32_t Net::Shutdown() {
  int32_t socket;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
  }
  if (socket <= 0) return kWsErrorBadState;
  return impl_->Shutdown(socket, 2);
}

// The lock is held throughout, so no other call can read the ids while they are being torn down.
int32_t Net::Close() {
  ScopedLock lock(mutex_);
  int32_t rc = 0;
  if (socketId_ > 0) {
    if (useTls_ && sslId_ >= 1) rc = impl_->SslClose(sslId_);
    rc = impl_->Close(socketId_);
    socketId_ = 0;
    if (useTls_ && sslId_ >= 1) {
      rc = impl_->SslDeleteConnection(sslId_);
      sslId_ = 0;
    }
  }
  return rc;
}

int32_t Net::Recv(void* buffer, uint32_t length) {
  int32_t socket, ssl;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
    ssl = sslId_;
  }
  if (socket <= 0) return kWsErrorBadState;
  if (useTls_) return impl_->SslRecv(ssl, buffer, length);
  return impl_->Recv(socket, buffer, length, 0);
}

int32_t Net::Send(const void* buffer, uint32_t length) {
  int32_t socket, ssl;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
    ssl = sslId_;
  }
  if (socket <= 0) return kWsErrorBadState;
  if (useTls_) return impl_->SslSend(ssl, buffer, length);
  return impl_->Send(socket, buffer, length, 0);
}

// Counts bytes the TLS connection has already decrypted and that no socket wait would signal; a
// plain connection always answers 0.
int32_t Net::Pending() {
  int32_t ssl;
  {
    ScopedLock lock(mutex_);
    if (socketId_ <= 0) return kWsErrorBadState;
    ssl = sslId_;
  }
  if (!useTls_ || ssl <= 0) return 0;
  return impl_->SslPending(ssl);
}

// Both the network layer's would-block and the TLS layer's time-out mean only that the call should
// be retried after a wait.
bool Net::WouldBlock(int32_t code) {
  return code == vyk::net::kNetErrWouldBlock || code == vyk::ssl::kSslErrTimeout;
}

int32_t Net::EpollCreate(const char* name) { return impl_->EpollCreate(name); }
int32_t Net::EpollDestroy(int32_t epoll) { return impl_->EpollDestroy(epoll); }
int32_t Net::EpollWait(int32_t epoll, VykNetEpollEvent* events, int32_t maximum, int32_t timeout) {
  return impl_->EpollWait(epoll, events, maximum, timeout);
}
int32_t Net::EpollAbort(int32_t epoll) { return impl_->EpollAbort(epoll, 0); }

namespace {
// Any operation other than modify or delete is treated as add; for example, 0 becomes add.
int32_t controlOperation(int32_t operation) {
  return operation == VYK_NET_EPOLL_CTL_MOD || operation == VYK_NET_EPOLL_CTL_DEL
             ? operation
             : VYK_NET_EPOLL_CTL_ADD;
}
}  // namespace

int32_t Net::EpollControlSocket(int32_t epoll, VykNetEpollEvent* event, int32_t operation) {
  int32_t socket;
  {
    ScopedLock lock(mutex_);
    socket = socketId_;
  }
  if (socket <= 0) return kWsErrorBadState;
  return impl_->EpollControl(epoll, controlOperation(operation), socket, event);
}

// Same as EpollControlSocket, but it watches the resolver id, so a wait can also cover a look-up.
int32_t Net::EpollControlResolver(int32_t epoll, VykNetEpollEvent* event, int32_t operation) {
  int32_t resolver;
  {
    ScopedLock lock(mutex_);
    resolver = resolverId_;
  }
  if (resolver <= 0) return kWsErrorBadState;
  return impl_->EpollControl(epoll, controlOperation(operation), resolver, event);
}

}  // namespace VykOzmWebSocket
