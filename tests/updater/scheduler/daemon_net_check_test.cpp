// The daemon binary in a namespace whose uplink is down at start: the
// network trigger checks for updates once the lease arrives, and only then;
// the list offers a newer system package, so the check ends in the boot
// request of an update download.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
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

// Each type-2 report of the updater link (128 bytes) on the monitor's
// standard error, as its error code.
std::vector<int32_t> systemCheckReports(const std::string& err) {
  std::vector<int32_t> codes;
  for (size_t at = err.find("] 6,"); at != std::string::npos; at = err.find("] 6,", at + 1)) {
    std::string bytes;
    if (!vzqtest::base64Decode(err.substr(at + 4, err.find('\n', at) - at - 4), &bytes)) continue;
    if (bytes.size() != sizeof(VykUpdaterXomCallbackEvent)) continue;
    VykUpdaterXomCallbackEvent event;
    std::memcpy(&event, bytes.data(), sizeof event);
    if (event.type == 2) codes.push_back(event.errorCode);
  }
  return codes;
}

TEST(DaemonNetCheck, ChecksOnceTheLeaseArrivesAndStartsTheDownload) {
  vyk::test::DhcpPeerNs env({kHost});
  if (!env.ok()) GTEST_SKIP() << "needs root and dnsmasq";
  env.peerLink(false);
  vyk::test::TempRoot root;

  // nginx over TLS in the peer namespace, on the peer's address.
  const std::string dir = root.path() + "/srv";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string www = dir + "/www";
  root.mkdirs("/srv/www/update/qz7/list/us");
  std::ofstream(www + kListPath, std::ios::binary) << vyk::test::checker::goodList();
  vyk::test::TlsCertRequest request;
  request.commonName = kHost;
  request.dnsNames = {kHost};
  const vyk::test::TlsCert cert = vyk::test::issueCert(dir, "upd", request, vyk::test::tlsTestFile("ca1.pem"),
                                                       vyk::test::tlsTestFile("ca1.key"));
  ASSERT_FALSE(cert.certPath.empty());
  ASSERT_TRUE(env.peer().enter());
  auto nginx = std::make_unique<vyk::test::NginxPeer>(
      "    listen " + env.subnet() + ".1:" + std::to_string(kPort) + " ssl;\n    ssl_certificate " + cert.certPath +
          ";\n    ssl_certificate_key " + cert.keyPath + ";\n    access_log " + dir + "/access.log req;\n    root " +
          www + ";\n",
      "ssl", "  log_format req 'REQ $request_method $uri';\n");
  ASSERT_TRUE(env.peer().leave());
  ASSERT_TRUE(nginx->ok());
  vyk::test::LogLines log(dir + "/access.log");

  // A console of region "us" (a retail one), automatic download on, and a
  // timer interval long enough that only the network trigger checks.
  std::string text = readFile(vyk::test::sourceDir() + "/tools/registry/default.txt");
  text = std::regex_replace(text, std::regex("0x2f447ea1 int 0"), "0x2f447ea1 int 388");
  text = std::regex_replace(text, std::regex("0x5163a41d int 0"), "0x5163a41d int 2000000000");
  text = std::regex_replace(text, std::regex("0x226e56e3 int [0-9]+"), "0x226e56e3 int 1");
  vyk::test::loadRegistry(text);
  root.write("/xom_jaq/common/cert/CA_LIST.cer", readFile(vyk::test::tlsTestFile("CA_LIST.cer")));

  ASSERT_TRUE(env.near().enter());
  setenv("VYK_NET_IFMAP", ("eth0=" + env.link() + ",lo0=lo").c_str(), 1);
  setenv("VYK_UPDATE_HOST", (std::string(kHost) + ":" + std::to_string(kPort)).c_str(), 1);
  unsetenv("VYK_UPDATE_SCHEME");
  auto daemon = std::make_unique<DaemonProcess>(root.path(), Stdin::kDevNull, Binary::kTestCa);
  unsetenv("VYK_UPDATE_HOST");
  unsetenv("VYK_NET_IFMAP");
  ASSERT_TRUE(env.near().leave());

  // Up and running, with no address: nothing reaches the server.
  ASSERT_TRUE(daemon->waitForOut("[VykXomCore] AbstractStorage Initialize")) << daemon->out();
  EXPECT_TRUE(log.fresh("REQ ").empty());

  env.peerLink(true);
  const int status = daemon->wait(90000);
  EXPECT_EQ(status, 0) << daemon->out();
  std::vector<std::string> gets;
  for (const std::string& r : log.fresh("REQ ")) {
    if (r == std::string("GET ") + kListPath) gets.push_back(r);
  }
  EXPECT_EQ(gets.size(), 1u) << daemon->out();
  EXPECT_EQ(systemCheckReports(daemon->err()), std::vector<int32_t>{0}) << daemon->err();
  EXPECT_NE(root.read("/coproc/boot_requests").find("kind=1 cause=0x8 "), std::string::npos)
      << root.read("/coproc/boot_requests");
}

}  // namespace
