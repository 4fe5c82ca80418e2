// A network binding that records every call and answers from a table, for
// the logic above the binding.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "ozm/libsrc/ozm_common/websocket/wire_peer.h"

namespace vyk::test::ws {

// Stands in for the network binding so the client logic can be tested without sockets. Each
// override records its name in `calls`, with any option, flag or operation number appended after a
// slash, and answers from `results` keyed by the name before the slash, or else with its own
// default. In scripted mode the socket calls also play a server: sent bytes are kept, each
// handshake request gets a 101 reply built from its key, and epoll waits report readiness from the
// queued bytes. `onSend` and `onWait` let a test watch or steer a call before it is answered, and
// `mutex` guards all shared state.
class FakeNetImpl : public VykOzmWebSocket::NetImplBase {
 public:
  // Results by operation name; unset ones answer a fresh id (creators) or 0.
  std::map<std::string, int32_t> results;
  // Names in call order, suffix included; other threads should read it through Calls() or
  // Called(), which take the lock.
  std::vector<std::string> calls;
  mutable std::mutex mutex;

  // Returns a copy taken under the lock, so the caller can inspect it while the client keeps
  // calling.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // Matches whole recorded names, so a suffixed entry such as "EpollControl/1" is found only with
  // its suffix.
  bool Called(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& c : calls)
      if (c == name) return true;
    return false;
  }

  int32_t ResolverCreate(const char*, int32_t) override { return call("ResolverCreate", 11); }
  int32_t ResolverStartNtoa(int32_t, const char*, VykNetInAddr* address, int32_t, int32_t,
                            int32_t flags) override {
    *address = 0x0100007f;
    return call("ResolverStartNtoa/" + std::to_string(flags), 0);
  }
  int32_t ResolverDestroy(int32_t) override { return call("ResolverDestroy", 0); }
  int32_t ResolverAbort(int32_t, int32_t) override { return call("ResolverAbort", 0); }
  int32_t InetNtop(int32_t, const void*, char*, uint32_t) override { return call("InetNtop", 0); }
  // The recorded result is discarded and the real conversion's answer returned, so an entry in
  // `results` cannot make this call fail.
  int32_t InetPton(int32_t family, const char* text, void* address) override {
    call("InetPton", 0);
    return vykNetInetPton(family, text, address);
  }
  int32_t SocketCreate(const char*) override { return call("SocketCreate", 21); }
  int32_t Shutdown(int32_t, int32_t) override { return call("Shutdown", 0); }
  int32_t Close(int32_t) override { return call("Close", 0); }
  int32_t Abort(int32_t, int32_t) override { return call("Abort", 0); }
  int32_t SetSocketOption(int32_t, int32_t, int32_t option, const void*, uint32_t) override {
    return call("SetSocketOption/" + std::to_string(option), 0);
  }
  int32_t GetSocketOption(int32_t, int32_t, int32_t, void* value, uint32_t*) override {
    *static_cast<int32_t*>(value) = 0;
    return call("GetSocketOption", 0);
  }
  int32_t Connect(int32_t, const VykNetSockaddr*, uint32_t) override { return call("Connect", 0); }
  int32_t Recv(int32_t, void* buffer, uint32_t length, int32_t) override {
    const int32_t rc = call("Recv", 0);
    // In scripted mode any `results` entry for Recv is ignored and the bytes come from take().
    return scripted ? take(buffer, length) : rc;
  }
  int32_t Send(int32_t, const void* buffer, uint32_t length, int32_t) override {
    // Runs before the lock is taken, so the hook may itself call Calls() or Called() without
    // deadlocking on the non-recursive mutex.
    if (onSend) onSend(static_cast<const uint8_t*>(buffer), length);
    // By default the whole buffer counts as sent in one call.
    const int32_t rc = call("Send", static_cast<int32_t>(length));
    if (scripted) {
      std::lock_guard<std::mutex> lock(mutex);
      sent.append(static_cast<const char*>(buffer), length);
    }
    return rc;
  }
  int32_t SslCreateConnection(int32_t, int32_t, const char*) override {
    return call("SslCreateConnection", 31);
  }
  int32_t SslDeleteConnection(int32_t) override { return call("SslDeleteConnection", 0); }
  int32_t SslConnect(int32_t) override { return call("SslConnect", 0); }
  int32_t SslRecv(int32_t, void*, uint32_t) override { return call("SslRecv", 0); }
  int32_t SslSend(int32_t, const void*, uint32_t length) override {
    return call("SslSend", static_cast<int32_t>(length));
  }
  int32_t SslClose(int32_t) override { return call("SslClose", 0); }
  int32_t SslSetCertVerify(int32_t, int32_t verify) override {
    return call("SslSetCertVerify/" + std::to_string(verify), 0);
  }
  int32_t SslPending(int32_t) override { return call("SslPending", 0); }
  int32_t EpollCreate(const char* name) override {
    // The set named "VykOzmWsSend" gets id 42 and every other set 41; the scripted EpollWait tells
    // them apart by these ids.
    return call(std::string("EpollCreate/") + name, std::string(name) == "VykOzmWsSend" ? 42 : 41);
  }
  int32_t EpollDestroy(int32_t) override { return call("EpollDestroy", 0); }
  int32_t EpollAbort(int32_t, int32_t) override { return call("EpollAbort", 0); }
  int32_t EpollControl(int32_t, int32_t operation, int32_t, VykNetEpollEvent*) override {
    return call("EpollControl/" + std::to_string(operation), 0);
  }
  int32_t EpollWait(int32_t epoll, VykNetEpollEvent* events, int32_t, int32_t timeout) override {
    if (onWait) onWait(epoll, timeout);
    const int32_t rc = call("EpollWait", 0);
    if (!scripted) return rc;
    std::lock_guard<std::mutex> lock(mutex);
    // The send set is always writable; the receive set is ready only while bytes wait, and
    // otherwise 0 events are returned, as a timeout would be.
    if (epoll == 42) events->events = VYK_NET_EPOLLOUT;
    else if (!incoming.empty()) events->events = VYK_NET_EPOLLIN;
    else return 0;
    return 1;
  }

  // Scripted: sends are kept, a handshake request is answered with its
  // 101, then receives take from `incoming`; the send set is always
  // writable, the receive set readable while bytes wait.
  bool scripted = false;
  std::string sent;
  std::string incoming;
  // Called on the calling thread, before the call is answered.
  std::function<void(const uint8_t* bytes, uint32_t length)> onSend;
  std::function<void(int32_t epoll, int32_t timeout)> onWait;

 private:
  int32_t take(void* buffer, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    // Searching from answered_ skips requests already answered; the header text is 19 characters,
    // so the 24-character key starts at key + 19.
    const size_t key = sent.find("Sec-WebSocket-Key: ", answered_);
    if (key != std::string::npos) {
      // Moving just past this match means the next search finds only a later request's key, such
      // as one from a reconnect.
      answered_ = key + 1;  // each request gets its answer
      // The reply is put before anything already queued, so the client reads the handshake before
      // any frames a test queued earlier.
      incoming = "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                 acceptOf(sent.substr(key + 19, 24)) + "\r\nSec-WebSocket-Protocol: ozm-pushpacket\r\nX-OZM-ACTIVE: 1\r\n\r\n" + incoming;
    }
    if (incoming.empty()) return static_cast<int32_t>(0x80410123);  // would block
    // Short reads are allowed: with length 10 and 25 bytes waiting, 10 are copied and 15 remain
    // for the next Recv.
    const size_t n = std::min<size_t>(length, incoming.size());
    std::memcpy(buffer, incoming.data(), n);
    incoming.erase(0, n);
    return static_cast<int32_t>(n);
  }
  size_t answered_ = 0;

  int32_t call(const std::string& name, int32_t fallback) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(name);
    // "EpollControl/1" is looked up as "EpollControl"; a name without '/' gives npos from find,
    // and substr then keeps the whole name.
    const std::string base = name.substr(0, name.find('/'));
    auto it = results.find(base);
    return it != results.end() ? it->second : fallback;
  }
};

}  // namespace vyk::test::ws
