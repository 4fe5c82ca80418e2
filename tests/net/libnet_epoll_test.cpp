// Event-wait sets: control rules, merged records, time-outs, abort and the
// library's resolver descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/libnet_internal.h"
#include "net/libnet_syscall.h"
#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"

using namespace vyk::net;

namespace {

// Elapsed time is measured on the steady clock, so wall-clock changes cannot skew the timing
// bounds.
int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

class NetEpoll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    // Each test gets an empty set and two UDP sockets bound to loopback. The zeroed port lets the
    // system pick one.
    set_ = vykNetEpollCreate("VykTestSet", 0);
    ASSERT_GE(set_, 0);
    a_ = udp();
    b_ = udp();
  }
  void TearDown() override {
    // The descriptor hook is cleared first so a hook left by one test cannot act on later waits.
    // Closing the sockets also drops them from the set.
    libnetSetDescriptorHook(nullptr);
    for (int s : open_) vykNetSocketClose(s);
    vykNetEpollDestroy(set_);
  }
  int udp() {
    int s = vykNetSocket("VykTestUdp", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    VykNetSockaddrIn a{};
    a.sin_len = sizeof(a);
    a.sin_family = VYK_NET_AF_INET;
    a.sin_addr = vykNetHtonl(0x7f000001);
    EXPECT_EQ(vykNetBind(s, reinterpret_cast<VykNetSockaddr*>(&a), sizeof(a)), 0);
    open_.push_back(s);
    return s;
  }
  // Sends one datagram to `to`, making it readable.
  void poke(int to) {
    VykNetSockaddrIn a{};
    VykNetSocklen len = sizeof(a);
    ASSERT_EQ(vykNetGetsockname(to, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
    // The target's address is read back because its port was chosen by the system, and the
    // datagram is sent from the other fixture socket.
    ASSERT_EQ(vykNetSendto(a_ == to ? b_ : a_, "x", 1, 0, reinterpret_cast<VykNetSockaddr*>(&a), len), 1);
  }
  int32_t control(int op, int fd, uint32_t events, uint64_t data = 0) {
    VykNetEpollEvent ev{};
    ev.events = events;
    ev.data = data;
    return vykNetEpollControl(set_, op, fd, &ev);
  }
  // Sends the resolver link through the library's syscall wrapper. slot is a delay in microseconds
  // after which the resolver reports a time-out; -1 sets none.
  int32_t link(int resolver, int socket, int32_t slot) {
    sys::ResolverLinkRecord rec{resolver, socket, slot};
    return libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_RESOLVER_LINK, &rec, sizeof(rec)); });
  }
  int set_ = -1, a_ = -1, b_ = -1;
  std::vector<int> open_;
};

TEST_F(NetEpoll, ControlRules) {
  constexpr uint32_t kBoth = VYK_NET_EPOLLIN | VYK_NET_EPOLLOUT;
  struct Step {
    const char* what;
    int op;
    bool record;
    uint32_t events;
    int32_t expected;
    int32_t recordsAfter;  // what a poll reports afterwards (the socket is readable and writable)
  } steps[] = {
      {"first add", VYK_NET_EPOLL_CTL_ADD, true, kBoth, 0, 1},
      {"second add fails and leaves nothing", VYK_NET_EPOLL_CTL_ADD, true, VYK_NET_EPOLLIN, kNetErrExists, 0},
      {"then add succeeds", VYK_NET_EPOLL_CTL_ADD, true, VYK_NET_EPOLLOUT, 0, 1},
      {"delete with a record", VYK_NET_EPOLL_CTL_DEL, true, VYK_NET_EPOLLIN, kNetErrInvalid, 1},
      {"delete", VYK_NET_EPOLL_CTL_DEL, false, 0, 0, 0},
      {"delete unregistered", VYK_NET_EPOLL_CTL_DEL, false, 0, kNetErrBadDescriptor, 0},
      {"modify unregistered registers", VYK_NET_EPOLL_CTL_MOD, true, VYK_NET_EPOLLIN, 0, 1},
      {"modify", VYK_NET_EPOLL_CTL_MOD, true, kBoth, 0, 1},
      {"add without events", VYK_NET_EPOLL_CTL_ADD, true, 0, kNetErrInvalid, 1},
      {"modify without record", VYK_NET_EPOLL_CTL_MOD, false, 0, kNetErrInvalid, 1},
      {"operation 4", 4, true, VYK_NET_EPOLLIN, kNetErrInvalid, 1},
      {"operation 0", 0, false, 0, kNetErrInvalid, 1},
  };
  // Making a_ readable and writable up front means a registered socket yields exactly one record
  // after each step.
  poke(a_);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    VykNetEpollEvent ev{};
    ev.events = s.events;
    // A failed duplicate add also drops the existing registration, which is why the next add
    // succeeds. Delete requires a null record, modify of an unregistered socket registers it, and
    // operations 0 and 4 are refused.
    EXPECT_EQ(vykNetEpollControl(set_, s.op, a_, s.record ? &ev : nullptr), s.expected);
    VykNetEpollEvent out[4];
    EXPECT_EQ(vykNetEpollWait(set_, out, 4, 0), s.recordsAfter);
  }
  VykNetEpollEvent ev{VYK_NET_EPOLLIN, 0, 0, 0};
  // A negative number is refused both as the target descriptor and as the set.
  EXPECT_EQ(vykNetEpollControl(set_, VYK_NET_EPOLL_CTL_ADD, -1, &ev), kNetErrBadDescriptor);
  EXPECT_EQ(vykNetEpollControl(-1, VYK_NET_EPOLL_CTL_ADD, a_, &ev), kNetErrBadDescriptor);
}

TEST_F(NetEpoll, OneRecordPerDescriptorWithLowDataWord) {
  poke(a_);
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, a_, VYK_NET_EPOLLIN | VYK_NET_EPOLLOUT, 0xAAAABBBB12345678ull), 0);
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, b_, VYK_NET_EPOLLOUT, 7), 0);
  VykNetEpollEvent out[1];
  // With room for one record, a_ is reported with its readable and writable bits merged; with room
  // for four, both sockets appear.
  ASSERT_EQ(vykNetEpollWait(set_, out, 1, 0), 1);
  EXPECT_EQ(out[0].events, VYK_NET_EPOLLIN | VYK_NET_EPOLLOUT);
  // Only the low 32 bits of the 64-bit data word come back. The record also carries the socket
  // number, with reserved zeroed.
  EXPECT_EQ(out[0].data, 0x12345678ull);
  EXPECT_EQ(out[0].descriptor, static_cast<uint64_t>(a_));
  EXPECT_EQ(out[0].reserved, 0u);
  VykNetEpollEvent two[4];
  EXPECT_EQ(vykNetEpollWait(set_, two, 4, 0), 2);
}

TEST_F(NetEpoll, WaitArgumentsAndIdleTimeOut) {
  VykNetEpollEvent out[2];
  EXPECT_EQ(vykNetEpollWait(set_, nullptr, 2, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEpollWait(set_, out, 0, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEpollWait(-1, out, 2, 0), kNetErrBadDescriptor);
  // Each argument is checked on its own. Using a socket where a set is expected is an invalid
  // argument, not a bad descriptor.
  EXPECT_EQ(vykNetEpollWait(a_, out, 2, 0), kNetErrInvalid);  // a socket is not a set
  EXPECT_EQ(vykNetEpollCreate(nullptr, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEpollCreate("x", 1), kNetErrInvalid);
  EXPECT_EQ(vykNetEpollDestroy(a_), kNetErrInvalid);
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, a_, VYK_NET_EPOLLIN), 0);
  auto t0 = std::chrono::steady_clock::now();
  // a_ is registered but idle, so the 1.5 s wait returns no records after its full time. The
  // bounds allow 5 ms early and up to 3 s.
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 1500000), 0);
  EXPECT_GE(msSince(t0), 1495);
  EXPECT_LT(msSince(t0), 3000);
}

TEST_F(NetEpoll, AbortEndsABlockedWait) {
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, a_, VYK_NET_EPOLLIN), 0);
  // result keeps its starting value of 1 while the wait is still blocked.
  std::atomic<int32_t> result{1};
  std::atomic<int32_t> slot{0};
  std::thread t([&] {
    VykNetEpollEvent out[2];
    result = vykNetEpollWait(set_, out, 2, -1);
    slot = *vykNetErrnoLoc();
  });
  vykNetUsleep(100000);
  EXPECT_EQ(result.load(), 1);
  // The abort ends the blocked wait with the interrupted code and leaves 4 in that thread's slot.
  ASSERT_EQ(vykNetEpollAbort(set_, 0), 0);
  t.join();
  EXPECT_EQ(result.load(), kNetErrInterrupted);
  EXPECT_EQ(slot.load(), 4);
  VykNetEpollEvent out[2];
  // The abort stays in effect: a later zero-time wait on the set is interrupted too.
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 0), kNetErrInterrupted);
  EXPECT_EQ(vykNetEpollAbort(a_, VYK_NET_ABORT_SET), kNetErrInvalid);  // not a set
}

TEST_F(NetEpoll, FailedConnectReportsAnErrorRecord) {
  int port = vykNetSocket("VykTestPort", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
  VykNetSockaddrIn a{};
  a.sin_len = sizeof(a);
  a.sin_family = VYK_NET_AF_INET;
  a.sin_addr = vykNetHtonl(0x7f000001);
  ASSERT_EQ(vykNetBind(port, reinterpret_cast<VykNetSockaddr*>(&a), sizeof(a)), 0);
  VykNetSocklen len = sizeof(a);
  ASSERT_EQ(vykNetGetsockname(port, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
  // Binding to port 0 and then closing yields a loopback port that nothing listens on.
  ASSERT_EQ(vykNetSocketClose(port), 0);  // nobody listens there now

  int c = vykNetSocket("VykTestConnect", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
  open_.push_back(c);
  int32_t on = 1;
  ASSERT_EQ(vykNetSetsockopt(c, VYK_NET_SOL_SOCKET, VYK_NET_SO_NBIO, &on, sizeof(on)), 0);
  int32_t r = vykNetConnect(c, reinterpret_cast<VykNetSockaddr*>(&a), sizeof(a));
  // Non-blocking mode makes connect return in-progress; if the refusal comes at once, no record is
  // left to check.
  if (r == kNetErrRefused) GTEST_SKIP() << "refused at once";
  ASSERT_EQ(r, kNetErrInProgress);
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, c, VYK_NET_EPOLLOUT, 5), 0);
  VykNetEpollEvent out[2];
  ASSERT_EQ(vykNetEpollWait(set_, out, 2, 1000000), 1);
  // The refused connect shows up as an error-only record carrying data 5, not as writable. The
  // connect-result option then holds the refusal.
  EXPECT_EQ(out[0].events, VYK_NET_EPOLLERR);
  EXPECT_EQ(out[0].data, 5u);
  int32_t result = 0;
  len = sizeof(result);
  ASSERT_EQ(vykNetGetsockopt(c, VYK_NET_SOL_SOCKET, VYK_NET_SO_CONNECT_RESULT, &result, &len), 0);
  EXPECT_EQ(result, kNetErrRefused);
}

TEST_F(NetEpoll, ClosedDescriptorLeavesTheSet) {
  int c = udp();
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, c, VYK_NET_EPOLLOUT), 0);
  ASSERT_EQ(vykNetSocketClose(c), 0);
  open_.pop_back();
  VykNetEpollEvent out[2];
  // Closing a registered socket removes it from the set, so no writable record appears.
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 0), 0);
  // A new socket that gets the same number starts unregistered.
  int d = udp();
  // If the number is reused, the new socket starts unregistered, so add succeeds instead of
  // reporting that it exists.
  if (d == c) {
    EXPECT_EQ(control(VYK_NET_EPOLL_CTL_ADD, d, VYK_NET_EPOLLOUT), 0);
  }
}

TEST_F(NetEpoll, ResolverDescriptorReportsSocketAndTimeOut) {
  int r = vykNetSocket("VykTestResolver", VYK_NET_AF_INET, VYK_NET_SOCK_DESCRIPTOR, VYK_NET_PROTO_RESOLVER);
  ASSERT_GE(r, 0);
  open_.push_back(r);
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, r, VYK_NET_EPOLLIN, 0x77), 0);
  VykNetEpollEvent out[2];
  // An unlinked resolver descriptor produces no records.
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 0), 0);  // not linked yet

  // With no time-out, the link reports the resolver only when a_ becomes readable, using the
  // resolver's data word 0x77.
  ASSERT_EQ(link(r, a_, -1), 0);
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 0), 0);
  poke(a_);
  ASSERT_EQ(vykNetEpollWait(set_, out, 2, 100000), 1);
  EXPECT_EQ(out[0].events, VYK_NET_EPOLLDESCID);
  EXPECT_EQ(out[0].data, 0x77u);
  char buf[4];
  // Reading the datagram leaves a_ idle, so only time-outs can produce records in the cases below.
  ASSERT_EQ(vykNetRecv(a_, buf, sizeof(buf), 0), 1);

  struct Case {
    int32_t slot;
    int32_t waitUs;
    int32_t records;
  } cases[] = {{0, 0, 1}, {150000, 1000000, 1}, {-1, 300000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    ASSERT_EQ(link(r, a_, c.slot), 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(vykNetEpollWait(set_, out, 2, c.waitUs), c.records);
    if (c.records) {
      EXPECT_EQ(out[0].events, VYK_NET_EPOLLDESCID | VYK_NET_EPOLLTIMEOUT);
      EXPECT_GE(msSince(t0), c.slot / 1000 - 5);
      EXPECT_LT(msSince(t0), c.slot / 1000 + 500);
    }
  }
  // Re-arming to -1 after a slot disarms it before it passes.
  ASSERT_EQ(link(r, a_, 100000), 0);
  // Linking again with -1 clears the pending 100 ms time-out, so a 250 ms wait stays empty.
  ASSERT_EQ(link(r, a_, -1), 0);
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 250000), 0);
  // Naming a UDP socket as the resolver side is refused as a bad descriptor.
  sys::ResolverLinkRecord bad{a_, a_, 0};
  EXPECT_EQ(libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_RESOLVER_LINK, &bad, sizeof(bad)); }),
            kNetErrBadDescriptor);
}

// The hook captures nothing, so it shares its call count and socket through these globals.
std::atomic<int> g_hookCalls{0};
int g_hookSocket = -1;

TEST_F(NetEpoll, ConsumedResolverRecordLetsTheWaitGoOn) {
  int r = vykNetSocket("VykTestResolver", VYK_NET_AF_INET, VYK_NET_SOCK_DESCRIPTOR, VYK_NET_PROTO_RESOLVER);
  ASSERT_GE(r, 0);
  open_.push_back(r);
  ASSERT_EQ(control(VYK_NET_EPOLL_CTL_ADD, r, VYK_NET_EPOLLIN), 0);
  ASSERT_EQ(link(r, a_, -1), 0);
  g_hookCalls = 0;
  g_hookSocket = a_;
  // The first event is consumed (its answer read); later ones are not.
  libnetSetDescriptorHook([](const VykNetEpollEvent*) {
    // Only the first call reads the datagram and returns true, which consumes the record; later
    // calls let records through.
    if (g_hookCalls++ > 0) return false;
    char buf[4];
    vykNetRecv(g_hookSocket, buf, sizeof(buf), 0);
    return true;
  });
  poke(a_);
  VykNetEpollEvent out[2];
  auto t0 = std::chrono::steady_clock::now();
  // The consumed record is dropped and the wait goes on to its full 300 ms, returning nothing.
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 300000), 0);
  EXPECT_GE(msSince(t0), 295);
  EXPECT_EQ(g_hookCalls.load(), 1);

  std::thread later([&] {
    vykNetUsleep(100000);
    poke(a_);
  });
  // One datagram is sent now and another 100 ms later. The hook consumes the first and the wait
  // continues until the second is delivered, so the count reaches 2 after at least 95 ms.
  poke(a_);
  // The count is reset before the wait begins, because the hook runs only inside a wait.
  g_hookCalls = 0;
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykNetEpollWait(set_, out, 2, 2000000), 1);
  later.join();
  EXPECT_EQ(out[0].events, VYK_NET_EPOLLDESCID);
  EXPECT_EQ(g_hookCalls.load(), 2);
  EXPECT_GE(msSince(t0), 95);
  EXPECT_LT(msSince(t0), 1500);
}

}  // namespace
