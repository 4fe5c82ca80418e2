// A second thread on the same connection: close, abort and shutdown while
// another thread connects, receives or sends; sends beside a receive.
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "net/vyk_net_errors.h"
#include "ozm/libsrc/ozm_common/websocket/client_support.h"

namespace vyk::test::ws {
namespace {

using namespace vyk::ozm;

class WsThreads : public ClientEnv {
 protected:
  // Waits until `n` calls hold the connection (the other thread is inside).
  static void waitForCalls(void* h, int32_t n) {
    auto* c = static_cast<VykOzmWebSocketConnection*>(h);
    for (;;) {
      {
        vyk::ozm::ScopedLock lock(*c->mutex);
        if (c->refCount >= n) return;
      }
      std::this_thread::yield();
    }
  }
  template <class F>
  static int32_t finished(std::future<F>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
};

TEST_F(WsThreads, CloseWhileAnotherThreadReceives) {
  auto peer = rawPeer({steps({step("handshake", handshakeOk()), "[\"hold\"]"})});
  ASSERT_NE(peer->port(), 0);
  void* h = connected(peer->port(), false);
  auto receiving = std::async(std::launch::async, [&] {
    int32_t rc = 0;
    recv(h, 0x4000, &rc);
    return rc;
  });
  waitForCalls(h, 1);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_LT(finished(receiving), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

TEST_F(WsThreads, AbortEndsConnectReceiveAndSend) {
  auto peer = rawPeer({steps({"[\"hold\"]"}), steps({step("handshake", handshakeOk()), "[\"hold\"]"}),
                       steps({step("handshake", handshakeOk()), "[\"sleep\",60]"}),
                       steps({step("handshake", handshakeOk()), "[\"sleep\",60]"})});
  ASSERT_NE(peer->port(), 0);
  // More than the loopback socket buffers of both ends take.
  const std::string big(32 << 20, 'b');
  // A TLS handshake the peer never answers.
  void* h = open(peer->port(), true);
  auto connecting = std::async(std::launch::async, [&] { return vykOzmWebSocketConnect(h); });
  ASSERT_EQ(rawLog("holding", 1).size(), 1u);
  EXPECT_EQ(vykOzmWebSocketAbort(h), 0);
  EXPECT_LT(finished(connecting), 0);
  EXPECT_EQ(vykOzmWebSocketConnect(h), kWsErrorAborted);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // A receive with nothing coming.
  h = connected(peer->port(), false);
  auto receiving = std::async(std::launch::async, [&] {
    int32_t rc = 0;
    recv(h, 0x4000, &rc);
    return rc;
  });
  waitForCalls(h, 1);
  EXPECT_EQ(vykOzmWebSocketAbort(h), 0);
  EXPECT_LT(finished(receiving), 0);
  EXPECT_EQ(vykOzmWebSocketConnect(h), kWsErrorAborted);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // A send to a peer that never reads, without a send time-out.
  h = connected(peer->port(), false);
  auto sending = std::async(std::launch::async, [&] {
    return vykOzmWebSocketSendTextMessage(h, big.c_str(), static_cast<uint32_t>(big.size()));
  });
  waitForCalls(h, 2);  // the frame built, the send handler's reference taken
  EXPECT_EQ(vykOzmWebSocketAbort(h), 0);
  EXPECT_LT(finished(sending), 0);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // The same with a send time-out of 200 ms.
  h = connected(peer->port(), false);
  EXPECT_EQ(vykOzmWebSocketSetTimeout(h, 1, 0, 0, 200000), 0);
  EXPECT_EQ(vykOzmWebSocketSendTextMessage(h, big.c_str(), static_cast<uint32_t>(big.size())), kWsErrorSendTimeout);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

// An abort that comes while a send still builds its frame ends the send
// there, as it ends one the abort meets in the socket.
TEST_F(WsThreads, AbortEndsASendStillBuildingItsFrame) {
  auto peer = rawPeer({steps({step("handshake", handshakeOk()), "[\"sleep\",60]"})});
  ASSERT_NE(peer->port(), 0);
  const std::string big(32 << 20, 'b');
  void* h = connected(peer->port(), false);
  // The frame's buffer comes filled, so that bytes the build never reached
  // show when it is freed; the abort comes before the build goes on.
  constexpr unsigned char kUnbuilt = 0xa5;
  std::promise<void> building, aborted;
  auto buildingSeen = building.get_future();
  std::shared_future<void> abortDone = aborted.get_future().share();
  std::atomic<void*> frameBuf{nullptr};
  std::atomic<int> tailUnbuilt{-1};
  alloc_.made = [&](void* block, size_t size) {
    if (size < big.size() || frameBuf.load() != nullptr) return;
    std::memset(block, kUnbuilt, size);
    frameBuf = block;
    building.set_value();
    abortDone.wait_for(std::chrono::seconds(60));
  };
  alloc_.freeing = [&](void* block) {
    if (block != frameBuf.load()) return;
    // The payload's last 64 KiB, behind the 64-bit length header and the key.
    const auto* end = static_cast<const unsigned char*>(block) + 14 + big.size();
    tailUnbuilt = std::all_of(end - (64 << 10), end, [](unsigned char b) { return b == kUnbuilt; });
  };
  auto sending = std::async(std::launch::async, [&] {
    return vykOzmWebSocketSendTextMessage(h, big.c_str(), static_cast<uint32_t>(big.size()));
  });
  EXPECT_EQ(buildingSeen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(vykOzmWebSocketAbort(h), 0);
  aborted.set_value();
  // What every call an abort ends answers, a send in the socket too.
  EXPECT_EQ(finished(sending), vyk::net::kNetErrInterrupted);
  EXPECT_EQ(tailUnbuilt.load(), 1) << "the frame was built to its end after the abort";
  alloc_.made = nullptr;
  alloc_.freeing = nullptr;
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

// A frame larger than the socket takes at once goes out whole.
TEST_F(WsThreads, LargeTextToSlowReader) {
  for (bool tls : {false, true}) {
    auto peer = rawPeer({steps({step("handshake", handshakeOk()), "[\"sleep\",0.3]", "[\"frames\",1]", "[\"hold\"]"})},
                        tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    void* h = connected(peer->port(), tls);
    EXPECT_EQ(vykOzmWebSocketSendTextMessage(h, big.c_str(), static_cast<uint32_t>(big.size())),
              static_cast<int32_t>(big.size()) + 14);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(big.data()), big.size(), digest);
    const auto lines = rawLog("\"frame\"", 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"len\": " + std::to_string(big.size())), std::string::npos) << lines[0].substr(0, 200);
    EXPECT_NE(lines[0].find(hex(std::string(reinterpret_cast<char*>(digest), sizeof digest))), std::string::npos);
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
}

TEST_F(WsThreads, SendWhileReceivingLosesNothing) {
  auto peer = echoPeer(&good_);
  ASSERT_NE(peer->port(), 0);
  void* h = connected(peer->port(), true);
  ASSERT_EQ(recv(h), "1:hello ozm-pushpacket -");
  constexpr int kCount = 400;
  auto sending = std::async(std::launch::async, [&] {
    int32_t failures = 0;
    for (int i = 0; i < kCount; ++i) {
      const std::string text = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), '.');
      if (vykOzmWebSocketSendTextMessage(h, text.c_str(), 0x4000) <= 0) ++failures;
    }
    return failures;
  });
  for (int i = 0; i < kCount; ++i) {
    const std::string expected = "1:message " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), '.');
    ASSERT_EQ(recv(h), expected);
  }
  EXPECT_EQ(finished(sending), 0);
  // A shutdown from this thread while another receives: the receiver gets the close.
  auto receiving = std::async(std::launch::async, [&] { return static_cast<int32_t>(recv(h) == "3:"); });
  waitForCalls(h, 1);
  EXPECT_EQ(vykOzmWebSocketShutdown(h), 0);
  EXPECT_EQ(finished(receiving), 1);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

// A shutdown while the receiving thread waits for data: the receiver's
// wait is left alone and it gets the server's answering close.
TEST_F(WsThreads, ShutdownWhileTheReceiverWaits) {
  for (bool tls : {false, true}) {
    auto peer = echoPeer(tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = connected(peer->port(), tls);
    ASSERT_EQ(recv(h), "1:hello ozm-pushpacket -");
    auto receiving = std::async(std::launch::async, [&] { return recv(h); });
    waitForCalls(h, 2);  // the call's reference and the receive handler's
    EXPECT_EQ(vykOzmWebSocketShutdown(h), 0);
    if (receiving.wait_for(std::chrono::seconds(30)) != std::future_status::ready) vykOzmWebSocketAbort(h);
    EXPECT_EQ(receiving.get(), "3:") << (tls ? "tls" : "tcp");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

}  // namespace
}  // namespace vyk::test::ws
