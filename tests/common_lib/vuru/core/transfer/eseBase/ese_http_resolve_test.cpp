// The engine's own address look-up against dnsmasq in a test namespace.
#include <arpa/inet.h>

#include <cstdlib>

#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "engine_http_fixture.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_resolver.h"
#include "support/dns_namespace.h"

namespace vyk::test::vuru {
namespace {

// Every test needs a private DNS namespace where dnsmasq answers for engine.test. The suite builds
// it once, and each test skips when env_ stayed null.
class EseHttpResolveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a dnsmasq binary on the PATH, env_ stays null and every test is skipped, not failed.
    if (std::system("command -v dnsmasq >/dev/null 2>&1") != 0) return;
    env_ = openDnsNamespace([](DnsNamespace& env) {
      return env.startDnsmasq("--local=/test/ --host-record=engine.test,10.9.8.7");
    });
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    if (env_ == nullptr) GTEST_SKIP() << "needs root, dnsmasq and a test namespace";
    ASSERT_EQ(vykNetInit(), 0);
    in_addr server{};
    inet_pton(AF_INET, "127.0.0.4", &server);
    VykNetInAddr pair[2] = {server.s_addr, 0};
    ASSERT_EQ(vykNetSetDnsInfo(pair, 0), 0);
    // Clearing the cache makes each look-up reach dnsmasq and not reuse an answer from a previous
    // test.
    vykNetClearDnsCache(0);
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    ASSERT_EQ(ese::EseHttp::init(-1, -1), 0);
  }
  void TearDown() override {
    if (env_ == nullptr) return;
    EXPECT_EQ(ese::EseHttp::term(), 0);
    ese::EseHeap::term();
    vykNetSetDnsInfo(nullptr, 0);
    vykNetClearDnsCache(0);
  }

  static DnsNamespace* env_;
};

DnsNamespace* EseHttpResolveTest::env_ = nullptr;

TEST_F(EseHttpResolveTest, NamesGiveDottedAddressesAndUnknownOnesTheResolversError) {
  ese::esestring out("kept");
  EXPECT_EQ(ese::EseHttp::getIpAddress("engine.test", out), 0);
  EXPECT_EQ(str(out), "10.9.8.7");

  // What the resolver itself answers for an unknown name.
  int32_t own = vykNetResolverCreate("reference", ese::EseHttp::m_libnetMemId, 0);
  ASSERT_GE(own, 0);
  VykNetInAddr addr = 0;
  const int32_t expected = vykNetResolverStartNtoa(own, "missing.test", &addr, 0, 0, 0);
  vykNetResolverDestroy(own);
  ASSERT_LT(expected, 0);
  vykNetClearDnsCache(0);
  out = "kept";
  EXPECT_EQ(ese::EseHttp::getIpAddress("missing.test", out), expected);
  // On a failed look-up the output string keeps its old value.
  EXPECT_EQ(str(out), "kept");
}

}  // namespace
}  // namespace vyk::test::vuru
