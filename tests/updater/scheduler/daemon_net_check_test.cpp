// The daemon binary in a namespace whose uplink is down at start: the
// network trigger checks for updates once the lease arrives, and only then.
// A list without a newer package leaves the daemon running with the check's
// report on the monitor; a list with one ends in the boot request of an
// update download.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <csignal>
#include <memory>
#include <regex>
#include <string>

#include "shell/xom_core/daemon_process.h"
#include "shell/xom_core/libvzq/base64_decode.h"
#include "shell/xom_core/updater_adapter.h"
#include "support/data_root.h"
#include "support/dhcp_peer_ns.h"
#include "support/nginx_peer.h"
#include "support/registry_fixture.h"
#include "support/server_process.h"
#include "support/tls_peer.h"
#include "updater/checker/checker_test_util.h"

namespace {

using daemontest::Binary;
using daemontest::DaemonProcess;
using daemontest::Stdin;

constexpr const char* kHost = "upd.vyk-sched.test";
constexpr int kPort = 8443;
constexpr const char* kListPath = "/update/qz7/list/us/qz7-updatelist.xml";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each type-2 report of the updater link (7, 128 bytes) on the monitor's
// standard error, as its error code.
std::vector<int32_t> systemCheckReports(const std::string& err) {
  std::vector<int32_t> codes;
  for (size_t at = err.find("] 7,"); at != std::string::npos; at = err.find("] 7,", at + 1)) {
    std::string bytes;
    if (!vzqtest::base64Decode(err.substr(at + 4, err.find('\n', at) - at - 4), &bytes)) continue;
    if (bytes.size() != sizeof(VykUpdaterXomCallbackEvent)) continue;
    VykUpdaterXomCallbackEvent event;
    std::memcpy(&event, bytes.data(), sizeof event);
    if (event.type == 2) codes.push_back(event.errorCode);
  }
  return codes;
}

// The console's own version everywhere: nothing newer to download.
std::string currentList() {
  std::string list = vyk::test::checker::goodList();
  list = std::regex_replace(list, std::regex("01\\.[67][01]0\\.000"), "01.500.000");
  return list;
}

class DaemonNetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env_.ok()) GTEST_SKIP() << "needs root and dnsmasq";
    dir_ = root_.path() + "/srv";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    root_.mkdirs("/srv/www/update/qz7/list/us");
    // nginx over TLS in the peer namespace, on the peer's address.
    vyk::test::TlsCertRequest request;
    request.commonName = kHost;
    request.dnsNames = {kHost};
    const vyk::test::TlsCert cert = vyk::test::issueCert(dir_, "upd", request, vyk::test::tlsTestFile("ca1.pem"),
                                                         vyk::test::tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert.certPath.empty());
    ASSERT_TRUE(env_.peer().enter());
    nginx_ = std::make_unique<vyk::test::NginxPeer>(
        "    listen " + env_.subnet() + ".1:" + std::to_string(kPort) + " ssl;\n    ssl_certificate " +
            cert.certPath + ";\n    ssl_certificate_key " + cert.keyPath + ";\n    access_log " + dir_ +
            "/access.log req;\n    root " + dir_ + "/www;\n",
        "ssl", "  log_format req 'REQ $request_method $uri';\n");
    ASSERT_TRUE(env_.peer().leave());
    ASSERT_TRUE(nginx_->ok());
    log_ = std::make_unique<vyk::test::LogLines>(dir_ + "/access.log");
    // A console of region "us" (a retail one), automatic download on, and a
    // timer interval long enough that only the network trigger checks.
    std::string text = readFile(vyk::test::sourceDir() + "/tools/registry/default.txt");
    text = std::regex_replace(text, std::regex("0x2f447ea1 int 0"), "0x2f447ea1 int 388");
    text = std::regex_replace(text, std::regex("0x5163a41d int 0"), "0x5163a41d int 2000000000");
    text = std::regex_replace(text, std::regex("0x226e56e3 int [0-9]+"), "0x226e56e3 int 1");
    vyk::test::loadRegistry(text);
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", readFile(vyk::test::tlsTestFile("CA_LIST.cer")));
  }

  // Starts the daemon with the peer's link down, with `list` served, and
  // brings the link up once the daemon runs without having asked anything.
  std::unique_ptr<DaemonProcess> start(const std::string& list) {
    std::ofstream(dir_ + "/www" + kListPath, std::ios::binary) << list;
    env_.peerLink(false);
    EXPECT_TRUE(env_.near().enter());
    setenv("VYK_NET_IFMAP", ("eth0=" + env_.link() + ",lo0=lo").c_str(), 1);
    setenv("VYK_UPDATE_HOST", (std::string(kHost) + ":" + std::to_string(kPort)).c_str(), 1);
    unsetenv("VYK_UPDATE_SCHEME");
    auto daemon = std::make_unique<DaemonProcess>(root_.path(), Stdin::kDevNull, Binary::kTestCa);
    unsetenv("VYK_UPDATE_HOST");
    unsetenv("VYK_NET_IFMAP");
    EXPECT_TRUE(env_.near().leave());
    EXPECT_TRUE(daemon->waitForOut("[VykXomCore] AbstractStorage Initialize")) << daemon->out();
    EXPECT_TRUE(log_->fresh("REQ ").empty()) << "a request before the uplink was up";
    env_.peerLink(true);
    return daemon;
  }
  // List fetches since the last call, once the `expected` requests are
  // logged.
  size_t listGets(size_t expected = 0) {
    size_t n = 0;
    for (const std::string& r : log_->fresh("REQ ", expected)) n += r == std::string("GET ") + kListPath;
    return n;
  }

  vyk::test::DhcpPeerNs env_{{kHost}};
  vyk::test::TempRoot root_;
  std::string dir_;
  std::unique_ptr<vyk::test::NginxPeer> nginx_;
  std::unique_ptr<vyk::test::LogLines> log_;
};

TEST_F(DaemonNetCheck, ChecksOnceTheLeaseArrives) {
  auto daemon = start(currentList());
  ASSERT_TRUE(daemon->waitFor([](const std::string&, const std::string& e) { return !systemCheckReports(e).empty(); },
                              60000))
      << daemon->out();
  EXPECT_EQ(systemCheckReports(daemon->err()), std::vector<int32_t>{0}) << daemon->err();
  EXPECT_EQ(listGets(1), 1u) << daemon->out();
  ::kill(daemon->pid(), SIGUSR2);
  EXPECT_EQ(daemon->wait(60000), 0) << daemon->out();
  EXPECT_EQ(root_.read("/coproc/boot_requests").find("cause=0x8 "), std::string::npos)
      << root_.read("/coproc/boot_requests");
}

TEST_F(DaemonNetCheck, ANewerPackageEndsInTheUpdateBootRequest) {
  auto daemon = start(vyk::test::checker::goodList());
  EXPECT_EQ(daemon->wait(90000), 0) << daemon->out();
  EXPECT_EQ(listGets(1), 1u) << daemon->out();
  EXPECT_NE(root_.read("/coproc/boot_requests").find("kind=1 cause=0x8 "), std::string::npos)
      << root_.read("/coproc/boot_requests");
}

}  // namespace
