// The "Net" module in a namespace with a DHCP server on the peer end: it
// brings the uplink up, the daemon's listener prints its line, and the
// monitor writes the 24-byte network event as a report line.  A fixture
// password in the registry never reaches the output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <chrono>

#include "net/vyk_net.h"
#include "net/vyk_netctl.h"
#include "shell/xom_core/libvzq/base64_decode.h"
#include "shell/xom_core/libvzq/std_streams.h"
#include "shell/xom_core/modules.h"
#include "shell/xom_core/net_module.h"
#include "shell/xom_core/updater_adapter.h"
#include "support/data_root.h"
#include "support/dhcp_peer_ns.h"
#include "support/program_wide.h"
#include "support/registry_fixture.h"

namespace {

const char* kPassword = "Fixture-Pass-7731";

// The namespaces and their dnsmasq live as long as the program, however
// often it repeats its tests: the network library's interface listener
// stays in the namespace it first ran in.
using Uplink = vyk::test::ProgramWide<vyk::test::DhcpPeerNs>;
testing::Environment* const kUplink = testing::AddGlobalTestEnvironment(new Uplink);

TEST(NetModule, BringsTheUplinkUpAndReportsTheAddress) {
  vyk::test::DhcpPeerNs& env = *Uplink::get();
  if (!env.ok()) GTEST_SKIP() << "needs root and dnsmasq";
  ASSERT_TRUE(env.near().enter());
  setenv("VYK_NET_IFMAP", ("eth0=" + env.link() + ",lo0=lo").c_str(), 1);
  // The default registry with secrets in every password key.
  std::ifstream in(vyk::test::sourceDir() + "/tools/registry/default.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string secrets;
  for (const char* key : {"0x34fa5ee3 string:128 ", "0xfa4d8320 string:128 ", "0x04a7ee53 string:65 "}) {
    secrets += std::string(key) + kPassword + "\n";
  }
  vyk::test::loadRegistry(secrets + text);

  std::string out, err;
  int32_t initRc = -1, vzqRc = -1, termState = 0;
  {
    vzqtest::StdStreams io;
    vykUpdaterXomInit();
    // No carrier until the monitor listens: the listener hears only what
    // comes after it registers, and obtaining must come after.
    env.peerLink(false);
    initRc = netInit();
    vzqRc = vzqInit();
    env.peerLink(true);
    int32_t state = 0;
    for (int i = 0; i < 300 && !(vykNetCtlGetStateJaq(&state) == 0 && state == 3); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Two reports: obtaining (type 2) and obtained (type 3).
    io.waitFor([](const std::string&, const std::string& e) {
      const size_t first = e.find("] 6,");
      return first != std::string::npos && e.find("] 6,", first + 1) != std::string::npos;
    });
    char address[16] = {};
    vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, address);
    vzqTerm();
    netTerm();
    termState = vykNetCtlGetStateJaq(&state);
    std::fflush(stdout);
    io.waitFor([&](const std::string& o, const std::string&) { return o.find("eventType=3") != std::string::npos; });
    out = io.out();
    err = io.err();
  }
  env.near().leave();
  unsetenv("VYK_NET_IFMAP");
  ASSERT_EQ(initRc, 0) << out;
  EXPECT_EQ(vzqRc, 0) << out;
  EXPECT_EQ(termState, VYK_NET_CTL_ERROR_NOT_INITIALIZED);  // netTerm stopped connection control
  EXPECT_NE(out.find("\n*** network ready. myaddr: " + env.subnet() + ".1"), std::string::npos) << out;
  const std::string line = "[LibnetCallback] xom callback eventType=3, errorCode=0x0, ipAdderess=" + env.subnet() + ".1";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("[LibnetCallback] xom callback eventType=2, errorCode=0x0, ipAdderess=\n"), std::string::npos)
      << out;

  // The report line of the address event decodes to the 24 bytes.
  bool found = false;
  for (size_t at = err.find("] 6,"); at != std::string::npos; at = err.find("] 6,", at + 1)) {
    std::string bytes;
    ASSERT_TRUE(vzqtest::base64Decode(err.substr(at + 4, err.find('\n', at) - at - 4), &bytes)) << err;
    ASSERT_EQ(bytes.size(), 24u);
    VykNetCtlXomCallbackEvent event;
    std::memcpy(&event, bytes.data(), sizeof(event));
    if (event.eventType != 3) continue;
    found = true;
    EXPECT_EQ(event.errorCode, 0);
    EXPECT_EQ(std::string(event.ipAddress).rfind(env.subnet() + ".1", 0), 0u);
  }
  EXPECT_TRUE(found) << err;
  EXPECT_EQ(out.find(kPassword), std::string::npos);
  EXPECT_EQ(err.find(kPassword), std::string::npos);
}

}  // namespace
