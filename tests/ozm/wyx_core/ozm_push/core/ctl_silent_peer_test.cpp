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

struct Delivered {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen;  // "TO DATATYPE"
  static void call(const VykOzmPushAddress* to, const VykOzmPushAddress*, const char* type, const char*, size_t,
                   void* arg) {
    auto* self = static_cast<Delivered*>(arg);
    std::lock_guard<std::mutex> g(self->lock);
    self->seen.push_back(std::string(to->onlineId) + " " + type);
    self->changed.notify_all();
  }
  bool wait(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return seen.size() >= n; });
  }
};

TEST_F(CtlPeerTest, AServerThatSendsNothingIsReplaced) {
  userlist::set({{1, "alice", 3}});
  ctldouble::setNetUp(true);
  Delivered delivered;
  int32_t id = 0;
  ASSERT_EQ(vykOzmPushJaqRegisterNotificationPacketCallback("ozm:service:remoteDownload:", kVykOzmPushMatchPrefix,
                                                            &Delivered::call, &delivered, &id),
            0);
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
    EXPECT_EQ(delivered.seen, std::vector<std::string>{"alice ozm:service:remoteDownload:new"});
  }
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
}

}  // namespace
}  // namespace vyk::test::pushnet
