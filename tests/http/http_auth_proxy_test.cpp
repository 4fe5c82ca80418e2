// Proxy credentials against tinyproxy with BasicAuth on loopback: a 407 to
// a plain request and to the CONNECT of a tunnel is answered through the
// callback, the accepted credentials go ahead of later requests, and the
// retry count starts over once the proxy has accepted them.
#include <sys/stat.h>

#include <fstream>

#include "http/http_auth.h"
#include "http/https_fixture.h"
#include "http/tinyproxy_peer.h"
#include "support/nginx_peer.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kRefused = static_cast<int32_t>(0x80431075u);
constexpr int32_t kRefusalMark = static_cast<int32_t>(0x80435064u);

// Asks for user/secret.
class Tinyproxy : public TinyproxyPeer {
 public:
  explicit Tinyproxy(const std::string& dir) : TinyproxyPeer(dir, "BasicAuth user secret\n") {}
};

struct Answers {
  int32_t result = 0;
  std::vector<int32_t> kinds;
  std::vector<std::string> realms;
};

int32_t answer(int32_t, int32_t kind, const char* realm, char* user, char* password, int32_t,
               uint8_t**, size_t*, int32_t*, void* arg) {
  auto* a = static_cast<Answers*>(arg);
  a->kinds.push_back(kind);
  a->realms.push_back(realm);
  std::snprintf(user, 256, "user");
  std::snprintf(password, 256, "secret");
  return a->result;
}

class AuthProxy : public HttpsClientTest {
 protected:
  void SetUp() override {
    HttpsClientTest::SetUp();
    if (HasFatalFailure()) return;
    proxy_ = std::make_unique<Tinyproxy>(dir_);
    ASSERT_NE(proxy_->port(), 0);
    ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 0, "127.0.0.1", proxy_->port()), 0);
    ASSERT_EQ(vykHttpSetAuthInfoCallback(tmpl_, answer, &answers_), 0);
  }
  // Sends a GET on a new connection; the status (or the send's error),
  // the body and the request's retry count afterwards.
  struct Result {
    int32_t status = 0;
    std::string body;
    int32_t retries = -1;
    int32_t sslError = 0;
  };
  Result get(const std::string& url, const char* path) {
    Result r;
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url.c_str(), 1);
    EXPECT_GT(conn, 0);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
    EXPECT_GT(req, 0);
    int32_t ret = vykHttpSendRequest(req, nullptr, 0);
    if (ret < 0) {
      r.status = ret;
      uint32_t detail = 0;
      EXPECT_EQ(vykHttpsGetSslError(req, &r.sslError, &detail), 0);
    } else {
      EXPECT_EQ(vykHttpGetStatusCode(req, &r.status), 0);
      r.body = readAll(req);
    }
    VykHttpObjectHeader* o = nullptr;
    EXPECT_EQ(_vykHttpGetRequest(&o, req), 0);
    if (o != nullptr) {
      r.retries = reinterpret_cast<VykHttpRequest*>(o)->authRetryCount;
      _vykHttpDecrementReqRefOnCtx(o);
    }
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
    return r;
  }
  std::unique_ptr<Tinyproxy> proxy_;
  Answers answers_;
};

TEST_F(AuthProxy, PlainRequestsAnswerTheProxyThenTheServer) {
  std::string htpasswd;
  ASSERT_EQ(runCommand("openssl passwd -apr1 secret", &htpasswd), 0);
  while (!htpasswd.empty() && htpasswd.back() == '\n') htpasswd.pop_back();
  std::ofstream(dir_ + "/htpasswd") << "user:" << htpasswd << "\n";
  // A file: nginx checks access before it serves one ("return" would not).
  ASSERT_EQ(::mkdir((dir_ + "/www").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ + "/www/basic").c_str(), 0700), 0);
  std::ofstream(dir_ + "/www/basic/x") << "inner";
  NginxPeer origin("    location /open/ { return 200 \"open\"; }\n"
                   "    location /basic/ { auth_basic \"zone\"; auth_basic_user_file " +
                   dir_ + "/htpasswd; root " + dir_ + "/www; }\n");
  ASSERT_TRUE(origin.ok());

  struct Step {
    const char* path;
    const char* body;
    int32_t retries;                // the request's count at the end
    std::vector<int32_t> asked;     // kinds the callback was asked for
    size_t proxied;                 // requests tinyproxy read
  } steps[] = {
      // 407 answered; the origin's 401 proves the proxy's credentials and
      // starts the count over before the server's challenge is answered.
      {"/basic/x", "inner", 1, {VYK_HTTP_AUTH_PROXY_BASIC, VYK_HTTP_AUTH_BASIC}, 3},
      // Both sets proven: each goes on the first attempt.
      {"/basic/x", "inner", 0, {}, 1},
      {"/open/a", "open", 0, {}, 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.path);
    answers_ = {};
    Result r = get(origin.url("/"), st.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, st.body);
    EXPECT_EQ(r.retries, st.retries);
    EXPECT_EQ(answers_.kinds, st.asked);
    EXPECT_EQ(proxy_->requests(st.proxied).size(), st.proxied);
  }
}

TEST_F(AuthProxy, ProxyChallengeAloneStartsTheCountOver) {
  NginxPeer origin("    location / { return 200 \"open\"; }\n");
  ASSERT_TRUE(origin.ok());
  Result r = get(origin.url("/"), "/a");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "open");
  EXPECT_EQ(r.retries, 0);
  EXPECT_EQ(answers_.kinds, std::vector<int32_t>{VYK_HTTP_AUTH_PROXY_BASIC});
  EXPECT_EQ(answers_.realms, std::vector<std::string>{"Tinyproxy"});
  EXPECT_EQ(proxy_->requests(2u).size(), 2u);
}

TEST_F(AuthProxy, RefusedProxyChallengeStands) {
  NginxPeer origin("    location / { return 200 \"open\"; }\n");
  ASSERT_TRUE(origin.ok());
  answers_.result = -1;
  Result r = get(origin.url("/"), "/a");
  EXPECT_EQ(r.status, 407);
  EXPECT_EQ(r.retries, 0);
  EXPECT_EQ(answers_.kinds.size(), 1u);
  EXPECT_EQ(proxy_->requests(1u).size(), 1u);
}

TEST_F(AuthProxy, TunnelAnswersTheProxyChallenge) {
  TlsPeer origin;
  ASSERT_EQ(::mkdir((dir_ + "/nginx").c_str(), 0700), 0);
  ASSERT_TRUE(origin.startNginx(good_, dir_ + "/nginx")) << origin.output();
  const std::string url = "https://localhost:" + std::to_string(origin.port()) + "/";
  const std::string connect = "CONNECT localhost:" + std::to_string(origin.port()) + " HTTP/1.1";

  // Refused: the tunnel's refusal is the send's result.
  answers_.result = -1;
  Result r = get(url, "/");
  EXPECT_EQ(r.status, kRefused);
  EXPECT_EQ(r.sslError, kRefusalMark);
  EXPECT_EQ(proxy_->requests(1), std::vector<std::string>{connect});

  // Answered: a second CONNECT with credentials, then the origin over TLS.
  answers_ = {};
  r = get(url, "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "vyk-tls-ok");
  EXPECT_EQ(r.retries, 0);
  EXPECT_EQ(answers_.kinds, std::vector<int32_t>{VYK_HTTP_AUTH_PROXY_BASIC});
  EXPECT_EQ(proxy_->requests(2), (std::vector<std::string>{connect, connect}));

  // Proven: the next tunnel is opened at the first CONNECT.
  answers_ = {};
  r = get(url, "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(answers_.kinds.empty());
  EXPECT_EQ(proxy_->requests(1), std::vector<std::string>{connect});
}

}  // namespace
}  // namespace vyk::test::http
