// Requests through a proxy, with a scripted peer standing in for it: the
// CONNECT request of HTTPS and its refusal, a garbage answer, an
// unreachable proxy, and the absolute-URI form of plain HTTP.
#include "http/http_decode.h"
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kRefused = static_cast<int32_t>(0x80431075u);
constexpr int32_t kProxyFailed = static_cast<int32_t>(0x80431084u);

// Each test installs the client hooks first and clears only the engine hooks afterwards, so every
// test here runs against the same hooked client.
class Proxy : public ::testing::Test {
 protected:
  void SetUp() override { _vykHttpUseClientHooks(); }
  void TearDown() override { _vykHttpSetEngineHooks(nullptr); }
};

// Returns the text before the first CRLF; with no CRLF, find yields npos and substr returns the
// whole request.
std::string requestLine(const std::string& req) { return req.substr(0, req.find("\r\n")); }

TEST_F(Proxy, HttpsTunnelRefusedOrAnsweredWithGarbage) {
  struct Case {
    const char* name;
    std::string answer;
    int32_t result;
    int32_t sslError;
  };
  // A 403 to CONNECT gives kRefused with a nonzero SSL error recorded, while an answer that is not
  // HTTP at all gives kProxyFailed and leaves the SSL error at 0.
  const std::vector<Case> cases = {
      {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", kRefused,
       static_cast<int32_t>(0x80435064u)},
      {"garbage", "SSH-2.0-not a proxy\r\n\r\n", kProxyFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer reads one request, answers with the case's text and then drains, so the CONNECT
    // line is what waitRequests(1) returns.
    RawPeer proxy({{readStep(), sendStep(c.answer), drainStep()}});
    Client client;
    ASSERT_EQ(vykHttpSetProxy(client.tmpl(), 1, 0, "127.0.0.1", proxy.port()), 0);
    int32_t conn = client.conn("https://origin.test:8443/");
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/x", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), c.result);
    // Both start at 1 so the expectations show that vykHttpsGetSslError wrote err, including the 0
    // of the garbage case.
    int32_t err = 1;
    uint32_t detail = 1;
    EXPECT_EQ(vykHttpsGetSslError(req, &err, &detail), 0);
    EXPECT_EQ(err, c.sslError);
    auto seen = proxy.waitRequests(1);
    ASSERT_EQ(seen.size(), 1u);
    const std::string& r = seen[0].second;
    // The tunnel request names host:port in both the request line and the Host header, and must
    // carry neither a Content-Length nor a User-Agent.
    EXPECT_EQ(requestLine(r), "CONNECT origin.test:8443 HTTP/1.1");
    EXPECT_NE(r.find("\r\nHost: origin.test:8443\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nProxy-Connection: "), std::string::npos);
    EXPECT_EQ(r.find("Content-Length"), std::string::npos);
    EXPECT_EQ(r.find("User-Agent"), std::string::npos);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
}

TEST_F(Proxy, UnreachableProxyAnswersTheProxyCode) {
  uint16_t port = 0;
  {
    // The peer is destroyed when this block ends, so the port it listened on has no listener when
    // the client connects.
    RawPeer gone({});
    port = gone.port();
  }
  Client client;
  ASSERT_EQ(vykHttpSetProxy(client.tmpl(), 1, 0, "127.0.0.1", port), 0);
  // Both schemes go through the proxy first, so an unreachable proxy gives the same kProxyFailed
  // for https and for plain http.
  for (const char* url : {"https://origin.test/", "http://origin.test/"}) {
    SCOPED_TRACE(url);
    int32_t req = vykHttpCreateRequest(client.conn(url), VYK_HTTP_METHOD_GET, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), kProxyFailed);
    int32_t last = 0;
    EXPECT_EQ(vykHttpGetLastErrno(req, &last), 0);
    EXPECT_NE(last, kProxyFailed);  // the network's own code stays
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
}

TEST_F(Proxy, PlainHttpUsesTheAbsoluteUri) {
  RawPeer proxy({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), drainStep()}});
  Client client;
  ASSERT_EQ(vykHttpSetProxy(client.tmpl(), 1, 0, "127.0.0.1", proxy.port()), 0);
  int32_t req = vykHttpCreateRequest(client.conn("http://origin.test:8080/"), VYK_HTTP_METHOD_GET,
                                     "/p?q=1", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "ok");
  auto seen = proxy.waitRequests(1);
  ASSERT_EQ(seen.size(), 1u);
  // Through a proxy, plain http puts scheme, host, port, path and query in the request line
  // instead of the path alone.
  EXPECT_EQ(requestLine(seen[0].second), "GET http://origin.test:8080/p?q=1 HTTP/1.1");
  EXPECT_NE(seen[0].second.find("\r\nProxy-Connection: "), std::string::npos);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

}  // namespace
}  // namespace vyk::test::http
