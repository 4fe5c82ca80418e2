// Socket entries on loopback: error mapping, blocking calls with time-outs,
// abort from another thread, signals, addresses and options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "support/wait.h"

using namespace vyk::net;
using vyk::test::waitUntil;

namespace {

VykNetSockaddrIn loopback(uint16_t port) {
  VykNetSockaddrIn a{};
  a.sin_len = sizeof(a);
  a.sin_family = VYK_NET_AF_INET;
  a.sin_port = vykNetHtons(port);
  a.sin_addr = vykNetHtonl(0x7f000001);
  return a;
}

const VykNetSockaddr* sa(const VykNetSockaddrIn& a) { return reinterpret_cast<const VykNetSockaddr*>(&a); }

int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

class NetSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vykNetInit(), 0); }
  void TearDown() override {
    for (int s : open_) vykNetSocketClose(s);
  }
  // Records only valid descriptors for TearDown to close. Error values pass through unchanged, so
  // callers can still assert on them.
  int track(int s) {
    if (s >= 0) open_.push_back(s);
    return s;
  }
  // A datagram socket bound to a port chosen on the loopback; portOf reads the port back.
  int udp(const char* name = "VykTestUdp") {
    int s = track(vykNetSocket(name, VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0));
    EXPECT_GE(s, 0);
    VykNetSockaddrIn a = loopback(0);
    EXPECT_EQ(vykNetBind(s, sa(a), sizeof(a)), 0);
    return s;
  }
  // Reads the bound address back and returns its port in host order.
  uint16_t portOf(int s) {
    VykNetSockaddrIn a{};
    VykNetSocklen len = sizeof(a);
    EXPECT_EQ(vykNetGetsockname(s, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
    return vykNetNtohs(a.sin_port);
  }
  int listener(int backlog = 8) {
    int s = track(vykNetSocket("VykTestListen", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
    VykNetSockaddrIn a = loopback(0);
    EXPECT_EQ(vykNetBind(s, sa(a), sizeof(a)), 0);
    EXPECT_EQ(vykNetListen(s, backlog), 0);
    return s;
  }
  // A connected pair: {client, accepted}.
  std::pair<int, int> tcpPair() {
    int l = listener();
    int c = track(vykNetSocket("VykTestClient", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
    VykNetSockaddrIn a = loopback(portOf(l));
    EXPECT_EQ(vykNetConnect(c, sa(a), sizeof(a)), 0);
    int s = track(vykNetAccept(l, nullptr, nullptr));
    EXPECT_GE(s, 0);
    return {c, s};
  }
  void setInt(int s, int option, int32_t v) {
    ASSERT_EQ(vykNetSetsockopt(s, VYK_NET_SOL_SOCKET, option, &v, sizeof(v)), 0);
  }
  // Prefilled with 0x5a5a, so an option the call fails to write shows as that value instead of 0.
  int32_t getInt(int s, int option) {
    int32_t v = 0x5a5a;
    VykNetSocklen len = sizeof(v);
    EXPECT_EQ(vykNetGetsockopt(s, VYK_NET_SOL_SOCKET, option, &v, &len), 0);
    return v;
  }
  // Binds to learn a free port and then closes the socket, so a later connect to that port finds
  // no listener and is refused.
  uint16_t unusedPort() {
    int s = vykNetSocket("VykTestPort", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
    VykNetSockaddrIn a = loopback(0);
    vykNetBind(s, sa(a), sizeof(a));
    uint16_t p = portOf(s);
    vykNetSocketClose(s);
    return p;
  }
  std::vector<int> open_;
};

// The error slot is set to 0 before the second receive, so the 35 it then reads must come from
// that call. With SO_NBIO set, a plain receive fails at once just as MSG_DONTWAIT does. A
// nonblocking connect answers kNetErrInProgress with slot 36, and SO_CONNECT_RESULT is polled
// until it reads 0.
TEST_F(NetSocket, NonBlockingCallsMapToFreeBsdNumbers) {
  int u = udp();
  char buf[16];
  EXPECT_EQ(vykNetRecv(u, buf, sizeof(buf), VYK_NET_MSG_DONTWAIT), kNetErrWouldBlock);
  EXPECT_EQ(*vykNetErrnoLoc(), 35);
  setInt(u, VYK_NET_SO_NBIO, 1);
  EXPECT_EQ(getInt(u, VYK_NET_SO_NBIO), 1);
  *vykNetErrnoLoc() = 0;
  EXPECT_EQ(vykNetRecv(u, buf, sizeof(buf), 0), kNetErrWouldBlock);
  EXPECT_EQ(*vykNetErrnoLoc(), 35);

  int l = listener();
  int c = track(vykNetSocket("VykTestNb", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
  setInt(c, VYK_NET_SO_NBIO, 1);
  VykNetSockaddrIn a = loopback(portOf(l));
  EXPECT_EQ(vykNetConnect(c, sa(a), sizeof(a)), kNetErrInProgress);
  EXPECT_EQ(*vykNetErrnoLoc(), 36);
  // Once the handshake is through the connect result reads 0.
  int32_t result = -1;
  waitUntil([&] { return (result = getInt(c, VYK_NET_SO_CONNECT_RESULT)) == 0; });
  EXPECT_EQ(result, 0);
}

// On loopback a nonblocking connect may be refused at once or later, so both outcomes are
// accepted. When it is later, SO_ERROR reads 61 once and 0 after that, because reading it clears
// the pending error.
TEST_F(NetSocket, RefusedConnectAndItsPendingError) {
  VykNetSockaddrIn a = loopback(unusedPort());
  int c = track(vykNetSocket("VykTestRefused", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
  EXPECT_EQ(vykNetConnect(c, sa(a), sizeof(a)), kNetErrRefused);
  EXPECT_EQ(*vykNetErrnoLoc(), 61);

  int n = track(vykNetSocket("VykTestRefusedNb", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
  setInt(n, VYK_NET_SO_NBIO, 1);
  int32_t r = vykNetConnect(n, sa(a), sizeof(a));
  ASSERT_TRUE(r == kNetErrInProgress || r == kNetErrRefused) << std::hex << r;
  if (r == kNetErrInProgress) {
    int32_t result = kNetErrInProgress;
    waitUntil([&] { return (result = getInt(n, VYK_NET_SO_CONNECT_RESULT)) != kNetErrInProgress; });
    EXPECT_EQ(result, kNetErrRefused);
    // Reading the connect result keeps the pending error for its own option.
    EXPECT_EQ(getInt(n, VYK_NET_SO_ERROR), 61);
    EXPECT_EQ(getInt(n, VYK_NET_SO_ERROR), 0);
  }
}

// The refusal of the datagram sent to a closed port shows up on the next receive as
// kNetErrRefused. The 1000000 µs receive time-out keeps the test from hanging if it never arrives.
TEST_F(NetSocket, ConnectedDatagramSeesPortUnreachableAsRefused) {
  int u = udp();
  VykNetSockaddrIn a = loopback(unusedPort());
  ASSERT_EQ(vykNetConnect(u, sa(a), sizeof(a)), 0);
  ASSERT_EQ(vykNetSend(u, "q", 1, 0), 1);
  setInt(u, VYK_NET_SO_RCVTIMEO, 1000000);
  char buf[4];
  EXPECT_EQ(vykNetRecv(u, buf, sizeof(buf), 0), kNetErrRefused);
  EXPECT_EQ(*vykNetErrnoLoc(), 61);
}

// An epoll set, -1, a descriptor the library did not create and a socket already closed all answer
// kNetErrBadDescriptor with slot 9. The pipe's descriptors therefore have to be closed with
// ::close.
TEST_F(NetSocket, BadDescriptorsAnswer0x80410109) {
  int set = vykNetEpollCreate("VykTestSet", 0);
  ASSERT_GE(set, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int closed = vykNetSocket("VykTestClosed", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  ASSERT_EQ(vykNetSocketClose(closed), 0);
  char buf[4];
  for (int fd : {set, -1, pipeFds[0], closed}) {
    *vykNetErrnoLoc() = 0;
    EXPECT_EQ(vykNetRecv(fd, buf, sizeof(buf), VYK_NET_MSG_DONTWAIT), kNetErrBadDescriptor) << fd;
    EXPECT_EQ(*vykNetErrnoLoc(), 9) << fd;
    EXPECT_EQ(vykNetSend(fd, buf, 1, 0), kNetErrBadDescriptor) << fd;
  }
  EXPECT_EQ(vykNetSocketClose(closed), kNetErrBadDescriptor);
  EXPECT_EQ(vykNetSocketClose(pipeFds[0]), kNetErrBadDescriptor);
  EXPECT_EQ(vykNetSocketAbort(-1, VYK_NET_ABORT_DEFAULT), kNetErrBadDescriptor);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_EQ(vykNetEpollDestroy(set), 0);
}

// The 34-character name is too long. Family 28 is refused both when creating a socket and inside
// an address (slot 47). An address length of 8 is too short, and option 0x7777 is answered as
// netError(42). A negative length, a null buffer, a null address or option value, GetSockInfo
// flags of 0x10000 and shutdown mode 7 are all kNetErrInvalid.
TEST_F(NetSocket, BadArgumentsAreRefused) {
  EXPECT_EQ(vykNetSocket(nullptr, VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetSocket("0123456789012345678901234567890123", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0),
            kNetErrNameTooLong);
  EXPECT_EQ(vykNetSocket("v6", 28, VYK_NET_SOCK_DGRAM, 0), kNetErrAfNoSupport);
  int u = udp();
  char buf[4] = {};
  VykNetSockaddrIn a = loopback(9);
  EXPECT_EQ(vykNetSendto(u, buf, -1, 0, sa(a), sizeof(a)), kNetErrInvalid);
  EXPECT_EQ(vykNetRecv(u, nullptr, 4, VYK_NET_MSG_DONTWAIT), kNetErrInvalid);
  EXPECT_EQ(vykNetSendto(u, buf, 1, 0, sa(a), 8), kNetErrInvalid);
  VykNetSockaddrIn bad = a;
  bad.sin_family = 28;
  EXPECT_EQ(vykNetSendto(u, buf, 1, 0, sa(bad), sizeof(bad)), kNetErrAfNoSupport);
  EXPECT_EQ(*vykNetErrnoLoc(), 47);
  EXPECT_EQ(vykNetBind(u, nullptr, 16), kNetErrInvalid);
  EXPECT_EQ(vykNetSetsockopt(u, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO, nullptr, 4), kNetErrInvalid);
  int32_t v = 1;
  EXPECT_EQ(vykNetSetsockopt(u, VYK_NET_SOL_SOCKET, 0x7777, &v, sizeof(v)), netError(42));
  EXPECT_EQ(vykNetGetSockInfo(u, nullptr, 0, 0x10000), kNetErrInvalid);
  EXPECT_EQ(vykNetShutdown(u, 7), kNetErrInvalid);
}

// from is filled with 0xee, so any byte that recvfrom leaves unwritten would show. The address
// comes back in the 16-byte BSD layout with sin_len, family, port, address and a zeroed sin_zero.
TEST_F(NetSocket, AddressesUseTheBsdLayout) {
  int a = udp("VykTestA");
  int b = udp("VykTestB");
  VykNetSockaddrIn to = loopback(portOf(b));
  ASSERT_EQ(vykNetSendto(a, "hello", 5, 0, sa(to), sizeof(to)), 5);
  char buf[16] = {};
  VykNetSockaddrIn from;
  std::memset(&from, 0xee, sizeof(from));
  VykNetSocklen len = sizeof(from);
  ASSERT_EQ(vykNetRecvfrom(b, buf, sizeof(buf), 0, reinterpret_cast<VykNetSockaddr*>(&from), &len), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(from.sin_len, 16);
  EXPECT_EQ(from.sin_family, VYK_NET_AF_INET);
  EXPECT_EQ(vykNetNtohs(from.sin_port), portOf(a));
  EXPECT_EQ(vykNetNtohl(from.sin_addr), 0x7f000001u);
  for (uint8_t z : from.sin_zero) EXPECT_EQ(z, 0);

  // A short output length takes only what fits and reports the full size.
  uint8_t small[4];
  std::memset(small, 0xee, sizeof(small));
  len = sizeof(small);
  // With room for 4 bytes, only those are written, and len still reports 16. The bytes are sin_len
  // and the family.
  ASSERT_EQ(vykNetGetsockname(a, reinterpret_cast<VykNetSockaddr*>(small), &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(small[0], 16);
  EXPECT_EQ(small[1], VYK_NET_AF_INET);

  // Messages carry the same layout.
  char part1[] = "ab", part2[] = "cd";
  VykNetIovec iov[2] = {{part1, 2}, {part2, 2}};
  VykNetMsghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof(to);
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  // The two 2-byte parts are gathered into one 4-byte datagram, and recvmsg also fills in the
  // sender's address.
  ASSERT_EQ(vykNetSendmsg(a, &msg, 0), 4);
  char in[8] = {};
  VykNetIovec inIov{in, sizeof(in)};
  VykNetMsghdr rmsg{};
  rmsg.msg_name = &from;
  rmsg.msg_namelen = sizeof(from);
  rmsg.msg_iov = &inIov;
  rmsg.msg_iovlen = 1;
  ASSERT_EQ(vykNetRecvmsg(b, &rmsg, 0), 4);
  EXPECT_STREQ(in, "abcd");
  EXPECT_EQ(vykNetNtohs(from.sin_port), portOf(a));
}

// REUSEADDR is checked only for being nonzero. RCVTIMEO is set first and RCVTIMEO_ALT after it, so
// reading RCVTIMEO as 42 shows that both names write one value. TCP_NODELAY is accepted at the
// IPPROTO_TCP level on a connected stream.
TEST_F(NetSocket, OptionsAreKeptAndReadBack) {
  int u = udp();
  struct Case {
    int option;
    int32_t value;
  } cases[] = {{VYK_NET_SO_KEPT_1201, -1},     {VYK_NET_SO_KEPT_1203, 7},
               {VYK_NET_SO_RCVTIMEO, 250000},  {VYK_NET_SO_SNDTIMEO, 123},
               {VYK_NET_SO_RCVTIMEO_ALT, 42},  {VYK_NET_SO_SNDTIMEO_ALT, 43},
               {VYK_NET_SO_REUSEADDR, 1}};
  for (const auto& c : cases) {
    setInt(u, c.option, c.value);
    int32_t got = getInt(u, c.option);
    if (c.option == VYK_NET_SO_REUSEADDR) EXPECT_NE(got, 0);
    else EXPECT_EQ(got, c.value) << std::hex << c.option;
  }
  EXPECT_EQ(getInt(u, VYK_NET_SO_RCVTIMEO), 42);  // both names set one time-out
  EXPECT_EQ(getInt(u, VYK_NET_SO_TYPE), VYK_NET_SOCK_DGRAM);
  int32_t nodelay = 1;
  auto [c, s] = tcpPair();
  EXPECT_EQ(vykNetSetsockopt(c, VYK_NET_IPPROTO_TCP, VYK_NET_TCP_NODELAY, &nodelay, sizeof(nodelay)), 0);
}

// A nonblocking listener with no pending connection returns kNetErrWouldBlock, so the accept after
// the connect is polled. track ignores failed accepts. The accepted socket takes the listener's
// NBIO flag, its 300000 receive time-out and its name.
TEST_F(NetSocket, AcceptedSocketInheritsModeAndTimeOuts) {
  int l = listener();
  setInt(l, VYK_NET_SO_NBIO, 1);
  setInt(l, VYK_NET_SO_RCVTIMEO, 300000);
  EXPECT_EQ(vykNetAccept(l, nullptr, nullptr), kNetErrWouldBlock);
  int c = track(vykNetSocket("VykTestClient", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
  VykNetSockaddrIn a = loopback(portOf(l));
  ASSERT_EQ(vykNetConnect(c, sa(a), sizeof(a)), 0);
  VykNetSockaddrIn peer{};
  VykNetSocklen len = sizeof(peer);
  int s = -1;
  waitUntil([&] { return (s = track(vykNetAccept(l, reinterpret_cast<VykNetSockaddr*>(&peer), &len))) >= 0; });
  ASSERT_GE(s, 0);
  EXPECT_EQ(vykNetNtohs(peer.sin_port), portOf(c));
  EXPECT_EQ(getInt(s, VYK_NET_SO_NBIO), 1);
  EXPECT_EQ(getInt(s, VYK_NET_SO_RCVTIMEO), 300000);
  VykNetSockInfo info{};
  ASSERT_EQ(vykNetGetSockInfo(s, &info, 1, 0), 1);
  EXPECT_STREQ(info.name, "VykTestListen");
}

// The 200000 µs receive time-out ends the wait after at least 195 ms and well under 2 s. The peer
// never reads, so with a small send buffer the 64 KiB sends fill up and one ends with
// kNetErrWouldBlock after the 100000 µs send time-out. The 1000-round cap keeps the loop bounded.
TEST_F(NetSocket, TimeOutsEndBlockingCalls) {
  int u = udp();
  setInt(u, VYK_NET_SO_RCVTIMEO, 200000);
  char buf[8];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykNetRecv(u, buf, sizeof(buf), 0), kNetErrWouldBlock);
  EXPECT_GE(msSince(t0), 195);
  EXPECT_LT(msSince(t0), 2000);

  auto [c, s] = tcpPair();
  int32_t small = 4096;
  vykNetSetsockopt(c, VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDBUF, &small, sizeof(small));
  setInt(c, VYK_NET_SO_SNDTIMEO, 100000);
  std::vector<char> chunk(65536, 'x');
  int32_t r = 0;
  int rounds = 0;
  t0 = std::chrono::steady_clock::now();
  while (rounds++ < 1000 && (r = vykNetSend(c, chunk.data(), static_cast<int32_t>(chunk.size()), 0)) >= 0) {
  }
  EXPECT_EQ(r, kNetErrWouldBlock);
  EXPECT_LT(msSince(t0), 10000);
}

TEST_F(NetSocket, BlockingConnectIsBoundedBySendTimeOut) {
  // A listener whose queue is full leaves further connects in the handshake.
  int l = listener(0);
  VykNetSockaddrIn a = loopback(portOf(l));
  for (int i = 0; i < 4; ++i) {
    int f = track(vykNetSocket("VykTestFill", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
    setInt(f, VYK_NET_SO_NBIO, 1);
    vykNetConnect(f, sa(a), sizeof(a));
  }
  vykNetUsleep(50000);
  int c = track(vykNetSocket("VykTestSlow", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
  setInt(c, VYK_NET_SO_SNDTIMEO, 200000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykNetConnect(c, sa(a), sizeof(a)), kNetErrWouldBlock);
  EXPECT_GE(msSince(t0), 195);
}

// Does nothing. Installing it without SA_RESTART lets a blocked system call return on EINTR.
void noteSignal(int) {}

// Three signals reach the blocked thread and its receive still has not returned. When data
// arrives, the receive returns 4, so an interrupted receive is repeated instead of failing.
TEST_F(NetSocket, ReceiveInterruptedBySignalIsRepeated) {
  struct sigaction act {};
  act.sa_handler = noteSignal;  // no SA_RESTART
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
  int a = udp();
  int b = udp();
  std::atomic<int32_t> result{0};
  char buf[16] = {};
  std::thread t([&] { result = vykNetRecv(b, buf, sizeof(buf), 0); });
  vykNetUsleep(100000);
  for (int i = 0; i < 3; ++i) {
    pthread_kill(t.native_handle(), SIGUSR1);
    vykNetUsleep(20000);
  }
  EXPECT_EQ(result.load(), 0);  // still waiting
  VykNetSockaddrIn to = loopback(portOf(b));
  ASSERT_EQ(vykNetSendto(a, "data", 4, 0, sa(to), sizeof(to)), 4);
  t.join();
  EXPECT_EQ(result.load(), 4);
  EXPECT_STREQ(buf, "data");
  sigaction(SIGUSR1, &old, nullptr);
}

// result starts at 1, which no blocked call returns, so 1 still means blocked after 100 ms. The
// thread reads its own error slot right after the call. An abort must end each call with
// kNetErrInterrupted and slot 4.
TEST_F(NetSocket, BlockedCallsAbortedFromAnotherThread) {
  // Each case prepares a socket and answers the call that blocks on it.
  struct Case {
    const char* what;
    std::function<std::pair<int, std::function<int32_t()>>()> prepare;
  };
  // Static, so the receive lambda can use it without capturing and it outlives every call.
  static char buf[8];
  std::vector<Case> cases = {
      {"receive",
       [this] {
         int s = udp();
         return std::make_pair(s, std::function<int32_t()>([s] { return vykNetRecv(s, buf, sizeof(buf), 0); }));
       }},
      {"accept",
       [this] {
         int s = listener();
         return std::make_pair(s, std::function<int32_t()>([s] { return vykNetAccept(s, nullptr, nullptr); }));
       }},
      {"connect",
       [this] {
         // A listener with a full queue leaves the connect in the handshake.
         int l = listener(0);
         VykNetSockaddrIn a = loopback(portOf(l));
         for (int i = 0; i < 4; ++i) {
           int x = track(vykNetSocket("VykTestFill", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
           setInt(x, VYK_NET_SO_NBIO, 1);
           vykNetConnect(x, sa(a), sizeof(a));
         }
         vykNetUsleep(50000);
         int s = track(vykNetSocket("VykTestConnect", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0));
         return std::make_pair(s, std::function<int32_t()>([s, a] { return vykNetConnect(s, sa(a), sizeof(a)); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [s, call] = c.prepare();
    ASSERT_GE(s, 0);
    std::atomic<int32_t> result{1};
    std::atomic<int32_t> slot{0};
    // The call is copied into the thread, so it stays valid whatever happens to the pair it came
    // from.
    std::thread t([&, call = call] {
      result = call();
      slot = *vykNetErrnoLoc();
    });
    vykNetUsleep(100000);
    EXPECT_EQ(result.load(), 1);  // blocked
    ASSERT_EQ(vykNetSocketAbort(s, VYK_NET_ABORT_DEFAULT), 0);
    t.join();
    EXPECT_EQ(result.load(), kNetErrInterrupted);
    EXPECT_EQ(slot.load(), 4);
  }
}

// With SIGPIPE at its default a raised signal would end the process, so reaching the checks shows
// none was raised. The first sends after the peer closes may still succeed, so sending repeats up
// to 20 times until one fails with netError(32) or netError(54).
TEST_F(NetSocket, SendToClosedPeerRaisesNoSignal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction old {};
  sigaction(SIGPIPE, &dfl, &old);
  auto [c, s] = tcpPair();
  ASSERT_EQ(vykNetSocketClose(s), 0);
  vykNetUsleep(20000);
  int32_t r = 0;
  for (int i = 0; i < 20 && r >= 0; ++i) {
    r = vykNetSend(c, "x", 1, 0);
    vykNetUsleep(5000);
  }
  EXPECT_TRUE(r == netError(32) || r == netError(54)) << std::hex << r;
  sigaction(SIGPIPE, &old, nullptr);
}

// Called with a null buffer, GetSockInfo returns the count. At least the four tracked sockets
// exist: l, plus the listener, client and accepted socket made by tcpPair. After an abort the info
// shows the RECV flag, and the next receive answers kNetErrInterrupted at once.
TEST_F(NetSocket, SocketInformation) {
  int l = listener();
  auto [c, s] = tcpPair();
  VykNetSockInfo info{};
  ASSERT_EQ(vykNetGetSockInfo(l, &info, 1, 0), 1);
  EXPECT_EQ(info.type, VYK_NET_SOCK_STREAM);
  EXPECT_EQ(info.state, 3);
  EXPECT_STREQ(info.name, "VykTestListen");
  ASSERT_EQ(vykNetGetSockInfo(c, &info, 1, 0), 1);
  EXPECT_EQ(info.state, 6);
  EXPECT_EQ(info.remote.sin_family, VYK_NET_AF_INET);
  EXPECT_EQ(vykNetNtohl(info.remote.sin_addr), 0x7f000001u);
  int total = vykNetGetSockInfo(-1, nullptr, 0, 0);
  EXPECT_GE(total, 4);
  std::vector<VykNetSockInfo> all(static_cast<size_t>(total));
  EXPECT_EQ(vykNetGetSockInfo(-1, all.data(), total, 0), total);
  ASSERT_EQ(vykNetSocketAbort(c, VYK_NET_ABORT_DEFAULT), 0);
  ASSERT_EQ(vykNetGetSockInfo(c, &info, 1, 0), 1);
  EXPECT_TRUE(info.flags & VYK_NET_SOCKINFO_RECV);
  EXPECT_EQ(vykNetRecv(c, &info, 1, 0), kNetErrInterrupted);
}

// The seed request is accepted on a SOCK_DGRAM_P2P socket with a 36-byte zeroed record, and a
// plain datagram socket answers netError(25). FIONBIO sets the same flag that SO_NBIO reads.
TEST_F(NetSocket, SeedingRequestOnlyOnType6) {
  int s = track(vykNetSocket("", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM_P2P, 0));
  ASSERT_GE(s, 0);
  uint8_t record[36] = {};
  EXPECT_EQ(vykNetIoctl(s, VYK_NET_IOCTL_SEED, record), 0);
  int u = udp();
  EXPECT_EQ(vykNetIoctl(u, VYK_NET_IOCTL_SEED, record), netError(25));
  int32_t on = 1;
  EXPECT_EQ(vykNetIoctl(u, VYK_NET_FIONBIO, &on), 0);
  EXPECT_EQ(getInt(u, VYK_NET_SO_NBIO), 1);
}

}  // namespace
