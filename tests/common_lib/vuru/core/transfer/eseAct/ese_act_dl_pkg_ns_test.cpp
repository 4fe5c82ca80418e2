// A package download as the daemon does it on its uplink: connection
// control leases the address from dnsmasq in a test namespace, the same
// dnsmasq answers the package host's name, and nginx in the peer namespace
// serves the package.  The content-server query names the address the
// host resolved to.
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "download_fixture.h"
#include "net/vyk_netctl.h"
#include "support/dhcp_peer_ns.h"
#include "support/pkg_fixture.h"
#include "support/pkg_installer_double.h"
#include "support/ufs_presize_double.h"

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;

const std::string kHost = "pkg.cdn.test";
const std::string kContentId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";

// The default settings (DHCP on "eth0") with the fixture's user lines.
std::string settings() {
  std::ifstream f(sourceDir() + "/tools/registry/default.txt", std::ios::binary);
  const std::string own = registration::registry();
  std::ostringstream out;
  for (std::string line; std::getline(f, line);) {
    const std::string key = line.substr(0, line.find(' '));
    if (!key.empty() && own.find(key + " ") == std::string::npos) out << line << "\n";
  }
  return out.str() + own;
}

// The namespaces and their dnsmasq, made once for the whole program and
// kept when its tests run again in the same process: the network
// library's interface listener stays in the namespace it first ran in.
class Uplink : public testing::Environment {
 public:
  void SetUp() override { env = std::make_unique<DhcpPeerNs>(std::vector<std::string>{kHost}); }
  void TearDown() override { env.reset(); }
  static inline std::unique_ptr<DhcpPeerNs> env;
};
testing::Environment* const kUplink = testing::AddGlobalTestEnvironment(new Uplink);

class PkgNsTest : public DownloadTest {
 protected:
  static void SetUpTestSuite() {
    env_ = Uplink::env.get();
    if (env_ == nullptr || !env_->ok()) return;
    // nginx in the peer namespace, on the name's address, port 80.
    if (!env_->peer().enter()) return;
    nginxRoot_ = new TempRoot();
    nginxRoot_->mkdirs("/www");
    s_nginx = new NginxPeer("    listen " + env_->subnet() + ".1:80;\n    root " + nginxRoot_->host("/www") +
                               ";\n    access_log " + nginxRoot_->path() + "/access.log dl;\n",
                           "", "  log_format dl '$request_method $request_uri $status';\n");
    const bool served = s_nginx->ok();
    env_->peer().leave();
    // The engine's threads start from here, inside the near namespace.
    ready_ = served && env_->near().enter();
  }
  static void TearDownTestSuite() {
    if (ready_) env_->near().leave();
    ready_ = false;
    delete s_nginx;
    delete nginxRoot_;
    s_nginx = nullptr;
    nginxRoot_ = nullptr;
    env_ = nullptr;
  }
  void SetUp() override {
    if (env_ == nullptr || !env_->ok()) GTEST_SKIP() << "needs root and dnsmasq";
    ASSERT_TRUE(ready_) << "test namespaces or nginx could not be set up";
    installer::reset();
    setenv("VYK_NET_IFMAP", ("eth0=" + env_->link() + ",lo0=lo").c_str(), 1);
    vyk::Json::InitParameter param;
    param.allocator = &jsonAlloc_;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(json_.initialize(&param), 0);
    json_up_ = true;
    start(settings());
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    netctl_ = true;
    ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  }
  void TearDown() override {
    if (netctl_) {
      EXPECT_EQ(vykNetCtlTermJaq(), 0);
    }
    netctl_ = false;
    RegistrationTest::TearDown();
    if (json_up_) {
      EXPECT_EQ(json_.terminate(), 0);
    }
    json_up_ = false;
    unsetenv("VYK_NET_IFMAP");
  }
  static std::string log() {
    std::ifstream in(nginxRoot_->path() + "/access.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool netctl_ = false;
  bool json_up_ = false;
  static inline DhcpPeerNs* env_ = nullptr;
  static inline TempRoot* nginxRoot_ = nullptr;
  static inline NginxPeer* s_nginx = nullptr;
  static inline bool ready_ = false;
};

TEST_F(PkgNsTest, AnAddonArrivesOverTheLeasedUplinkByName) {
  pkg::Blueprint b;
  b.type = pkg::Type::kAddon;
  b.contentId = kContentId;
  b.bodySize = 7 * 65536 + 123;
  b.chunkTables = false;
  const std::string bytes = pkg::build(b);
  nginxRoot_->write("/www/ns.pkg", bytes);
  // The task waits for the lease itself; it is registered at once.
  const std::string u = "http://" + kHost + "/ns.pkg";
  VykVuruDownloadParam p{registration::kUser, 5, kContentId.c_str(), u.c_str(), "An add-on", "/icon.png", "SKU", 0,
                         nullptr};
  int32_t id = -1;
  ASSERT_EQ(vykVuruDownloadRegisterTaskAddcont(&p, &id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_TRUE(root_.read(folder(id) + "/ac.pkg") == bytes);

  char address[16] = {};
  ASSERT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, address), 0);
  EXPECT_EQ(std::string(address).rfind(env_->subnet() + ".1", 0), 0u) << address;
  // Every request carried the query with the address the name resolved to.
  const std::string requests = log();
  std::istringstream lines(requests);
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    EXPECT_NE(line.find("GET /ns.pkg?"), std::string::npos) << line;
    const std::string pair = "serverIpAddr=" + env_->subnet() + ".1";
    const size_t at = line.find(pair);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_TRUE(line[at + pair.size()] == '&' || line[at + pair.size()] == ' ') << line;
  }
  EXPECT_GT(n, 0u) << requests;
}

}  // namespace
}  // namespace vyk::test::download
