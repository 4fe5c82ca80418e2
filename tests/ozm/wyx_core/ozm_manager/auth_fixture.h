// The sign-in clients against the online-service stand-in: a test
// namespace whose dnsmasq answers every "*.ozm.test" name with 127.0.0.1,
// reached through the daemon's own resolver; the peer on 127.0.0.1:443
// with a certificate from test CA 1 for the role hosts; the test root list
// in the data root; host settings for the environment "prod"; and request
// objects made with a counting allocator.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "platform/coproc_clock.h"
#include "ssl/vyk_ssl.h"
#include "support/data_root.h"
#include "support/dns_namespace.h"
#include "support/online_peer.h"
#include "support/ozm_counting_allocator.h"
#include "support/registry_fixture.h"
#include "support/tls_peer.h"

namespace vyk::test::auth {

// Result codes of the sign-in client. The unsigned literals are cast so they compare equal to the
// negative int32_t values the client returns.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80550003u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80550005u);
constexpr int32_t kBadReply = static_cast<int32_t>(0x80559b01u);
constexpr int32_t kAborted = static_cast<int32_t>(0x80559b02u);
constexpr int32_t kEmptyLocation = static_cast<int32_t>(0x80559b09u);

// Lets a test table write an expected code in hex above 0x7fffffff and get the signed form the
// client returns, as in code(0x82e00000).
inline int32_t code(uint32_t v) { return static_cast<int32_t>(v); }

// Every role host of the environment "prod".
inline const std::vector<std::string>& roleHosts() {
  // Built once on first call. SetUp uses it as the certificate's DNS names, so each role host and
  // the designated user-info host from settings() ("fixed.ozm.test") passes the host-name check.
  static const std::vector<std::string> hosts = {"auth.prod.ozm.test", "ticket.prod.ozm.test", "info.prod.ozm.test",
                                                 "fixed.ozm.test"};
  return hosts;
}

// The flush before the capture keeps output buffered by earlier code out of the result. The flush
// after the call makes everything the call printed land in the capture. Only stdout is captured.
inline std::string printedBy(const std::function<void()>& call) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The caller's headers keep their order and Content-Type is appended last. peer::answer turns the
// built reply into the script steps for one exchange.
inline std::vector<PeerStep> json(int status, const std::string& body, const Headers& headers = {}) {
  Headers all = headers;
  all.emplace_back("Content-Type", "application/json");
  return peer::answer(peer::reply(status, all, body));
}

// Gives each test a peer, a network stack pointed at the namespace's resolver, an HTTP context and
// template, and a counting allocator, torn down in reverse order.
class AuthClientTest : public ::testing::Test {
 protected:
  // The registry is loaded even when dnsmasq is missing. In that case env_ stays null and every
  // test skips in SetUp. The dnsmasq options keep "test" names local and answer every name under
  // ozm.test with 127.0.0.1.
  static void SetUpTestSuite() {
    loadDefaultRegistry();  // environment "prod"
    if (std::system("command -v dnsmasq >/dev/null 2>&1") != 0) return;
    env_ = openDnsNamespace(
        [](DnsNamespace& env) { return env.startDnsmasq("--local=/test/ --address=/ozm.test/127.0.0.1"); });
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

  void SetUp() override {
    // A skipped test returns before anything is set up, and TearDown checks env_ for the same
    // reason.
    if (env_ == nullptr) GTEST_SKIP() << "needs root, dnsmasq and a test namespace";
    for (const auto& [name, value] : settings()) setenv(name.c_str(), value.c_str(), 1);
    // An empty list fails here rather than surfacing later as a refused certificate.
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/tls";
    // root_ is a fresh temporary root per test object, so the directory does not exist yet and
    // mkdir returning nonzero is a real failure.
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    TlsCertRequest req;
    req.commonName = "auth.prod.ozm.test";
    req.dnsNames = roleHosts();
    // good_ comes from CA 1 and second_ from CA 2. unknown_ is issued with no CA files. otherHost_
    // comes from CA 1 but names only elsewhere.test, so it fails the host check for the role
    // hosts.
    good_ = issueCert(dir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    second_ = issueCert(dir_, "second", req, tlsTestFile("ca2.pem"), tlsTestFile("ca2.key"));
    unknown_ = issueCert(dir_, "unknown", req, "", "");
    TlsCertRequest other;
    other.commonName = "elsewhere.test";
    other.dnsNames = {"elsewhere.test"};
    otherHost_ = issueCert(dir_, "other", other, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(good_.certPath.empty());
    ASSERT_FALSE(second_.certPath.empty());
    ASSERT_FALSE(unknown_.certPath.empty());
    ASSERT_FALSE(otherHost_.certPath.empty());

    ASSERT_EQ(vykNetInit(), 0);
    in_addr server{};
    inet_pton(AF_INET, "127.0.0.4", &server);
    // The server list ends with a zero address.
    VykNetInAddr pair[2] = {server.s_addr, 0};
    ASSERT_EQ(vykNetSetDnsInfo(pair, 0), 0);
    // Drops lookups cached by an earlier test so every name is resolved again through 127.0.0.4.
    vykNetClearDnsCache(0);
    pool_ = vykNetPoolCreate("authtest", 64 * 1024, 0);
    ssl_ = vykSslInit(1024 * 1024);
    ASSERT_GT(ssl_, 0);
    ctx_ = vykHttpInit(pool_, ssl_, 512 * 1024);
    ASSERT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "OzmManager-agent/1.0.0", VYK_HTTP_VERSION_1_1, 0);
    ASSERT_GT(tmpl_, 0);
    // Time-outs are in microseconds: 30000000 is the 30 s receive time-out and 10000000 a 10 s
    // connect time-out. Cookies are off so no server state carries from one request to the next.
    ASSERT_EQ(vykHttpSetRecvTimeOut(tmpl_, 30000000), 0);
    ASSERT_EQ(vykHttpSetConnectTimeOut(tmpl_, 10000000), 0);
    ASSERT_EQ(vykHttpSetCookieEnabled(tmpl_, 0), 0);
  }

  void TearDown() override {
    if (env_ == nullptr) return;
    // The peer goes first, then the HTTP context. vykHttpTerm must return 0, so a request or
    // connection the client left open fails the test here.
    peer_.reset();
    // The ids stay -1 when SetUp stopped early, and these checks mirror the ASSERT_GT and pool-id
    // tests of SetUp so only created objects are ended.
    if (ctx_ > 0) {
      EXPECT_EQ(vykHttpTerm(ctx_), 0);
    }
    if (ssl_ > 0) vykSslTerm(ssl_);
    if (pool_ >= 0) vykNetPoolDestroy(pool_);
    vykNetSetDnsInfo(nullptr, 0);
    vykNetClearDnsCache(0);
    // Tests shift the network clock. It is put back, and the settings unset, so nothing leaks into
    // the next test.
    vykSimXomRtcSetOffset(0);
    for (const auto& [name, value] : settings()) unsetenv(name.c_str());
    unsetenv("VYK_OZM_DESIGNATED_ENV");
  }

  static std::vector<std::pair<std::string, std::string>> settings() {
    return {{"VYK_OZM_AUTH_HOST_PREFIX", "auth."},
            {"VYK_OZM_TICKET_HOST_PREFIX", "ticket."},
            {"VYK_OZM_USERINFO_HOST_PREFIX", "info."},
            {"VYK_OZM_COMMERCE_HOST_PREFIX", "shop."},
            {"VYK_OZM_HOST_DOMAIN", ".ozm.test"},
            {"VYK_OZM_USERINFO_HOST_DOMAIN", ".ozm.test"},
            {"VYK_OZM_COMMERCE_HOST_DOMAIN", ".ozm.test"},
            {"VYK_OZM_DESIGNATED_USERINFO_HOST", "fixed.ozm.test"},
            {"VYK_OZM_DESIGNATED_HOST_HEADER", "front.ozm.test"}};
  }

  // Starts the peer with a script (certificate of test CA 1 unless given).
  void startPeer(const PeerScript& script, const TlsCert* cert = nullptr) {
    peer_.reset();
    peer_ = std::make_unique<OnlinePeer>(dir_, cert != nullptr ? *cert : good_, script);
    ASSERT_TRUE(peer_->ok());
  }

  VykOzmAuthTokenConfig tokenConfig() {
    VykOzmAuthTokenConfig c{};
    // Copies the counting allocator's record, so allocator_.live() sees every block the client
    // takes and returns.
    c.allocator = *allocator_.plain();
    c.httpCtxId = ctx_;
    c.httpTemplateId = tmpl_;
    return c;
  }
  VykOzmAuthCoreConfig coreConfig() {
    VykOzmAuthCoreConfig c{};
    c.allocator = *allocator_.plain();
    c.httpCtxId = ctx_;
    c.httpTemplateId = tmpl_;
    return c;
  }
  VykOzmAuthTokenRequest* tokenRequest() {
    VykOzmAuthTokenRequest* r = nullptr;
    const VykOzmAuthTokenConfig c = tokenConfig();
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function returning a value. On
    // failure r stays nullptr.
    EXPECT_EQ(vykOzmAuthTokenCreateRequest(&c, &r), 0);
    return r;
  }
  VykOzmAuthCoreRequest* coreRequest() {
    VykOzmAuthCoreRequest* r = nullptr;
    const VykOzmAuthCoreConfig c = coreConfig();
    EXPECT_EQ(vykOzmAuthCoreCreateRequest(&c, &r), 0);
    return r;
  }

  // The requests the peer read, parsed.
  std::vector<PeerRequest> received() const {
    std::vector<PeerRequest> out;
    for (const std::string& r : peer_->requests()) out.push_back(parseRequest(r));
    return out;
  }

  // Bytes of the HTTP context's heap in use: a request or connection left
  // behind shows here.
  uint32_t httpInUse() const {
    VykHttpMemoryPoolStats stats{};
    EXPECT_EQ(vykHttpGetMemoryPoolStats(ctx_, &stats), 0);
    return stats.currentInuseSize;
  }

  // Shared by the whole suite. It is null when dnsmasq or the namespace is unavailable.
  static DnsNamespace* env_;
  TempRoot root_;
  std::string dir_;
  TlsCert good_, second_, unknown_, otherHost_;
  // -1 until created in SetUp.
  int32_t pool_ = -1, ssl_ = -1, ctx_ = -1, tmpl_ = -1;
  CountingOzmAllocator allocator_;
  std::unique_ptr<OnlinePeer> peer_;
};

// An inline definition lets the header be included by several test files without a duplicate
// symbol.
inline DnsNamespace* AuthClientTest::env_ = nullptr;

// An allocator that notes every block of 256 bytes or more (the work
// buffers: URL, body, escaped values, header copies) that still holds a
// byte when it is freed.
struct WipeCheckingAllocator {
  std::mutex lock;
  // Size of each live block by address, so free can tell how many bytes to scan.
  std::map<void*, size_t> sizes;
  int unwiped = 0;
  int checked = 0;
  VykOzmAllocator record{};

  WipeCheckingAllocator() {
    record.malloc = [](size_t size, void* arg) -> void* {
      auto* a = static_cast<WipeCheckingAllocator*>(arg);
      void* p = std::malloc(size);
      std::lock_guard<std::mutex> held(a->lock);
      a->sizes[p] = size;
      return p;
    };
    record.realloc = [](void*, size_t, void*) -> void* { return nullptr; };
    record.free = [](void* block, void* arg) {
      auto* a = static_cast<WipeCheckingAllocator*>(arg);
      if (block == nullptr) return;
      std::lock_guard<std::mutex> held(a->lock);
      // A block not found here is added with size 0, erased at once and never scanned.
      const size_t size = a->sizes[block];
      a->sizes.erase(block);
      if (size >= 256) {
        ++a->checked;
        const auto* b = static_cast<const uint8_t*>(block);
        for (size_t i = 0; i < size; ++i)
          if (b[i] != 0) {
            ++a->unwiped;
            break;
          }
      }
      std::free(block);
    };
    // The callbacks find this object through arg, which is why copying is deleted: a copy's record
    // would still point at the original.
    record.arg = this;
  }
  WipeCheckingAllocator(const WipeCheckingAllocator&) = delete;
  WipeCheckingAllocator& operator=(const WipeCheckingAllocator&) = delete;
};

inline VykOzmClientId clientId(const char* text) {
  VykOzmClientId id{};
  // snprintf cuts a longer text to the record size minus one and always ends it with a NUL.
  std::snprintf(id.id, sizeof id.id, "%s", text);
  return id;
}

inline VykOzmClientSecret secret(const char* text) {
  VykOzmClientSecret s{};
  // Copies at most 16 bytes and adds no terminator. kSecret has 15 characters, so its last byte
  // stays zero.
  std::memcpy(s.data, text, std::strlen(text) < 16 ? std::strlen(text) : 16);
  return s;
}

inline VykOzmAccessToken token(const std::string& text) {
  VykOzmAccessToken t{};
  std::snprintf(t.token, sizeof t.token, "%s", text.c_str());
  return t;
}

}  // namespace vyk::test::auth
