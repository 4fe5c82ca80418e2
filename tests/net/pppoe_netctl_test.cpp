// Connection control in the PPPoE address mode, against the scripted access
// concentrator in a peer namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "net/netctl_watch.h"
#include "net/vyk_net.h"
#include "net/vyk_net_ctl.h"
#include "platform/vyk_registry.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/registry_fixture.h"
#include "support/wait.h"

namespace {

using vyk::test::NetNs;
using netctltest::Watch;

const char* const kPassword = "pw-Kd72-secret";

std::string slurp(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs connection control in the PPPoE mode against the concentrator in
// `mode`; `check` sees the watch once connected.
template <typename Check>
void connectPppoe(const std::string& mode, Check check) {
  NetNs ns, peer;
  ASSERT_TRUE(ns.ok() && peer.ok() && vyk::test::moveLink(ns, ns.vethB(), peer));
  ASSERT_EQ(peer.run("ip link set " + ns.vethB() + " up && ip link set lo up"), 0);
  ASSERT_EQ(ns.run("ip link set " + ns.vethA() + " up && ip link set lo up"), 0);
  const std::string log = "/tmp/vyk-pppoe-netctl-" + std::to_string(::getpid()) + ".log";
  std::string out;
  peer.run("AC_SECRET='" + std::string(kPassword) + "' setsid python3 -u " + vyk::test::sourceDir() +
               "/tests/net/pppoe_script_ac.py " + ns.vethB() + " " + mode + " >" + log + " 2>&1 </dev/null & echo $!",
           &out);
  const pid_t ac = static_cast<pid_t>(std::atol(out.c_str()));
  ASSERT_GT(ac, 0);
  // Also after a failed assertion: back out of the namespace, end the peer.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    unsetenv("VYK_NET_IFMAP");
    ns.leave();
    ::kill(ac, SIGTERM);
    ::unlink(log.c_str());
  }};
  // Connection control gives up after a few unanswered discoveries: the
  // concentrator must be listening first.
  ASSERT_TRUE(vyk::test::waitUntil([&] { return slurp(log).find("\"ready\"") != std::string::npos; })) << slurp(log);
  ASSERT_TRUE(ns.enter());
  const std::string tun = "vq" + std::to_string(::getpid());
  setenv("VYK_NET_IFMAP", ("eth0=" + ns.vethA() + ",lo0=lo,pppoe0=" + tun).c_str(), 1);
  // The default registry with the wired link in the PPPoE mode.
  std::string registry = slurp(vyk::test::sourceDir() + "/tools/registry/default.txt");
  auto set = [&](const std::string& from, const std::string& to) {
    const size_t at = registry.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    registry.replace(at, from.size(), to);
  };
  set("0xb80927ee int 0", "0xb80927ee int 2");
  set("0x30092b6c string:128 \"\"", "0x30092b6c string:128 \"alice\"");
  set("0x34fa5ee3 string:128 \"\"", "0x34fa5ee3 string:128 \"" + std::string(kPassword) + "\"");
  vyk::test::loadRegistry(registry);
  ASSERT_EQ(vykNetInit(), 0);
  ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
  Watch w;
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Watch::callback, &w, &id), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  const int obtained = w.waitFor(3, 4, 0, 30);
  EXPECT_GE(obtained, 0) << slurp(log);
  char text[16] = {};
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, text), 0);
  EXPECT_STREQ(text, "10.88.0.2");
  uint32_t mtu = 0;
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_MTU, &mtu), 0);
  EXPECT_EQ(mtu, 1492u);
  std::string ethMtu;
  ns.run("cat /sys/class/net/" + ns.vethA() + "/mtu", &ethMtu);
  EXPECT_EQ(ethMtu, "1500\n");
  check(w, obtained);
  vykNetCtlDisconnectJaq();
  EXPECT_EQ(vykNetCtlTermJaq(), 0);
  vykNetTerm();
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // The password stays inside the process: no log line, no environment.
  EXPECT_EQ(said.find(kPassword), std::string::npos);
  EXPECT_EQ(slurp("/proc/self/environ").find(kPassword), std::string::npos);
}

TEST(PppoeNetCtl, PppoeModeReachesStateThree) {
  if (!vyk::test::isRoot()) GTEST_SKIP() << "network namespaces need root";
  connectPppoe("chap", [](Watch&, int) {});
}

// A session the concentrator ends without an error tag is a failure for
// connection control too, with the client's non-zero code.
TEST(PppoeNetCtl, SessionEndedWithoutErrorTagIsAnError) {
  if (!vyk::test::isRoot()) GTEST_SKIP() << "network namespaces need root";
  connectPppoe("padt-plain", [](Watch& w, int obtained) {
    const int lost = w.waitFor(0, 5, obtained < 0 ? 0 : obtained, 20);
    ASSERT_GE(lost, 0);
    EXPECT_EQ(w.transitions()[lost].error, static_cast<int32_t>(0x8041140c));
  });
}

}  // namespace
