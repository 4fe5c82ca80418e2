// HTTPS and plain HTTP through a real tinyproxy on loopback to nginx: the
// tunnel opened with CONNECT and the origin-form request inside it, a
// tunnel to a port the proxy does not allow, and the proxy's log and
// nginx's view of the requests as evidence.

#include "http/https_fixture.h"
#include "http/tinyproxy_peer.h"
#include "support/nginx_peer.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kRefused = static_cast<int32_t>(0x80431075u);
constexpr int32_t kRefusalMark = static_cast<int32_t>(0x80435064u);

// Tunnels only to the one allowed port.
class Tinyproxy : public TinyproxyPeer {
 public:
  Tinyproxy(const std::string& dir, uint16_t connectPort)
      : TinyproxyPeer(dir, "ConnectPort " + std::to_string(connectPort) + "\n") {}
};

// nginx answers with what it saw of the request.
constexpr char kEcho[] =
    "    location / { return 200 \"$request|c=$http_connection|pc=$http_proxy_connection\"; }\n";

class Tunnel : public HttpsClientTest {
 protected:
  std::string tlsServer() const { return tlsServerLines() + kEcho; }
  int32_t proxiedConn(const Tinyproxy& proxy, const std::string& url) {
    EXPECT_EQ(vykHttpSetProxy(tmpl_, 1, 0, "127.0.0.1", proxy.port()), 0);
    return vykHttpCreateConnectionWithURL(tmpl_, url.c_str(), 1);
  }
};

TEST_F(Tunnel, HttpsThroughTheProxyRunsInsideTheTunnel) {
  NginxPeer origin(tlsServer(), "ssl", "");
  ASSERT_TRUE(origin.ok());
  Tinyproxy proxy(dir_, origin.port());
  ASSERT_NE(proxy.port(), 0);
  const std::string hostPort = "localhost:" + std::to_string(origin.port());
  int32_t conn = proxiedConn(proxy, "https://" + hostPort + "/");
  ASSERT_GT(conn, 0);
  for (const char* path : {"/first", "/second"}) {
    SCOPED_TRACE(path);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 200);
    // Origin form with "Connection", and nothing meant for the proxy.
    EXPECT_EQ(readAll(req), "GET " + std::string(path) + " HTTP/1.1|c=Keep-Alive|pc=");
    int32_t created = 0;
    EXPECT_EQ(vykHttpSslIsCtxCreated(req, &created), 0);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
  // One tunnel carries both requests (the log is read once it settles).
  EXPECT_EQ(proxy.requests(1), std::vector<std::string>{"CONNECT " + hostPort + " HTTP/1.1"});
}

TEST_F(Tunnel, PlainHttpThroughTheProxy) {
  NginxPeer origin(kEcho);
  ASSERT_TRUE(origin.ok());
  Tinyproxy proxy(dir_, 1);
  ASSERT_NE(proxy.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/p?q=1";
  int32_t req = vykHttpCreateRequest(proxiedConn(proxy, origin.url()), VYK_HTTP_METHOD_GET, "/p?q=1", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  const std::string body = readAll(req);
  EXPECT_EQ(body.substr(0, body.find('|')), "GET /p?q=1 HTTP/1.1") << body;
  EXPECT_EQ(proxy.requests(1), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

TEST_F(Tunnel, PortNotAllowedRefusesTheTunnelEachTime) {
  NginxPeer origin(tlsServer(), "ssl", "");
  ASSERT_TRUE(origin.ok());
  Tinyproxy proxy(dir_, static_cast<uint16_t>(origin.port() == 1 ? 2 : 1));
  ASSERT_NE(proxy.port(), 0);
  int32_t conn = proxiedConn(proxy, "https://localhost:" + std::to_string(origin.port()) + "/");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), kRefused);
    int32_t err = 0;
    uint32_t detail = 0;
    EXPECT_EQ(vykHttpsGetSslError(req, &err, &detail), 0);
    EXPECT_EQ(err, kRefusalMark);
    int32_t created = 1;
    EXPECT_EQ(vykHttpSslIsCtxCreated(conn, &created), 0);
    EXPECT_EQ(created, 0) << "no TLS connection behind a refused tunnel";
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    // The second attempt asks again on a new proxy connection.
    EXPECT_EQ(proxy.requests(1u).size(), 1u);
  }
}

}  // namespace
}  // namespace vyk::test::http
