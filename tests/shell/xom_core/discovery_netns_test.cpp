// The responder on UDP port 987 in a network namespace of its own, with the
// console's "eth0" mapped to one end of a veth pair and companion devices
// played by a python3 client in a peer namespace: search replies from the
// veth's MAC address, account wake-ups that need a paired device, and the
// daemon binary answering a search.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "daemon_process.h"
#include "platform/data_root.h"
#include "platform/vyk_user_service.h"
#include "shell/xom_core/device_discovery.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/ozm_service_doubles.h"
#include "support/registry_fixture.h"

namespace {

using vyk::test::NetNs;

// How long a client waits for an answer it must get: the answer ends the
// wait, so the bound only ends a hang on a busy machine.
constexpr double kReplyWait = 60;

constexpr char kClient[] = R"(import binascii, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.settimeout(float(sys.argv[4]))
for attempt in range(int(sys.argv[5])):
    s.sendto(binascii.unhexlify(sys.argv[3]), (sys.argv[2], 987))
    try:
        data, _ = s.recvfrom(8192)
        sys.stdout.write("REPLY:" + binascii.hexlify(data).decode())
        break
    except OSError:
        pass
else:
    sys.stdout.write("NONE")
)";

std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string macHex(const std::string& colonText, bool upper) {
  std::string out;
  for (char c : colonText)
    if (c != ':') out += static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  return out;
}

// A daemon-side namespace whose veth end is the console's "eth0" and a peer
// namespace holding the other end with addresses 10.98.0.2 and up.
struct Link {
  NetNs console;
  NetNs peer;
  std::string consoleMac, peerMac, script;
  bool ok = false;

  Link() {
    if (!console.ok() || !peer.ok()) return;
    std::string out;
    const std::string& va = console.vethA();
    const std::string& vb = console.vethB();
    ok = console.run("ip link set " + vb + " netns " + peer.name() + " && ip addr add 10.98.0.1/24 dev " +
                         va + " && ip link set " + va + " up",
                     &out) == 0;
    std::string add = "ip link set " + vb + " up";
    for (int i = 2; i < 40; ++i) add += " && ip addr add 10.98.0." + std::to_string(i) + "/24 dev " + vb;
    ok = ok && peer.run(add, &out) == 0;
    ok = ok && console.run("cat /sys/class/net/" + va + "/address", &consoleMac) == 0 &&
         peer.run("cat /sys/class/net/" + vb + "/address", &peerMac) == 0;
    consoleMac = trim(consoleMac);
    peerMac = trim(peerMac);
    script = std::filesystem::temp_directory_path().string() + "/discovery_client_" + std::to_string(getpid()) + ".py";
    std::ofstream(script) << kClient;
  }
  ~Link() {
    if (!script.empty()) std::remove(script.c_str());
  }
  // Sends from 10.98.0.<sender>, up to `attempts` times, each waiting
  // `waitSeconds` for a reply; the reply's bytes, or "" for none.
  std::string send(const std::string& datagram, int sender, double waitSeconds = 0.5, int attempts = 1) const {
    std::string out;
    peer.run("python3 " + script + " 10.98.0." + std::to_string(sender) + " 10.98.0.1 " + hex(datagram) +
                 " " + std::to_string(waitSeconds) + " " + std::to_string(attempts),
             &out);
    const size_t at = out.find("REPLY:");
    return at == std::string::npos ? "" : unhex(trim(out.substr(at + 6)));
  }
};

std::string reply(const std::string& hostIdUpper, const std::string& hostName) {
  return "HTTP/1.1 620 Server Standby\nhost-id:" + hostIdUpper + "\nhost-type:QZ7\nhost-name:" + hostName +
         "\nhost-request-port:997\ndevice-discovery-protocol-version:00020020\n";
}

std::string wakeup(const std::string& client, const std::string& auth, const std::string& cred,
                   const char* eol = "\n") {
  return std::string("WAKEUP * HTTP/1.1") + eol + "client-type:" + client + eol + "auth-type:" + auth + eol +
         "user-credential:" + cred + eol;
}

std::string takeBoots() {
  const std::string path = vyk::platform::hostPath("/coproc/boot_requests");
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::ofstream(path, std::ios::trunc);
  return ss.str();
}

std::string registry(const std::string& macLine) {
  return macLine + R"(
0x51e6241d string:65 VykConsole
0x1fa56e2d int 1
0xecd1e024 int 1
0x6c457da1 int 1
0x2a447ca1 int 0x10000001
0xab9c21ee int 0x10000002
0x666d2fc4 int 11111111
0x3ca0f1a5 int 0x10000002
)";
}

const std::string kBobAccount(64, 'B');

// One responder thread for the suite: it stays in the namespace it started
// in, and goes on running there after its terminate.
class DiscoveryNetns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vyk::test::isRoot()) return;
    link_ = new Link();
    if (!link_->ok) return;
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    setenv("VYK_NET_IFMAP", ("eth0=" + link_->console.vethA()).c_str(), 1);
    ozmdouble::reset();
    ozmdouble::state().onlineIdOfUser[0x10000001] = "alice";
    ozmdouble::state().onlineIdOfUser[0x10000002] = "bob";
    ozmdouble::state().accountOfOnlineId["alice"] = "acct-alice";
    ozmdouble::state().accountOfOnlineId["bob"] = kBobAccount;
    vyk::test::loadRegistry(registry("0x79a2ec53 binary " + macHex(link_->peerMac, false) + "\n"));
    users_ = vykUserServiceInitialize() == 0;
    responder_ = users_ && link_->console.enter() && vykDeviceDiscoveryInitialize() == 0;
    link_->console.leave();
    // Ready once a search is answered; a busy machine may take a while.
    started_ = responder_ && !link_->send("SRCH * HTTP/1.1\n", 2, 2, 30).empty();
  }
  static void TearDownTestSuite() {
    // Ended as the daemon's module table ends them, so that a run of the
    // suite again starts both afresh.
    if (responder_) vykDeviceDiscoveryTerminate();
    if (users_) vykUserServiceTerminate();
    responder_ = users_ = started_ = false;
    delete link_;  // the responder's socket goes with its namespace
    link_ = nullptr;
  }
  void SetUp() override {
    if (!vyk::test::isRoot()) GTEST_SKIP() << "network namespaces need root (CAP_NET_ADMIN)";
    ASSERT_TRUE(link_->ok) << "namespaces could not be set up";
    ASSERT_TRUE(started_) << "the responder did not answer";
    takeBoots();
  }
  static Link* link_;
  static bool started_;
  static inline bool users_ = false;
  static inline bool responder_ = false;
};
Link* DiscoveryNetns::link_ = nullptr;
bool DiscoveryNetns::started_ = false;

TEST_F(DiscoveryNetns, SearchIsAnsweredWithTheInterfaceMacAndHostName) {
  EXPECT_EQ(link_->send("garbage\nSRCH * HTTP/1.1\n", 3, kReplyWait), reply(macHex(link_->consoleMac, true), "VykConsole"));
}

TEST_F(DiscoveryNetns, AccountCredentialFromAPairedDevice) {
  struct Case {
    const char* name;
    std::string request;
    std::string boot;
  };
  const Case cases[] = {
      {"account, i", wakeup("i", "C", "acct-alice"), "kind=1 cause=0x2 size=4 data=01000010\n"},
      {"70 characters cut to 64", wakeup("dr", "C", kBobAccount + "XXXXXX"),
       "kind=1 cause=0x1 size=4 data=02000010\n"},
      {"registration code", wakeup("vr", "R", "11111111"), "kind=1 cause=0x1 size=4 data=02000010\n"},
      {"CRLF keeps the carriage return", wakeup("a", "C", "acct-alice", "\r\n"), ""},
      {"unknown account", wakeup("a", "C", "acct-carol"), ""},
      {"empty credential", wakeup("a", "C", ""), ""},
      {"prefix of an account", wakeup("a", "C", "acct-ali"), ""},
  };
  int sender = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wake-up is served before the search that follows it from the same sender.
    const int from = sender++;
    EXPECT_EQ(link_->send(c.request, from, 0.2), "");
    ASSERT_FALSE(link_->send("SRCH * HTTP/1.1\n", from, kReplyWait).empty());
    EXPECT_EQ(takeBoots(), c.boot);
  }
}

TEST_F(DiscoveryNetns, AccountFromAnUnpairedDeviceIsRefused) {
  struct Case {
    const char* name;
    std::string macLine;
  };
  const Case cases[] = {
      {"other MAC", "0x79a2ec53 binary 020000000001\n"},
      {"MAC key of the wrong size", "0x79a2ec53 binary " + macHex(link_->peerMac, false) + "0000\n"},
      {"no MAC keys", ""},
  };
  int sender = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vyk::test::loadRegistry(registry(c.macLine));
    const int from = sender++;
    link_->send(wakeup("i", "C", "acct-alice"), from, 0.2);
    ASSERT_FALSE(link_->send("SRCH * HTTP/1.1\n", from, kReplyWait).empty());
    EXPECT_EQ(takeBoots(), "");
  }
  vyk::test::loadRegistry(registry("0x79a2ec53 binary " + macHex(link_->peerMac, false) + "\n"));
}

// ---- The daemon binary in such a namespace ----

class DiscoveryBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vyk::test::isRoot()) GTEST_SKIP() << "network namespaces need root (CAP_NET_ADMIN)";
    ASSERT_TRUE(link_.ok) << "namespaces could not be set up";
    setenv("VYK_NET_IFMAP", ("eth0=" + link_.console.vethA()).c_str(), 1);
    // The daemon's "Net" row configures eth0 from the registry: give it the
    // console's static address on the test network.
    vyk::test::loadRegistry(staticRegistry());
  }
  static std::string staticRegistry() {
    std::ifstream f(vyk::test::sourceDir() + "/tools/registry/default.txt");
    std::stringstream in;
    in << f.rdbuf();
    const std::string overrides[][2] = {
        {"0xb80927ee ", "0xb80927ee int 1"},                   // wired IP configuration: static
        {"0xd069a0f0 ", "0xd069a0f0 string:16 \"10.98.0.1\""},    // address
        {"0x09336e2d ", "0x09336e2d string:16 \"255.255.255.0\""},  // netmask
    };
    std::string out;
    for (std::string line; std::getline(in, line);) {
      for (const auto& o : overrides)
        if (line.rfind(o[0], 0) == 0) line = o[1];
      out += line + "\n";
    }
    return out;
  }
  void TearDown() override { unsetenv("VYK_NET_IFMAP"); }
  // Starts the binary inside the console's namespace.
  std::unique_ptr<daemontest::DaemonProcess> start() {
    if (!link_.console.enter()) return nullptr;
    auto d = std::make_unique<daemontest::DaemonProcess>(root_.path(), daemontest::Stdin::kPipe);
    link_.console.leave();
    return d;
  }
  vyk::test::TempRoot root_;
  Link link_;
};

TEST_F(DiscoveryBinary, RowsSucceedAndASearchIsAnswered) {
  auto d = start();
  ASSERT_TRUE(d && d->pid() > 0);
  ASSERT_TRUE(d->waitForOut("[VykXomCore] Completed initialization\n")) << d->out() << d->err();
  const std::string out = d->out();
  for (const char* row : {"UserService", "DeviceDiscovery", "OzmPushReceive"})
    EXPECT_EQ(out.find(std::string("Failed to initialize ") + row + " "), std::string::npos) << row << "\n" << out;
  // The responder binds its port on a thread of its own: search until it
  // answers, giving each reply time on a busy machine.
  EXPECT_EQ(link_.send("SRCH * HTTP/1.1\n", 2, 2, 30), reply(macHex(link_.consoleMac, true), "VykConsole"));
}

TEST_F(DiscoveryBinary, PortInUseIsLoggedOnceWithoutSpinning) {
  // Hold port 987 in the console's namespace first.
  ASSERT_TRUE(link_.console.enter());
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(987);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  link_.console.leave();
  ASSERT_EQ(bound, 0);
  auto d = start();
  ASSERT_TRUE(d && d->pid() > 0);
  ASSERT_TRUE(d->waitForOut("[VykXomCore] Completed initialization\n")) << d->out() << d->err();
  ASSERT_TRUE(d->waitForOut("[VykXomCore] DeviceDiscovery: bind port 987: 0x")) << d->out();
  const double before = d->cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(d->cpuSeconds() - before, 0.5);
  const std::string out = d->out();
  EXPECT_EQ(out.find("DeviceDiscovery: bind"), out.rfind("DeviceDiscovery: bind")) << out;
  ::close(fd);
}

}  // namespace
