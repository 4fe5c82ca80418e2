// Digest answers checked by lighttpd's mod_auth (htdigest file, MD5, qop
// auth) on loopback: the challenged request, credentials sent ahead, a
// digest URI with a query, and refused credentials leaving the cache.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "http/http_auth.h"
#include "http/http_decode.h"
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

bool listening(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

uint16_t freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// lighttpd in the foreground on 127.0.0.1 with /dig/ behind Digest (realm
// "zone", user "user", password "secret"); the response lines in its error
// log (written at once, unlike its access log) give the statuses.
class Lighttpd {
 public:
  explicit Lighttpd(const std::string& dir) : dir_(dir) {
    std::string hex;
    if (runCommand("printf '%s' 'user:zone:secret' | md5sum", &hex) != 0 || hex.size() < 32) return;
    std::ofstream(dir + "/htdigest") << "user:zone:" << hex.substr(0, 32) << "\n";
    ::mkdir((dir + "/www").c_str(), 0700);
    ::mkdir((dir + "/www/dig").c_str(), 0700);
    for (const char* f : {"/www/dig/a.txt", "/www/dig/b.txt"}) std::ofstream(dir + f) << "digest-ok";
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      uint16_t port = freePort();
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
      char* argv[] = {const_cast<char*>("lighttpd"), const_cast<char*>("-D"),
                      const_cast<char*>("-f"), const_cast<char*>(conf.c_str()), nullptr};
      if (posix_spawn(&pid_, "/usr/sbin/lighttpd", nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        return;
      }
      for (int i = 0; i < 100 && port_ == 0; ++i) {
        if (listening(port)) port_ = port;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (port_ == 0) stop();
    }
  }
  ~Lighttpd() { stop(); }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Statuses answered since the last call.
  std::vector<int> statuses() {
    std::vector<int> all;
    for (int i = 0, stable = 0; i < 100 && stable < 5; ++i) {
      std::ifstream f(dir_ + "/error.log");
      std::vector<int> now;
      std::string line;
      while (std::getline(f, line)) {
        size_t q = line.find(" resp: HTTP/1.");
        if (q != std::string::npos) now.push_back(std::atoi(line.c_str() + q + 16));
      }
      stable = now.size() == all.size() ? stable + 1 : 0;
      all = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<int> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  size_t seen_ = 0;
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
  static int32_t get(int32_t conn, const char* path, std::string* body = nullptr) {
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
    EXPECT_GT(req, 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
    std::string text = readAll(req);
    if (body != nullptr) *body = text;
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    return status;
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
  EXPECT_EQ(get(conn, "/dig/a.txt", &body), 200);
  EXPECT_EQ(body, "digest-ok");
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.kind, VYK_HTTP_AUTH_DIGEST);
  EXPECT_EQ(answers.realm, "zone");
  EXPECT_EQ(server_->statuses(), (std::vector<int>{401, 200}));
  // Same directory, a query in the digest URI: accepted at the first try.
  EXPECT_EQ(get(conn, "/dig/b.txt?x=1", &body), 200);
  EXPECT_EQ(body, "digest-ok");
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(server_->statuses(), (std::vector<int>{200}));
}

TEST_F(AuthLighttpd, RefusedDigestLeavesTheCache) {
  Client client;
  Answers answers;
  answers.password = "wrong";
  ASSERT_EQ(vykHttpSetAuthInfoCallback(client.tmpl(), answer, &answers), 0);
  int32_t conn = client.conn(server_->url());
  EXPECT_EQ(get(conn, "/dig/a.txt"), 401);
  EXPECT_EQ(answers.calls, 6);
  EXPECT_EQ(server_->statuses().size(), 7u);
  // Nothing refused is sent ahead; the right answer then gets through.
  answers = {};
  EXPECT_EQ(get(conn, "/dig/a.txt"), 200);
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(server_->statuses(), (std::vector<int>{401, 200}));
}

}  // namespace
}  // namespace vyk::test::http
