// The HTTP targets' peer: a server thread on 127.0.0.1 that answers each
// connection with the bytes the current input gives (in the pieces it
// chooses) and closes, and a client that fetches one URL through the
// library's public entries as the daemon does: template, connection,
// request, status, headers and body read to its end.  For the readers of
// HTTPS replies, the library's TLS steps can be made plain pass-throughs,
// so that a client built for an https host talks to the peer in clear.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "http/http_engine.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"

namespace vyk::fuzz {

// The exit status of a target that cannot have its own network namespace
// (scripts/fuzz.sh reports it as skipped).
constexpr int kNoNamespaceExit = 75;

// Moves the process into a network namespace of its own with only its
// loopback link up, so that a forged reply naming another host (a URL, a
// redirect) can never lead a connection or a name query off the machine;
// without one the target does not run.  Called first, before any thread
// or socket.
inline void isolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "fuzz: no network namespace of its own (root or user namespaces needed)\n");
    std::_Exit(kNoNamespaceExit);
  }
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", sizeof r.ifr_name - 1);
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &r) != 0) std::abort();
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
  if (ioctl(s, SIOCSIFFLAGS, &r) != 0) std::abort();
  close(s);
}

// The port of the HTTPS-reply targets' peer inside their namespace, so that
// seeds can name it in the URLs a reply hands back.
constexpr uint16_t kIsolatedPort = 4443;

class LoopbackPeer {
 public:
  // Port 0: one the system picks.  A fixed port is for a process in a
  // network namespace of its own (isolateNetwork), where it is free.
  explicit LoopbackPeer(uint16_t port = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  uint16_t port() const { return port_; }

  // What the next connections get: the bytes, cut into the given pieces
  // (each one its own send, with TCP_NODELAY).
  void answer(std::string bytes, std::vector<size_t> cuts) {
    std::vector<size_t> all = cuts;
    answers({std::move(bytes)}, {std::move(all)});
  }

  // One answer per connection in turn, the last one for every later
  // connection; each in its own pieces.
  void answers(std::vector<std::string> bytes, std::vector<std::vector<size_t>> cuts) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(bytes);
    cuts_ = std::move(cuts);
    next_ = 0;
    heads_.clear();
  }

  // The request heads received since the last answers() call.
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      const int s = accept(listener_, nullptr, nullptr);
      if (s < 0) continue;
      const int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::string head = readRequest(s);
      std::string bytes;
      std::vector<size_t> cuts;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!answers_.empty()) {
          const size_t i = next_ < answers_.size() ? next_ : answers_.size() - 1;
          bytes = answers_[i];
          cuts = cuts_[i];
          ++next_;
        }
        heads_.push_back(head);
      }
      size_t at = 0;
      for (size_t n : cuts) {
        if (send(s, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        at += n;
      }
      shutdown(s, SHUT_WR);
      close(s);
    }
  }

  // The request head and a body of the length it announces, so that no
  // unread request byte turns the close into a reset.
  static std::string readRequest(int s) {
    std::string in;
    char b[4096];
    size_t end = std::string::npos;
    while ((end = in.find("\r\n\r\n")) == std::string::npos && in.size() < 65536) {
      const ssize_t n = recv(s, b, sizeof b, 0);
      if (n <= 0) return in;
      in.append(b, static_cast<size_t>(n));
    }
    if (end == std::string::npos) return in;
    const std::string head = in.substr(0, end + 4);
    size_t body = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();
         at = head.find("\r\n", at + 2)) {
      if (strncasecmp(head.c_str() + at + 2, "Content-Length:", 15) == 0)
        body = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
    for (size_t got = in.size() - head.size(); got < body && got < (64u << 20);) {
      const ssize_t n = recv(s, b, sizeof b, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return head;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::vector<std::vector<size_t>> cuts_;
  size_t next_ = 0;
  std::vector<std::string> heads_;
};

// The answers of successive connections: the input cut at each "\n#next#\n".
inline std::vector<std::string> splitAnswers(const std::string& input) { return splitAt(input, "\n#next#\n"); }

// Makes the HTTP library's TLS steps plain: no handshake, bytes sent and
// received as they are.  The library puts its own steps in at its first
// context, so this goes after one vykHttpInit of the process.
inline void usePlainTls() {
  VykHttpEngineHooks hooks = _vykHttpEngineHooks();
  hooks.tlsPrepare = [](VykHttpRequest*) -> int32_t { return 0; };
  hooks.tlsHandshake = [](VykHttpRequest*) -> int32_t { return 0; };
  hooks.tlsSend = [](VykHttpConnection* c, const void* data, int32_t len) -> int32_t {
    return vykNetSend(c->sock, data, len, VYK_NET_MSG_NOSIGNAL);
  };
  // One socket receive: the socket's time-out already bounds it.
  hooks.tlsRecv = [](VykHttpConnection* c, void* buf, int32_t len, uint32_t) -> int32_t {
    return vykNetRecv(c->sock, buf, len, 0);
  };
  hooks.tlsClose = [](VykHttpConnection*) {};
  _vykHttpSetEngineHooks(&hooks);
}

// Sets up a throw-away HTTP context once, so that the library's own steps
// are in place, then makes the TLS steps plain.
inline void startPlainTls() {
  if (vykNetInit() != 0) std::abort();
  const int32_t pool = vykNetPoolCreate("fuzz-tls", 64 * 1024, 0);
  const int32_t ctx = pool >= 0 ? vykHttpInit(pool, 0, 64 * 1024) : -1;
  if (ctx <= 0) std::abort();
  vykHttpTerm(ctx);
  vykNetPoolDestroy(pool);
  usePlainTls();
}

struct FetchOptions {
  bool gzip = false;        // Accept-Encoding: gzip asked for and decoded
  bool cookies = false;     // Set-Cookie fields stored
  bool head = false;        // HEAD instead of GET
  size_t readSize = 4096;   // vykHttpReadData step
  uint32_t recvBlock = 0;   // the library's receive block, 0: its default
};

// One library context over the process's lifetime.
class Fetcher {
 public:
  Fetcher() {
    if (vykNetInit() != 0) std::abort();
    pool_ = vykNetPoolCreate("fuzz", 64 * 1024, 0);
    ctx_ = vykHttpInit(pool_, 0, 512 * 1024);
    if (pool_ < 0 || ctx_ <= 0) std::abort();
  }

  // Fetches http://127.0.0.1:<port>/; the body read is returned.
  std::string fetch(uint16_t port, const FetchOptions& o) {
    std::string body;
    const int32_t tmpl = vykHttpCreateTemplate(ctx_, "Fuzz", VYK_HTTP_VERSION_1_1, 0);
    if (tmpl <= 0) std::abort();
    vykHttpSetRecvTimeOut(tmpl, 2000000);
    vykHttpSetSendTimeOut(tmpl, 2000000);
    vykHttpSetConnectTimeOut(tmpl, 2000000);
    vykHttpSetAutoRedirect(tmpl, 0);
    vykHttpSetAcceptEncodingGZIPEnabled(tmpl, o.gzip ? 1 : 0);
    vykHttpSetCookieEnabled(tmpl, o.cookies ? 1 : 0);
    if (o.recvBlock != 0) vykHttpSetRecvBlockSize(tmpl, o.recvBlock);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const int32_t conn = vykHttpCreateConnectionWithURL(tmpl, url.c_str(), 0);
    if (conn <= 0) std::abort();
    const int32_t req = vykHttpCreateRequest(conn, o.head ? VYK_HTTP_METHOD_HEAD : VYK_HTTP_METHOD_GET, "/", 0);
    if (req <= 0) std::abort();
    if (vykHttpSendRequest(req, nullptr, 0) == 0) {
      int32_t status = 0;
      vykHttpGetStatusCode(req, &status);
      int32_t has = 0;
      uint64_t length = 0;
      vykHttpGetResponseContentLength(req, &has, &length);
      char* header = nullptr;
      size_t headerSize = 0;
      vykHttpGetAllResponseHeaders(req, &header, &headerSize);
      std::vector<char> buf(o.readSize);
      for (;;) {
        const int32_t n = vykHttpReadData(req, buf.data(), buf.size());
        if (n <= 0) break;
        body.append(buf.data(), static_cast<size_t>(n));
      }
    }
    vykHttpDeleteRequest(req);
    vykHttpDeleteConnection(conn);
    vykHttpDeleteTemplate(tmpl);
    return body;
  }

 private:
  int32_t pool_ = -1;
  int32_t ctx_ = -1;
};

}  // namespace vyk::fuzz
