// Push servers that accept the connection and never answer the opening
// handshake's request: each connect ends two keep-alive periods after it
// began, as a silent established connection does, and the controller
// connects again with its usual waits, measured on the frozen timer clock
// (1 s after the first drop, then 60 s, the server having given no
// interval); the third server binds and delivers.  The keep-alive period
// is 300 ms in this program.
#include <mutex>

#include "ctl_peer_fixture.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"

namespace vyk::ozm::push {
uint32_t KeepAliveUsec() { return 300000; }
}  // namespace vyk::ozm::push

namespace vyk::test::pushnet {
namespace {

constexpr uint64_t kTwoPeriodsUsec = 2 * 300000;

class CtlSilentConnectPeerTest : public CtlPeerTest {
 protected:
  CtlSilentConnectPeerTest() { freezeClock_ = true; }

  // The n-th connection's request has reached the server, so its connect
  // waits for the reply: two periods pass on the frozen clock and the
  // connect ends in a drop.
  void holdConnectPastTwoPeriods(size_t n) {
    ASSERT_TRUE(wsPeer_->wait("CONN", n)) << "no connection " << n;
    advance(kTwoPeriodsUsec);
    waitDrops(n);
  }
};

TEST_F(CtlSilentConnectPeerTest, AServerThatNeverAnswersTheConnectIsRetriedWithTheUsualWaits) {
  userlist::set({{1, "alice", 3}});
  ctldouble::setNetUp(true);
  Delivered delivered;
  int32_t id = 0;
  ASSERT_EQ(delivered.listen(&id), 0);
  PushPeerConnection silent;
  silent.silent = true;
  PushPeerConnection alive;
  alive.steps = {push::reply(0), push::reply(0), push::text(notification("ozm:service:remoteDownload:new")),
                 push::hold()};
  // Both look-ups for each of the three connections.
  const std::vector<PeerStep> baseUrl = json(200, R"({"url":"https://base.ozm.test:8443/push"})");
  const std::vector<PeerStep> host = json(200, R"({"fqdn":"push.ozm.test"})");
  startPeer({baseUrl, host, baseUrl, host, baseUrl, host}, 8443);
  startWsPeer({silent, silent, alive});
  const std::string out = printedBy([&] {
    ASSERT_EQ(ctl()->Start(), 0);
    ipObtained();
    ASSERT_NO_FATAL_FAILURE(holdConnectPastTwoPeriods(1));
    ASSERT_NO_FATAL_FAILURE(expectWait(kSec, "first drop"));
    ASSERT_NO_FATAL_FAILURE(holdConnectPastTwoPeriods(2));
    ASSERT_NO_FATAL_FAILURE(expectWait(60 * kSec, "second drop before any establishment"));
    EXPECT_TRUE(delivered.wait(1)) << "the third server never delivered";
  });
  EXPECT_EQ(wsPeer_->lines("CONN").size(), 3u) << out;
  EXPECT_EQ(rec_.count("event 3"), 2u) << "one drop for each held connect";
  EXPECT_EQ(rec_.count("event 1"), 1u) << out;
  EXPECT_NE(out.find("the connect was not done within 600000 us"), std::string::npos) << out;
  {
    std::lock_guard<std::mutex> g(delivered.lock);
    EXPECT_EQ(delivered.seen, std::vector<std::string>{"alice ozm:service:remoteDownload:new {}"});
  }
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
}

}  // namespace
}  // namespace vyk::test::pushnet
