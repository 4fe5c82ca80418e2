// The responder's handling of single datagrams on loopback: search replies,
// wake-up requests with registration codes, and datagrams that are too
// long, too short, binary or split.  The console's "eth0" is this host's
// loopback here, so its MAC address reads as zeros.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/coproc_sim.h"
#include "platform/vyk_user_service.h"
#include "shell/xom_core/device_discovery.h"
#include "support/data_root.h"
#include "support/ozm_service_doubles.h"
#include "support/registry_fixture.h"

namespace {

// Two users; paired slots: 1 code 11111111 (user 1), 2 code 0 (user 1),
// 3 code 33333333 (user 2), 4 code 44444444 without a user key, 5 code
// 55555555 for a user that is not registered, 6 the largest code (user 1).
constexpr char kRegistry[] = R"(
0x51e6241d string:65 VykConsole
0x1fa56e2d int 1
0xecd1e024 int 1
0x6c457da1 int 1
0x2a447ca1 int 0x10000001
0xab9c21ee int 0x10000002
0x666d2fc4 int 11111111
0x3ca0f1a5 int 0x10000001
0x857fa3f0 int 0
0x61ec52e3 int 0x10000001
0x5c23ec53 int 33333333
0xa2271c27 int 0x10000002
0x12e7261d int 44444444
0x5c226e2d int 55555555
0x8578a0f0 int 0x10000077
0x6cc27fa1 int 0xffffffff
0x5c26ef53 int 0x10000001
)";

constexpr char kReply[] =
    "HTTP/1.1 620 Server Standby\nhost-id:000000000000\nhost-type:QZ7\nhost-name:VykConsole\n"
    "host-request-port:997\ndevice-discovery-protocol-version:00020020\n";

// The responder's clock, held by the test: the limits count per second.
uint32_t gNow = 1000;
uint32_t heldClock() { return gNow; }

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

std::string wakeup(const std::string& client, const std::string& auth, const std::string& cred,
                   const char* eol = "\n") {
  std::string r = std::string("WAKEUP * HTTP/1.1") + eol;
  if (!client.empty()) r += "client-type:" + client + eol;
  if (!auth.empty()) r += "auth-type:" + auth + eol;
  r += "user-credential:" + cred + eol;
  return r;
}

std::string boot(uint32_t cause, const char* userHex) {
  char line[96];
  std::snprintf(line, sizeof line, "kind=1 cause=0x%x size=4 data=%s\n", cause, userHex);
  return line;
}

class DiscoveryRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VYK_NET_IFMAP", "eth0=lo", 1);
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    vyk::coproc::reset();
    ozmdouble::reset();
    gNow = 1000;
    useRegistry("");
    ASSERT_EQ(vykUserServiceInitialize(), 0);
    ASSERT_EQ(vykNetInit(), 0);
    startService();
  }
  void TearDown() override {
    if (serviceSocket_ >= 0) vykNetSocketClose(serviceSocket_);
    vykUserServiceTerminate();
    unsetenv("VYK_COPROC_BOOT_RETURNS");
    unsetenv("VYK_NET_IFMAP");
  }
  // Registry lines in front of the base take its place (the first entry of a key is read).
  void useRegistry(const std::string& overrides) {
    vyk::test::loadRegistry(overrides + kRegistry);
  }
  void startService() {
    if (serviceSocket_ >= 0) vykNetSocketClose(serviceSocket_);
    service_ = std::make_unique<CompanionAppService>(heldClock);
    serviceSocket_ = vykNetSocket("DeviceDiscoveryService", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
    ASSERT_GE(serviceSocket_, 0);
    VykNetSockaddrIn a = {};
    a.sin_len = sizeof a;
    a.sin_family = VYK_NET_AF_INET;
    a.sin_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(vykNetBind(serviceSocket_, reinterpret_cast<VykNetSockaddr*>(&a), sizeof a), 0);
    VykNetSocklen len = sizeof a;
    ASSERT_EQ(vykNetGetsockname(serviceSocket_, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
    servicePort_ = a.sin_port;
    service_->setSocket(serviceSocket_);
  }

  // Sends one datagram from `from` (a loopback address, so that every case
  // is its own sender), lets the service serve it and answers what came back
  // ("" for nothing within `waitMs`).
  std::string exchange(const std::string& datagram, const char* from = "127.0.0.2",
                       int waitMs = 300) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in src = {};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
    sockaddr_in dst = {};
    dst.sin_family = AF_INET;
    dst.sin_port = servicePort_;
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&dst),
                       sizeof dst),
              static_cast<ssize_t>(datagram.size()));
    lastResult_ = service_->response();
    std::string reply;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) == 1) {
      char buf[8192];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
  }
  std::string boots() {
    const std::string b = root_.read("/coproc/boot_requests");
    root_.write("/coproc/boot_requests", "");
    return b;
  }

  vyk::test::TempRoot root_;
  std::unique_ptr<CompanionAppService> service_;
  int32_t serviceSocket_ = -1;
  uint16_t servicePort_ = 0;
  int32_t lastResult_ = 0;
};

TEST_F(DiscoveryRequest, SearchAnywhereInTheDatagramGetsTheReply) {
  EXPECT_EQ(exchange("SRCH * HTTP/1.1\n"), kReply);
  EXPECT_EQ(exchange("hello there\r\nSRCH * HTTP/1.1\r\ndevice-discovery-protocol-version:00020020\r\n"),
            kReply);
  EXPECT_EQ(exchange("xxSRCH * HTTP/1.1"), kReply);
  EXPECT_EQ(boots(), "");
}

TEST_F(DiscoveryRequest, OddDatagramsAreIgnoredWithoutReadingPastThem) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string full(4096, 'A');
  std::string lineAtTheEnd = std::string(4096 - 15, ' ') + "SRCH * HTTP/1.1";
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "S"},
      {"4096 bytes without a terminator", full},
      {"line cut by the last byte", lineAtTheEnd},
      {"binary", std::string("\0\xff\x01SRCH\0 * HTTP/1.1", 19)},
      {"first half", "SRCH * HT"},
      {"second half", "TP/1.1\n"},
      {"other request", "GET / HTTP/1.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.bytes, "127.0.0.2", 100), "");
    EXPECT_EQ(lastResult_, 0);
  }
  // One byte short of the buffer still fits with its terminator.
  EXPECT_EQ(exchange(std::string(4095 - 15, ' ') + "SRCH * HTTP/1.1"), kReply);
  EXPECT_EQ(boots(), "");
}

TEST_F(DiscoveryRequest, NoReplyWithoutHostName) {
  useRegistry("0x51e6241d int 5\n");  // not readable as a string
  startService();
  EXPECT_FALSE(service_->replyReady());
  EXPECT_EQ(exchange("SRCH * HTTP/1.1\n", "127.0.0.2", 100), "");
  // Wake-ups do not need the reply.
  exchange(wakeup("dc", "R", "33333333"));
  EXPECT_EQ(boots(), boot(2, "02000010"));
}

TEST_F(DiscoveryRequest, RegistrationCodes) {
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  const Case cases[] = {
      {"slot 3, dc", wakeup("dc", "R", "33333333"), boot(2, "02000010")},
      {"slot 3, dr", wakeup("dr", "R", "33333333"), boot(1, "02000010")},
      {"slot 3, vr", wakeup("vr", "R", "33333333"), boot(1, "02000010")},
      {"slot 3, vc", wakeup("vc", "R", "33333333"), boot(2, "02000010")},
      {"slot 3, i", wakeup("i", "R", "33333333"), boot(2, "02000010")},
      {"slot 3, unknown type", wakeup("zz", "R", "33333333"), boot(2, "02000010")},
      {"slot 3, no type", wakeup("", "R", "33333333"), boot(2, "02000010")},
      {"slot 1", wakeup("a", "R", "11111111"), boot(2, "01000010")},
      {"largest code", wakeup("a", "R", "4294967295"), boot(2, "01000010")},
      {"CRLF, one letter", wakeup("i", "R", "33333333", "\r\n"), boot(2, "02000010")},
      {"CRLF, two letters", wakeup("dr", "R", "33333333", "\r\n"), boot(1, "02000010")},
      {"no user key", wakeup("dc", "R", "44444444"), ""},
      {"user not registered", wakeup("dc", "R", "55555555"), ""},
      {"unknown code", wakeup("dc", "R", "12345678"), ""},
      {"empty", wakeup("dc", "R", ""), ""},
      {"abc", wakeup("dc", "R", "abc"), ""},
      {"zero against a zero slot", wakeup("dc", "R", "0"), ""},
      {"minus one", wakeup("dc", "R", "-1"), ""},
      {"past 32 bits", wakeup("dc", "R", "4294967296"), ""},
      {"30 digits", wakeup("dc", "R", std::string(30, '3')), ""},
      {"leading blank", wakeup("dc", "R", " 33333333"), ""},
      {"trailing text", wakeup("dc", "R", "33333333x"), ""},
      {"70 characters", wakeup("dc", "R", "33333333" + std::string(62, '0')), ""},
      {"other auth type", wakeup("dc", "X", "33333333"), ""},
      {"no auth type", wakeup("dc", "", "33333333"), ""},
      {"no credential header", "WAKEUP * HTTP/1.1\nclient-type:dc\nauth-type:R\n", ""},
  };
  int sender = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = "127.0.1." + std::to_string(sender++);
    ++gNow;  // each case in a second of its own, clear of the flood limit
    // A refusal is silent.
    EXPECT_EQ(exchange(c.request, from.c_str(), 50), "");
    EXPECT_EQ(boots(), c.expected);
  }
}

TEST_F(DiscoveryRequest, EnablesAreRequired) {
  struct Case {
    const char* overrides;
    const char* client;
    bool wakes;
  };
  const Case cases[] = {
      {"0x1fa56e2d int 0\n", "dc", false},
      {"0xecd1e024 int 0\n", "dc", false},
      {"0x6c457da1 int 0\n", "vr", false},
      {"0x6c457da1 int 0\n", "dr", true},
      {"0x1fa56e2d string:5 on\n", "dc", false},  // unreadable as an integer
  };
  int sender = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.overrides) + c.client);
    useRegistry(c.overrides);
    const std::string from = "127.0.2." + std::to_string(sender++);
    exchange(wakeup(c.client, "R", "33333333"), from.c_str(), 20);
    EXPECT_EQ(boots().empty(), !c.wakes);
  }
}

TEST_F(DiscoveryRequest, FailedAttemptsPerSenderAreLimited) {
  for (const char* wrong : {"1", "2", "3"}) exchange(wakeup("dc", "R", wrong), "127.0.3.1", 10);
  // A fourth attempt within the second is not even checked...
  exchange(wakeup("dc", "R", "33333333"), "127.0.3.1", 10);
  EXPECT_EQ(boots(), "");
  // ...while another sender is served.
  exchange(wakeup("dc", "R", "33333333"), "127.0.3.2", 10);
  EXPECT_EQ(boots(), boot(2, "02000010"));
  // In the next second the sender is served again.
  ++gNow;
  exchange(wakeup("dc", "R", "33333333"), "127.0.3.1", 10);
  EXPECT_EQ(boots(), boot(2, "02000010"));
}

// Many addresses guessing codes together are cut off as well, each within
// its own limit; the next second serves everyone again.
TEST_F(DiscoveryRequest, FailedAttemptsOfAllSendersAreLimited) {
  for (int sender = 1; sender <= 20; ++sender) {
    const std::string from = "127.0.4." + std::to_string(sender);
    exchange(wakeup("dc", "R", std::to_string(1000 + sender)), from.c_str(), 5);
  }
  exchange(wakeup("dc", "R", "33333333"), "127.0.4.99", 10);
  EXPECT_EQ(boots(), "") << "a fresh sender within the flooded second";
  ++gNow;
  exchange(wakeup("dc", "R", "33333333"), "127.0.4.99", 10);
  EXPECT_EQ(boots(), boot(2, "02000010"));
}

// On the default registry a refused wake-up writes at most one log line,
// whatever is wrong with it, also under a flood from many addresses.
TEST_F(DiscoveryRequest, RefusedWakeupLogsAtMostOneLine) {
  vyk::test::loadDefaultRegistry();
  startService();
  const std::string refused[] = {
      wakeup("dc", "R", "12345678"), wakeup("dc", "R", "0"),      wakeup("dc", "R", ""),
      wakeup("vr", "R", "1"),        wakeup("a", "C", "nobody"),  wakeup("a", "C", ""),
      wakeup("dc", "X", "1"),        wakeup("", "", ""),
  };
  int sender = 1;
  for (int round = 0; round < 13; ++round) {
    for (const std::string& request : refused) {
      SCOPED_TRACE(request);
      const std::string from = "127.0.5." + std::to_string(sender++ % 20 + 1);
      testing::internal::CaptureStdout();
      exchange(request, from.c_str(), 0);
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_LE(lines(log), 1u) << log;
    }
    ++gNow;
  }
  EXPECT_EQ(boots(), "");
}

TEST_F(DiscoveryRequest, ReceiveErrorIsReportedForThePause) {
  EXPECT_EQ(exchange("SRCH * HTTP/1.1\n"), kReply);
  EXPECT_FALSE(service_->receiveFailed());
  vykNetSocketClose(serviceSocket_);
  serviceSocket_ = -1;
  EXPECT_LT(service_->response(), 0);
  EXPECT_TRUE(service_->receiveFailed());
}

TEST(DiscoveryTypes, ClientAndAuthTypes) {
  struct Case {
    const char* text;
    int32_t type;
  };
  const Case clients[] = {
      {"client-type:i\n", 1},    {"client-type:a\n", 2},    {"client-type:vc\n", 3},
      {"client-type:vr\n", 4},   {"client-type:dc\n", 5},   {"client-type:dr\n", 6},
      {"client-type:drx\n", 6},  {"client-type:ix\n", -1},  {"client-type:i\r\n", -1},
      {"client-type:v\n", -1},   {"client-type:\n", -2},    {"no header", -2},
      {"x client-type:a", 2},
  };
  for (const Case& c : clients) EXPECT_EQ(CompanionAppService::getClientType(c.text), c.type) << c.text;
  const Case auths[] = {
      {"auth-type:C\n", 1}, {"auth-type:R\r\n", 2}, {"auth-type:Code\n", 1},
      {"auth-type:c\n", -1}, {"auth-type:\n", -2}, {"nothing", -2},
  };
  for (const Case& c : auths) EXPECT_EQ(CompanionAppService::getAuthType(c.text), c.type) << c.text;
}

}  // namespace
