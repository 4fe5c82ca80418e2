// A tunnelling proxy that relays to a real TLS server (nginx) but adds
// bytes of its own after its "200": those bytes must never be handed out
// as the origin's response, and the tunnel ends with a malformed-reply
// code.  The same proxy without extra bytes carries the request through.
#include "http/hostile_proxy.h"
#include "http/https_fixture.h"
#include "support/nginx_peer.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kProxyFailed = static_cast<int32_t>(0x80431084u);
constexpr int32_t kBadReply = static_cast<int32_t>(0x80431064u);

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
      {"honest reply", kTunnelEstablished, 0, true},
      {"forged response after the reply", kTunnelEstablished + kForged, 0, false},
      {"one stray byte after the reply", kTunnelEstablished + std::string("\n"), 0, false},
      {"more than the receive buffer after the reply", kTunnelEstablished + kForged, 100000, false},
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
