// Challenges and cookies from the scripted peer: a stale Digest nonce,
// schemes that are not answered, an empty "Set-Cookie" value, and the
// hold a failed request keeps on its credentials.
#include <cstring>

#include "http/http_auth.h"
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

const char kDigest401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", "
    "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
const char kStale401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", "
    "qop=\"auth\", stale=true\r\nContent-Length: 0\r\n\r\n";
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

int s_calls = 0;
int32_t answer(int32_t, int32_t, const char*, char* user, char* password, int32_t, uint8_t**,
               size_t*, int32_t*, void*) {
  ++s_calls;
  std::snprintf(user, 256, "u");
  std::snprintf(password, 256, "p");
  return 0;
}

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseAuthCookieHooks();
    s_calls = 0;
  }
  static int32_t send(int32_t conn, const char* path, int32_t* req = nullptr) {
    int32_t r = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
    EXPECT_GT(r, 0);
    int32_t ret = vykHttpSendRequest(r, nullptr, 0);
    if (req != nullptr) {
      *req = r;
      return ret;
    }
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(r, &status), 0);
    readAll(r);
    EXPECT_EQ(vykHttpDeleteRequest(r), 0);
    return status;
  }
  static std::string header(const std::string& request, const std::string& name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
  }
  static uint32_t cacheCount(int32_t ctx) {
    uint8_t image[9] = {};
    size_t size = 0;
    EXPECT_EQ(vykHttpAuthCacheExport(ctx, nullptr, 0, &size), 0);
    std::vector<uint8_t> all(size);
    EXPECT_EQ(vykHttpAuthCacheExport(ctx, all.data(), all.size(), nullptr), 0);
    std::memcpy(image, all.data(), 9);
    return image[5];
  }
};

TEST_F(AuthFixture, StaleNonceReusesCachedCredentials) {
  RawPeer peer({{readStep(), sendStep(kDigest401), readStep(), sendStep(kOk), readStep(),
                 sendStep(kStale401), readStep(), sendStep(kOk), drainStep()}});
  ASSERT_NE(peer.port(), 0);
  Client client;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, nullptr), 0);
  int32_t conn = client.conn(peer.url());
  EXPECT_EQ(send(conn, "/d/one"), 200);
  EXPECT_EQ(s_calls, 1);
  EXPECT_EQ(send(conn, "/d/two"), 200);
  EXPECT_EQ(s_calls, 1);
  auto reqs = peer.waitRequests(4);
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(header(reqs[0].second, "Authorization"), "");
  EXPECT_NE(header(reqs[1].second, "Authorization").find("nonce=\"n1\""), std::string::npos);
  // Sent ahead with the stored nonce, then again with the new one.
  EXPECT_NE(header(reqs[2].second, "Authorization").find("nonce=\"n1\""), std::string::npos);
  std::string last = header(reqs[3].second, "Authorization");
  EXPECT_NE(last.find("nonce=\"n2\""), std::string::npos);
  EXPECT_NE(last.find("uri=\"/d/two\""), std::string::npos);
  EXPECT_NE(last.find("username=\"u\""), std::string::npos);
}

TEST_F(AuthFixture, OtherSchemesAreNotAnswered) {
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 401 No\r\nWWW-Authenticate: Negotiate\r\n"
                          "WWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n"),
                 readStep(),
                 sendStep("HTTP/1.1 407 No\r\nProxy-Authenticate: Negotiate\r\n"
                          "Content-Length: 0\r\n\r\n"),
                 drainStep()}});
  ASSERT_NE(peer.port(), 0);
  Client client;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, nullptr), 0);
  int32_t conn = client.conn(peer.url());
  EXPECT_EQ(send(conn, "/n"), 401);
  EXPECT_EQ(send(conn, "/n"), 407);
  EXPECT_EQ(s_calls, 0);
  EXPECT_EQ(peer.waitRequests(2).size(), 2u);
}

TEST_F(AuthFixture, EmptySetCookieValueIsPassedOver) {
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nSet-Cookie:\r\nSet-Cookie:   \r\n"
                          "Set-Cookie: a=1\r\nContent-Length: 2\r\n\r\nok"),
                 readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nSet-Cookie: secure\r\nContent-Length: 2\r\n\r\nok"),
                 drainStep()}});
  ASSERT_NE(peer.port(), 0);
  Client client;
  int32_t conn = client.conn(peer.url());
  EXPECT_EQ(send(conn, "/c"), 200);
  char text[32];
  size_t need = 0;
  ASSERT_EQ(vykHttpGetCookie(client.ctx(), peer.url().c_str(), text, &need, sizeof text), 0);
  EXPECT_STREQ(text, "a=1");
  // A value that is only the token secure fails the response.
  int32_t req = 0;
  EXPECT_EQ(send(conn, "/c", &req), static_cast<int32_t>(0x804311feu));
  vykHttpDeleteRequest(req);
}

TEST_F(AuthFixture, FailedRequestLetsGoOfItsCredentials) {
  // The resend gets no answer: the connection closes, also on the retry.
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                          "Content-Length: 0\r\n\r\n"),
                 readStep(), closeStep()},
                {readStep(), closeStep()},
                {readStep(), closeStep()}});
  ASSERT_NE(peer.port(), 0);
  Client client;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, nullptr), 0);
  int32_t conn = client.conn(peer.url());
  int32_t req = 0;
  EXPECT_LT(send(conn, "/f", &req), 0);
  EXPECT_EQ(s_calls, 1);
  EXPECT_EQ(cacheCount(client.ctx()), 1u);
  // The failure alone lets go of the entry, before the request is deleted.
  ASSERT_EQ(vykHttpAuthCacheFlush(client.ctx()), 0);
  EXPECT_EQ(cacheCount(client.ctx()), 0u);
  ASSERT_EQ(vykHttpDeleteRequest(req), 0);
}

// The protection space is the one of the attempt as it goes out: a blank
// path is sent as "/", and after a redirect the new server's URL counts.
TEST_F(AuthFixture, ProtectionSpaceIsTheAttemptsOwn) {
  const std::string basic401 =
      "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    const char* path;       // of the challenged request
    bool viaRedirect;       // the first server sends it to the second
    const char* nextPath;   // a later request to the second server
  } cases[] = {
      {"blank path", " ", false, "/other"},
      {"empty path", "", false, "/other"},
      {"after a redirect", "/d/x", true, "/d/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_calls = 0;
    // A second connection serves the later request when it comes directly.
    std::vector<Steps> script = {{readStep(), sendStep(basic401), readStep(), sendStep(kOk)}};
    if (c.viaRedirect) {
      script[0].push_back(drainStep());
      script.push_back({readStep(), sendStep(kOk), drainStep()});
    } else {
      script[0].insert(script[0].end(), {readStep(), sendStep(kOk), drainStep()});
    }
    RawPeer server(script);
    ASSERT_NE(server.port(), 0);
    RawPeer first({{readStep(),
                    sendStep("HTTP/1.1 302 Found\r\nLocation: " + server.url("/d/x") +
                             "\r\nContent-Length: 0\r\n\r\n"),
                    drainStep()}});
    ASSERT_NE(first.port(), 0);
    Client client;
    ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, nullptr), 0);
    int32_t conn = client.conn(c.viaRedirect ? first.url() : server.url());
    EXPECT_EQ(send(conn, c.path), 200);
    EXPECT_EQ(s_calls, 1);
    // Sent ahead to the server that accepted them.
    int32_t direct = c.viaRedirect ? client.conn(server.url()) : conn;
    EXPECT_EQ(send(direct, c.nextPath), 200);
    EXPECT_EQ(s_calls, 1);
    auto reqs = server.waitRequests(3);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].second.substr(0, reqs[0].second.find(' ', 4)),
              std::string("GET ") + (c.viaRedirect ? "/d/x" : "/"));
    EXPECT_EQ(header(reqs[0].second, "Authorization"), "");
    EXPECT_EQ(header(reqs[1].second, "Authorization"), "Basic dTpw");
    EXPECT_EQ(header(reqs[2].second, "Authorization"), "Basic dTpw");
  }
}

// A second 401 after credentials were sent: another scheme leaves the held
// entry in place (it is the caller's to judge), no challenge at all frees it.
TEST_F(AuthFixture, SecondRefusalWithoutBasicOrDigest) {
  struct Case {
    const char* name;
    const char* answer;
    uint32_t kept;  // entries after the response, before the request goes
  } cases[] = {
      {"other scheme", "HTTP/1.1 401 No\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n", 1},
      {"no challenge", "HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_calls = 0;
    RawPeer peer({{readStep(),
                   sendStep("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                            "Content-Length: 0\r\n\r\n"),
                   readStep(), sendStep(c.answer), drainStep()}});
    ASSERT_NE(peer.port(), 0);
    Client client;
    ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, nullptr), 0);
    int32_t req = 0;
    ASSERT_EQ(send(client.conn(peer.url()), "/h", &req), 0);
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(peer.waitRequests(2).size(), 2u);
    // Held by the request: the flush leaves it.
    ASSERT_EQ(vykHttpAuthCacheFlush(client.ctx()), 0);
    EXPECT_EQ(cacheCount(client.ctx()), c.kept);
    readAll(req);
    ASSERT_EQ(vykHttpDeleteRequest(req), 0);
    ASSERT_EQ(vykHttpAuthCacheFlush(client.ctx()), 0);
    EXPECT_EQ(cacheCount(client.ctx()), 0u);
  }
}

// "Set-Cookie" fields the response path drops or replaces: a cookie too big
// or for a refused domain is dropped and the response goes on; repeats
// replace each other.
TEST_F(AuthFixture, LargeAndRepeatedSetCookieFields) {
  std::string repeated;
  for (int i = 0; i < 500; ++i) repeated += "Set-Cookie: r=" + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    std::string fields;
    const char* cookies;  // "Cookie" text afterwards
  } cases[] = {
      {"100 KiB value", "Set-Cookie: big=" + std::string(100 * 1024, 'v') + "\r\nSet-Cookie: k=1\r\n",
       "k=1"},
      {"500 repeats", repeated, "r=499"},
      // Domains without a minimum domain, or another host's, are dropped
      // quietly and the fields after them still count.
      {"refused domains",
       "Set-Cookie: d1=1; domain=.com\r\nSet-Cookie: d2=1; domain=localhost\r\n"
       "Set-Cookie: d3=1; domain=other.com\r\nSet-Cookie: k=1\r\n",
       "k=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\n" + c.fields + "Content-Length: 2\r\n\r\nok"),
                   drainStep()}});
    ASSERT_NE(peer.port(), 0);
    Client client(VYK_HTTP_VERSION_1_1, 2 * 1024 * 1024);  // room for the header copies
    ASSERT_EQ(vykHttpSetResponseHeaderMaxSize(client.tmpl(), 256 * 1024), 0);
    EXPECT_EQ(send(client.conn(peer.url()), "/c"), 200);
    char text[64] = {};
    size_t need = 0;
    EXPECT_EQ(vykHttpGetCookie(client.ctx(), peer.url().c_str(), text, &need, sizeof text), 0);
    EXPECT_STREQ(text, c.cookies);
    VykHttpCookieStats stats{};
    ASSERT_EQ(vykHttpGetCookieStats(client.ctx(), &stats), 0);
    EXPECT_EQ(stats.maxSize, 1u);  // live count
  }
}

// A refusal after one resend keeps that resend counted: the second 401 is
// the response and the count stays at 1.
int32_t acceptThenRefuse(int32_t, int32_t, const char*, char* user, char* password, int32_t,
                         uint8_t**, size_t*, int32_t*, void*) {
  std::snprintf(user, 256, "u");
  std::snprintf(password, 256, "p");
  return s_calls++ == 0 ? 0 : -1;
}

TEST_F(AuthFixture, RefusalKeepsTheRetryCount) {
  const std::string basic401 =
      "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
  RawPeer peer({{readStep(), sendStep(basic401), readStep(), sendStep(basic401), drainStep()}});
  ASSERT_NE(peer.port(), 0);
  Client client;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), acceptThenRefuse, nullptr), 0);
  int32_t req = 0;
  ASSERT_EQ(send(client.conn(peer.url()), "/r", &req), 0);
  int32_t status = 0;
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(s_calls, 2);
  VykHttpObjectHeader* o = nullptr;
  ASSERT_EQ(_vykHttpGetRequest(&o, req), 0);
  EXPECT_EQ(reinterpret_cast<VykHttpRequest*>(o)->authRetryCount, 1);
  _vykHttpDecrementReqRefOnCtx(o);
  EXPECT_EQ(peer.waitRequests(2).size(), 2u);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

// A request whose path is empty or a single blank goes out for "/" and
// carries the cookies of "/".
TEST_F(AuthFixture, CookiesOfTheSentPath) {
  for (const char* path : {" ", ""}) {
    SCOPED_TRACE(std::string("path \"") + path + "\"");
    RawPeer peer({{readStep(), sendStep(kOk), drainStep()}});
    ASSERT_NE(peer.port(), 0);
    Client client;
    ASSERT_EQ(vykHttpAddCookie(client.ctx(), peer.url().c_str(), "a=1; path=/", 0), 0);
    EXPECT_EQ(send(client.conn(peer.url()), path), 200);
    auto reqs = peer.waitRequests(1);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(header(reqs[0].second, "Cookie"), "a=1");
  }
}

// After a redirect both cookie callbacks see the URL the attempt went to.
std::vector<std::string> s_urls;
int32_t recordRecv(int32_t, const char* url, const char*, size_t, void*) {
  s_urls.push_back(std::string("recv ") + url);
  return 0;
}
int32_t recordSend(int32_t, const char* url, const char*, void*) {
  s_urls.push_back(std::string("send ") + url);
  return 0;
}

TEST_F(AuthFixture, CookieCallbacksSeeTheRedirectedUrl) {
  RawPeer second({{readStep(), sendStep("HTTP/1.1 200 OK\r\nSet-Cookie: b=2; path=/\r\n"
                                        "Content-Length: 2\r\n\r\nok"),
                   drainStep()}});
  ASSERT_NE(second.port(), 0);
  RawPeer first({{readStep(),
                  sendStep("HTTP/1.1 302 Found\r\nLocation: " + second.url("/to") +
                           "\r\nContent-Length: 0\r\n\r\n"),
                  drainStep()}});
  ASSERT_NE(first.port(), 0);
  Client client;
  ASSERT_EQ(vykHttpAddCookie(client.ctx(), second.url().c_str(), "a=1; path=/", 0), 0);
  ASSERT_EQ(vykHttpSetCookieRecvCallback(client.tmpl(), recordRecv, nullptr), 0);
  ASSERT_EQ(vykHttpSetCookieSendCallback(client.tmpl(), recordSend, nullptr), 0);
  s_urls.clear();
  EXPECT_EQ(send(client.conn(first.url()), "/from"), 200);
  // Cookies of 127.0.0.1 go to either port.
  EXPECT_EQ(s_urls, (std::vector<std::string>{"send " + first.url("/from"), "send " + second.url("/to"),
                                              "recv " + second.url("/to")}));
}

// Credentials of the URL answer their own server's challenge, never that
// of a server the request was redirected to; nor are they kept for it.
TEST_F(AuthFixture, UrlCredentialsStayWithTheirServer) {
  const std::string basic401 =
      "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n";
  const std::string leaked = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nleaked";
  RawPeer other({{readStep(), sendStep(basic401), readStep(), sendStep(leaked), readStep(),
                  sendStep(basic401), drainStep()},
                 {readStep(), sendStep(basic401), drainStep()}});
  ASSERT_NE(other.port(), 0);
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: " + other.url("/b") +
                            "\r\nContent-Length: 0\r\n\r\n";
  RawPeer own({{readStep(), sendStep(basic401), readStep(), sendStep(moved), drainStep()}});
  ASSERT_NE(own.port(), 0);
  Client client;
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(own.port()) + "/";
  int32_t conn = client.conn(url);
  ASSERT_GT(conn, 0);
  EXPECT_EQ(send(conn, "/a"), 401);
  auto atOwn = own.waitRequests(2);
  ASSERT_EQ(atOwn.size(), 2u);
  EXPECT_EQ(header(atOwn[1].second, "Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  // A later request of its own to the other server carries nothing either.
  EXPECT_EQ(send(client.conn(other.url()), "/c"), 401);
  for (const auto& r : other.requests()) EXPECT_EQ(header(r.second, "Authorization"), "") << r.second;
}

}  // namespace
}  // namespace vyk::test::http
