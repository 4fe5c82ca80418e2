// Redirects against scripted peers on loopback: which statuses are
// followed and up to what count, method changes, Location checks, the
// callback, relative targets, other servers and the credentials that may
// not follow them, and the cache of 301s.
#include "http/http_decode.h"
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

// The result vykHttpSendRequest is expected to return when a Location is refused. It is the
// default result of each bad-Location case.
constexpr int32_t kBad = static_cast<int32_t>(0x80431064u);

// The body "move" matches the Content-Length of 4. A redirect that is not followed therefore reads
// back as "move".
std::string redirect(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 4\r\n\r\nmove";
}
// The length is taken from the body. For example, ok("done") carries Content-Length: 4.
std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// Returns the text up to the first CRLF, such as "GET /next HTTP/1.1".
std::string requestLine(const std::string& req) { return req.substr(0, req.find("\r\n")); }
// The line must have a CRLF on both sides. A header that only begins with the text does not match,
// and neither does the request line.
bool hasHeader(const std::string& req, const std::string& line) {
  return req.find("\r\n" + line + "\r\n") != std::string::npos;
}

class Redirects : public ::testing::Test {
 protected:
  // Each test installs the client hooks. TearDown clears the engine hooks again with nullptr.
  void SetUp() override { _vykHttpUseClientHooks(); }
  void TearDown() override { _vykHttpSetEngineHooks(nullptr); }
};

int32_t statusOf(int32_t req) {
  int32_t st = 0;
  EXPECT_EQ(vykHttpGetStatusCode(req, &st), 0);
  return st;
}

// 303 turns POST into GET but keeps HEAD. 302 and 307 keep POST. 304 and 308 are not followed, and
// their response is delivered as it came.
TEST_F(Redirects, FollowedStatusesAndMethods) {
  struct Case {
    int status;
    int32_t method;
    bool followed;
    const char* nextMethod;
  };
  const std::vector<Case> cases = {
      {300, VYK_HTTP_METHOD_GET, true, "GET"},   {301, VYK_HTTP_METHOD_GET, true, "GET"},
      {302, VYK_HTTP_METHOD_GET, true, "GET"},   {303, VYK_HTTP_METHOD_POST, true, "GET"},
      {303, VYK_HTTP_METHOD_HEAD, true, "HEAD"}, {307, VYK_HTTP_METHOD_POST, true, "POST"},
      {302, VYK_HTTP_METHOD_POST, true, "POST"}, {304, VYK_HTTP_METHOD_GET, false, ""},
      {308, VYK_HTTP_METHOD_GET, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " method " + std::to_string(c.method));
    const bool head = c.method == VYK_HTTP_METHOD_HEAD;
    // 304 and HEAD responses are sent without a body or Content-Length. The other statuses use
    // redirect() with its 4-byte body.
    std::string first = c.status == 304 || head
                            ? "HTTP/1.1 " + std::to_string(c.status) + " R\r\nLocation: /next\r\n\r\n"
                            : redirect(c.status, "/next");
    RawPeer peer({{readStep(), sendStep(first), readStep(),
                   sendStep(head ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" : ok("done")),
                   drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    const std::string body = "abc";
    // Only POST sends "abc". Its length is given at creation, and the bytes are given at send.
    bool withBody = c.method == VYK_HTTP_METHOD_POST;
    int32_t req = vykHttpCreateRequest(conn, c.method, "/first", withBody ? body.size() : 0);
    ASSERT_GT(req, 0);
    ASSERT_EQ(vykHttpSendRequest(req, withBody ? body.data() : nullptr, withBody ? body.size() : 0), 0);
    // Waits for two captured requests when the redirect should be followed, one otherwise.
    auto seen = peer.waitRequests(c.followed ? 2 : 1);
    if (c.followed) {
      EXPECT_EQ(statusOf(req), 200);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(requestLine(seen[1].second), std::string(c.nextMethod) + " /next HTTP/1.1");
      // Index 0 means the peer read the second request on the same connection as the first.
      EXPECT_EQ(seen[1].first, 0);  // same server: same connection
      if (std::string(c.nextMethod) == "POST") {
        // The followed POST must end in the 3 body bytes, so the body is sent again.
        EXPECT_EQ(seen[1].second.substr(seen[1].second.size() - 3), body);
      }
    } else {
      EXPECT_EQ(statusOf(req), c.status);
      EXPECT_EQ(seen.size(), 1u);
    }
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
}

// The peer answers seven requests, each with a 302 to the next hop. The client sends the first
// request and follows six redirects, then stops. The seventh 302, with its "move" body, is what
// the caller gets.
TEST_F(Redirects, StopsAtTheMaximumAndDeliversThatResponse) {
  Steps steps;
  for (int i = 1; i <= 7; ++i) {
    steps.push_back(readStep());
    steps.push_back(sendStep(redirect(302, "/hop" + std::to_string(i))));
  }
  steps.push_back(drainStep());
  RawPeer peer({steps});
  Client client;
  int32_t req = vykHttpCreateRequest(client.conn(peer.url()), VYK_HTTP_METHOD_GET, "/hop0", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(statusOf(req), 302);
  EXPECT_EQ(readAll(req), "move");
  // The first request and six followed redirects.
  EXPECT_EQ(peer.waitRequests(7).size(), 7u);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

TEST_F(Redirects, BadLocationsFailTheSendAndTheContextGoesOn) {
  struct Case {
    const char* name;
    std::string response;
    // result defaults to kBad. A headerMax of 0 leaves the template's maximum unchanged.
    int32_t result = kBad;
    uint32_t headerMax = 0;  // 0: the default
  };
  const std::string longText(16 * 1024, 'a');
  // The fourth case expects a different code, because its Location does not fit the default header
  // maximum. The fifth raises the maximum to 64 KiB so the header fits, leaving the trailing 0x7f
  // as the reason for refusal.
  const std::vector<Case> cases = {
      {"no Location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"},
      {"folded Location", "HTTP/1.1 302 Found\r\nLocation: /a\r\n /b\r\nContent-Length: 0\r\n\r\n"},
      {"control character", "HTTP/1.1 302 Found\r\nLocation: /a\x01" "b\r\nContent-Length: 0\r\n\r\n"},
      {"16 KiB Location past the header maximum",
       "HTTP/1.1 302 Found\r\nLocation: /" + longText + "\r\nContent-Length: 0\r\n\r\n",
       static_cast<int32_t>(0x80431073u)},
      {"16 KiB Location ending in a control character",
       "HTTP/1.1 302 Found\r\nLocation: /x?" + longText + "\x7f\r\nContent-Length: 0\r\n\r\n", kBad,
       64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer scripts two connections. The first serves the bad redirect. The second is available
    // to the request that follows the failure and answers "fine".
    RawPeer peer({{readStep(), sendStep(c.response), drainStep()},
                  {readStep(), sendStep(ok("fine")), drainStep()}});
    Client client;
    if (c.headerMax != 0) {
      ASSERT_EQ(vykHttpSetResponseHeaderMaxSize(client.tmpl(), c.headerMax), 0);
    }
    int32_t conn = client.conn(peer.url());
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), c.result);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    // Only one request was captured, so the bad redirect was never followed.
    EXPECT_EQ(peer.waitRequests(1).size(), 1u);
    int32_t next = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(next, nullptr, 0), 0);
    EXPECT_EQ(readAll(next), "fine");
    EXPECT_EQ(vykHttpDeleteRequest(next), 0);
  }
}

TEST_F(Redirects, RelativeTargetsAreResolvedAgainstTheCurrentPath) {
  struct Case {
    const char* location;
    const char* line;
  };
  // All targets resolve against /a/b/c?old=1. "sib" replaces the last segment, and the old query
  // is dropped. "../up/./z" climbs to /a/ and drops the "./". "../../../top" climbs past the root
  // and ends at /top.
  const std::vector<Case> cases = {
      {"/abs?x=1", "GET /abs?x=1 HTTP/1.1"},
      {"sib", "GET /a/b/sib HTTP/1.1"},
      {"../up/./z", "GET /a/up/z HTTP/1.1"},
      {"../../../top", "GET /top HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    RawPeer peer({{readStep(), sendStep(redirect(302, c.location)), readStep(), sendStep(ok("x")),
                   drainStep()}});
    Client client;
    int32_t req = vykHttpCreateRequest(client.conn(peer.url()), VYK_HTTP_METHOD_GET, "/a/b/c?old=1", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    auto seen = peer.waitRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(requestLine(seen[1].second), c.line);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
}

// Returning -1 makes the client deliver the 302 itself, as the test's status and "move" body show.
int32_t refuse(int32_t, int32_t, int32_t*, const char*, void*) { return -1; }
// Writes "status target" into the string given as arg, with target as the Location received, such
// as "302 /next". It then changes the method to HEAD and returns 0, so the redirect is followed
// with HEAD.
int32_t toHead(int32_t, int32_t status, int32_t* method, const char* target, void* arg) {
  *static_cast<std::string*>(arg) = std::to_string(status) + " " + target;
  *method = VYK_HTTP_METHOD_HEAD;
  return 0;
}

TEST_F(Redirects, CallbackRefusesOrChangesTheMethod) {
  {
    RawPeer peer({{readStep(), sendStep(redirect(302, "/next")), drainStep()}});
    Client client;
    ASSERT_EQ(vykHttpSetRedirectCallback(client.tmpl(), refuse, nullptr), 0);
    int32_t req = vykHttpCreateRequest(client.conn(peer.url()), VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    EXPECT_EQ(statusOf(req), 302);
    EXPECT_EQ(readAll(req), "move");
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
  {
    // The answer to the HEAD claims 9 bytes but sends no body.
    RawPeer peer({{readStep(), sendStep(redirect(302, "/next")), readStep(),
                   sendStep("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"), drainStep()}});
    Client client;
    std::string seenByCallback;
    ASSERT_EQ(vykHttpSetRedirectCallback(client.tmpl(), toHead, &seenByCallback), 0);
    int32_t req = vykHttpCreateRequest(client.conn(peer.url()), VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    EXPECT_EQ(seenByCallback, "302 /next");
    auto seen = peer.waitRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(requestLine(seen[1].second), "HEAD /next HTTP/1.1");
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
}

TEST_F(Redirects, AnotherServerGetsItsOwnConnectionAndNoCredentials) {
  // The second peer is started first, so its URL, including its port, can go into the first peer's
  // Location.
  RawPeer second({{readStep(), sendStep(ok("second")), drainStep()}});
  RawPeer first({{readStep(), sendStep(redirect(302, second.url("/there?q=1"))), readStep(),
                  sendStep(redirect(302, "/here")), readStep(), sendStep(ok("first")), drainStep()}});
  Client client;
  int32_t conn = client.conn(first.url());
  ASSERT_EQ(vykHttpAddRequestHeader(conn, "Authorization", "Bearer secret", 0), 0);
  {
    // With Basic and Digest off, a same-server redirect keeps the header.
    VykHttpObjectHeader* o = nullptr;
    ASSERT_EQ(_vykHttpGetConn(&o, conn), 0);
    auto* c = reinterpret_cast<VykHttpConnection*>(o);
    // Both Basic and Digest are switched off directly on the connection record, under the
    // reference taken just above.
    c->settings.basicAuthEnabled = c->settings.digestAuthEnabled = 0;
    _vykHttpDecrementConnRefOnCtx(o);
  }
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/start", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "second");
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  auto atSecond = second.waitRequests(1);
  ASSERT_EQ(atSecond.size(), 1u);
  // The other server receives the path with its query, a Host naming its own port, and no
  // Authorization header.
  EXPECT_EQ(requestLine(atSecond[0].second), "GET /there?q=1 HTTP/1.1");
  EXPECT_TRUE(hasHeader(atSecond[0].second, "Host: 127.0.0.1:" + std::to_string(second.port())));
  EXPECT_EQ(atSecond[0].second.find("Authorization"), std::string::npos);
  // A later request on the first connection still goes to the first
  // server; a same-server redirect keeps the caller's header.
  int32_t later = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/again", 0);
  ASSERT_EQ(vykHttpSendRequest(later, nullptr, 0), 0);
  EXPECT_EQ(readAll(later), "first");
  auto atFirst = first.waitRequests(3);
  ASSERT_EQ(atFirst.size(), 3u);
  EXPECT_EQ(requestLine(atFirst[1].second), "GET /again HTTP/1.1");
  EXPECT_EQ(requestLine(atFirst[2].second), "GET /here HTTP/1.1");
  EXPECT_TRUE(hasHeader(atFirst[2].second, "Authorization: Bearer secret"));
  EXPECT_EQ(vykHttpDeleteRequest(later), 0);
}

TEST_F(Redirects, ChunkedRedirectBodyIsDrained) {
  // The chunked body "move" and its closing zero chunk must be read to the end before the next
  // request can go on the same connection. seen[1].first being 0 confirms that reuse.
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 302 Found\r\nLocation: /n\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\nmove\r\n0\r\n\r\n"),
                 readStep(), sendStep(ok("after")), drainStep()}});
  Client client;
  int32_t req = vykHttpCreateRequest(client.conn(peer.url()), VYK_HTTP_METHOD_GET, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "after");
  auto seen = peer.waitRequests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, 0);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

TEST_F(Redirects, PermanentRedirectIsCachedPerUrlAndMethod) {
  // The peer's script: the first GET /a gets a 301 to /b, then GET /b gets b1. The second GET /a
  // goes straight to /b from the cache and gets b2. HEAD /a has no cache entry for its method, so
  // it is sent to /a.
  RawPeer peer({{readStep(), sendStep(redirect(301, "/b")), readStep(), sendStep(ok("b1")),
                 readStep(), sendStep(ok("b2")), readStep(), sendStep(ok("head-a")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  for (const char* want : {"b1", "b2"}) {
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/a", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    EXPECT_EQ(readAll(req), want);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
  int32_t head = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_HEAD, "/a", 0);
  ASSERT_EQ(vykHttpSendRequest(head, nullptr, 0), 0);
  EXPECT_EQ(vykHttpDeleteRequest(head), 0);
  auto seen = peer.waitRequests(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(requestLine(seen[2].second), "GET /b HTTP/1.1");   // straight from the cache
  EXPECT_EQ(requestLine(seen[3].second), "HEAD /a HTTP/1.1");  // another method asks again
}

}  // namespace
}  // namespace vyk::test::http
