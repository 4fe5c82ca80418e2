// Presence requests and the users of a push context, without a session:
// results and their delivery (once, oldest first, whatever races them),
// the user's status and presence, the retry wait after a failed request,
// and the context's table of 32 users.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ozm/wyx_core/ozm_push/core/ozm_push_context.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_user_request.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "push_fixture.h"

namespace vyk::ozm::push {
namespace {

using pushtest::onlineId;

// Code given as a server failure. The tests expect it to reach the requester unchanged, and the
// retry-wait tests use it to make a request fail.
constexpr int32_t kServerCode = static_cast<int32_t>(0x82001234);

// Records every callback. results keeps each delivery per request id, so a test can require
// exactly one; order keeps ids in the order they were delivered. The lock guards both, because
// delivery may run on any thread.
struct Delivered {
  std::mutex lock;
  std::map<int32_t, std::vector<int32_t>> results;  // request id -> every result delivered
  std::vector<int32_t> order;

  // Matches the request callback signature. arg is the Delivered given to the UserRequest when it
  // was built, and the online id is ignored.
  static void callback(const VykOzmOnlineId*, int32_t id, int32_t result, void* arg) {
    auto* self = static_cast<Delivered*>(arg);
    std::lock_guard<std::mutex> g(self->lock);
    self->results[id].push_back(result);
    self->order.push_back(id);
  }
};

// Records each presence change a UserContext reports, in order, as the online-id string and the
// presence value. The tests below expect 0 when the session status enters active and 1 when it
// leaves.
struct Presence : UserContext::PresenceHandler {
  std::vector<std::pair<std::string, VykOzmPushUserPresence>> changes;
  void onPresenceChanged(const OzmOnlineId& id, VykOzmPushUserPresence presence) override {
    changes.emplace_back(id.Get().data, presence);
  }
};

// Builds a recursive mutex and a UserRequestList guarded by it. Requests are registered with the
// list, finished by SetResult, Abort or a user context, and handed to their callbacks by
// ProcessFinishedRequest.
class PresenceRequests : public pushtest::PushResources {
 public:
  void SetUp() override {
    PushResources::SetUp();
    // The mutex is initialised before the list that uses it is built. TearDown works in reverse
    // order, deleting the list before the mutex is destroyed.
    ASSERT_EQ(mutex_.Init("VykOzmPushCtl", kVykOzmMutexRecursive), 0);
    list_ = new UserRequestList(&mutex_);
  }
  void TearDown() override {
    delete list_;
    mutex_.Destroy();
    PushResources::TearDown();
  }
  // Creates a set-presence-online request for the given online id that reports to delivered_,
  // registers it, and fails the test if registration does not return 0.
  IntrusivePtr<UserRequest> make(const char* id = "PlayerOne") {
    IntrusivePtr<UserRequest> req(new (*vykOzmPushMemoryGetAllocator()) UserRequest(
        &mutex_, UserRequest::TYPE_SET_PRESENCE_ONLINE, onlineId(id), &Delivered::callback, &delivered_));
    EXPECT_EQ(list_->Register(req.Get()), 0);
    return req;
  }

  Mutex mutex_;
  UserRequestList* list_ = nullptr;
  Delivered delivered_;
  Presence presence_;
};

// Each of 2000 ids is counted in seen, so any repeat makes its count 2 and fails the second check.
TEST_F(PresenceRequests, IdsAreNeverZeroAndNeverRepeat) {
  std::map<int32_t, int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t id = UserRequest::AssignRequestId();
    EXPECT_NE(id, 0);
    EXPECT_EQ(++seen[id], 1);
  }
}

// The first outcome stays; a timed-out status request reaches the
// requester under its own code; each request is delivered exactly once.
TEST_F(PresenceRequests, FirstResultStaysAndIsDeliveredOnce) {
  // first is the first outcome (a result code, or kAbort); second is an optional later abort, or 0
  // for a late success after an abort; delivered is the single result expected.
  struct Case {
    const char* name;
    int32_t first;   // 1: Abort
    int32_t second;  // 1: Abort, 0 none
    int32_t delivered;
  };
  constexpr int32_t kAbort = 1;
  // Traces: "time-out" sets kPushErrorTimedOut and is delivered as kPushErrorStatusTimeout. "abort
  // then success" aborts, then its SetResult(0) is ignored, so kPushErrorAborted is delivered. In
  // every other row the later abort is ignored.
  const Case cases[] = {
      {"success", 0, kAbort, 0},
      {"time-out", kPushErrorTimedOut, 0, kPushErrorStatusTimeout},
      {"server failure then abort", kServerCode, kAbort, kServerCode},
      {"abort then success", kAbort, 0, kPushErrorAborted},
      {"not active", kPushErrorUserNotActive, kAbort, kPushErrorUserNotActive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntrusivePtr<UserRequest> req = make();
    c.first == kAbort ? req->Abort() : req->SetResult(c.first);
    if (c.second == kAbort) req->Abort();
    // A late success is tried only after an abort, to show that it does not replace the abort.
    if (c.second == 0 && c.first == kAbort) req->SetResult(0);
    // The second run must find nothing left to deliver; it would add a second entry to results if
    // the request were delivered again.
    list_->ProcessFinishedRequest();
    list_->ProcessFinishedRequest();
    ASSERT_EQ(delivered_.results[req->GetId()].size(), 1u);
    EXPECT_EQ(delivered_.results[req->GetId()][0], c.delivered);
    // Once delivered, the request is no longer registered and can no longer be found by its id.
    EXPECT_EQ(list_->RegisteredCount(), 0u);
    EXPECT_FALSE(list_->Find(req->GetId()));
  }
}

// b finishes on its own before SetFinishedAll. It keeps its 0, while a and c are finished with
// kPushErrorStopped.
TEST_F(PresenceRequests, FinishAllSparesFinishedOnesAndDeliversOldestFirst) {
  IntrusivePtr<UserRequest> a = make("A");
  IntrusivePtr<UserRequest> b = make("B");
  IntrusivePtr<UserRequest> c = make("C");
  b->SetResult(0);
  list_->SetFinishedAll(kPushErrorStopped);
  list_->ProcessFinishedRequest();
  // b finished first, so it is delivered first; a and c, finished together by SetFinishedAll,
  // follow in the order they were registered.
  EXPECT_EQ(delivered_.order, (std::vector<int32_t>{b->GetId(), a->GetId(), c->GetId()}));
  EXPECT_EQ(delivered_.results[b->GetId()], std::vector<int32_t>{0});
  EXPECT_EQ(delivered_.results[a->GetId()], std::vector<int32_t>{kPushErrorStopped});
}

// A callback may start another request; it is delivered in the same run.
TEST_F(PresenceRequests, CallbackMayStartAnotherRequest) {
  // Records each delivery like Delivered. On its first delivery only, it creates, registers and
  // finishes a second request; secondId stops the second delivery from starting a third.
  struct Again {
    PresenceRequests* test;
    int32_t secondId = 0;
    static void callback(const VykOzmOnlineId* id, int32_t reqId, int32_t result, void* arg) {
      auto* self = static_cast<Again*>(arg);
      Delivered::callback(id, reqId, result, &self->test->delivered_);
      if (self->secondId != 0) return;
      IntrusivePtr<UserRequest> next = self->test->make("Next");
      self->secondId = next->GetId();
      next->SetResult(kPushErrorUserNotActive);
    }
  } again{this};
  IntrusivePtr<UserRequest> req(new (*vykOzmPushMemoryGetAllocator()) UserRequest(
      &mutex_, UserRequest::TYPE_SET_PRESENCE_ONLINE, onlineId("First"), &Again::callback, &again));
  ASSERT_EQ(list_->Register(req.Get()), 0);
  req->SetResult(0);
  req.Reset();
  list_->ProcessFinishedRequest();
  ASSERT_NE(again.secondId, 0);
  // The request registered inside the callback is delivered by the same ProcessFinishedRequest
  // call, and the list ends empty.
  EXPECT_EQ(delivered_.results[again.secondId], std::vector<int32_t>{kPushErrorUserNotActive});
  EXPECT_EQ(list_->RegisteredCount(), 0u);
}

// What finishes a request waiting in a user context.
TEST_F(PresenceRequests, WaitingRequestsEndWithTheUsersStatus) {
  // userStatus is the user's own status and sessionStatus the presence-session status before the
  // request. waits says whether the context holds the request; then is an action, run under the
  // mutex, that should finish it; delivered is the expected result.
  struct Case {
    const char* name;
    UserContext::UserStatus userStatus;
    UserContext::UserStatus sessionStatus;
    bool waits;
    int32_t (*then)(UserContext*, int32_t reqId);
    int32_t delivered;
  };
  // Traces: both active means the request is not held and 0 is delivered at once. A sleeping user
  // gets kPushErrorUserNotActive at once. With the session asleep the request waits, and a session
  // turning active delivers 0.
  const Case cases[] = {
      {"online at once", UserContext::USER_STATUS_ACTIVE, UserContext::USER_STATUS_ACTIVE, false, nullptr, 0},
      {"not active", UserContext::USER_STATUS_SLEEP, UserContext::USER_STATUS_UNKNOWN, false, nullptr,
       kPushErrorUserNotActive},
      {"comes online", UserContext::USER_STATUS_ACTIVE, UserContext::USER_STATUS_SLEEP, true,
       [](UserContext* u, int32_t) {
         u->SetSessionStatus(UserContext::USER_STATUS_ACTIVE);
         return 0;
       },
       0},
      {"goes to the background", UserContext::USER_STATUS_ACTIVE, UserContext::USER_STATUS_UNKNOWN, true,
       [](UserContext* u, int32_t) { return u->SetUserStatus(UserContext::USER_STATUS_SLEEP); },
       kPushErrorUserNotActive},
      {"status request fails", UserContext::USER_STATUS_ACTIVE, UserContext::USER_STATUS_SLEEP, true,
       [](UserContext* u, int32_t) {
         EXPECT_EQ(u->RequestStart(77, UserContext::USER_STATUS_ACTIVE), 0);
         // The user's status request 77 fails with kServerCode and a 5-second retry interval; the
         // waiting presence request ends with that same code.
         return u->ProcessRequestResult(77, kServerCode, 5);
       },
       kServerCode},
      {"disconnected", UserContext::USER_STATUS_ACTIVE, UserContext::USER_STATUS_SLEEP, true,
       [](UserContext* u, int32_t) {
         u->Finalize(kPushErrorConnectionEnded);
         return 0;
       },
       kPushErrorConnectionEnded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
    ASSERT_EQ(user.SetUserStatus(c.userStatus), 0);
    user.SetSessionStatus(c.sessionStatus);
    IntrusivePtr<UserRequest> req = make();
    bool started = false;
    {
      // StartPresenceOnlineRequest is called with the request mutex held.
      ScopedLock lock(mutex_);
      EXPECT_EQ(user.StartPresenceOnlineRequest(req.Get(), &started), 0);
    }
    EXPECT_EQ(started, c.waits);
    list_->ProcessFinishedRequest();
    // count is used rather than results[...] so that checking a waiting request does not add an
    // empty entry for it.
    EXPECT_EQ(delivered_.results.count(req->GetId()), c.waits ? 0u : 1u);
    if (c.then != nullptr) {
      ScopedLock lock(mutex_);
      EXPECT_EQ(c.then(&user, req->GetId()), 0);
    }
    list_->ProcessFinishedRequest();
    EXPECT_EQ(delivered_.results[req->GetId()], std::vector<int32_t>{c.delivered});
    // After delivery the request no longer points at the user context.
    EXPECT_EQ(req->GetUserContext(), nullptr);
  }
}

// Aborts from other threads race the user context that completes the same
// requests and the thread that delivers them: each is delivered once.
TEST_F(PresenceRequests, RacingAbortsCompletionsAndDeliveryDeliverEachOnce) {
  // The user is active, but no session status is set, so each of the 300 requests is held waiting
  // in the context.
  constexpr int kRequests = 300;
  UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
  ASSERT_EQ(user.SetUserStatus(UserContext::USER_STATUS_ACTIVE), 0);
  std::vector<int32_t> ids;
  for (int i = 0; i < kRequests; ++i) {
    IntrusivePtr<UserRequest> req = make();
    bool started = false;
    ScopedLock lock(mutex_);
    ASSERT_EQ(user.StartPresenceOnlineRequest(req.Get(), &started), 0);
    ASSERT_TRUE(started);
    ids.push_back(req->GetId());
  }
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  // Aborts every request still registered. Find gives nothing for one already delivered, so the
  // loop skips it.
  std::thread aborter([&] {
    while (!go) std::this_thread::yield();
    for (int32_t id : ids) {
      IntrusivePtr<UserRequest> req = list_->Find(id);
      if (req) req->Abort();
    }
    ++done;
  });
  // Setting the session active under the mutex completes every request still waiting in the user
  // context at once.
  std::thread completer([&] {
    while (!go) std::this_thread::yield();
    ScopedLock lock(mutex_);
    user.SetSessionStatus(UserContext::USER_STATUS_ACTIVE);
    ++done;
  });
  // Both threads start together so their work overlaps with the delivery loop below.
  go = true;
  while (done < 2) list_->ProcessFinishedRequest();
  aborter.join();
  completer.join();
  list_->ProcessFinishedRequest();
  for (int32_t id : ids) {
    ASSERT_EQ(delivered_.results[id].size(), 1u) << id;
    const int32_t r = delivered_.results[id][0];
    // Each request ends with whichever came first, completion (0) or abort, and never both.
    EXPECT_TRUE(r == 0 || r == kPushErrorAborted) << std::hex << r;
  }
  EXPECT_EQ(list_->RegisteredCount(), 0u);
  {
    ScopedLock lock(mutex_);
    // Finalize runs under the mutex before the user context goes out of scope.
    user.Finalize(kPushErrorConnectionEnded);
  }
}

// ---------------------------------------------------------------------------
// A user's status and presence.

class Users : public pushtest::PushResources {
 protected:
  Presence presence_;
};

// Presence is reported exactly when the session status enters or leaves
// active; the active time lives only while the user is active.
TEST_F(Users, PresenceFollowsTheSessionStatus) {
  // Trace: entering sleep from no status reports nothing. Entering active reports 0, and a
  // repeated active reports nothing. Leaving to sleep reports 1. Putting the user to sleep clears
  // its active time.
  UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
  EXPECT_EQ(user.SetUserStatus(UserContext::USER_STATUS_ACTIVE), 0);
  EXPECT_NE(user.GetActiveTime().Tick(), 0u);
  user.SetSessionStatus(UserContext::USER_STATUS_SLEEP);
  EXPECT_TRUE(presence_.changes.empty());
  user.SetSessionStatus(UserContext::USER_STATUS_ACTIVE);
  user.SetSessionStatus(UserContext::USER_STATUS_ACTIVE);
  user.SetSessionStatus(UserContext::USER_STATUS_SLEEP);
  EXPECT_EQ(user.SetUserStatus(UserContext::USER_STATUS_SLEEP), 0);
  EXPECT_EQ(user.GetActiveTime().Tick(), 0u);
  using P = std::pair<std::string, VykOzmPushUserPresence>;
  EXPECT_EQ(presence_.changes, (std::vector<P>{{"PlayerOne", 0}, {"PlayerOne", 1}}));
  // Finalizing an online user reports it offline once.
  user.SetSessionStatus(UserContext::USER_STATUS_ACTIVE);
  user.Finalize(kPushErrorConnectionEnded);
  user.Finalize(kPushErrorConnectionEnded);
  // Four changes: the two above, 0 for becoming active again, and 1 from the first Finalize; the
  // second Finalize adds nothing.
  EXPECT_EQ(presence_.changes.size(), 4u);
  EXPECT_EQ(presence_.changes.back(), (P{"PlayerOne", 1}));
  EXPECT_EQ(user.GetSessionStatus(), UserContext::USER_STATUS_UNKNOWN);
}

TEST_F(Users, SigninStatesMapOntoUserStatus) {
  // One user is reused for every row, so the rows for 0 and 7 see the offline status left by the
  // row for 1 and keep it.
  const std::pair<int32_t, UserContext::UserStatus> cases[] = {
      {4, UserContext::USER_STATUS_SLEEP},   {3, UserContext::USER_STATUS_ACTIVE},
      {2, UserContext::USER_STATUS_OFFLINE}, {1, UserContext::USER_STATUS_OFFLINE},
      {0, UserContext::USER_STATUS_OFFLINE},  // unchanged
      {7, UserContext::USER_STATUS_OFFLINE},  // unchanged
  };
  UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
  for (const auto& c : cases) {
    VykOzmManagerUserInfo info{};
    info.activeState = c.first;
    EXPECT_EQ(user.UpdateUserStatus(info), 0);
    EXPECT_EQ(user.GetUserStatus(), c.second) << c.first;
  }
}

// The simulated clock is made unreadable with status 0, so both calls fail without touching the
// status or request id. The clock is set valid again before the checks so later code reads it
// normally.
TEST_F(Users, AnUnreadableClockKeepsTheStatus) {
  UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
  vykSimXomRtcSetStatus(0);
  EXPECT_LT(user.SetUserStatus(UserContext::USER_STATUS_ACTIVE), 0);
  EXPECT_LT(user.RequestStart(5, UserContext::USER_STATUS_SLEEP), 0);
  vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
  EXPECT_EQ(user.GetUserStatus(), UserContext::USER_STATUS_UNKNOWN);
  EXPECT_EQ(user.GetRequestId(), 0);
}

// A failed request makes the user wait its retry interval (60 s for none)
// from the request's start; the wait counts in whole seconds, so less than
// a second left is over; long intervals keep their length.
TEST_F(Users, RetryWaitCountsFromTheRequestsStart) {
  // intervalSec is passed to ProcessRequestResult; waitSec is the wait expected. 0 gives 60. 4295
  // s is 4,295,000,000 microseconds, just above 2^32, yet it still waits 4295 s.
  struct Case {
    uint32_t intervalSec;
    uint64_t waitSec;
  };
  const Case cases[] = {{0, 60}, {5, 5}, {4295, 4295}, {5000, 5000}, {4000000000u, 4000000000ull}};
  // Ticks are counted in microseconds, so kSec is one second.
  constexpr uint64_t kSec = 1000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervalSec);
    UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
    Time before;
    // The request's start is read inside RequestStart, so due must lie between before and after,
    // each plus the wait.
    ASSERT_EQ(Time::GetNetworkClock(&before), 0);
    ASSERT_EQ(user.RequestStart(9, UserContext::USER_STATUS_SLEEP), 0);
    Time after;
    ASSERT_EQ(Time::GetNetworkClock(&after), 0);
    ASSERT_EQ(user.ProcessRequestResult(9, kServerCode, c.intervalSec), 0);
    EXPECT_EQ(user.GetRequestId(), 0);
    EXPECT_EQ(user.GetSessionStatus(), UserContext::USER_STATUS_UNKNOWN);

    Time due;
    EXPECT_GT(user.GetRemainForRetry(after, &due), 0u);
    EXPECT_GE(due.Tick(), before.Tick() + c.waitSec * kSec);
    EXPECT_LE(due.Tick(), after.Tick() + c.waitSec * kSec);
    const VykRtcTick d = due.Tick();
    // With 0.4 s left the remainder drops to zero whole seconds, so the wait counts as over. With
    // 1.5 s left it is 1 s, since the fraction is dropped.
    EXPECT_EQ(user.GetRemainForRetry(Time(d - 400000)), 0u);  // 0.4 s left: over
    EXPECT_TRUE(user.CheckRetry(Time(d - 400000)));
    EXPECT_EQ(user.GetRemainForRetry(Time(d - 1500000)), 1 * kSec);
    // Exactly the full wait before the due time, the whole wait remains.
    EXPECT_EQ(user.GetRemainForRetry(Time(d - c.waitSec * kSec)), c.waitSec * kSec);
    EXPECT_FALSE(user.CheckRetry(Time(d - 2 * kSec)));
    EXPECT_TRUE(user.CheckRetry(Time(d)));
  }
}

// The same wait against the moved network clock: 5000 s, not the 705 s a
// 32-bit microsecond count would wrap to.
TEST_F(Users, LongRetryIntervalWaitsItsLengthOnTheNetworkClock) {
  UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
  ASSERT_EQ(user.RequestStart(9, UserContext::USER_STATUS_SLEEP), 0);
  ASSERT_EQ(user.ProcessRequestResult(9, kServerCode, 5000), 0);
  // Clock offsets in seconds from the request's start. 706 s and 4990 s are still inside the 5000
  // s wait; 5002 s is past it, so a retry is allowed.
  const std::pair<int64_t, bool> moves[] = {{0, false}, {706, false}, {4990, false}, {5002, true}};
  for (const auto& m : moves) {
    vykSimXomRtcSetOffset(m.first);
    Time now;
    ASSERT_EQ(Time::GetNetworkClock(&now), 0);
    EXPECT_EQ(user.CheckRetry(now), m.second) << m.first;
  }
}

// Success clears the wait at once and takes the target status.
TEST_F(Users, SuccessTakesTheTargetWithoutWait) {
  UserContext user(onlineId("PlayerOne"), 1, false, &presence_);
  ASSERT_EQ(user.RequestStart(11, UserContext::USER_STATUS_SLEEP), 0);
  Time now;
  ASSERT_EQ(Time::GetNetworkClock(&now), 0);
  // While request 11 is running, the user is not yet free to retry.
  EXPECT_FALSE(user.CheckRetry(now));  // running: the wait holds
  ASSERT_EQ(user.ProcessRequestResult(12, 0, 0), 0);  // another request: nothing
  EXPECT_EQ(user.GetRequestId(), 11);
  // Success takes the target SLEEP as the session status and lifts the wait at the same moment.
  ASSERT_EQ(user.ProcessRequestResult(11, 0, 0), 0);
  EXPECT_EQ(user.GetSessionStatus(), UserContext::USER_STATUS_SLEEP);
  EXPECT_TRUE(user.CheckRetry(now));
}

// ---------------------------------------------------------------------------
// The context's table, without a session.

class ContextTable : public pushtest::PushResources {
 protected:
  // The context is built with no session, using the push allocator, and must initialise. TearDown
  // finalises it with kPushErrorStopped before deleting it.
  void SetUp() override {
    PushResources::SetUp();
    context_ = new (*vykOzmPushMemoryGetAllocator()) Context(nullptr);
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(context_->Init(), 0);
  }
  void TearDown() override {
    if (context_ != nullptr) context_->Finalize(kPushErrorStopped);
    delete context_;
    PushResources::TearDown();
  }
  Context* context_ = nullptr;
  Presence presence_;
};

TEST_F(ContextTable, ThirtyThirdUserFindsNoSlot) {
  // AddUserContext returns the slot it used; on an empty table user i goes into slot i.
  for (int i = 0; i < Context::kMaxUsers; ++i) {
    EXPECT_EQ(context_->AddUserContext(i + 1, onlineId("User" + std::to_string(i)), &presence_), i);
  }
  // With all kMaxUsers slots taken, a further user gets kPushErrorNoUserSlot, and a lookup for it
  // gives null with slot -1.
  EXPECT_EQ(context_->AddUserContext(99, onlineId("User32"), &presence_), kPushErrorNoUserSlot);
  int32_t slot = 0;
  EXPECT_EQ(context_->FindUserContext(onlineId("User32"), &slot), nullptr);
  EXPECT_EQ(slot, -1);
  // A freed slot is the next one used.
  context_->RemoveUserContext(7);
  // Slot 7, once freed, is reused rather than a new slot being added.
  EXPECT_EQ(context_->AddUserContext(99, onlineId("User32"), &presence_), 7);
  EXPECT_NE(context_->FindUserContext(onlineId("User32"), &slot), nullptr);
  EXPECT_EQ(slot, 7);
}

TEST_F(ContextTable, WithoutSessionNothingIsSentAndDisconnectReportsOffline) {
  // With no session the session id and retry interval are 0, and SendPacket refuses with
  // kPushErrorNotEstablished.
  EXPECT_EQ(context_->GetSessionId(), 0);
  EXPECT_EQ(context_->GetRetryIntervalSec(), 0u);
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&packet, onlineId("PlayerOne")), 0);
  EXPECT_EQ(context_->SendPacket(packet, Request::TYPE_REQUEST_NO_RESPONSE, nullptr, false, nullptr,
                                 nullptr, nullptr),
            kPushErrorNotEstablished);

  const int32_t slot = context_->AddUserContext(1, onlineId("PlayerOne"), &presence_);
  ASSERT_EQ(slot, 0);
  UserContext* user = context_->GetUserContext(slot);
  ASSERT_EQ(user->SetUserStatus(UserContext::USER_STATUS_ACTIVE), 0);
  user->SetSessionStatus(UserContext::USER_STATUS_ACTIVE);
  uint32_t retry = 77;
  // DisconnectSession overwrites the preset 77 with 0 and resets the active user's session status.
  // That adds a presence change of 1 after the 0 reported when it became active.
  context_->DisconnectSession(&retry);
  EXPECT_EQ(retry, 0u);
  EXPECT_EQ(user->GetSessionStatus(), UserContext::USER_STATUS_UNKNOWN);
  ASSERT_EQ(presence_.changes.size(), 2u);
  EXPECT_EQ(presence_.changes[1].second, 1);
}

TEST_F(ContextTable, PresenceRequestForUnknownUserEndsAtOnce) {
  Mutex mutex;
  ASSERT_EQ(mutex.Init("VykOzmPushCtl", kVykOzmMutexRecursive), 0);
  {
    // The list lives in its own block, so it is destroyed before the mutex it uses.
    UserRequestList list(&mutex);
    Delivered delivered;
    IntrusivePtr<UserRequest> req(new (*vykOzmPushMemoryGetAllocator()) UserRequest(
        &mutex, UserRequest::TYPE_SET_PRESENCE_ONLINE, onlineId("Nobody"), &Delivered::callback,
        &delivered));
    ASSERT_EQ(list.Register(req.Get()), 0);
    bool started = false;
    // An online id that is not in the table cannot wait, so the request is not started and
    // finishes with kPushErrorUnknownUser at the next delivery.
    EXPECT_EQ(context_->StartPresenceOnlineRequest(req.Get(), &started), 0);
    EXPECT_FALSE(started);
    list.ProcessFinishedRequest();
    EXPECT_EQ(delivered.results[req->GetId()], std::vector<int32_t>{kPushErrorUnknownUser});
  }
  mutex.Destroy();
}

// The manager is not up: its user list fails and the table stays.
TEST_F(ContextTable, FailingUserListLeavesTheTable) {
  ASSERT_EQ(context_->AddUserContext(1, onlineId("PlayerOne"), &presence_), 0);
  // UpdateUserContextStatus returns a negative code; the user in slot 0 stays, and its status
  // stays unknown.
  EXPECT_LT(context_->UpdateUserContextStatus(&presence_), 0);
  EXPECT_NE(context_->GetUserContext(0), nullptr);
  EXPECT_EQ(context_->GetUserContext(0)->GetUserStatus(), UserContext::USER_STATUS_UNKNOWN);
}

}  // namespace
}  // namespace vyk::ozm::push
