// The HTTP targets' peer: a server thread on 127.0.0.1 that answers every
// connection with the bytes the current input gives (in the pieces it
// chooses) and closes, and a client that fetches one URL through the
// library's public entries as the daemon does: template, connection,
// request, status, headers and body read to its end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"

namespace vyk::fuzz {

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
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
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ = std::move(bytes);
    cuts_ = std::move(cuts);
  }

 private:
  void serve() {
    for (;;) {
      const int s = accept(listener_, nullptr, nullptr);
      if (s < 0) continue;
      std::string bytes;
      std::vector<size_t> cuts;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes = bytes_;
        cuts = cuts_;
      }
      const int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      readRequestHead(s);
      size_t at = 0;
      for (size_t n : cuts) {
        if (send(s, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        at += n;
      }
      shutdown(s, SHUT_WR);
      close(s);
    }
  }

  static void readRequestHead(int s) {
    std::string head;
    char b[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = recv(s, b, sizeof b, 0);
      if (n <= 0) return;
      head.append(b, static_cast<size_t>(n));
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string bytes_;
  std::vector<size_t> cuts_;
};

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
