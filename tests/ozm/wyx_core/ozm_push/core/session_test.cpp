// The push session short of an established connection: commands refused by
// state, Stop while waiting and during the look-ups, a connect without a
// signed-in user, the command queue's producers released while what is
// queued stays to be drained, and posts racing the session's end.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "push_fixture.h"
#include "support/ozm_token_doubles.h"
#include "user_list_double.h"

namespace vyk::ozm::push {
namespace {

using pushtest::onlineId;

struct Recorder : Session::EventHandler, Request::ResultHandler {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Session::Event> events;
  std::vector<std::pair<int, int>> results;  // request id, result
  int packets = 0;

  void onSessionEvent(int, Session::Event event) override {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(event);
    changed.notify_all();
  }
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket>) override { count(); }
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket>) override { count(); }
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket>) override { count(); }
  void onRequestResult(int id, Request::Type, int result, IntrusivePtr<PushPacket>, QueryCallback,
                       void*) override {
    std::lock_guard<std::mutex> g(lock);
    results.emplace_back(id, result);
    changed.notify_all();
  }
  void count() {
    std::lock_guard<std::mutex> g(lock);
    ++packets;
  }
  // Bounded only to catch a hang.
  bool waitFor(Session::Event event) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] {
      for (Session::Event e : events) {
        if (e == event) return true;
      }
      return false;
    });
  }
};

class SessionTest : public pushtest::PushResources {
 protected:
  void SetUp() override {
    PushResources::SetUp();
    tokendouble::reset();
    userlist::set({});
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(NetInit(), 0);
    netBaseline_ = vykOzmPushMemoryInUse();
  }
  void TearDown() override {
    EXPECT_EQ(NetTerm(), 0);
    vykNetTerm();
    unsetenv("VYK_OZM_ASM_HOST_PREFIX");
    unsetenv("VYK_OZM_ASM_HOST_DOMAIN");
    PushResources::TearDown();
  }
  IntrusivePtr<Session> started() {
    IntrusivePtr<Session> session(new (*vykOzmPushMemoryGetAllocator()) Session());
    EXPECT_EQ(session->Init(), 0);
    EXPECT_EQ(session->RegisterHandler(&recorder_), 0);
    EXPECT_EQ(session->Start(), 0);
    return session;
  }

  Recorder recorder_;
  uint32_t netBaseline_ = 0;  // with the network contexts made
};

TEST_F(SessionTest, IdsAreNeverZeroAndNeverRepeat) {
  int32_t last = Session::AssignSessionId();
  for (int i = 0; i < 1000; ++i) {
    const int32_t id = Session::AssignSessionId();
    EXPECT_NE(id, 0);
    EXPECT_NE(id, last);
    last = id;
  }
}

// Before it is established a session refuses every command but Connect
// (and Connect too before Start), and a user request leaves nothing behind.
TEST_F(SessionTest, CommandsRefusedByState) {
  {
    IntrusivePtr<Session> session(new (*vykOzmPushMemoryGetAllocator()) Session());
    ASSERT_EQ(session->Init(), 0);
    EXPECT_EQ(session->GetState(), Session::STATE_INIT);
    EXPECT_EQ(session->Connect(), kPushErrorBadState);
    EXPECT_EQ(session->Schedule(), kPushErrorBadState);
    EXPECT_FALSE(session->IsStarted());
  }
  IntrusivePtr<Session> session = started();
  EXPECT_EQ(session->GetState(), Session::STATE_RUNNING);
  const OzmOnlineId user = onlineId("PlayerOne");
  int id = 0;
  const Time login(kVykRtcTick2000);
  EXPECT_EQ(session->BindUser(user, false, &recorder_, &id), kPushErrorBadState);
  EXPECT_EQ(session->UnbindUser(user, &recorder_, &id), kPushErrorBadState);
  EXPECT_EQ(session->ChangeUserStatus(user, 0, &login, &recorder_, &id), kPushErrorBadState);
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&packet, user), 0);
  EXPECT_EQ(session->SendPacket(packet, Request::TYPE_REQUEST_NO_RESPONSE, false, nullptr, nullptr,
                                nullptr, &id),
            kPushErrorBadState);
  EXPECT_EQ(id, 0);
  packet.Reset();

  ::testing::internal::CaptureStdout();
  session->Stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Stopped before its connect: no event at all, and the code of the queue's
  // abort when the thread was waiting for a command, of the cancel when it
  // was between commands.
  EXPECT_EQ(session->GetState(), Session::STATE_ERROR);
  EXPECT_TRUE(out.find("OzmPush Disconnected. (code=80559e14)") != std::string::npos ||
              out.find("OzmPush Disconnected. (code=8055a010)") != std::string::npos)
      << out;
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_TRUE(recorder_.results.empty());
  EXPECT_EQ(session->Connect(), kPushErrorBadState);
  session.Reset();
  EXPECT_EQ(vykOzmPushMemoryInUse(), netBaseline_);
}

// Connecting without a signed-in user, or with a user list that fails,
// ends right after EVENT_CONNECTING with that code.
TEST_F(SessionTest, ConnectWithoutUserEndsWithItsCode) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, kPushErrorNoSignedInUser},
      {kManagerErrorNotInitialized, kManagerErrorNotInitialized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    userlist::set({}, c.first);
    recorder_.events.clear();
    IntrusivePtr<Session> session = started();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(session->Connect(), 0);
    ASSERT_TRUE(recorder_.waitFor(Session::EVENT_DISCONNECTED));
    session->Stop();
    const std::string out = ::testing::internal::GetCapturedStdout();
    char line[64];
    std::snprintf(line, sizeof line, "OzmPush Disconnected. (code=%x)", static_cast<uint32_t>(c.second));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("OzmPush Established."), std::string::npos);
    EXPECT_EQ(recorder_.events,
              (std::vector<Session::Event>{Session::EVENT_CONNECTING, Session::EVENT_DISCONNECTED}));
    EXPECT_EQ(session->GetState(), Session::STATE_ERROR);
  }
}

// Stop while the session waits for the user's token in the base-URL
// look-up: the wait is aborted, the session ends with the cancel code and
// reports its end.
TEST_F(SessionTest, StopDuringTheLookupsEndsWithTheCancelCode) {
  setenv("VYK_OZM_ASM_HOST_PREFIX", "asm.", 1);
  setenv("VYK_OZM_ASM_HOST_DOMAIN", ".push.test", 1);
  userlist::set({{1, "PlayerOne", 4}});
  {
    std::lock_guard<std::mutex> g(tokendouble::state().lock);
    tokendouble::state().blockUntilAbort = true;
  }
  IntrusivePtr<Session> session = started();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(session->Connect(), 0);
  ASSERT_TRUE(tokendouble::waitBlocked());
  session->Stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("OzmPush Disconnected. (code=8055a010)"), std::string::npos) << out;
  EXPECT_EQ(recorder_.events,
            (std::vector<Session::Event>{Session::EVENT_CONNECTING, Session::EVENT_DISCONNECTED}));
  EXPECT_EQ(session->GetState(), Session::STATE_ERROR);
  bool aborted = false;
  for (const std::string& call : tokendouble::calls()) aborted |= call.rfind("abort", 0) == 0;
  EXPECT_TRUE(aborted);
}

// A producer waiting without limit for room (the receive thread) gives up
// once the enqueue side is aborted, while every queued command can still
// be drained: the ending session can join that producer without taking
// anything from the queue first.
TEST_F(SessionTest, AbortedEnqueueReleasesTheWaitingProducerAndKeepsTheQueue) {
  SessionCmdQueue* queue = new (*vykOzmPushMemoryGetAllocator()) SessionCmdQueue();
  ASSERT_EQ(queue->Init(), 0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(queue->Enqueue(SessionCmd(SessionCmd::CMD_RECEIVE_PACKET, i), 0), 0);
  }
  std::atomic<int32_t> blocked{1};
  std::thread producer([&] { blocked = queue->Enqueue(SessionCmd(SessionCmd::CMD_RECEIVE_END), 0); });
  EXPECT_EQ(queue->AbortEnqueue(), 0);
  producer.join();
  EXPECT_EQ(blocked.load(), kObjectErrorAborted);
  EXPECT_EQ(queue->Enqueue(SessionCmd(SessionCmd::CMD_SCHEDULE), 30000000), kObjectErrorAborted);
  SessionCmd cmd;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(queue->TryDequeue(&cmd), 0);
    EXPECT_EQ(cmd.GetArg(), i);
  }
  EXPECT_EQ(queue->TryDequeue(&cmd), kObjectErrorEmpty);
  delete queue;
}

// Posts from other threads race the session's end; whatever they left in
// the queue goes with the session, nothing stops the program.
TEST_F(SessionTest, PostsRacingTheEndLeaveNothingBehind) {
  for (int round = 0; round < 20; ++round) {
    IntrusivePtr<Session> session = started();
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
      posters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
          const int32_t r = session->Schedule();
          if (r < 0) {
            EXPECT_TRUE(r == kPushErrorBadState || r == kObjectErrorAborted) << std::hex << r;
          }
        }
      });
    }
    go = true;
    ::testing::internal::CaptureStdout();
    session->Stop();
    ::testing::internal::GetCapturedStdout();
    for (std::thread& t : posters) t.join();
    EXPECT_EQ(session->GetState(), Session::STATE_ERROR);
    session.Reset();
  }
  EXPECT_EQ(vykOzmPushMemoryInUse(), netBaseline_);
}

}  // namespace
}  // namespace vyk::ozm::push
