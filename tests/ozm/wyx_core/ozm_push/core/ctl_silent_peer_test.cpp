// A push server that binds the user, then keeps the connection open and
// sends nothing at all, not even the pongs to the keep-alive pings: after
// two keep-alive periods the connection ends and the controller connects
// again after its first wait after a drop (1 s); the server of the new
// connection delivers.  The keep-alive period is 300 ms in this program.
#include <condition_variable>
#include <mutex>

#include "ctl_peer_fixture.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"

namespace vyk::ozm::push {
uint32_t KeepAliveUsec() { return 300000; }
}  // namespace vyk::ozm::push

namespace vyk::test::pushnet {
namespace {

TEST_F(CtlPeerTest, AServerThatSendsNothingIsReplaced) {
  userlist::set({{1, "alice", 3}});
  ctldouble::setNetUp(true);
  Delivered delivered;
  int32_t id = 0;
  ASSERT_EQ(delivered.listen(&id), 0);
  // The first server binds the user and then says nothing at all; the
  // second binds and delivers.
  PushPeerConnection dead;
  dead.noPong = true;
  dead.steps = {push::reply(0), push::reply(0), push::hold()};
  PushPeerConnection alive;
  alive.steps = {push::reply(0), push::reply(0), push::text(notification("ozm:service:remoteDownload:new")),
                 push::hold()};
  // Both look-ups for each of the two connections.
  const std::vector<PeerStep> baseUrl = json(200, R"({"url":"https://base.ozm.test:8443/push"})");
  const std::vector<PeerStep> host = json(200, R"({"fqdn":"push.ozm.test"})");
  startPeer({baseUrl, host, baseUrl, host}, 8443);
  startWsPeer({dead, alive});
  const std::string out = printedBy([&] {
    ASSERT_EQ(Ctl::GetInstance()->Start(), 0);
    ipObtained();
    EXPECT_TRUE(delivered.wait(1)) << "the silent connection was never replaced";
  });
  EXPECT_EQ(wsPeer_->lines("CONN").size(), 2u) << out;
  EXPECT_GE(wsPeer_->lines("PING").size(), 1u) << "the first period's ping";
  EXPECT_EQ(rec_.count("event 3"), 1u) << "one drop: the silent connection";
  EXPECT_NE(out.find("nothing received for"), std::string::npos) << out;
  {
    std::lock_guard<std::mutex> g(delivered.lock);
    EXPECT_EQ(delivered.seen, std::vector<std::string>{"alice ozm:service:remoteDownload:new {}"});
  }
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
}

}  // namespace
}  // namespace vyk::test::pushnet
