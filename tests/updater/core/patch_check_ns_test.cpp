// Game-patch checks over the uplink the daemon was given: connection
// control leases the address from dnsmasq in a test namespace, the same
// dnsmasq answers the patch host's name, and nginx over TLS in the peer
// namespace serves the version documents under a certificate naming that
// host.  Beside the given link the namespace holds one the daemon was not
// given; its far end offers DHCP, answers the same name and serves a
// forged document under a certificate of the same CA, so anything the
// daemon sends there shows.
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <sstream>

#include "http/http_engine.h"
#include "net/vyk_net_ctl.h"
#include "net/vyk_net_errors.h"
#include "patch_check_fixture.h"
#include "ssl/ssl_result.h"
#include "support/dhcp_peer_ns.h"
#include "support/netns.h"

namespace vyk::test::upsrv {
namespace {

// The host is prefix + environment + suffix.
constexpr const char* kPrefix = "update.";
constexpr const char* kSuffix = ".patch.test";
constexpr const char* kHost = "update.host.patch.test";

// Waits for connection control to report an address.
struct LeaseWaiter {
  std::mutex lock;
  std::condition_variable changed;
  bool obtained = false;

  static void onEvent(int32_t, int32_t newState, int32_t, int32_t, int32_t, void* arg) {
    auto* self = static_cast<LeaseWaiter*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    if (newState == VYK_NET_CTL_STATE_IPOBTAINED) self->obtained = true;
    self->changed.notify_all();
  }
  // The bound only stops a hang.
  bool wait() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(120), [&] {
      int32_t state = 0;
      return obtained || (vykNetCtlGetStateJaq(&state) == 0 && state == VYK_NET_CTL_STATE_IPOBTAINED);
    });
  }
};

class PatchCheckNs : public PatchCheck {
 public:
  // One set of namespaces for the whole program, kept when its tests run
  // again in the same process: the network library's interface listener
  // stays in the namespace it first ran in.
  static void makeUplink() {
    env_ = new DhcpPeerNs({"patch.test"});
    neighbour_ = new NetNs();
    if (env_->ok()) ready_ = startNeighbour();
  }
  static void removeUplink() {
    if (!neighbourPid_.empty()) {
      runCommand("kill $(cat " + neighbourPid_ + " 2>/dev/null) 2>/dev/null; rm -f " + neighbourPid_ + " " +
                 neighbourLog_);
    }
    delete neighbour_;
    delete env_;
    neighbour_ = nullptr;
    env_ = nullptr;
    ready_ = false;
  }

 protected:
  void SetUp() override {
    PatchCheck::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(env_, nullptr) << "the program's namespaces were not made";
    if (!env_->ok()) GTEST_SKIP() << "needs root and dnsmasq";
    ASSERT_TRUE(ready_) << "the neighbour link could not be set up";
    TlsCertRequest named;
    named.commonName = kHost;
    named.dnsNames = {kHost};
    cert_ = issueCert(dir_, "named", named, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert_.certPath.empty());
    ASSERT_TRUE(env_->peer().enter());
    startPatchNginx("", {env_->subnet() + ".1:443", env_->subnet() + ".1:8443"});
    ASSERT_TRUE(env_->peer().leave());
    ASSERT_NO_FATAL_FAILURE(startForged());
    setenv("VYK_PATCH_HOST_PREFIX", kPrefix, 1);
    setenv("VYK_PATCH_HOST_SUFFIX", kSuffix, 1);

    // Connection control and everything the core starts run in the near
    // namespace, on the link mapped as "eth0" only.
    ASSERT_TRUE(env_->near().enter());
    inNear_ = true;
    neighbourBefore_ = neighbourState();
    setenv("VYK_NET_IFMAP", ("eth0=" + env_->link() + ",lo0=lo").c_str(), 1);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    netctl_ = true;
    ASSERT_EQ(vykNetCtlRegisterCallbackJaq(&LeaseWaiter::onEvent, &lease_, &leaseId_), 0);
    ASSERT_EQ(vykNetCtlConnectJaq(), 0);
    ASSERT_TRUE(lease_.wait()) << "no lease on the mapped link";
  }
  void TearDown() override {
    vykUpsrvTerminateInt();
    if (netctl_) {
      vykNetCtlUnregisterCallbackJaq(leaseId_);
      EXPECT_EQ(vykNetCtlTermJaq(), 0);
    }
    netctl_ = false;
    if (inNear_) {
      EXPECT_EQ(neighbourState(), neighbourBefore_) << "the link the daemon was not given changed";
      env_->near().leave();
    }
    inNear_ = false;
    unsetenv("VYK_NET_IFMAP");
    neighbourNginx_.reset();
    PatchCheck::TearDown();
  }
  std::string registryExtra() const override {
    // The default console's wired DHCP settings after the fixture's own
    // lines (the first line of a key is the one read).
    std::ifstream f(sourceDir() + "/tools/registry/default.txt", std::ios::binary);
    std::ostringstream defaults;
    for (std::string line; std::getline(f, line);) {
      if (line.rfind("version", 0) != 0) defaults << line << "\n";
    }
    return PatchCheck::registryExtra() + defaults.str();
  }

  // The unmapped neighbour: a link of the near namespace with an address
  // of its own, whose far end runs dnsmasq offering DHCP and mapping the
  // patch host's name to itself, every query logged.
  static bool startNeighbour() {
    if (!neighbour_->ok()) return false;
    neighbourSubnet_ = "10.78." + std::to_string(::getpid() % 200 + 20);
    const std::string near = neighbour_->vethA(), far = neighbour_->vethB();
    neighbourPid_ = "/tmp/vyk-neighbour-" + std::to_string(::getpid()) + ".pid";
    neighbourLog_ = "/tmp/vyk-neighbour-" + std::to_string(::getpid()) + ".log";
    return moveLink(*neighbour_, near, env_->near()) &&
           env_->near().run("ip addr add " + neighbourSubnet_ + ".2/24 dev " + near + " && ip link set " + near +
                            " up") == 0 &&
           neighbour_->run("ip addr add " + neighbourSubnet_ + ".1/24 dev " + far + " && ip link set " + far +
                           " up && dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --port=53 --bind-interfaces"
                           " --interface=" + far + " --address=/patch.test/" + neighbourSubnet_ +
                           ".1 --dhcp-range=" + neighbourSubnet_ + ".100," + neighbourSubnet_ +
                           ".150,255.255.255.0,1h --dhcp-option=6," + neighbourSubnet_ +
                           ".1 --dhcp-leasefile=/dev/null --log-queries --log-dhcp --log-facility=" + neighbourLog_ +
                           " --pid-file=" + neighbourPid_) == 0;
  }
  // Its server: nginx serving a forged document for every path under a
  // certificate naming the patch host.
  void startForged() {
    ASSERT_EQ(::mkdir((dir_ + "/forged").c_str(), 0700), 0);
    std::ofstream(dir_ + "/forged/doc.xml") << versionDoc("CUSA00001_00", package("09.99"));
    ASSERT_TRUE(neighbour_->enter());
    neighbourNginx_ = std::make_unique<NginxPeer>(
        "    listen " + neighbourSubnet_ + ".1:443 ssl;\n    ssl_certificate " + cert_.certPath +
            ";\n    ssl_certificate_key " + cert_.keyPath + ";\n    access_log " + dir_ +
            "/forged.log pq;\n    location / { alias " + dir_ + "/forged/doc.xml; }\n",
        "ssl", "  log_format pq 'PQ $request_method $uri';\n");
    ASSERT_TRUE(neighbour_->leave());
    ASSERT_TRUE(neighbourNginx_->ok());
  }
  std::string neighbourState() const {
    return env_->here("ip -4 addr show dev " + neighbour_->vethA() + "; ip -4 route show dev " + neighbour_->vethA());
  }
  // What reached the neighbour: its server's requests and its dnsmasq's
  // queries and DHCP exchanges.
  std::string neighbourTraffic() {
    std::string seen = readHostFile(dir_ + "/forged.log");
    std::istringstream log(readHostFile(neighbourLog_));
    for (std::string line; std::getline(log, line);) {
      for (const char* mark : {"query[", "DHCPDISCOVER(", "DHCPREQUEST(", "DHCPINFORM("}) {
        if (line.find(mark) != std::string::npos) seen += line + "\n";
      }
    }
    return seen;
  }

  static inline DhcpPeerNs* env_ = nullptr;
  static inline NetNs* neighbour_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string neighbourSubnet_, neighbourPid_, neighbourLog_;
  std::string neighbourBefore_;
  std::unique_ptr<NginxPeer> neighbourNginx_;
  LeaseWaiter lease_;
  int32_t leaseId_ = -1;
  bool netctl_ = false;
  bool inNear_ = false;
};

class Uplink : public testing::Environment {
 public:
  void SetUp() override { PatchCheckNs::makeUplink(); }
  void TearDown() override { PatchCheckNs::removeUplink(); }
};
testing::Environment* const kUplink = testing::AddGlobalTestEnvironment(new Uplink);

TEST_F(PatchCheckNs, ChecksReachThePatchHostByNameOverTheLeasedLink) {
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.03") + package("01.05")));
  startCore();
  char address[16] = {};
  ASSERT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, address), 0);
  EXPECT_EQ(std::string(address).rfind(env_->subnet() + ".", 0), 0u) << address;

  // A caller's check on its own thread, on the default port and on one the
  // suffix names, then a queued request run by the core's request thread.
  for (const char* suffix : {kSuffix, ".patch.test:8443"}) {
    SCOPED_TRACE(suffix);
    setenv("VYK_PATCH_HOST_SUFFIX", suffix, 1);
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(hex(game(gameParam("CUSA00001_00"), &r)), hex(0));
    EXPECT_EQ(hex(r.checkResult), hex(0));
    EXPECT_EQ(r.kind, 1);
    EXPECT_STREQ(r.version, "01.05");
    EXPECT_EQ(r.packageCount, 2);
  }
  ASSERT_EQ(vykUpsrvUpdateCheckUnregisterCallbackInt(1), 0);
  int32_t id = 0;
  ASSERT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventWaiter::listener, &waiter_, &id), 0);
  const auto queued = gameParam("CUSA00001_00");
  ASSERT_EQ(vykUpsrvUpdateCheckRequestCheckGameInt(&queued), 0);
  {
    std::unique_lock<std::mutex> hold(waiter_.lock);
    const auto gameEvent = [&] {
      for (const auto& e : waiter_.events) {
        if (e.type == 3) return &e;
      }
      return static_cast<const VykUpsrvUpdateCheckCallbackEvent*>(nullptr);
    };
    ASSERT_TRUE(waiter_.arrived.wait_for(hold, std::chrono::seconds(120), [&] { return gameEvent() != nullptr; }))
        << "the queued check raised no event";
    EXPECT_EQ(hex(gameEvent()->code), hex(0));
    EXPECT_EQ(gameEvent()->gameResult.kind, 1);
    EXPECT_STREQ(gameEvent()->gameResult.version, "01.05");
  }
  ASSERT_EQ(vykUpsrvUpdateCheckUnregisterCallbackInt(id), 0);
  const auto lines = patchLog_->fresh("PQ ", 3);
  ASSERT_EQ(lines.size(), 3u);
  const char* ports[] = {"443", "8443", "8443"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, lines[i].find(" UA=")), "GET " + docPath("CUSA00001_00"));
    EXPECT_NE(lines[i].find("UA=QZ7GameUpdate/1.00"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(std::string(" P=") + ports[i]), std::string::npos) << lines[i];
  }
  EXPECT_EQ(neighbourTraffic(), "");
}

// A name the lease's name server does not know, a port nobody serves and
// a host the certificate does not name: the check fails with the code of
// the step that failed, no document is read, and the neighbour (which
// answers the patch domain and serves every port-443 path) is not asked.
TEST_F(PatchCheckNs, HostsThatDoNotResolveOrDoNotMatchFailWithoutADocument) {
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  startCore();
  const struct {
    const char* what;
    const char* prefix;
    const char* suffix;
    int32_t code;
    uint32_t mask;  // a resolver failure is any code of its block
  } cases[] = {
      {"unknown domain", kPrefix, ".other.test", VYK_HTTP_ERROR_RESOLVER_BASE, 0xffffff00u},
      {"known name, a port nothing listens on", kPrefix, ".patch.test:9443", vyk::net::kNetErrRefused, ~0u},
      {"known domain, certificate of another name", "other.", kSuffix, vyk::ssl::kSslErrCertHostMismatch, ~0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("VYK_PATCH_HOST_PREFIX", c.prefix, 1);
    setenv("VYK_PATCH_HOST_SUFFIX", c.suffix, 1);
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(gameParam("CUSA00001_00"), &r), 0);
    EXPECT_EQ(hex(static_cast<int32_t>(static_cast<uint32_t>(r.checkResult) & c.mask)), hex(c.code));
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(gameEvents().size(), 1u);
    EXPECT_TRUE(patchLog_->fresh("PQ ").empty());
  }
  EXPECT_EQ(neighbourTraffic(), "");
}

}  // namespace
}  // namespace vyk::test::upsrv
