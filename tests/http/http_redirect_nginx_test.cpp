// Redirects against nginx `return` on two ports (one of them over TLS),
// every hop counted in the servers' access logs with the nginx connection
// that carried it: another server gets its own connection while the first
// connection stays with the first server, the maximum, method changes, a
// request over TLS that is never carried on to plain http, and
// a cached permanent redirect that skips the first server and leaves the
// caller's credentials behind.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/https_fixture.h"
#include "support/nginx_peer.h"
#include "support/wait.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kRedirectError = static_cast<int32_t>(0x80431064u);

// One line per request: nginx connection serial, method, path and the
// "Authorization" value ("-" when none).
constexpr char kHopFormat[] =
    "  log_format hops '$connection $request_method $uri $http_authorization';\n";
constexpr char kHopLog[] = "    access_log hops.log hops;\n";

struct Hop {
  std::string connection, method, path, authorization;
};

// The server's logged hops, once n of them are there (bounded wait).
std::vector<Hop> hops(const NginxPeer& server, size_t n) {
  std::vector<Hop> out;
  waitUntil([&] {
    out.clear();
    std::ifstream f(server.dir() + "/hops.log");
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream words(line);
      Hop h;
      words >> h.connection >> h.method >> h.path >> std::ws;
      std::getline(words, h.authorization);
      out.push_back(h);
    }
    return out.size() >= n;
  });
  return out;
}

std::vector<std::string> paths(const std::vector<Hop>& hs) {
  std::vector<std::string> out;
  for (const Hop& h : hs) out.push_back(h.method + " " + h.path);
  return out;
}

class NginxRedirects : public HttpsClientTest {
 protected:
  std::unique_ptr<NginxPeer> plain(const std::string& locations) {
    return std::make_unique<NginxPeer>(kHopLog + locations, "", kHopFormat);
  }
  std::unique_ptr<NginxPeer> secure(const std::string& locations) {
    return std::make_unique<NginxPeer>(tlsServerLines() + kHopLog + locations, "ssl", kHopFormat);
  }
  // Sends one request (a POST carries "abc") and returns its status.
  int32_t send(int32_t conn, int32_t method, const char* path, std::string* body = nullptr) {
    const bool post = method == VYK_HTTP_METHOD_POST;
    int32_t req = vykHttpCreateRequest(conn, method, path, post ? 3 : 0);
    EXPECT_GT(req, 0);
    EXPECT_EQ(vykHttpSendRequest(req, post ? "abc" : nullptr, post ? 3 : 0), 0);
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
    const std::string got = readAll(req);
    if (body != nullptr) *body = got;
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    return status;
  }
};

TEST_F(NginxRedirects, OtherServerGetsANewConnectionTheFirstKeepsItsServer) {
  auto second = plain("    location = /there { return 200 \"second\"; }\n");
  ASSERT_TRUE(second->ok());
  auto first = plain("    location = /start { return 302 " + second->url("/there") + "; }\n" +
                     "    location = /again { return 200 \"first\"; }\n");
  ASSERT_TRUE(first->ok());
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, first->url().c_str(), 1);
  std::string body;
  EXPECT_EQ(send(conn, VYK_HTTP_METHOD_GET, "/start", &body), 200);
  EXPECT_EQ(body, "second");
  EXPECT_EQ(send(conn, VYK_HTTP_METHOD_GET, "/again", &body), 200);
  EXPECT_EQ(body, "first");
  auto atFirst = hops(*first, 2);
  auto atSecond = hops(*second, 1);
  EXPECT_EQ(paths(atFirst), (std::vector<std::string>{"GET /start", "GET /again"}));
  EXPECT_EQ(paths(atSecond), std::vector<std::string>{"GET /there"});
  ASSERT_EQ(atFirst.size(), 2u);
  EXPECT_EQ(atFirst[0].connection, atFirst[1].connection) << "the first connection was kept";
}

TEST_F(NginxRedirects, HopsStopAtTheMaximumAndThatResponseIsDelivered) {
  std::string locations;
  for (int i = 0; i < 8; ++i)
    locations += "    location = /h" + std::to_string(i) + " { return 302 /h" + std::to_string(i + 1) +
                 "; }\n";
  auto server = plain(locations);
  ASSERT_TRUE(server->ok());
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, server->url().c_str(), 1);
  EXPECT_EQ(send(conn, VYK_HTTP_METHOD_GET, "/h0"), 302);
  auto seen = hops(*server, 7);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  seen = hops(*server, 7);
  ASSERT_EQ(seen.size(), 7u) << "the request and six followed redirects";
  EXPECT_EQ(seen.back().path, "/h6");
  for (const Hop& h : seen) EXPECT_EQ(h.connection, seen[0].connection) << h.path;
}

// Each origin redirects to a landing server of its own kind: plain http to
// plain http, https to another https server.
TEST_F(NginxRedirects, MethodChanges) {
  auto landing = plain("    location / { return 200 \"landed\"; }\n");
  auto secureLanding = secure("    location / { return 200 \"landed\"; }\n");
  ASSERT_TRUE(landing->ok());
  ASSERT_TRUE(secureLanding->ok());
  auto locations = [](const std::string& target) {
    std::string text;
    for (int status : {301, 302, 303, 307})
      text += "    location = /s" + std::to_string(status) + " { return " + std::to_string(status) + " " +
              target + "; }\n";
    return text;
  };
  auto plainFrom = plain(locations(landing->url("/landed")));
  auto secureFrom =
      secure(locations("https://localhost:" + std::to_string(secureLanding->port()) + "/landed"));
  ASSERT_TRUE(plainFrom->ok());
  ASSERT_TRUE(secureFrom->ok());
  struct Case {
    bool secure;
    const char* path;
    int32_t method;
    const char* landedAs;
  };
  const std::vector<Case> cases = {
      {false, "/s303", VYK_HTTP_METHOD_POST, "GET"},  {false, "/s307", VYK_HTTP_METHOD_POST, "POST"},
      {false, "/s302", VYK_HTTP_METHOD_POST, "POST"}, {false, "/s301", VYK_HTTP_METHOD_POST, "POST"},
      {true, "/s302", VYK_HTTP_METHOD_POST, "POST"},  {true, "/s301", VYK_HTTP_METHOD_POST, "POST"},
      {true, "/s307", VYK_HTTP_METHOD_POST, "POST"},  {true, "/s303", VYK_HTTP_METHOD_POST, "GET"},
      {true, "/s303", VYK_HTTP_METHOD_HEAD, "HEAD"},
  };
  size_t landed = 0, securelyLanded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.secure ? "https " : "http ") + c.path);
    const std::string from = c.secure
                                 ? "https://localhost:" + std::to_string(secureFrom->port()) + "/"
                                 : plainFrom->url();
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, from.c_str(), 1);
    ASSERT_GT(conn, 0);
    EXPECT_EQ(send(conn, c.method, c.path), 200);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
    const size_t count = c.secure ? ++securelyLanded : ++landed;
    auto seen = hops(c.secure ? *secureLanding : *landing, count);
    ASSERT_EQ(seen.size(), count);
    EXPECT_EQ(seen.back().method, c.landedAs);
  }
}

// A request that began over TLS goes on only over TLS: a redirect to plain
// http, whatever the status, method or spelling of the scheme, or to any
// other scheme, fails the send with the redirect error and the plain
// server hears nothing of it. Onward to another https server is followed.
TEST_F(NginxRedirects, SecureRequestNeverFollowsToPlainHttp) {
  auto landing = plain("    location / { return 200 \"landed in the clear\"; }\n");
  auto onward = secure("    location / { return 200 \"still secure\"; }\n");
  ASSERT_TRUE(landing->ok());
  ASSERT_TRUE(onward->ok());
  const std::string plainTarget = "//localhost:" + std::to_string(landing->port()) + "/landed";
  std::string locations;
  for (int status : {301, 302, 303, 307})
    locations += "    location = /s" + std::to_string(status) + " { return " + std::to_string(status) +
                 " http:" + plainTarget + "; }\n";
  locations += "    location = /upper { return 302 HTTP:" + plainTarget + "; }\n";
  locations += "    location = /ftp { return 302 ftp:" + plainTarget + "; }\n";
  locations += "    location = /onward { return 302 https://localhost:" + std::to_string(onward->port()) +
               "/there; }\n";
  auto from = secure(locations);
  ASSERT_TRUE(from->ok());
  const struct {
    const char* path;
    int32_t method;
    int32_t result;
    const char* body;
  } cases[] = {
      {"/s301", VYK_HTTP_METHOD_GET, kRedirectError, ""},  {"/s302", VYK_HTTP_METHOD_GET, kRedirectError, ""},
      {"/s302", VYK_HTTP_METHOD_POST, kRedirectError, ""}, {"/s303", VYK_HTTP_METHOD_POST, kRedirectError, ""},
      {"/s307", VYK_HTTP_METHOD_POST, kRedirectError, ""}, {"/upper", VYK_HTTP_METHOD_GET, kRedirectError, ""},
      {"/ftp", VYK_HTTP_METHOD_GET, kRedirectError, ""},   {"/onward", VYK_HTTP_METHOD_GET, 0, "still secure"},
  };
  const std::string start = "https://localhost:" + std::to_string(from->port()) + "/";
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, start.c_str(), 1);
  ASSERT_GT(conn, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.method == VYK_HTTP_METHOD_POST ? " POST" : " GET"));
    const bool post = c.method == VYK_HTTP_METHOD_POST;
    int32_t req = vykHttpCreateRequest(conn, c.method, c.path, post ? 3 : 0);
    ASSERT_GT(req, 0);
    EXPECT_EQ(vykHttpSendRequest(req, post ? "abc" : nullptr, post ? 3 : 0), c.result);
    if (c.result == 0) {
      EXPECT_EQ(readAll(req), c.body);
    }
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
  // The refusals came from the secure server's answers alone.
  EXPECT_EQ(hops(*from, 8).size(), 8u);
  EXPECT_TRUE(hops(*landing, 0).empty());
  EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
}

TEST_F(NginxRedirects, CachedPermanentRedirectSkipsTheFirstServer) {
  auto second = plain("    location / { return 200 \"moved here\"; }\n");
  ASSERT_TRUE(second->ok());
  auto first = plain("    location = /old { return 301 " + second->url("/new") + "; }\n");
  ASSERT_TRUE(first->ok());
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, first->url().c_str(), 1);
  ASSERT_EQ(vykHttpAddRequestHeader(conn, "Authorization", "Bearer t0k3n", 0), 0);
  for (int round = 0; round < 2; ++round) {
    std::string body;
    EXPECT_EQ(send(conn, VYK_HTTP_METHOD_GET, "/old", &body), 200);
    EXPECT_EQ(body, "moved here");
  }
  auto atSecond = hops(*second, 2);
  EXPECT_EQ(paths(atSecond), (std::vector<std::string>{"GET /new", "GET /new"}));
  // The caller's credentials stay with the first server, live or cached.
  for (const Hop& h : atSecond) EXPECT_EQ(h.authorization, "-");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto atFirst = hops(*first, 1);
  EXPECT_EQ(paths(atFirst), std::vector<std::string>{"GET /old"}) << "asked once";
  ASSERT_EQ(atFirst.size(), 1u);
  EXPECT_EQ(atFirst[0].authorization, "Bearer t0k3n");
  // After a flush nothing more is cached: the first server is asked again.
  EXPECT_EQ(vykHttpRedirectCacheFlush(ctx_), 0);
  EXPECT_EQ(send(conn, VYK_HTTP_METHOD_GET, "/old"), 200);
  EXPECT_EQ(send(conn, VYK_HTTP_METHOD_GET, "/old"), 200);
  EXPECT_EQ(hops(*first, 3).size(), 3u);
}

}  // namespace
}  // namespace vyk::test::http
