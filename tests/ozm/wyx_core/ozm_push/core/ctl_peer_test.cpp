// The push controller and dispatcher over a real session: the address
// obtained connects through both look-ups to the push server, the signed-in
// user is bound and made active, a remote-download notification reaches the
// registered callback (one for an application does not), and a sign-out
// while established unbinds the user on the same connection.
#include <condition_variable>
#include <mutex>

#include "ctl_peer_fixture.h"
#include "support/push_packet_texts.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"

namespace vyk::test::pushnet {
namespace {

TEST_F(CtlPeerTest, ConnectsBindsDeliversAndUnbindsOnSignOutWithoutReconnecting) {
  userlist::set({{1, "alice", 3}});
  ctldouble::setNetUp(true);
  Delivered delivered;
  int32_t id = 0;
  ASSERT_EQ(delivered.listen(&id), 0);
  const int32_t base = vyk::ozm::push::TranId::AssignId() + 1;
  const std::string forApp =
      R"({"method":3001,"dataType":"ozm:service:remoteDownload:new","to":{"accountId":1,"onlineId":"alice",)"
      R"("ozmComId":"ABCD12345_00"},"body":{"data":{"app":1}}})";
  const std::string forUser =
      R"({"method":3001,"dataType":"ozm:service:remoteDownload:new","to":{"accountId":1,"onlineId":"alice"},)"
      R"("from":{"accountId":2,"onlineId":"bob"},"body":{"data":{"add":1}}})";
  PushPeerConnection ws;
  ws.steps = {push::recv(),         push::text(answer(1001, base, 0)),     push::recv(),
              push::text(answer(1003, base + 1, 0)), push::text(forApp), push::text(forUser),
              push::recv(),         push::text(answer(1002, base + 2, 0)), push::hold()};
  startPeers(ws);
  const std::string out = printedBy([&] {
    ASSERT_EQ(Ctl::GetInstance()->Start(), 0);
    ipObtained();
    ASSERT_TRUE(delivered.wait(1));
    {
      std::lock_guard<std::mutex> g(delivered.lock);
      EXPECT_EQ(delivered.seen, std::vector<std::string>{"alice ozm:service:remoteDownload:new {\"add\":1}"});
    }
    EXPECT_EQ(Ctl::GetInstance()->GetState(), Ctl::STATE_ESTABLISHED);

    userlist::set({});
    const VykOzmOnlineId alice = vyk::test::pushnet::alice().Get();
    ctldouble::state().userCallback(&alice, 2, ctldouble::state().userArg);
    ASSERT_TRUE(wsPeer_->wait("MSG", 3));
  });
  const std::vector<PushPeerMessage> seen = wsPeer_->messages();
  ASSERT_EQ(seen.size(), 3u) << out;
  EXPECT_NE(seen[0].payload.find(R"("method":1001)"), std::string::npos);
  EXPECT_NE(seen[1].payload.find(R"("method":1003)"), std::string::npos);
  EXPECT_NE(seen[2].payload.find(R"("method":1002)"), std::string::npos);
  EXPECT_EQ(rec_.count("event 1"), 1u) << "connected more than once";
  EXPECT_EQ(rec_.count("event 3"), 0u) << "the connection dropped";
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
}

// Notifications as large as the connection takes, of the members and
// elements dearest to hold parsed, in one burst: every one reaches the
// callback whole.
TEST_F(CtlPeerTest, ABurstOfLargeNotificationsOfSmallMembersIsDeliveredWhole) {
  using vyk::test::pushtext::digitsOf;
  using vyk::test::pushtext::notificationOfSize;
  using vyk::test::pushtext::smallMembersOf;
  userlist::set({{1, "alice", 3}});
  ctldouble::setNetUp(true);
  Delivered delivered;
  int32_t id = 0;
  ASSERT_EQ(delivered.listen(&id), 0);
  const std::string type = "ozm:service:remoteDownload:new";
  std::vector<std::string> texts, expected;
  for (int i = 0; i < 5; ++i) texts.push_back(notificationOfSize(16383, type, "1", "alice", smallMembersOf));
  for (int i = 0; i < 3; ++i) texts.push_back(notificationOfSize(16383, type, "1", "alice", digitsOf));
  PushPeerConnection ws;
  ws.steps = {push::reply(0), push::reply(0)};
  for (const std::string& text : texts) {
    ws.steps.push_back(push::text(text));
    const size_t data = text.find(R"("data":)") + 7;
    expected.push_back("alice " + type + " " + text.substr(data, text.size() - data - 2));
  }
  ws.steps.push_back(push::hold());
  startPeers(ws);
  const std::string out = printedBy([&] {
    ASSERT_EQ(Ctl::GetInstance()->Start(), 0);
    ipObtained();
    ASSERT_TRUE(delivered.wait(texts.size()));
  });
  {
    std::lock_guard<std::mutex> g(delivered.lock);
    ASSERT_EQ(delivered.seen.size(), expected.size()) << out;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(delivered.seen[i] == expected[i]) << i;
  }
  EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
}

}  // namespace
}  // namespace vyk::test::pushnet
