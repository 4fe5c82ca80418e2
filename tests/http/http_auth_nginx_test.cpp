// Requests against nginx on loopback: Basic challenges answered through
// the credentials callback, credentials sent ahead of challenges, URL
// credentials, and cookies set by the server and sent back.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "http/http_auth.h"
#include "http/http_peer.h"
#include "support/data_root.h"
#include "support/nginx_peer.h"
#include "support/server_process.h"

namespace vyk::test::http {
namespace {

std::string webDir() {
  return std::string(getenv("VYK_ROOT") != nullptr ? getenv("VYK_ROOT") : "/tmp") + "/authweb" +
         std::to_string(getpid());
}

// One response setting cookies that each test one parse rule.
std::string ruleCookies() {
  const char* past = "Expires=Wed, 21 Oct 2015 07:28:00 GMT";
  std::string out;
  for (const std::string& c : {
           std::string("ma1=1; Max-Age=60; ") + past + "; Path=/",  // Max-Age wins
           std::string("ma2=1; ") + past + "; Max-Age=60; Path=/",  // in either order
           std::string("exp=1; ") + past + "; Path=/",              // expired: kept, not sent
           std::string("rm=1; Max-Age=60; Max-Age=0; Path=/"),      // rightmost valid: 0
           std::string("rm2=1; Max-Age=0; Max-Age=60; Max-Age=x; Path=/"),
           std::string("lp=1; path=/rules/; path=/x/"),            // leftmost path
           std::string("ld=1; domain=127.0.0.1; domain=other.com; path=/"),  // leftmost domain
           std::string("def=1"),                                    // path of the request
           std::string("u=1; HttpOnly; SameSite=Lax; Path=/"),      // unknown attributes
           std::string("bare; Path=/"),                             // a name without "="
       })
    out += " add_header Set-Cookie \"" + c + "\";";
  return out;
}

std::string locations() {
  std::string d = webDir();
  return "    location /basic/ { auth_basic \"zone\"; auth_basic_user_file " + d +
         "/htpasswd; root " + d + "/www; access_log " + d + "/access.log combined; }\n"
         "    location /setc { add_header Set-Cookie \"a=1; Path=/\"; "
         "add_header Set-Cookie \"old=1; Path=/\"; add_header Set-Cookie \"sec=1; secure\"; "
         "return 200 \"$http_cookie\"; }\n"
         "    location /drop { add_header Set-Cookie \"old=2; Max-Age=0; Path=/\"; "
         "add_header Set-Cookie \"c=3; Path=/other/\"; return 200 \"$http_cookie\"; }\n"
         "    location /echo { return 200 \"$http_cookie\"; }\n"
         "    location = /rules/sub/set {" + ruleCookies() + " return 200 \"set\"; }\n"
         "    location / { return 200 \"$http_cookie\"; }\n";
}

struct Credentials {
  std::string user = "user";
  std::string password = "secret";
  int32_t answer = 0;
  int calls = 0;
  std::string lastRealm;
  int32_t lastKind = -1;
};

int32_t answer(int32_t, int32_t kind, const char* realm, char* user, char* password, int32_t,
               uint8_t**, size_t*, int32_t*, void* arg) {
  auto* c = static_cast<Credentials*>(arg);
  ++c->calls;
  c->lastRealm = realm;
  c->lastKind = kind;
  std::snprintf(user, 256, "%s", c->user.c_str());
  std::snprintf(password, 256, "%s", c->password.c_str());
  return c->answer;
}

class AuthNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string d = webDir();
    runCommand("mkdir -p " + d + "/www/basic/a " + d + "/www/basic/b");
    for (const char* f : {"/www/basic/a/x.txt", "/www/basic/a/y.txt", "/www/basic/b/x.txt"})
      std::ofstream(d + f) << "content";
    std::string hash;
    ASSERT_EQ(runCommand("openssl passwd -apr1 secret", &hash), 0);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::ofstream(d + "/htpasswd") << "user:" << hash << "\n";
  }
  void SetUp() override {
    _vykHttpUseAuthCookieHooks();
    ASSERT_TRUE(nginx_.ok());
  }
  // Statuses nginx logged for the protected location since the last call,
  // once the `expected` ones answered meanwhile are there.
  std::vector<int> loggedStatuses(size_t expected = 0) {
    std::vector<int> out;
    for (const std::string& line : log_.fresh("\" ", expected)) out.push_back(std::atoi(line.c_str()));
    return out;
  }
  NginxPeer nginx_{locations()};
  LogLines log_{webDir() + "/access.log"};
};

TEST_F(AuthNginx, BasicChallengeAnsweredThenSentAhead) {
  Client client;
  Credentials creds;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, &creds), 0);
  int32_t conn = client.conn(nginx_.url());
  loggedStatuses();
  EXPECT_EQ(getStatus(conn, "/basic/a/x.txt"), 200);
  EXPECT_EQ(creds.calls, 1);
  EXPECT_EQ(creds.lastRealm, "zone");
  EXPECT_EQ(creds.lastKind, VYK_HTTP_AUTH_BASIC);
  EXPECT_EQ(loggedStatuses(2), (std::vector<int>{401, 200}));
  // Same directory: credentials go on the first attempt.
  EXPECT_EQ(getStatus(conn, "/basic/a/y.txt"), 200);
  EXPECT_EQ(creds.calls, 1);
  EXPECT_EQ(loggedStatuses(1), (std::vector<int>{200}));
  // A sibling directory is challenged again.
  EXPECT_EQ(getStatus(conn, "/basic/b/x.txt"), 200);
  EXPECT_EQ(creds.calls, 2);
  EXPECT_EQ(loggedStatuses(2), (std::vector<int>{401, 200}));
}

TEST_F(AuthNginx, RefusalsAndLimits) {
  Client client;
  Credentials creds;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, &creds), 0);
  int32_t conn = client.conn(nginx_.url());
  loggedStatuses();
  // A refusing callback leaves the 401.
  creds.answer = -1;
  EXPECT_EQ(getStatus(conn, "/basic/a/x.txt"), 401);
  EXPECT_EQ(creds.calls, 1);
  EXPECT_EQ(loggedStatuses(1), (std::vector<int>{401}));
  // Wrong credentials: six resends, then the last 401 stands.
  creds = Credentials{};
  creds.password = "wrong";
  EXPECT_EQ(getStatus(conn, "/basic/a/x.txt"), 401);
  EXPECT_EQ(creds.calls, 6);
  EXPECT_EQ(loggedStatuses(7u).size(), 7u);
  // Refused credentials left the cache: nothing is sent ahead now.
  creds = Credentials{};
  EXPECT_EQ(getStatus(conn, "/basic/a/x.txt"), 200);
  EXPECT_EQ(creds.calls, 1);
  EXPECT_EQ(loggedStatuses(2), (std::vector<int>{401, 200}));
  // Authentication switched off: no resend.
  ASSERT_EQ(vykHttpSetAuthEnabled(conn, 0), 0);
  int32_t on = 1;
  ASSERT_EQ(vykHttpGetAuthEnabled(conn, &on), 0);
  EXPECT_EQ(on, 0);
}

TEST_F(AuthNginx, UrlCredentialsAreTriedOnce) {
  Client client;
  Credentials creds;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, &creds), 0);
  std::string base = nginx_.url();
  std::string hostPart = base.substr(std::strlen("http://"));
  int32_t wrong = client.conn("http://user:wrong@" + hostPart);
  ASSERT_GT(wrong, 0);
  loggedStatuses();
  EXPECT_EQ(getStatus(wrong, "/basic/a/x.txt"), 401);
  EXPECT_EQ(creds.calls, 0);
  EXPECT_EQ(loggedStatuses(2), (std::vector<int>{401, 401}));
  int32_t right = client.conn("http://user:secret@" + hostPart);
  EXPECT_EQ(getStatus(right, "/basic/b/x.txt"), 200);
  EXPECT_EQ(creds.calls, 0);
}

// Cookies: "a=1; Path=/" and friends from /setc, replaced by /drop.
int32_t s_recvCalls = 0;
int32_t s_sendAnswer = 0;
int32_t refuseOld(int32_t, const char*, const char* value, size_t len, void*) {
  ++s_recvCalls;
  return std::string(value, len).rfind("old=", 0) == 0 ? 1 : 0;
}
int32_t sendAnswer(int32_t, const char*, const char*, void*) { return s_sendAnswer; }

TEST_F(AuthNginx, CookiesStoredAndSentBack) {
  Client client;
  int32_t conn = client.conn(nginx_.url());
  std::string body;
  EXPECT_EQ(getStatus(conn, "/setc", &body), 200);
  EXPECT_EQ(body, "");
  // The secure cookie stays away from plain http.
  EXPECT_EQ(getStatus(conn, "/echo", &body), 200);
  EXPECT_EQ(body, "old=1; a=1");  // equal keys: the first selected last
  // Max-Age=0 replaces and hides; a cookie for another path is not sent.
  EXPECT_EQ(getStatus(conn, "/drop", &body), 200);
  EXPECT_EQ(getStatus(conn, "/echo", &body), 200);
  EXPECT_EQ(body, "a=1");
  // The send callback can suppress the header.
  s_sendAnswer = -1;
  ASSERT_EQ(vykHttpSetCookieSendCallback(client.tmpl(), sendAnswer, nullptr), 0);
  int32_t quiet = client.conn(nginx_.url());
  EXPECT_EQ(getStatus(quiet, "/echo", &body), 200);
  EXPECT_EQ(body, "");
  s_sendAnswer = 0;
}

TEST_F(AuthNginx, CookieSwitches) {
  Client client;
  // The receive callback refuses one cookie.
  s_recvCalls = 0;
  ASSERT_EQ(vykHttpSetCookieRecvCallback(client.tmpl(), refuseOld, nullptr), 0);
  int32_t conn = client.conn(nginx_.url());
  std::string body;
  getStatus(conn, "/setc");
  EXPECT_EQ(s_recvCalls, 3);
  EXPECT_EQ(getStatus(conn, "/echo", &body), 200);
  EXPECT_EQ(body, "a=1");
  // Off: neither stored nor sent.
  ASSERT_EQ(vykHttpSetCookieEnabled(client.tmpl(), 0), 0);
  int32_t off = client.conn(nginx_.url());
  EXPECT_EQ(getStatus(off, "/echo", &body), 200);
  EXPECT_EQ(body, "");
  getStatus(off, "/drop");
  ASSERT_EQ(vykHttpSetCookieEnabled(client.tmpl(), 1), 0);
  int32_t on = client.conn(nginx_.url());
  EXPECT_EQ(getStatus(on, "/echo", &body), 200);
  EXPECT_EQ(body, "a=1");
  // A per-domain maximum of 0 stops receiving only (the setter empties
  // the store, so one cookie is put back by hand).
  ASSERT_EQ(vykHttpSetCookieMaxNumPerDomain(client.ctx(), 0), 0);
  ASSERT_EQ(vykHttpAddCookie(client.ctx(), nginx_.url().c_str(), "kept=1", 0), 0);
  getStatus(on, "/setc");
  EXPECT_EQ(getStatus(on, "/echo", &body), 200);
  EXPECT_EQ(body, "kept=1");
}

// The parse rules and the order of the "Cookie" text, as nginx sees them:
// longer paths first; among equal keys the first selected goes last and
// the others keep their order; expired cookies are selected but not sent.
TEST_F(AuthNginx, CookieRulesAndOrderOnTheWire) {
  Client client;
  int32_t conn = client.conn(nginx_.url());
  std::string body;
  ASSERT_EQ(getStatus(conn, "/rules/sub/set", &body), 200);
  ASSERT_EQ(body, "set");
  struct Case {
    const char* path;
    const char* cookies;
  } cases[] = {
      {"/rules/sub/echo", "def=1; lp=1; ma2=1; rm2=1; ld=1; u=1; bare; ma1=1"},
      {"/RULES/SUB/x", "def=1; lp=1; ma2=1; rm2=1; ld=1; u=1; bare; ma1=1"},  // any case
      {"/rules/subx", "lp=1; ma2=1; rm2=1; ld=1; u=1; bare; ma1=1"},
      {"/other", "ma2=1; rm2=1; ld=1; u=1; bare; ma1=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getStatus(conn, c.path, &body), 200) << c.path;
    EXPECT_EQ(body, c.cookies) << c.path;
  }
  // Cookies of the address 127.0.0.1 are not another host's.
  int32_t other = client.conn("http://localhost:" + std::to_string(nginx_.port()) + "/");
  EXPECT_EQ(getStatus(other, "/rules/sub/echo", &body), 200);
  EXPECT_EQ(body, "");
}

}  // namespace
}  // namespace vyk::test::http
