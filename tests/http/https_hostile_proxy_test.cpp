// A tunnelling proxy that relays to a real TLS server (nginx) but adds
// bytes of its own after its "200": those bytes must never be handed out
// as the origin's response, and the tunnel ends with a malformed-reply
// code.  The same proxy without extra bytes carries the request through.
#include "http/https_fixture.h"
#include "support/nginx_peer.h"
#include "support/server_process.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kProxyFailed = static_cast<int32_t>(0x80431084u);
constexpr int32_t kBadReply = static_cast<int32_t>(0x80431064u);

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

class HostileProxy {
 public:
  // The reply, then `pad` bytes "x".
  HostileProxy(const std::string& reply, size_t pad)
      : server_([reply, pad](uint16_t port) {
          const char* src = getenv("VYK_TEST_SOURCE_DIR");
          return std::vector<std::string>{
              "/usr/bin/python3", std::string(src != nullptr ? src : ".") + "/tests/http/hostile_proxy.py",
              std::to_string(port), hex(reply), std::to_string(pad)};
        }) {}
  uint16_t port() const { return server_.port(); }

 private:
  ServerProcess server_;
};

constexpr char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kForged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";

class ForgingProxy : public HttpsClientTest {};

TEST_F(ForgingProxy, BytesAfterTheTunnelReplyNeverReachTheCaller) {
  NginxPeer origin(tlsServerLines() + "    location / { return 200 \"genuine\"; }\n", "ssl", "");
  ASSERT_TRUE(origin.ok());
  struct Case {
    const char* what;
    std::string reply;
    size_t pad;
    bool works;
  } cases[] = {
      {"honest reply", kEstablished, 0, true},
      {"forged response after the reply", kEstablished + kForged, 0, false},
      {"one stray byte after the reply", kEstablished + std::string("\n"), 0, false},
      {"more than the receive buffer after the reply", kEstablished + kForged, 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostileProxy proxy(c.reply, c.pad);
    ASSERT_NE(proxy.port(), 0);
    ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 0, "127.0.0.1", proxy.port()), 0);
    const std::string url = "https://localhost:" + std::to_string(origin.port()) + "/";
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url.c_str(), 1);
    ASSERT_GT(conn, 0);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    int32_t sent = vykHttpSendRequest(req, nullptr, 0);
    int32_t last = 0;
    EXPECT_EQ(vykHttpGetLastErrno(req, &last), 0);
    if (c.works) {
      ASSERT_EQ(sent, 0);
      EXPECT_EQ(readAll(req), "genuine");
    } else {
      EXPECT_EQ(sent, kProxyFailed);
      EXPECT_EQ(last, kBadReply);
      char b[16];
      EXPECT_LT(vykHttpReadData(req, b, sizeof b), 0);
      int32_t created = 1;
      EXPECT_EQ(vykHttpSslIsCtxCreated(req, &created), 0);
      EXPECT_EQ(created, 0);
    }
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
}

}  // namespace
}  // namespace vyk::test::http
