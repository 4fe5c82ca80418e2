// The push context driving users' bindings over a real session, the test
// thread in the controller's place: a signed-in user bound sleeping and
// then switched to active, sent to the background and signed out; the
// connect reply's user lists; a failed request's retry wait with the timer
// calling the controller back; presence requests ended by a failure and by
// the disconnection.
#include <thread>

#include "ozm/wyx_core/ozm_push/core/ozm_push_context.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ctl_doubles.h"  // the controller's neighbours, which its object file names
#include "session_peer_fixture.h"

namespace {
struct CtlCalls {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
};
CtlCalls& ctlCalls() {
  static CtlCalls c;
  return c;
}
}  // namespace

// The controller's user-status command, as the context's timer posts it.
int32_t vyk::ozm::push::Ctl::UpdateUserStatus() {
  std::lock_guard<std::mutex> g(ctlCalls().lock);
  ++ctlCalls().count;
  ctlCalls().changed.notify_all();
  return 0;
}

namespace vyk::test::pushnet {
namespace {

using vyk::ozm::push::Context;
using vyk::ozm::push::Ctl;
using vyk::ozm::push::UserContext;
using vyk::ozm::push::UserRequest;
using vyk::ozm::push::UserRequestList;

struct Presence : UserContext::PresenceHandler {
  std::mutex lock;
  std::vector<std::string> changes;  // "alice online"
  void onPresenceChanged(const OzmOnlineId& id, VykOzmPushUserPresence presence) override {
    std::lock_guard<std::mutex> g(lock);
    changes.push_back(std::string(id.Get().data) + (presence == 0 ? " online" : " offline"));
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> g(lock);
    return changes;
  }
};

struct Requester {
  std::mutex lock;
  std::vector<int32_t> results;
  static void callback(const VykOzmOnlineId*, int32_t, int32_t result, void* arg) {
    auto* self = static_cast<Requester*>(arg);
    std::lock_guard<std::mutex> g(self->lock);
    self->results.push_back(result);
  }
};

OzmOnlineId id(const char* text) {
  OzmOnlineId out;
  EXPECT_EQ(out.SetOzmOnlineIdStr(text), 0);
  return out;
}

std::string answer(int method, int32_t tranNumber, int returnCode) {
  return R"({"method":)" + std::to_string(method) + R"(,"tranId":")" + tran(tranNumber) +
         R"(","returnCode":)" + std::to_string(returnCode) + "}";
}

class ContextPeerTest : public SessionPeerTest {
 protected:
  void SetUp() override {
    SessionPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    context_ = new (*vykOzmPushMemoryGetAllocator()) Context(&ctl_);
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(context_->Init(), 0);
  }
  void TearDown() override {
    if (context_ != nullptr) {
      printedBy([&] {
        uint32_t retry = 0;
        context_->DisconnectSession(&retry);
        context_->Finalize(vyk::ozm::kPushErrorStopped);
      });
      delete context_;
    }
    SessionPeerTest::TearDown();
  }

  // Connects the context's session; requests will take transaction ids from
  // the returned number on.
  int32_t connectContext(const PushPeerConnection& ws) {
    startPeers(ws);
    const int32_t base = vyk::ozm::push::TranId::AssignId() + 1;
    printedBy([&] {
      EXPECT_EQ(context_->ConnectSession(&rec_), 0);
      EXPECT_TRUE(rec_.waitCount("event 1", 1));
    });
    EXPECT_NE(context_->GetSessionId(), 0);
    return base;
  }
  // One round of the controller's work after a change.
  void update() {
    int32_t a = 0, b = 0;
    printedBy([&] {
      a = context_->UpdateUserContextStatus(&presence_);
      b = context_->UpdateSessionStatus(&rec_, &presence_);
    });
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 0);
  }
  // Waits for the n-th result and hands it to the context, as the
  // controller's request-result command does; answers its code.
  uint32_t result(size_t n, uint32_t retrySec = 0) {
    EXPECT_TRUE(rec_.waitCount("result ", n));
    std::string line;
    size_t k = 0;
    for (const std::string& l : rec_.snapshot()) {
      if (l.rfind("result ", 0) == 0 && ++k == n) line = l;
    }
    int reqId = 0;
    unsigned code = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "result %d %x", &reqId, &code), 2) << line;
    printedBy([&] {
      EXPECT_EQ(context_->ProcessRequestResult(reqId, static_cast<int32_t>(code), retrySec), 0);
      EXPECT_EQ(context_->UpdateSessionStatus(&rec_, &presence_), 0);
    });
    return code;
  }
  UserContext* user(const char* name) { return context_->FindUserContext(id(name), nullptr); }

  Ctl ctl_;
  Context* context_ = nullptr;
  Presence presence_;
};

// A user signs in while the session is up: bound sleeping first, switched
// to active by a second request, online only once that succeeded; then to
// the background (offline once switched to sleep, active time cleared at
// once) and signed out (unbound, then removed).
TEST_F(ContextPeerTest, SignedInUserIsBoundThenActivatedThenSleepsAndLeaves) {
  userlist::set({{1, "alice", 3}});
  const int32_t base = vyk::ozm::push::TranId::AssignId() + 2;
  PushPeerConnection ws;
  ws.steps = {push::recv(), push::text(answer(1001, base, 0)),     push::recv(),
              push::text(answer(1003, base + 1, 0)), push::recv(), push::text(answer(1003, base + 2, 0)),
              push::recv(), push::text(answer(1002, base + 3, 0)), push::hold()};
  ASSERT_EQ(connectContext(ws), base);

  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&packet, alice()), 0);
  EXPECT_EQ(context_->SendPacket(packet, Request::TYPE_REQUEST_NO_RESPONSE, nullptr, false, nullptr, nullptr,
                                 nullptr),
            vyk::ozm::kPushErrorNotEstablished);
  packet.Reset();

  update();
  EXPECT_EQ(result(1), 0u);  // bound, sleeping; the switch to active goes out
  EXPECT_TRUE(presence_.get().empty());
  EXPECT_EQ(user("alice")->GetSessionStatus(), UserContext::USER_STATUS_SLEEP);
  EXPECT_EQ(result(2), 0u);
  EXPECT_EQ(presence_.get(), std::vector<std::string>{"alice online"});

  userlist::set({{1, "alice", 4}});
  printedBy([&] { ASSERT_EQ(context_->UpdateUserContextStatus(&presence_), 0); });
  EXPECT_EQ(user("alice")->GetActiveTime().Tick(), 0u);
  EXPECT_EQ(presence_.get().size(), 1u);
  printedBy([&] { ASSERT_EQ(context_->UpdateSessionStatus(&rec_, &presence_), 0); });
  EXPECT_EQ(result(3), 0u);
  EXPECT_EQ(presence_.get(), (std::vector<std::string>{"alice online", "alice offline"}));

  userlist::set({});
  update();
  EXPECT_EQ(result(4), 0u);
  EXPECT_EQ(user("alice"), nullptr);

  const std::vector<PushPeerMessage> seen = wsPeer_->messages();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].payload.find(R"("method":1001)"), std::string::npos);
  EXPECT_NE(seen[0].payload.find(R"("guest":false)"), std::string::npos);
  EXPECT_NE(seen[1].payload.find(R"("status":"active")"), std::string::npos);
  EXPECT_NE(seen[1].payload.find(R"("loginTime":)"), std::string::npos);
  EXPECT_NE(seen[2].payload.find(R"("status":"sleep")"), std::string::npos);
  EXPECT_EQ(seen[2].payload.find("loginTime"), std::string::npos);
  EXPECT_NE(seen[3].payload.find(R"("method":1002)"), std::string::npos);
  EXPECT_EQ(seen[3].payload.find("accessToken"), std::string::npos);
}

// The connect reply's lists: a signed-in, active user listed as active is
// online at once; a local user who is not signed in is online, unbound and
// removed; an online id of no local user is unbound and gets no context.
TEST_F(ContextPeerTest, ConnectReplyListsSetTheInitialStatus) {
  userlist::set({{1, "alice", 3}});
  userlist::setLocal({{2, "carol", 2}});
  const int32_t base = vyk::ozm::push::TranId::AssignId() + 2;
  PushPeerConnection ws;
  ws.headers = {{"X-OZM-ACTIVE", "alice,carol,zed"}};
  ws.steps = {push::recv(), push::text(answer(1002, base, 0)), push::recv(),
              push::text(answer(1002, base + 1, 0)), push::hold()};
  ASSERT_EQ(connectContext(ws), base);
  update();
  EXPECT_EQ(presence_.get(), (std::vector<std::string>{"alice online", "carol online"}));
  EXPECT_EQ(user("zed"), nullptr);
  ASSERT_NE(user("carol"), nullptr);
  EXPECT_EQ(result(1), 0u);  // carol's unbind: zed's has no handler
  EXPECT_EQ(user("carol"), nullptr);
  EXPECT_EQ(presence_.get(), (std::vector<std::string>{"alice online", "carol online", "carol offline"}));
  ASSERT_TRUE(wsPeer_->wait("MSG", 2));
  const std::vector<PushPeerMessage> seen = wsPeer_->messages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].payload.find(R"("onlineId":"zed")"), std::string::npos) << seen[0].payload;
  EXPECT_NE(seen[1].payload.find(R"("onlineId":"carol")"), std::string::npos) << seen[1].payload;

  // Disconnecting reports the online user offline; the server gave no
  // retry interval.
  uint32_t retry = 77;
  printedBy([&] { context_->DisconnectSession(&retry); });
  EXPECT_EQ(retry, 0u);
  EXPECT_EQ(presence_.get().back(), "alice offline");
  EXPECT_EQ(context_->GetSessionId(), 0);
}

// A failed bind: the waiting presence request gets the server's code, the
// user waits the retry interval from the request's start, and the timer
// calls the controller back to try again; a presence request still waiting
// at the disconnection ends with its code.
TEST_F(ContextPeerTest, FailedRequestWaitsAndTheTimerCallsBack) {
  userlist::set({{1, "alice", 3}});
  const int32_t base = vyk::ozm::push::TranId::AssignId() + 2;
  PushPeerConnection ws;
  ws.steps = {push::recv(), push::text(answer(1001, base, 5)), push::recv(),
              push::text(answer(1001, base + 1, 0)), push::recv(), push::hold()};
  ASSERT_EQ(connectContext(ws), base);
  vyk::ozm::Mutex ctlMutex;
  ASSERT_EQ(ctlMutex.Init("VykOzmPushCtl", kVykOzmMutexRecursive), 0);
  {
    UserRequestList list(&ctlMutex);
    Requester requester;
    auto presenceRequest = [&] {
      IntrusivePtr<UserRequest> r(new (*vykOzmPushMemoryGetAllocator()) UserRequest(
          &ctlMutex, UserRequest::TYPE_SET_PRESENCE_ONLINE, alice(), &Requester::callback, &requester));
      EXPECT_EQ(list.Register(r.Get()), 0);
      bool started = false;
      EXPECT_EQ(context_->StartPresenceOnlineRequest(r.Get(), &started), 0);
      return started;
    };
    printedBy([&] { ASSERT_EQ(context_->UpdateUserContextStatus(&presence_), 0); });
    EXPECT_TRUE(presenceRequest());
    int before = 0;
    {
      std::lock_guard<std::mutex> g(ctlCalls().lock);
      before = ctlCalls().count;
    }
    printedBy([&] { ASSERT_EQ(context_->UpdateSessionStatus(&rec_, &presence_), 0); });
    EXPECT_EQ(result(1, 2), 0x82000005u);
    list.ProcessFinishedRequest();
    EXPECT_EQ(requester.results, std::vector<int32_t>{static_cast<int32_t>(0x82000005)});
    EXPECT_FALSE(user("alice")->CheckRetry(vyk::ozm::Time(user("alice")->GetActiveTime().Tick())));
    // Nothing goes out while the user waits; the timer brings the retry.
    EXPECT_EQ(wsPeer_->messages().size(), 1u);
    {
      std::unique_lock<std::mutex> g(ctlCalls().lock);
      ASSERT_TRUE(ctlCalls().changed.wait_for(g, std::chrono::seconds(60),
                                              [&] { return ctlCalls().count > before; }));
    }
    printedBy([&] { ASSERT_EQ(context_->UpdateSessionStatus(&rec_, &presence_), 0); });
    EXPECT_EQ(result(2), 0u);  // bound; the switch to active is on its way
    EXPECT_TRUE(presenceRequest());
    printedBy([&] { context_->DisconnectSession(nullptr); });
    list.ProcessFinishedRequest();
    EXPECT_EQ(requester.results.back(), vyk::ozm::kPushErrorConnectionEnded);
    EXPECT_EQ(list.RegisteredCount(), 0u);
  }
  ctlMutex.Destroy();
}

}  // namespace
}  // namespace vyk::test::pushnet
