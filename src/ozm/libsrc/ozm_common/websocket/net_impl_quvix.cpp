// The network binding of this platform: each operation is one call of the
// network or TLS library.
#include <cstdio>

#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"
#include "ssl/vyk_ssl.h"

namespace VykOzmWebSocket {
namespace {

// Any finding of the chain check refuses the server.
int32_t sslCb(int32_t, uint32_t verifyErr, VykSslCertData* const*, uint32_t, void*) {
  // Depth, certificates and user data are ignored: only verifyErr decides, 0 accepting the server
  // and -1 refusing it.
  return verifyErr == 0 ? 0 : -1;
}

// An abort with nothing to abort is no failure.
int32_t abortResult(int32_t rc) { return rc == vyk::net::kNetErrNoLookup ? 0 : rc; }

}  // namespace

// The byte-order helpers of the base class forward straight to the network library, so every
// binding shares these conversions.
uint64_t NetImplBase::Htonll(uint64_t v) { return vykNetHtonll(v); }
uint32_t NetImplBase::Htonl(uint32_t v) { return vykNetHtonl(v); }
uint16_t NetImplBase::Htons(uint16_t v) { return vykNetHtons(v); }
uint64_t NetImplBase::Ntohll(uint64_t v) { return vykNetNtohll(v); }
uint32_t NetImplBase::Ntohl(uint32_t v) { return vykNetNtohl(v); }
uint16_t NetImplBase::Ntohs(uint16_t v) { return vykNetNtohs(v); }

// The mutex made here lives as long as the binding. Only the TLS receive, send, close and pending
// calls take it, so a receive on one thread and a send on another never run inside the TLS library
// together through one binding.
NetImplQuvix::NetImplQuvix() { mutex_.Init("VykOzmWsNetImpl", 0); }
NetImplQuvix::~NetImplQuvix() { mutex_.Destroy(); }

int32_t NetImplQuvix::ResolverCreate(const char* name, int32_t poolId) {
  // The third argument is 0: the resolver is made with no flags.
  return vykNetResolverCreate(name, poolId, 0);
}
int32_t NetImplQuvix::ResolverStartNtoa(int32_t resolver, const char* host, VykNetInAddr* address,
                                        int32_t timeout, int32_t retries, int32_t flags) {
  return vykNetResolverStartNtoa(resolver, host, address, timeout, retries, flags);
}
int32_t NetImplQuvix::ResolverDestroy(int32_t resolver) { return vykNetResolverDestroy(resolver); }
int32_t NetImplQuvix::ResolverAbort(int32_t resolver, int32_t flags) {
  // Goes through abortResult, so aborting a resolver with no lookup running answers 0.
  return abortResult(vykNetResolverAbort(resolver, flags));
}
int32_t NetImplQuvix::InetNtop(int32_t family, const void* address, char* text, uint32_t size) {
  // Answers 0 on success. When the library returns null, the answer is the value its errno
  // location holds. text must have room for size bytes.
  return vykNetInetNtop(family, address, text, size) != nullptr ? 0 : *vykNetErrnoLoc();
}
int32_t NetImplQuvix::InetPton(int32_t family, const char* text, void* address) {
  // The library's result comes back unchanged, unlike InetNtop, which maps it to 0 or an errno.
  return vykNetInetPton(family, text, address);
}
int32_t NetImplQuvix::SocketCreate(const char* name) {
  // The socket is always an IPv4 stream socket with protocol 0.
  return vykNetSocket(name, VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
}
int32_t NetImplQuvix::Shutdown(int32_t socket, int32_t how) { return vykNetShutdown(socket, how); }
int32_t NetImplQuvix::Close(int32_t socket) { return vykNetSocketClose(socket); }
int32_t NetImplQuvix::Abort(int32_t socket, int32_t flags) {
  // Same mapping as ResolverAbort: the no-lookup code becomes 0.
  return abortResult(vykNetSocketAbort(socket, flags));
}
int32_t NetImplQuvix::SetSocketOption(int32_t socket, int32_t level, int32_t option,
                                      const void* value, uint32_t length) {
  return vykNetSetsockopt(socket, level, option, value, length);
}
int32_t NetImplQuvix::GetSocketOption(int32_t socket, int32_t level, int32_t option, void* value,
                                      uint32_t* length) {
  return vykNetGetsockopt(socket, level, option, value, length);
}
int32_t NetImplQuvix::Connect(int32_t socket, const VykNetSockaddr* address, uint32_t length) {
  return vykNetConnect(socket, address, length);
}
int32_t NetImplQuvix::Recv(int32_t socket, void* buffer, uint32_t length, int32_t flags) {
  // The unsigned length is passed as the library's signed length; its byte count or negative code
  // comes back unchanged.
  return vykNetRecv(socket, buffer, static_cast<int32_t>(length), flags);
}
int32_t NetImplQuvix::Send(int32_t socket, const void* buffer, uint32_t length, int32_t flags) {
  return vykNetSend(socket, buffer, static_cast<int32_t>(length), flags);
}
int32_t NetImplQuvix::SslCreateConnection(int32_t sslCtx, int32_t socket, const char* host) {
  // The host name goes to the TLS library with the socket; the connection handle or a negative
  // code is returned.
  return vykSslCreateSslConnection(sslCtx, socket, host);
}
int32_t NetImplQuvix::SslDeleteConnection(int32_t ssl) { return vykSslDeleteSslConnection(ssl); }
// Unlike the calls below it, the TLS handshake runs without the binding's mutex.
int32_t NetImplQuvix::SslConnect(int32_t ssl) { return vykSslConnect(ssl); }
int32_t NetImplQuvix::SslRecv(int32_t ssl, void* buffer, uint32_t length) {
  // Held for the whole library call, so a send or close waits until this receive returns.
  vyk::ozm::ScopedLock lock(mutex_);
  return vykSslRecv(ssl, buffer, length);
}
int32_t NetImplQuvix::SslSend(int32_t ssl, const void* buffer, uint32_t length) {
  vyk::ozm::ScopedLock lock(mutex_);
  return vykSslSend(ssl, buffer, length);
}
int32_t NetImplQuvix::SslClose(int32_t ssl) {
  vyk::ozm::ScopedLock lock(mutex_);
  return vykSslClose(ssl);
}
int32_t NetImplQuvix::SslPending(int32_t ssl) {
  vyk::ozm::ScopedLock lock(mutex_);
  return vykSslPending(ssl);
}
int32_t NetImplQuvix::SslSetCertVerify(int32_t ssl, int32_t verify) {
  // Non-zero installs the strict sslCb with no user data. The result of setting the callback is
  // the result of this call.
  if (verify != 0) return vykSslSetVerifyCallback(ssl, sslCb, nullptr);
  // Switching the chain check off would let any peer on the path read the
  // session: without the strict callback the TLS library's own chain,
  // host-name and date checks still decide.
  std::printf("[%s\t] %s() sslVerify 0: server certificate checked by the TLS library only\n",
              "OzmWsNetImpl", "SslSetCertVerify");
  // With verify 0 nothing is installed; the log line goes to standard output and the call always
  // reports success.
  return 0;
}
// Epoll calls pass straight through; creation uses flags 0.
int32_t NetImplQuvix::EpollCreate(const char* name) { return vykNetEpollCreate(name, 0); }
int32_t NetImplQuvix::EpollDestroy(int32_t epoll) { return vykNetEpollDestroy(epoll); }
int32_t NetImplQuvix::EpollAbort(int32_t epoll, int32_t flags) {
  // Unlike socket and resolver aborts, the library's code here is returned unmapped.
  return vykNetEpollAbort(epoll, flags);
}
int32_t NetImplQuvix::EpollControl(int32_t epoll, int32_t operation, int32_t target,
                                   VykNetEpollEvent* event) {
  return vykNetEpollControl(epoll, operation, target, event);
}
int32_t NetImplQuvix::EpollWait(int32_t epoll, VykNetEpollEvent* events, int32_t maximum,
                                int32_t timeout) {
  // The library's answer is returned as is: the count of ready events or a negative code.
  return vykNetEpollWait(epoll, events, maximum, timeout);
}

}  // namespace VykOzmWebSocket
