// Digest answers checked by lighttpd's mod_auth (htdigest file, MD5, qop
// auth) on loopback: the challenged request, credentials sent ahead, a
// digest URI with a query, and refused credentials leaving the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "http/http_auth.h"
#include "http/http_decode.h"
#include "http/http_peer.h"
#include "support/server_process.h"

namespace vyk::test::http {
namespace {

// lighttpd in the foreground on 127.0.0.1 with /dig/ behind Digest (realm
// "zone", user "user", password "secret"); the response lines in its error
// log (written at once, unlike its access log) give the statuses.
class Lighttpd {
 public:
  explicit Lighttpd(const std::string& dir) : log_(dir + "/error.log") {
    std::string hex;
    if (runCommand("printf '%s' 'user:zone:secret' | md5sum", &hex) != 0 || hex.size() < 32) return;
    std::ofstream(dir + "/htdigest") << "user:zone:" << hex.substr(0, 32) << "\n";
    ::mkdir((dir + "/www").c_str(), 0700);
    ::mkdir((dir + "/www/dig").c_str(), 0700);
    for (const char* f : {"/www/dig/a.txt", "/www/dig/b.txt"}) std::ofstream(dir + f) << "digest-ok";
    server_ = std::make_unique<ServerProcess>([dir](uint16_t port) {
      std::string conf = dir + "/lighttpd.conf";
      std::ofstream(conf)
          << "server.document-root = \"" << dir << "/www\"\nserver.bind = \"127.0.0.1\"\n"
          << "server.port = " << port << "\nserver.errorlog = \"" << dir << "/error.log\"\n"
          << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
          << "debug.log-response-header = \"enable\"\n"
          << "auth.backend = \"htdigest\"\n"
          << "auth.backend.htdigest.userfile = \"" << dir << "/htdigest\"\n"
          << "auth.require = (\"/dig/\" => (\"method\" => \"digest\", \"realm\" => \"zone\", "
          << "\"require\" => \"valid-user\"))\n";
      return std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", conf};
    });
  }
  uint16_t port() const { return server_ != nullptr ? server_->port() : 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
  // Statuses answered since the last call, once the `expected` ones are
  // there.
  std::vector<int> statuses(size_t expected = 0) {
    std::vector<int> out;
    for (const std::string& line : log_.fresh(" resp: HTTP/1.1 ", expected)) out.push_back(std::atoi(line.c_str()));
    return out;
  }

 private:
  std::unique_ptr<ServerProcess> server_;
  LogLines log_;
};

struct Answers {
  std::string password = "secret";
  int calls = 0;
  int32_t kind = -1;
  std::string realm;
};

int32_t answer(int32_t, int32_t kind, const char* realm, char* user, char* password, int32_t,
               uint8_t**, size_t*, int32_t*, void* arg) {
  auto* a = static_cast<Answers*>(arg);
  ++a->calls;
  a->kind = kind;
  a->realm = realm;
  std::snprintf(user, 256, "user");
  std::snprintf(password, 256, "%s", a->password.c_str());
  return 0;
}

class AuthLighttpd : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseClientHooks();
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    server_ = std::make_unique<Lighttpd>(dir_);
    ASSERT_NE(server_->port(), 0);
  }
  void TearDown() override {
    server_.reset();
    removeTree(dir_);
  }
  std::string dir_ = std::string(getenv("VYK_ROOT") != nullptr ? getenv("VYK_ROOT") : "/tmp") +
                     "/lighttpd" + std::to_string(getpid());
  std::unique_ptr<Lighttpd> server_;
};

TEST_F(AuthLighttpd, DigestAnswerAcceptedThenSentAhead) {
  Client client;
  Answers answers;
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, &answers), 0);
  int32_t conn = client.conn(server_->url());
  std::string body;
  EXPECT_EQ(getStatus(conn, "/dig/a.txt", &body), 200);
  EXPECT_EQ(body, "digest-ok");
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.kind, VYK_HTTP_AUTH_DIGEST);
  EXPECT_EQ(answers.realm, "zone");
  EXPECT_EQ(server_->statuses(2), (std::vector<int>{401, 200}));
  // Same directory, a query in the digest URI: accepted at the first try.
  EXPECT_EQ(getStatus(conn, "/dig/b.txt?x=1", &body), 200);
  EXPECT_EQ(body, "digest-ok");
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(server_->statuses(1), (std::vector<int>{200}));
}

TEST_F(AuthLighttpd, RefusedDigestLeavesTheCache) {
  Client client;
  Answers answers;
  answers.password = "wrong";
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, &answers), 0);
  int32_t conn = client.conn(server_->url());
  EXPECT_EQ(getStatus(conn, "/dig/a.txt"), 401);
  EXPECT_EQ(answers.calls, 6);
  EXPECT_EQ(server_->statuses(7u).size(), 7u);
  // Nothing refused is sent ahead; the right answer then gets through.
  answers = {};
  EXPECT_EQ(getStatus(conn, "/dig/a.txt"), 200);
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(server_->statuses(2), (std::vector<int>{401, 200}));
}

}  // namespace
}  // namespace vyk::test::http
