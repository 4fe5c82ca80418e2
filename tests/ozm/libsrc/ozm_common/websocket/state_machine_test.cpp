// The protocol states over a scripted binding: every operation in every
// state, with its result and the state that follows.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ozm/libsrc/ozm_common/websocket/client_support.h"
#include "ozm/libsrc/ozm_common/websocket/fake_net_impl.h"
#include "support/gate.h"

namespace {
vyk::test::ws::FakeNetImpl* gFake = nullptr;
}

// The binding new connections get in this program.
namespace VykOzmWebSocket {
NetImplBase* CreateNetImpl(const VykOzmAllocator& allocator) {
  gFake = new (allocator) vyk::test::ws::FakeNetImpl;
  if (gFake != nullptr) gFake->scripted = true;
  return gFake;
}
}  // namespace VykOzmWebSocket

namespace vyk::test::ws {
namespace {

using namespace vyk::ozm;

enum Op { kPrepareConnect, kResolve, kConnect, kSendText, kPrepareShutdown, kShutdown, kRecv, kHeader, kOps };
const char* const kOpNames[] = {"PrepareConnect", "Resolve", "Connect", "SendText", "PrepareShutdown",
                                "Shutdown", "Recv", "Header"};

class WsStateMachine : public ClientEnv {
 protected:
  // Connected through the scripted binding.
  void* connectedToFake(uint32_t pingInterval = 0) {
    VykOzmWebSocketOpenParam p = param(443, false);
    p.host = "127.0.0.1";
    p.pingInterval = pingInterval;
    void* h = nullptr;
    EXPECT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
    EXPECT_EQ(vykOzmWebSocketConnect(h), 0);
    return h;
  }
  int32_t run(void* h, Op op) {
    auto* c = static_cast<VykOzmWebSocketConnection*>(h);
    StateContext* ctx = c->stateContext;
    StateBase* s = ctx->states[ctx->Current()];
    switch (op) {
      case kPrepareConnect: return s->PrepareConnect(ctx);
      case kResolve: return s->Resolve(ctx);
      case kConnect: return s->Connect(ctx);
      case kSendText: return vykOzmWebSocketSendTextMessage(h, "text", 4);
      case kPrepareShutdown: return s->PrepareShutdown(ctx);
      case kShutdown: {
        AcceptorCommandClose close(c);
        return s->Shutdown(ctx, &close);
      }
      case kRecv: {
        gFake->incoming = frame(1, "hi");
        int32_t rc = 0;
        const std::string m = recv(h, 64, &rc);
        gFake->incoming.clear();
        return rc == 0 && m != "1:hi" ? -1 : rc;
      }
      case kHeader: {
        const char* value;
        uint32_t length;
        return vykOzmWebSocketGetHttpResponseHeader(h, "X-OZM-ACTIVE", &value, &length);
      }
      default: return -1;
    }
  }
};

TEST_F(WsStateMachine, EveryCellOfTheTable) {
  constexpr int32_t f05 = kWsErrorBadState;
  constexpr int32_t ok = 0x7fffffff;  // any non-negative result
  struct Cell {
    int32_t result;
    int32_t next;  // -1: stays
  };
  const Cell table[5][kOps] = {
      // PrepareConnect, Resolve, Connect, SendText, PrepareShutdown, Shutdown, Recv, Header
      {{0, 1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}},
      {{0, -1}, {ok, 2}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}},
      {{f05, -1}, {f05, -1}, {ok, 3}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}},
      {{f05, -1}, {f05, -1}, {f05, -1}, {ok, -1}, {0, 4}, {f05, -1}, {0, -1}, {ok, -1}},
      {{f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {f05, -1}, {ok, 3}, {f05, -1}, {f05, -1}},
  };
  VykOzmWebSocketOpenParam p = param(443, false);
  p.host = "127.0.0.1";
  void* h = nullptr;
  ASSERT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
  auto* c = static_cast<VykOzmWebSocketConnection*>(h);
  StateContext* ctx = c->stateContext;
  EXPECT_EQ(ctx->Current(), 0);
  // Once through the whole way, so the open state has its response.
  ASSERT_EQ(vykOzmWebSocketConnect(h), 0);
  EXPECT_EQ(ctx->Current(), 3);
  for (int s = 0; s < 5; ++s) {
    for (int op = 0; op < kOps; ++op) {
      ASSERT_EQ(ctx->ChangeState(static_cast<uint32_t>(s)), 0);
      const int32_t rc = run(h, static_cast<Op>(op));
      const Cell& cell = table[s][op];
      if (cell.result == ok) EXPECT_GE(rc, 0) << "state " << s << " " << kOpNames[op];
      else EXPECT_EQ(rc, cell.result) << "state " << s << " " << kOpNames[op];
      EXPECT_EQ(ctx->Current(), cell.next < 0 ? s : cell.next) << "state " << s << " " << kOpNames[op];
    }
  }
  ASSERT_EQ(ctx->ChangeState(3), 0);
  EXPECT_EQ(ctx->ChangeState(5), kWsErrorInvalidArgument);
  EXPECT_EQ(ctx->Current(), 3);
  // The receive and send waits were made once for the connection, however
  // often the states changed.
  int made = 0;
  for (const std::string& call : gFake->Calls()) made += call.rfind("EpollCreate/", 0) == 0;
  EXPECT_EQ(made, 2);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

// A shutdown passes through the closing state while its close frame goes
// out; a receive that starts on another thread in that moment is served
// as on the open connection.
TEST_F(WsStateMachine, AReceiveDuringAShutdownIsServed) {
  void* h = connectedToFake();
  vyk::test::Gate closeGoingOut;
  gFake->onSend = [&](const uint8_t* bytes, uint32_t length) {
    if (length > 0 && bytes[0] == 0x88) closeGoingOut.pass();
  };
  auto shutdown = std::async(std::launch::async, [&] { return vykOzmWebSocketShutdown(h); });
  closeGoingOut.waitReached();
  EXPECT_EQ(static_cast<VykOzmWebSocketConnection*>(h)->stateContext->Current(), kStateClosing);
  {
    std::lock_guard<std::mutex> lock(gFake->mutex);
    gFake->incoming = frame(1, "during");
  }
  EXPECT_EQ(recv(h, 64), "1:during");
  closeGoingOut.openUp();
  EXPECT_EQ(shutdown.get(), 0);
  EXPECT_EQ(static_cast<VykOzmWebSocketConnection*>(h)->stateContext->Current(), kStateOpen);
  gFake->onSend = nullptr;
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

// A shutdown while the receiving thread waits leaves the wait set alone.
// The two threads meet through relaxed atomics only, so that no lock of
// the binding orders the receiver's look at its wait set before the
// shutdown's state changes (ThreadSanitizer would see no race then).
TEST_F(WsStateMachine, ShutdownLeavesTheReceiversWaitSetAlone) {
  void* h = connectedToFake();
  std::atomic<int> phase{0};  // 1: the receiver is in its wait; 2: it may go on
  auto reach = [&](int value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (phase.load(std::memory_order_relaxed) < value && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return phase.load(std::memory_order_relaxed) >= value;
  };
  gFake->onWait = [&](int32_t epoll, int32_t) {
    if (epoll != 41 || phase.load(std::memory_order_relaxed) != 0) return;
    phase.store(1, std::memory_order_relaxed);
    reach(2);
  };
  auto receiving = std::async(std::launch::async, [&] { return recv(h, 64); });
  EXPECT_TRUE(reach(1));
  EXPECT_EQ(vykOzmWebSocketShutdown(h), 0);
  {
    std::lock_guard<std::mutex> lock(gFake->mutex);
    gFake->incoming = frame(1, "after");
  }
  phase.store(2, std::memory_order_relaxed);
  EXPECT_EQ(receiving.get(), "1:after");
  gFake->onWait = nullptr;
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
}

// A keep-alive period and a send time-out of 50 minutes, past what a
// 32-bit signed count of microseconds holds: every wait is limited, never
// endless or negative; a wait that ends before the time is up neither
// pings nor gives up.
TEST_F(WsStateMachine, TimeLimitsPast31BitsOfMicroseconds) {
  constexpr uint32_t kFiftyMinutes = 3000000000u;
  void* h = connectedToFake(kFiftyMinutes);
  ASSERT_EQ(vykOzmWebSocketSetTimeout(h, 1, 0, 0, kFiftyMinutes), 0);
  std::vector<int32_t> receiveLimits, sendLimits;
  gFake->sent.clear();
  // The first receive wait ends empty; data comes at the second.
  gFake->onWait = [&](int32_t epoll, int32_t limit) {
    std::lock_guard<std::mutex> lock(gFake->mutex);
    if (epoll == 41) {
      receiveLimits.push_back(limit);
      if (receiveLimits.size() == 2) gFake->incoming = frame(1, "late");
    } else {
      sendLimits.push_back(limit);
      if (sendLimits.size() == 2) gFake->results.erase("Send");
    }
  };
  int32_t rc = 0;
  EXPECT_EQ(recv(h, 64, &rc), "1:late");
  ASSERT_EQ(receiveLimits.size(), 2u);
  for (int32_t limit : receiveLimits) EXPECT_GT(limit, 0);
  EXPECT_EQ(gFake->sent, "") << "no keep-alive ping before the period is over";
  // The socket takes nothing at first; the send waits are limited too.
  gFake->results["Send"] = static_cast<int32_t>(0x80410123);  // would block
  EXPECT_EQ(vykOzmWebSocketSendTextMessage(h, "text", 4), 2 + 4 + 4);
  ASSERT_EQ(sendLimits.size(), 2u);
  for (int32_t limit : sendLimits) EXPECT_GT(limit, 0);
  gFake->onWait = nullptr;
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
}

TEST_F(WsStateMachine, QueuedPongGoesOutBeforeTheNextWait) {
  void* h = connectedToFake();
  gFake->sent.clear();
  gFake->incoming = frame(1, "first") + frame(9, "pp");
  EXPECT_EQ(recv(h, 64), "1:first");
  // The ping came with the message: its pong waits for the next receive.
  EXPECT_EQ(gFake->sent, "");
  gFake->incoming = frame(1, "second");
  EXPECT_EQ(recv(h, 64), "1:second");
  ASSERT_GE(gFake->sent.size(), 8u);
  EXPECT_EQ(static_cast<uint8_t>(gFake->sent[0]), 0x8a);
  EXPECT_EQ(static_cast<uint8_t>(gFake->sent[1]), 0x82);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
}

}  // namespace
}  // namespace vyk::test::ws
