// Connects that the server holds: with a keep-alive period the TCP connect,
// TLS handshake and handshake reply together get two periods, then the
// server is taken as gone; without one the connect waits until aborted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "net/vyk_net_errors.h"
#include "ozm/libsrc/ozm_common/websocket/client_support.h"

namespace vyk::test::ws {
namespace {

using namespace vyk::ozm;

constexpr uint32_t kPeriod = 200000;
// Only catches a connect that is never ended: the faults hold it for ever.
constexpr auto kBound = std::chrono::seconds(10);

// A loopback listener that never accepts, its queue filled: the kernel
// drops a new connect's SYN, so the connect stays in the TCP handshake.
class FullAcceptQueue {
 public:
  FullAcceptQueue() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    // Fillers until one is left hanging: the queue is full then.
    for (int i = 0; i < 8; ++i) {
      const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (f < 0) return;
      fillers_.push_back(f);
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{f, POLLOUT, 0};
      if (::poll(&p, 1, 500) == 0) {
        port_ = ntohs(a.sin_port);
        return;
      }
    }
  }
  ~FullAcceptQueue() {
    for (int f : fillers_) ::close(f);
    if (listener_ >= 0) ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

class WsConnect : public ClientEnv {
 protected:
  // The connect's result, the connection aborted if it is still waiting
  // after `bound`; *waited: how long it took.
  int32_t connectWithin(void* h, std::chrono::seconds bound, std::chrono::steady_clock::duration* waited,
                        bool* endedAlone) {
    const auto start = std::chrono::steady_clock::now();
    auto connecting = std::async(std::launch::async, [h] { return vykOzmWebSocketConnect(h); });
    *endedAlone = connecting.wait_for(bound) == std::future_status::ready;
    *waited = std::chrono::steady_clock::now() - start;
    if (!*endedAlone) vykOzmWebSocketAbort(h);
    return connecting.get();
  }
};

// A server that holds any connect step fails the connect two keep-alive
// periods after it began, with the code a silent open connection answers;
// honest servers, and one slow but within the time, still connect.
TEST_F(WsConnect, WithAKeepAlivePeriodAHeldConnectFailsAfterTwoPeriods) {
  const std::string byteEvery100ms = "[\"handshake\"," + jsonText(handshakeOk()) + ",\"each\",0.1]";
  struct Row {
    const char* name;
    std::vector<std::string> script;  // the scripted peer's steps; empty: python3-websockets
    bool serverTls;
    bool clientTls;
    uint32_t period;
    int32_t expected;
  };
  const Row rows[] = {
      {"silent after the request, TCP", {"[\"request\"]", "[\"hold\"]"}, false, false, kPeriod, kWsErrorPeerClosed},
      {"silent after the request, TLS", {"[\"request\"]", "[\"hold\"]"}, true, true, kPeriod, kWsErrorPeerClosed},
      {"101 reply a byte every 100 ms, TCP", {byteEvery100ms, "[\"hold\"]"}, false, false, kPeriod,
       kWsErrorPeerClosed},
      {"101 reply a byte every 100 ms, TLS", {byteEvery100ms, "[\"hold\"]"}, true, true, kPeriod,
       kWsErrorPeerClosed},
      {"TCP accepted, TLS handshake never answered", {"[\"hold\"]"}, false, true, kPeriod, kWsErrorPeerClosed},
      {"honest, TCP", {}, false, false, kPeriod, 0},
      {"honest, TLS", {}, true, true, kPeriod, 0},
      // More than one period, less than two.
      {"101 reply after 2.5 s of a 2 s period, TLS",
       {"[\"sleep\",2.5]", step("handshake", handshakeOk()), "[\"hold\"]"}, true, true, 2000000, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = row.script.empty() ? echoPeer(row.serverTls ? &good_ : nullptr)
                                   : rawPeer({steps(row.script)}, row.serverTls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = open(peer->port(), row.clientTls, row.period);
    std::chrono::steady_clock::duration waited{};
    bool endedAlone = false;
    EXPECT_EQ(connectWithin(h, kBound, &waited, &endedAlone), row.expected);
    EXPECT_TRUE(endedAlone) << "still connecting after " << kBound.count() << " s";
    if (row.expected < 0) {
      EXPECT_GE(waited, std::chrono::microseconds(2 * row.period));
    } else if (row.script.empty()) {
      EXPECT_EQ(recv(h), "1:hello ozm-pushpacket -");
    }
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

// The TCP connect itself counts: a listener whose queue is full never
// completes it.
TEST_F(WsConnect, WithAKeepAlivePeriodATcpConnectNeverCompletedFails) {
  FullAcceptQueue full;
  ASSERT_NE(full.port(), 0);
  for (bool tls : {false, true}) {
    void* h = open(full.port(), tls, kPeriod);
    std::chrono::steady_clock::duration waited{};
    bool endedAlone = false;
    EXPECT_EQ(connectWithin(h, kBound, &waited, &endedAlone), kWsErrorPeerClosed) << (tls ? "tls" : "tcp");
    EXPECT_TRUE(endedAlone) << (tls ? "tls" : "tcp");
    EXPECT_GE(waited, std::chrono::microseconds(2 * kPeriod));
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

// Without a keep-alive period a server that never answers holds the
// connect until an abort ends it, with what every aborted call answers.
TEST_F(WsConnect, WithoutAKeepAlivePeriodAHeldConnectWaitsUntilAborted) {
  for (bool tls : {false, true}) {
    auto peer = rawPeer({steps({"[\"request\"]", "[\"hold\"]"})}, tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = open(peer->port(), tls, 0);
    auto connecting = std::async(std::launch::async, [h] { return vykOzmWebSocketConnect(h); });
    ASSERT_EQ(rawLog("\"req\"", 1).size(), 1u) << "the request never came";
    // Well past two periods of the other test: still waiting.
    EXPECT_EQ(connecting.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << (tls ? "tls" : "tcp");
    EXPECT_EQ(vykOzmWebSocketAbort(h), 0);
    EXPECT_EQ(connecting.get(), vyk::net::kNetErrInterrupted) << (tls ? "tls" : "tcp");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

}  // namespace
}  // namespace vyk::test::ws
