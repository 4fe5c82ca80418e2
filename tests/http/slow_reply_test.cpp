// Replies that arrive slowly, from a scripted peer over plain HTTP and over
// TLS: a header block trickled a byte at a time (or as interim replies
// without end, or as a proxy's tunnel answer, or inside one TLS record)
// must not hold the request past its receive time-out, while a body whose
// gaps each stay under it still arrives.
#include <chrono>
#include <memory>

#include "http/hostile_proxy.h"
#include "http/https_fixture.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kProxyFailed = static_cast<int32_t>(0x80431084u);
// The peer closes a trickle after this long.  A bound on each wait alone
// would hold the request until then, and without the cap for the whole
// trickle: ten minutes for the header here, a week at the default
// time-out.
constexpr double kCap = 20;
// Far above the one-second time-out, far below the cap.
constexpr auto kBound = std::chrono::seconds(10);

int32_t lastErrno(int32_t req) {
  int32_t e = 0;
  EXPECT_EQ(vykHttpGetLastErrno(req, &e), 0);
  return e;
}

// A header block of a few thousand bytes, well inside the header limit.
std::string longHeader(const std::string& statusLine) {
  return statusLine + "\r\nX-Pad: " + std::string(3000, 'p') + "\r\nContent-Length: 0\r\n\r\n";
}

class SlowReply : public HttpsClientTest {
 protected:
  // The certificate for a TLS peer, none for a plain one.
  std::string cert(bool tls) const { return tls ? good_.certPath : ""; }
  std::string key(bool tls) const { return tls ? good_.keyPath : ""; }
};

TEST_F(SlowReply, HeaderBlockEndsWithinTheReceiveTimeOut) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string interims;  // 15000 bytes: still one TLS record
  for (int i = 0; i < 600; ++i) interims += interim;
  const std::string header = longHeader("HTTP/1.1 200 OK");
  enum class Route {
    direct,
    peerIsProxy,  // the peer is the proxy of an HTTPS origin never reached
    tunnel,       // the peer is the origin behind an honest tunnelling proxy
  };
  struct Case {
    const char* name;
    bool tls;
    Route route;
    Steps steps;
    int32_t result;
    int32_t lastError;
  };
  const std::vector<Case> cases = {
      {"plain, a byte every 200 ms", false, Route::direct,
       {readStep(), trickleStep(header, 1, 0.2, kCap)}, VYK_HTTP_ERROR_TIMEOUT,
       VYK_HTTP_ERROR_TIMEOUT},
      {"TLS, a record of one byte every 200 ms", true, Route::direct,
       {readStep(), trickleStep(header, 1, 0.2, kCap)}, VYK_HTTP_ERROR_TIMEOUT,
       VYK_HTTP_ERROR_TIMEOUT},
      // One read of the TLS library takes the record whole, however its
      // bytes come.
      {"TLS, one record whose bytes come one every 200 ms", true, Route::direct,
       {readStep(), recordTrickleStep(header, 1, 0.2, kCap)}, VYK_HTTP_ERROR_TIMEOUT,
       VYK_HTTP_ERROR_TIMEOUT},
      {"interim replies without end", false, Route::direct,
       {readStep(), trickleStep(interims, static_cast<int>(interim.size()), 0.2, kCap)},
       VYK_HTTP_ERROR_TIMEOUT, VYK_HTTP_ERROR_TIMEOUT},
      {"TLS, interim replies in one record whose bytes come one every 200 ms", true,
       Route::direct, {readStep(), recordTrickleStep(interims, 1, 0.2, kCap)},
       VYK_HTTP_ERROR_TIMEOUT, VYK_HTTP_ERROR_TIMEOUT},
      // A time-out of a single read of the tunnel answer reads the same.
      {"proxy's tunnel answer, a byte every 200 ms", false, Route::peerIsProxy,
       {readStep(), trickleStep(longHeader("HTTP/1.1 200 Connection established"), 1, 0.2, kCap)},
       kProxyFailed, VYK_HTTP_ERROR_BAD_RESPONSE},
      {"TLS in a tunnel, one record whose bytes come one every 200 ms", true, Route::tunnel,
       {readStep(), recordTrickleStep(header, 1, 0.2, kCap)}, VYK_HTTP_ERROR_TIMEOUT,
       VYK_HTTP_ERROR_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer({c.steps}, cert(c.tls), key(c.tls));
    ASSERT_NE(peer.port(), 0);
    std::unique_ptr<HostileProxy> proxy;
    if (c.route == Route::tunnel) {
      proxy = std::make_unique<HostileProxy>(kTunnelEstablished, 0);
      ASSERT_NE(proxy->port(), 0);
    }
    int32_t conn = vykHttpCreateConnectionWithURL(
        tmpl_, c.route == Route::peerIsProxy ? "https://origin.test:8443/" : peer.url().c_str(), 1);
    ASSERT_GT(conn, 0);
    if (c.route != Route::direct) {
      uint16_t proxyPort = proxy != nullptr ? proxy->port() : peer.port();
      ASSERT_EQ(vykHttpSetProxy(conn, 1, 0, "127.0.0.1", proxyPort), 0);
    }
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_GT(req, 0);
    ASSERT_EQ(vykHttpSetRecvTimeOut(req, 1000000), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), c.result);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, kBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    EXPECT_EQ(lastErrno(req), c.lastError);
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
}

TEST_F(SlowReply, BodyReadsKeepTheirOwnTimeOut) {
  const std::string body = "0123456789ab";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
  struct Case {
    const char* name;
    bool tls;
    uint32_t recvTimeOut;
    Steps steps;
  };
  const std::vector<Case> cases = {
      // Twelve gaps of 250 ms: three seconds in all, each gap under two.
      {"plain, a byte every 250 ms", false, 2000000,
       {readStep(), sendStep(head), trickleStep(body, 1, 0.25, kCap), drainStep()}},
      {"TLS, a record of one byte every 250 ms", true, 2000000,
       {readStep(), sendStep(head), trickleStep(body, 1, 0.25, kCap), drainStep()}},
      // About 34 bytes on the wire: 6.6 s for the one record, each gap
      // under the time-out.
      {"TLS, one record whose bytes come one every 200 ms", true, 2000000,
       {readStep(), sendStep(head), recordTrickleStep(body, 1, 0.2, kCap), drainStep()}},
      // The header's last read starts 2.5 s into its 6 s; the body's wait
      // of 4.75 s is under the time-out but past what the header had left.
      {"after a header that took most of its time", false, 6000000,
       {readStep(), sendStep(head.substr(0, 10)), sleepStep(2.5), sendStep(head.substr(10, 10)),
        sleepStep(1), sendStep(head.substr(20)), sleepStep(4.75), sendStep(body), drainStep()}},
      // The header's record (about 62 bytes) takes 3 s of its 6 s; the
      // body's record takes 8 s.
      {"TLS, after a header record that took half its time", true, 6000000,
       {readStep(), recordTrickleStep(head, 16, 1, kCap), recordTrickleStep(body, 1, 0.25, kCap),
        drainStep()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer({c.steps}, cert(c.tls), key(c.tls));
    ASSERT_NE(peer.port(), 0);
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, peer.url().c_str(), 1);
    ASSERT_GT(conn, 0);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_GT(req, 0);
    ASSERT_EQ(vykHttpSetRecvTimeOut(req, c.recvTimeOut), 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    int32_t last = 1;
    EXPECT_EQ(readAll(req, &last), body);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
}

}  // namespace
}  // namespace vyk::test::http
