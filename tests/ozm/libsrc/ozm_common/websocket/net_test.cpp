// The network binding: which platform calls a connection makes, TLS checks
// against real servers, and an abort from another thread.
#include <future>
#include <thread>

#include "ozm/libsrc/ozm_common/websocket/fake_net_impl.h"
#include "ozm/libsrc/ozm_common/websocket/wire_peer.h"

namespace vyk::test::ws {
namespace {

using vyk::ozm::kWsErrorAborted;
using vyk::ozm::kWsErrorBadState;

// These are the same steps WireClient::Open takes before its HTTP request. verify is passed
// through to Connect.
int32_t connectNet(Net& net, const char* host, uint16_t port, int32_t scheme, int32_t verify) {
  int32_t rc = net.ResolverCreate();
  if (rc == 0) rc = net.ResolverNtoa(host, 0, 1);
  net.ResolverDestroy();
  if (rc == 0) rc = net.CreateSocket();
  if (rc == 0) rc = net.Connect(host, port, scheme, verify);
  if (rc == 0) rc = net.Handshake();
  return rc;
}

TEST(WsNetCalls, ResolutionSchemeAndMissingResources) {
  struct Case {
    const char* host;
    int32_t scheme;
    bool resolves;
    bool tls;
  };
  // Literal addresses must skip the resolver and names must use it. Scheme 2 must take the TLS
  // calls, while schemes 1 and 0 take the plain ones.
  const Case cases[] = {{"127.0.0.1", 1, false, false}, {"push.example", 1, true, false},
                        {"10.1.2.3", 2, false, true},   {"push.example", 2, true, true},
                        {"127.0.0.1", 0, false, false}};
  for (const Case& c : cases) {
    FakeNetImpl impl;
    Net net(&impl);
    ASSERT_EQ(net.Init(3000, 7), 0);
    uint8_t buf[8];
    // Before ResolverCreate and CreateSocket, every operation returns kWsErrorBadState, the name
    // lookup and Connect included.
    EXPECT_EQ(net.Recv(buf, sizeof buf), kWsErrorBadState);
    EXPECT_EQ(net.Send(buf, sizeof buf), kWsErrorBadState);
    EXPECT_EQ(net.Shutdown(), kWsErrorBadState);
    EXPECT_EQ(net.ResolverNtoa(c.host, 0, 1), kWsErrorBadState);
    VykNetEpollEvent ev{};
    EXPECT_EQ(net.EpollControlSocket(41, &ev, 1), kWsErrorBadState);
    EXPECT_EQ(net.Connect(c.host, 443, c.scheme, 1), kWsErrorBadState);
    ASSERT_EQ(connectNet(net, c.host, 443, c.scheme, 1), 0) << c.host;
    // The suffix after the slash is the argument the fake saw: 0 here, and 1 after
    // SetNonBlocking(1) below.
    EXPECT_EQ(impl.Called("ResolverStartNtoa/0"), c.resolves) << c.host;
    EXPECT_EQ(impl.Called("SslConnect"), c.tls) << c.host;
    EXPECT_EQ(impl.Called("SslSetCertVerify/1"), c.tls) << c.host;
    // The fake takes all 3 bytes and has nothing to deliver. Only the TLS cases may route the data
    // through the Ssl calls.
    EXPECT_EQ(net.Send("abc", 3), 3);
    EXPECT_EQ(net.Recv(buf, sizeof buf), 0);
    EXPECT_EQ(impl.Called("SslSend"), c.tls);
    EXPECT_EQ(impl.Called("Send"), !c.tls);
    EXPECT_EQ(impl.Called("SslRecv"), c.tls);
    EXPECT_EQ(impl.Called("Recv"), !c.tls);
    EXPECT_EQ(net.Close(), 0);
    EXPECT_EQ(net.Term(), 0);
  }
  // A non-blocking resolution asks the resolver not to block.
  FakeNetImpl impl;
  Net net(&impl);
  ASSERT_EQ(net.Init(3000, 7), 0);
  net.SetNonBlocking(1);
  ASSERT_EQ(net.ResolverCreate(), 0);
  EXPECT_EQ(net.ResolverNtoa("push.example", 0, 1), 0);
  EXPECT_TRUE(impl.Called("ResolverStartNtoa/1"));
  net.Term();
}

TEST(WsNetCalls, AbortSticksAndLeavesResolverAlone) {
  FakeNetImpl impl;
  Net net(&impl);
  ASSERT_EQ(net.Init(3000, 7), 0);
  ASSERT_EQ(net.ResolverCreate(), 0);
  EXPECT_EQ(net.Abort(), 0);
  EXPECT_TRUE(impl.Called("ResolverAbort"));
  // After Abort, later steps fail with kWsErrorAborted without reaching the binding at all: the
  // call count stays the same and no socket is created.
  const size_t before = impl.Calls().size();
  EXPECT_EQ(net.ResolverNtoa("push.example", 0, 1), kWsErrorAborted);
  EXPECT_EQ(impl.Calls().size(), before);
  EXPECT_EQ(net.CreateSocket(), kWsErrorAborted);
  EXPECT_FALSE(impl.Called("SocketCreate"));
  net.Term();
}

TEST(WsNetCalls, FailedTlsStepsReleaseTheTlsConnection) {
  // The fake returns this code for the named step, and connectNet must pass it back unchanged.
  const int32_t failure = static_cast<int32_t>(0x8095f00c);
  for (const char* step : {"SslSetCertVerify", "SslConnect"}) {
    FakeNetImpl impl;
    impl.results[step] = failure;
    Net net(&impl);
    ASSERT_EQ(net.Init(3000, 7), 0);
    EXPECT_EQ(connectNet(net, "127.0.0.1", 443, kSchemeTls, 1), failure) << step;
    EXPECT_TRUE(impl.Called("SslDeleteConnection")) << step;
    // The call log is cleared so that only Close's calls are checked. Once the TLS connection is
    // gone, Close skips SslClose but still closes the socket.
    impl.calls.clear();
    net.Close();
    EXPECT_FALSE(impl.Called("SslClose")) << step;
    EXPECT_TRUE(impl.Called("Close")) << step;
    net.Term();
  }
  // An open TLS connection is closed before its socket and deleted after it.
  FakeNetImpl impl;
  Net net(&impl);
  ASSERT_EQ(net.Init(3000, 7), 0);
  ASSERT_EQ(connectNet(net, "127.0.0.1", 443, kSchemeTls, 1), 0);
  impl.calls.clear();
  net.Close();
  EXPECT_EQ(impl.Calls(), (std::vector<std::string>{"SslClose", "Close", "SslDeleteConnection"}));
  net.Term();
}

class WsNetReal : public WireEnv {};

// sslVerify 1 and 0 alike refuse a server the TLS library's checks refuse.
TEST_F(WsNetReal, CertificateChecks) {
  // Valid from 30 days back to 1 day back, so the certificate has already expired.
  TlsCertRequest expired;
  expired.notBeforeDays = -30;
  expired.notAfterDays = -1;
  TlsCertRequest wrongHost;
  wrongHost.commonName = "other.example";
  wrongHost.dnsNames = {"other.example"};
  // Empty CA paths make the certificate sign itself.
  const TlsCert selfSigned = issueCert(dir_, "self", TlsCertRequest{}, "", "");
  const TlsCert old = issueCert(dir_, "old", expired, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  const TlsCert wrong = issueCert(dir_, "wrong", wrongHost, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  struct Case {
    const char* name;
    const TlsCert* cert;
    bool accepted;
  };
  const Case cases[] = {{"test CA", &good_, true},
                        {"self-signed", &selfSigned, false},
                        {"expired", &old, false},
                        {"wrong host", &wrong, false}};
  for (const Case& c : cases) {
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(*c.cert, {})) << c.name;
    for (int32_t verify : {1, 0}) {
      // A new binding and Net for each verify value keep the two attempts independent.
      NetImplQuvix impl;
      Net net(&impl);
      ASSERT_EQ(net.Init(pool_, ssl_), 0);
      const int32_t rc = connectNet(net, "localhost", peer.port(), kSchemeTls, verify);
      if (c.accepted) EXPECT_EQ(rc, 0) << c.name << " verify " << verify;
      else EXPECT_LT(rc, 0) << c.name << " verify " << verify;
      net.Close();
      net.Term();
    }
  }
}

// A second thread ends a TLS handshake the peer never answers, and a
// receive that waits for bytes that never come.
TEST_F(WsNetReal, AbortFromAnotherThread) {
  // One holding script for each scheme. The TLS pass stalls in its handshake; the plain pass
  // connects and then blocks in Recv.
  auto peer = rawPeer({steps({"[\"hold\"]"}), steps({"[\"hold\"]"})});
  ASSERT_NE(peer->port(), 0);
  for (int32_t scheme : {kSchemeTls, 1}) {
    NetImplQuvix impl;
    Net net(&impl);
    ASSERT_EQ(net.Init(pool_, ssl_), 0);
    auto blocked = std::async(std::launch::async, [&] {
      int32_t rc = connectNet(net, "127.0.0.1", peer->port(), scheme, 1);
      if (rc == 0) {
        uint8_t buf[64];
        rc = net.Recv(buf, sizeof buf);
      }
      return rc;
    });
    // rawLog waits for the given count of "holding" lines in total, 1 then 2, so Abort comes only
    // after the other thread is blocked.
    ASSERT_EQ(rawLog("holding", scheme == kSchemeTls ? 1 : 2).size(), scheme == kSchemeTls ? 1u : 2u);
    EXPECT_EQ(net.Abort(), 0);
    // The 20-second bound turns an Abort that never wakes the thread into a failure rather than a
    // hang.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(blocked.get(), 0);
    ASSERT_EQ(net.ResolverCreate(), 0);
    // The abort outlasts the aborted call: a resolver created afterwards is still refused.
    EXPECT_EQ(net.ResolverNtoa("localhost", 0, 1), kWsErrorAborted);
    net.Close();
    net.Term();
  }
}

}  // namespace
}  // namespace vyk::test::ws
