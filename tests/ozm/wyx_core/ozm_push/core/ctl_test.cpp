// The push controller against doubles of connection control and the
// manager, with the timer clock in the test's hands: which network events
// start a connect attempt; the retry delays (no network, nobody signed in,
// a dropped connection once and twice, an error); presence requests
// outstanding at Stop; the session's posts while the controller thread is
// held and the queue full, then the session failing; bursts of user-state
// changes from several threads; the calls refused by state.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctl_doubles.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "support/data_root.h"
#include "support/ozm_token_doubles.h"
#include "support/registry_fixture.h"

namespace vyk::ozm::push {
namespace {

constexpr uint64_t kSec = 1000000;
constexpr int32_t kUnknownUser = static_cast<int32_t>(0x8055a013);
constexpr int32_t kStopped = static_cast<int32_t>(0x8055a015);
constexpr int32_t kNoNetwork = static_cast<int32_t>(0x8055a02a);
constexpr int32_t kRefused = static_cast<int32_t>(0x8055a00b);

OzmOnlineId idOf(const char* text) {
  OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr(text), 0);
  return id;
}

// The session events the controller passes on, and the presence results.
struct Seen : Ctl::EventHandler {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> events;
  std::vector<std::pair<std::string, int32_t>> results;
  std::promise<void>* holdEntered = nullptr;
  std::shared_future<void> holdRelease;

  void onSessionEvent(int, Session::Event event) override {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(event);
    changed.notify_all();
  }
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryResponsePacket(int, QueryCallback, void*, int, IntrusivePtr<PushPacket>) override {}

  static void result(const VykOzmOnlineId* id, int32_t, int32_t code, void* arg) {
    auto* self = static_cast<Seen*>(arg);
    std::promise<void>* entered = nullptr;
    {
      std::lock_guard<std::mutex> g(self->lock);
      self->results.emplace_back(id->data, code);
      entered = self->holdEntered;
      self->holdEntered = nullptr;
      self->changed.notify_all();
    }
    // Holds the controller's thread when asked to.
    if (entered != nullptr) {
      entered->set_value();
      self->holdRelease.wait();
    }
  }
  size_t eventCount(int event) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }
  // Bounded only to catch a hang.
  bool waitEvents(int event, size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] {
      return static_cast<size_t>(std::count(events.begin(), events.end(), event)) >= n;
    });
  }
  bool waitResults(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return results.size() >= n; });
  }
  std::vector<std::pair<std::string, int32_t>> takeResults() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::pair<std::string, int32_t>> out;
    out.swap(results);
    return out;
  }
};

struct Poke : Callout::Handler {
  void onCallout() override {}
};

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::test::loadDefaultRegistry();
    ctldouble::reset();
    tokendouble::reset();
    userlist::set({});
    ctldouble::frozenClock() = 0;
    uint64_t now = 0;
    vykOzmGetSystemClockUsec(&now);
    ctldouble::frozenClock() = now;
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0);
    _vykOzmPushInitProtocolConfig("prod");
    ASSERT_EQ(NetInit(), 0);
    ASSERT_EQ(InitCallout(), 0);
    baseline_ = vykOzmPushMemoryInUse();
    ctl_ = new (*vykOzmPushMemoryGetAllocator()) Ctl();
    ASSERT_NE(ctl_, nullptr);
    ASSERT_EQ(ctl_->Init(), 0);
    ASSERT_EQ(ctl_->RegisterHandler(&seen_), 0);
  }
  void TearDown() override {
    if (ctl_ != nullptr) {
      ctl_->Stop();
      delete ctl_;
    }
    EXPECT_EQ(ctldouble::state().netCallback, nullptr);
    EXPECT_EQ(ctldouble::state().userCallback, nullptr);
    EXPECT_EQ(vykOzmPushMemoryInUse(), baseline_) << "the push heap is not back at its level";
    TermCallout();
    unsetenv("VYK_OZM_ASM_HOST_PREFIX");
    unsetenv("VYK_OZM_ASM_HOST_DOMAIN");
    NetTerm();
    vykOzmPushMemoryTerm();
    ctldouble::frozenClock() = 0;
  }

  static void ipObtained() {
    ctldouble::state().netCallback(VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED,
                                   VYK_NET_CTL_EVENT_IP_OBTAINED, 0, 0, ctldouble::state().netArg);
  }
  static void userChanged() {
    const VykOzmOnlineId id = idOf("alice").Get();
    ctldouble::state().userCallback(&id, 3, ctldouble::state().userArg);
  }
  // Every command posted before it has been handled once its result is in:
  // a presence request for nobody finishes at once on the controller's thread.
  void barrier() {
    const size_t before = seen_.takeResults().size();
    (void)before;
    int32_t id = 0;
    ASSERT_EQ(ctl_->SetPresenceOnline(idOf("nobody"), &Seen::result, &seen_, &id), 0);
    ASSERT_TRUE(seen_.waitResults(1));
    const auto results = seen_.takeResults();
    ASSERT_EQ(results.back(), std::make_pair(std::string("nobody"), kUnknownUser));
  }
  // The session's server gets a name, so that it asks for the user's token
  // first, which the token double holds.
  static void holdTheToken() {
    setenv("VYK_OZM_ASM_HOST_PREFIX", "asm.", 1);
    setenv("VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test", 1);
    tokendouble::state().blockUntilAbort = true;
  }
  // The session's handlers hear of an event before it is queued for the
  // controller: rounds of the barrier until the controller has armed its
  // timer for it (bounded).
  void barrierUntilArmed() {
    for (int round = 0; round < 100 && armed().empty(); ++round) barrier();
  }
  // The delays of the timers armed on the push client's timer thread.
  static std::vector<uint64_t> armed() {
    VykOzmCalloutContext* context = GetCalloutContext()->Context();
    std::vector<uint64_t> out;
    vykOzmMutexLock(&context->mutex);
    for (VykOzmCalloutTimer* t = context->head; t != nullptr; t = t->next) {
      out.push_back(t->expiry - ctldouble::frozenClock().load());
    }
    vykOzmMutexUnlock(&context->mutex);
    return out;
  }
  // Moves the timer clock on and wakes the timer thread.
  static void advance(uint64_t usec) {
    ctldouble::frozenClock() += usec;
    Poke handler;
    Callout poke(GetCalloutContext());
    ASSERT_EQ(poke.Start(0, &handler), 0);
    poke.Stop();
  }

  vyk::test::TempRoot root_;
  Ctl* ctl_ = nullptr;
  Seen seen_;
  uint32_t baseline_ = 0;
};

// Only the address being obtained, and every user-state change, start an
// attempt; each attempt looks the address up once.
TEST_F(CtlTest, TheAddressObtainedAndUserChangesStartAnAttemptAtOnce) {
  ASSERT_EQ(ctl_->Start(), 0);
  struct Case {
    int32_t newState, event;
    bool attempt;
  };
  const Case cases[] = {
      {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_IP_OBTAINED, true},
      {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_LINK_UP, false},
      {VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_EVENT_IP_OBTAINED, false},
      {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_EVENT_DISCONNECTED, false},
      {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_RECONNECT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.newState) + "/" + std::to_string(c.event));
    const int before = ctldouble::lookups();
    ctldouble::state().netCallback(0, c.newState, c.event, 0, 0, ctldouble::state().netArg);
    barrier();
    EXPECT_EQ(ctldouble::lookups(), before + (c.attempt ? 1 : 0));
  }
  const int before = ctldouble::lookups();
  userChanged();
  barrier();
  EXPECT_EQ(ctldouble::lookups(), before + 1);
  EXPECT_EQ(ctl_->GetState(), Ctl::STATE_RUNNING);
}

// No network, then nobody signed in: the controller stays running with the
// timer at 60 s, and its expiry tries again; a sign-in tries at once; the
// connection that then drops waits 1 s, and dropping again before any
// establishment waits 60 s.
TEST_F(CtlTest, RetryDelaysWithoutNetworkWithoutUsersAndAfterDrops) {
  ASSERT_EQ(ctl_->Start(), 0);
  ipObtained();
  barrier();
  EXPECT_EQ(ctldouble::lookups(), 1);
  EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec}) << "no network";
  advance(60 * kSec - 1);
  barrier();
  EXPECT_EQ(ctldouble::lookups(), 1) << "the timer fired early";
  advance(1);
  ASSERT_TRUE(ctldouble::waitLookups(2)) << "the timer did not try again";

  ctldouble::setNetUp(true);
  ipObtained();
  barrier();
  EXPECT_EQ(ctldouble::state().userCounts, 1);
  EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec}) << "nobody signed in";
  EXPECT_EQ(ctl_->GetState(), Ctl::STATE_RUNNING);

  // A sign-in: the session starts at once, and fails (its server has no
  // host setting): the first drop waits 1 s.
  userlist::set({{1, "alice", 3}});
  userChanged();
  ASSERT_TRUE(seen_.waitEvents(Session::EVENT_DISCONNECTED, 1));
  barrierUntilArmed();
  EXPECT_EQ(armed(), std::vector<uint64_t>{1 * kSec}) << "first drop";
  advance(1 * kSec);
  ASSERT_TRUE(seen_.waitEvents(Session::EVENT_DISCONNECTED, 2));
  barrierUntilArmed();
  EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec}) << "second drop before an establishment";
  EXPECT_EQ(seen_.eventCount(Session::EVENT_CONNECTING), 2u);
}

// An error waits 60 s on its first occurrence: a presence request for a
// signed-in user finds no network, which ends it and the attempt.
TEST_F(CtlTest, AnErrorWaitsTheIntervalEvenTheFirstTime) {
  userlist::set({{1, "alice", 3}});
  ASSERT_EQ(ctl_->Start(), 0);
  barrier();  // the context now knows alice
  int32_t id = 0;
  ASSERT_EQ(ctl_->SetPresenceOnline(idOf("alice"), &Seen::result, &seen_, &id), 0);
  EXPECT_NE(id, 0);
  ASSERT_TRUE(seen_.waitResults(1));
  EXPECT_EQ(seen_.takeResults(), (std::vector<std::pair<std::string, int32_t>>{{"alice", kNoNetwork}}));
  barrier();
  EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec});
  EXPECT_EQ(ctl_->GetState(), Ctl::STATE_RUNNING);
}

// Presence requests waiting while the session connects all end with
// 0x8055a015 when the controller stops, before Stop returns.
TEST_F(CtlTest, StopDeliversOutstandingPresenceRequests) {
  holdTheToken();
  ctldouble::setNetUp(true);
  userlist::set({{1, "alice", 3}});
  ASSERT_EQ(ctl_->Start(), 0);
  ipObtained();
  ASSERT_TRUE(tokendouble::waitBlocked());
  barrier();
  for (int i = 0; i < 3; ++i) {
    int32_t id = 0;
    ASSERT_EQ(ctl_->SetPresenceOnline(idOf("alice"), &Seen::result, &seen_, &id), 0);
  }
  barrier();
  EXPECT_EQ(ctl_->GetState(), Ctl::STATE_CONNECTING);
  ctl_->Stop();
  EXPECT_EQ(seen_.takeResults(), (std::vector<std::pair<std::string, int32_t>>(3, {"alice", kStopped})));
  int32_t id = 0;
  EXPECT_EQ(ctl_->SetPresenceOnline(idOf("alice"), &Seen::result, &seen_, &id), kRefused);
  EXPECT_EQ(ctl_->Start(), kRefused) << "a stopped controller started again";
}

// The controller's thread, between a failed command and the error state
// that ends the session, is held in the requester's callback while the
// queue fills; the session then fails and waits to post its event.  Back,
// the controller ends the session: the session's post gives up, its thread
// ends, and the controller is running with its timer armed.
TEST_F(CtlTest, AFullQueueDoesNotHoldTheControllerEndingASession) {
  holdTheToken();
  ctldouble::setNetUp(true);
  userlist::set({{1, "alice", 3}});
  ASSERT_EQ(ctl_->Start(), 0);
  ipObtained();
  ASSERT_TRUE(tokendouble::waitBlocked());
  barrier();  // the context knows alice

  std::promise<void> entered;
  std::promise<void> release;
  {
    std::lock_guard<std::mutex> g(seen_.lock);
    seen_.holdEntered = &entered;
    seen_.holdRelease = release.get_future().share();
  }
  const int32_t listFailure = static_cast<int32_t>(0x80550002);
  userlist::set({{1, "alice", 3}}, listFailure);
  int32_t id = 0;
  ASSERT_EQ(ctl_->SetPresenceOnline(idOf("alice"), &Seen::result, &seen_, &id), 0);
  entered.get_future().wait();
  EXPECT_EQ(seen_.takeResults(), (std::vector<std::pair<std::string, int32_t>>{{"alice", listFailure}}));
  for (uint32_t i = 0; i < CtlCmdQueue::kItems; ++i) ASSERT_EQ(ctl_->PostScheduleCmd(), 0);
  std::string tokenRequest;
  for (const std::string& call : tokendouble::calls()) {
    if (call.rfind("get ", 0) == 0) tokenRequest = call.substr(4, call.find(' ', 4) - 4);
  }
  ASSERT_FALSE(tokenRequest.empty());
  vykOzmManagerIntAbortRequest(std::stoi(tokenRequest));
  ASSERT_TRUE(seen_.waitEvents(Session::EVENT_DISCONNECTED, 1)) << "the session did not fail";
  userlist::set({{1, "alice", 3}});
  release.set_value();

  barrier();
  EXPECT_EQ(ctl_->GetState(), Ctl::STATE_RUNNING);
  EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec});
}

// Several threads change users' states at once while the network comes and
// goes: every post is taken or dropped, and the controller stops cleanly.
TEST_F(CtlTest, BurstsOfUserStateChangesFromSeveralThreads) {
  ASSERT_EQ(ctl_->Start(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0 && i % 50 == 0) ctldouble::setNetUp(i % 100 == 0);
        t % 2 == 0 ? userChanged() : ipObtained();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  barrier();
  EXPECT_EQ(ctl_->GetState(), Ctl::STATE_RUNNING);
  EXPECT_GE(ctldouble::lookups(), 1);
}

// A query without a connection is refused.  Start alone posts nothing: the thread waits in STATE_RUNNING with no
// timer armed.  Then, in STATE_RUNNING without a context and in
// STATE_CONNECTING, a session event of another session is dropped, and a
// user-state change while connecting changes nothing: the state stays,
// no timer is armed and no new attempt begins.
TEST_F(CtlTest, EventsThatChangeNothing) {
  holdTheToken();
  int requestId = 0;
  IntrusivePtr<PushPacket> packet(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
  EXPECT_EQ(ctl_->SendQueryPacket(packet, Request::TYPE_QUERY_REQUEST, nullptr, nullptr, &requestId),
            static_cast<int32_t>(0x8055a000))
      << "a query without a connection";
  ASSERT_EQ(ctl_->Start(), 0);
  barrier();
  EXPECT_EQ(ctldouble::lookups(), 0) << "Start began an attempt of its own";
  EXPECT_TRUE(armed().empty());
  const auto quiet = [&](Ctl::State state, const char* what) {
    SCOPED_TRACE(what);
    barrier();
    EXPECT_EQ(ctl_->GetState(), state);
    EXPECT_TRUE(armed().empty());
  };
  ctl_->onSessionEvent(12345, Session::EVENT_DISCONNECTED);
  quiet(Ctl::STATE_RUNNING, "a drop while there is no context");
  ctl_->onSessionEvent(12345, Session::EVENT_CONNECTED);
  quiet(Ctl::STATE_RUNNING, "an establishment while there is no context");

  ctldouble::setNetUp(true);
  userlist::set({{1, "alice", 3}});
  ipObtained();
  ASSERT_TRUE(tokendouble::waitBlocked());
  quiet(Ctl::STATE_CONNECTING, "connecting");
  const int attempts = ctldouble::lookups();
  struct Case {
    const char* what;
    std::function<void()> event;
  };
  const Case cases[] = {
      {"another session's drop", [&] { ctl_->onSessionEvent(12345, Session::EVENT_DISCONNECTED); }},
      {"another session's establishment", [&] { ctl_->onSessionEvent(12345, Session::EVENT_CONNECTED); }},
      {"a user-state change", [] { userChanged(); }},
      {"the address obtained again", [] { ipObtained(); }},
  };
  for (const Case& c : cases) {
    c.event();
    quiet(Ctl::STATE_CONNECTING, c.what);
  }
  EXPECT_EQ(ctldouble::lookups(), attempts) << "a second attempt began while connecting";
}

// Calls refused or answered by state, before and after Start.
TEST_F(CtlTest, CallsRefusedByState) {
  int32_t id = 0;
  EXPECT_EQ(ctl_->PostScheduleCmd(), kRefused) << "schedule before Start";
  EXPECT_EQ(ctl_->SetPresenceOnline(idOf("alice"), &Seen::result, &seen_, &id), kRefused);
  IntrusivePtr<PushPacket> packet(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
  EXPECT_EQ(ctl_->SendPacket(packet, Request::TYPE_REQUEST_NO_RESPONSE, false),
            static_cast<int32_t>(0x8055a000));
  ctl_->Stop();  // never started: nothing
  ASSERT_EQ(ctl_->RegisterPresenceChangedCallback([](const VykOzmOnlineId*, VykOzmPushUserPresence, void*) {},
                                                  nullptr, &id),
            0);
  EXPECT_NE(id, 0);
  EXPECT_EQ(ctl_->UnregisterPresenceChangedCallback(id + 1000), static_cast<int32_t>(0x8055a003));
  // Queued before Start, taken after it.
  userChanged();
  EXPECT_EQ(ctldouble::lookups(), 0);
  ASSERT_EQ(ctl_->Start(), 0);
  ASSERT_TRUE(ctldouble::waitLookups(1));
  EXPECT_EQ(ctl_->RegisterPresenceChangedCallback(nullptr, nullptr, &id), static_cast<int32_t>(0x8055a008));
  EXPECT_EQ(ctl_->UnregisterPresenceChangedCallback(id), static_cast<int32_t>(0x8055a008));
  EXPECT_EQ(ctl_->AbortRequest(987654), 0);
}

}  // namespace
}  // namespace vyk::ozm::push
