// The push client against stand-ins of its servers: a test namespace whose
// dnsmasq answers every "*.ozm.test" name with 127.0.0.1, reached through
// the daemon's own resolver; certificates from test CA 1 for the
// application-server-management host of the environment "prod", the base
// host and the push server's name (and one of CA 1 for another name); the
// test root list in the data root; the push heap, the push client's network
// contexts and a handle for the calls.  The HTTPS peer (online_peer.py)
// and the WebSocket peer (push_ws_peer.py) both listen on 127.0.0.1:443.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/libnet_internal.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "support/data_root.h"
#include "support/dns_namespace.h"
#include "support/online_peer.h"
#include "support/push_peer.h"
#include "support/registry_fixture.h"
#include "support/tls_peer.h"

namespace vyk::test::pushnet {

constexpr char kAsmHost[] = "asm.prod.ozm.test";
constexpr char kBaseHost[] = "base.ozm.test";
constexpr char kPushHost[] = "push.ozm.test";

inline std::string printedBy(const std::function<void()>& call) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class PushNetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loadDefaultRegistry();  // environment "prod"
    if (std::system("command -v dnsmasq >/dev/null 2>&1") != 0) return;
    env_ = openDnsNamespace(
        [](DnsNamespace& env) { return env.startDnsmasq("--local=/test/ --address=/ozm.test/127.0.0.1"); });
    if (env_ == nullptr) return;
    char tmpl[] = "/tmp/vyk_push_certs_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    certDir_ = tmpl;
    TlsCertRequest req;
    req.commonName = kPushHost;
    req.dnsNames = {kAsmHost, kBaseHost, kPushHost};
    good_ = issueCert(certDir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    TlsCertRequest other;
    other.commonName = "elsewhere.test";
    other.dnsNames = {"elsewhere.test"};
    otherHost_ = issueCert(certDir_, "other", other, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
    if (!certDir_.empty()) removeTree(certDir_);
    certDir_.clear();
  }

  void SetUp() override {
    if (env_ == nullptr) GTEST_SKIP() << "needs root, dnsmasq and a test namespace";
    ASSERT_FALSE(good_.certPath.empty());
    ASSERT_FALSE(otherHost_.certPath.empty());
    setenv("VYK_OZM_ASM_HOST_PREFIX", "asm.", 1);
    setenv("VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test", 1);
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/peer";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);

    ASSERT_EQ(vykNetInit(), 0);
    in_addr server{};
    inet_pton(AF_INET, "127.0.0.4", &server);
    VykNetInAddr pair[2] = {server.s_addr, 0};
    ASSERT_EQ(vykNetSetDnsInfo(pair, 0), 0);
    vykNetClearDnsCache(0);
    ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0);
    _vykOzmPushInitProtocolConfig("prod");
    ASSERT_EQ(vyk::ozm::push::NetInit(), 0);
    netUp_ = true;
    ASSERT_EQ(handle_.Init(), 0);
    heapBaseline_ = vykOzmPushMemoryInUse();
    poolBaseline_ = netPoolUsage();
    ASSERT_GE(poolBaseline_.first, 0) << "the push client's network pool is not there";
  }

  void TearDown() override {
    if (env_ == nullptr) return;
    peer_.reset();
    wsPeer_.reset();
    if (handle_.IsInit()) handle_.Destroy();
    if (netUp_) {
      expectAtBaseline();
      vyk::ozm::push::NetTerm();
    }
    EXPECT_EQ(vykOzmPushMemoryInUse(), 0u);
    vykOzmPushMemoryTerm();
    vykNetSetDnsInfo(nullptr, 0);
    vykNetClearDnsCache(0);
    unsetenv("VYK_OZM_ASM_HOST_PREFIX");
    unsetenv("VYK_OZM_ASM_HOST_DOMAIN");
  }

  void startPeer(const PeerScript& script, uint16_t port = 443) {
    peer_.reset();
    peer_ = std::make_unique<OnlinePeer>(dir_, good_, script, port);
    ASSERT_TRUE(peer_->ok());
  }

  void startWsPeer(const std::vector<PushPeerConnection>& script, const TlsCert* cert = nullptr) {
    wsPeer_.reset();
    wsPeer_ = std::make_unique<PushPeer>(dir_, cert != nullptr ? *cert : good_, script);
    ASSERT_TRUE(wsPeer_->ok());
  }

  // Free bytes and live blocks of the push client's network pool, as the
  // pool itself keeps them; {-1, -1} when the pool does not exist.
  static std::pair<int32_t, int32_t> netPoolUsage() {
    vyk::net::LibnetPool* pool = vyk::net::libnetPoolLookup(vyk::ozm::push::GetNetMemId());
    if (pool == nullptr) return {-1, -1};
    return {pool->freeBytes, pool->blocksInUse};
  }

  // Both the push heap and the push client's network pool are back where
  // they were before the first lookup or connection.
  void expectAtBaseline() const {
    EXPECT_EQ(vykOzmPushMemoryInUse(), heapBaseline_) << "a lookup or connection left memory on the push heap";
    EXPECT_EQ(netPoolUsage(), poolBaseline_) << "a lookup or connection left blocks in the push network pool";
  }

  std::vector<PeerRequest> received() const {
    std::vector<PeerRequest> out;
    for (const std::string& r : peer_->requests()) out.push_back(parseRequest(r));
    return out;
  }

  static DnsNamespace* env_;
  static std::string certDir_;
  static TlsCert good_, otherHost_;
  TempRoot root_;
  std::string dir_;
  bool netUp_ = false;
  uint32_t heapBaseline_ = 0;
  std::pair<int32_t, int32_t> poolBaseline_{-1, -1};
  vyk::ozm::Handle handle_;
  std::unique_ptr<OnlinePeer> peer_;
  std::unique_ptr<PushPeer> wsPeer_;
};

inline DnsNamespace* PushNetTest::env_ = nullptr;
inline std::string PushNetTest::certDir_;
inline TlsCert PushNetTest::good_, PushNetTest::otherHost_;

}  // namespace vyk::test::pushnet
