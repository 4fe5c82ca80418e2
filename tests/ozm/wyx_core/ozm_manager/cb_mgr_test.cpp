// The callback manager: four tables of 32 handles, an event queue of at
// most 256 that loses its oldest, delivery on the caller's thread from a
// copy of the table, and two delivering threads sharing one queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "manager_fixture.h"

using namespace vyk::ozm;
using namespace ozmtest;
using VykOzmManager::JaqCbMgr;

namespace {

// Each test gets a freshly initialized callback manager on top of the heap fixture. The singleton
// is created in SetUp and destroyed in TearDown, so no handle, queued event or token carries over
// from one test to the next.
class CbMgr : public ManagerHeap {
 protected:
  void SetUp() override {
    ManagerHeap::SetUp();
    cb_ = JaqCbMgr::GetInstance();
    ASSERT_NE(cb_, nullptr);
    // Init must return 0 on the fresh instance, because every test counts on each table starting
    // empty, with 1 as its first handle.
    ASSERT_EQ(cb_->Init(), 0);
  }
  void TearDown() override {
    JaqCbMgr::DeleteInstance();  // runs Term: queued events and their tokens go
    ManagerHeap::TearDown();
  }
  // Builds one event for the queue. Sign-in and active sign-in state both get the given state, so
  // the same helper serves every event type. The online id is copied with "%s", so it is always
  // terminated, cut to the field's size and empty by default.
  static JaqCbMgr::JaqEventInfo event(int32_t type, int32_t user, int32_t state, const char* onlineId = "") {
    JaqCbMgr::JaqEventInfo e{};
    e.type = type;
    e.userId = user;
    e.signinState = state;
    e.activeSigninState = state;
    std::snprintf(e.onlineId.data, sizeof e.onlineId.data, "%s", onlineId);
    return e;
  }
  JaqCbMgr* cb_ = nullptr;
};

// Keeps callback output as strings. The mutex lets callbacks run on other threads, while tests
// that deliver on their own thread read calls directly afterwards.
struct Seen {
  std::mutex lock;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
};

void signinCb(int32_t user, VykOzmSigninState state, void* arg) {
  static_cast<Seen*>(arg)->add("signin " + std::to_string(user) + " " + std::to_string(state));
}
void activeCb(int32_t user, VykOzmActiveSigninState state, void* arg) {
  static_cast<Seen*>(arg)->add("active " + std::to_string(user) + " " + std::to_string(state));
}
void userStateCb(const VykOzmOnlineId* id, VykOzmActiveSigninState state, void* arg) {
  static_cast<Seen*>(arg)->add("user " + std::string(id->data) + " " + std::to_string(state));
}
// Prints "(none)" when the event carries no token, so the expected strings show which
// before-sign-out events had one.
void signoutCb(int32_t user, const VykOzmManagerBeforeSignoutArg* info, void* arg) {
  static_cast<Seen*>(arg)->add("signout " + std::to_string(user) + " " + info->onlineId.data + " " +
                               (info->accessToken != nullptr ? info->accessToken->token : "(none)"));
}

}  // namespace

// Runs the same sequence on all four tables through the Table wrappers. The user filters passed
// (1, -1, "alice", 2) differ but play no part in handing out handles.
TEST_F(CbMgr, EachTableHoldsThirtyTwoAndReusesTheFreedHandle) {
  Seen seen;
  const VykOzmOnlineId id{"alice"};
  struct Table {
    const char* name;
    std::function<int32_t()> add;
    std::function<int32_t(int32_t)> remove;
  };
  std::vector<Table> tables = {
      {"signin", [&] { return cb_->AddSigninStateCallback(1, signinCb, &seen); },
       [&](int32_t h) { return cb_->RemoveSigninStateCallback(h); }},
      {"active", [&] { return cb_->AddActiveSigninStateCallback(-1, activeCb, &seen); },
       [&](int32_t h) { return cb_->RemoveActiveSigninStateCallback(h); }},
      {"user", [&] { return cb_->AddUserStateCallback(&id, userStateCb, &seen); },
       [&](int32_t h) { return cb_->RemoveUserStateCallback(h); }},
      {"signout", [&] { return cb_->AddBeforeSignoutCallback(2, signoutCb, &seen); },
       [&](int32_t h) { return cb_->RemoveBeforeSignoutCallback(h); }},
  };
  for (const Table& t : tables) {
    // Handles come out as 1 through 32 in order, and the 33rd add fails with
    // kRequestErrorNoFreeId.
    for (int32_t h = 1; h <= 32; ++h) ASSERT_EQ(t.add(), h) << t.name;
    EXPECT_EQ(t.add(), kRequestErrorNoFreeId) << t.name;
    // Handle 5 can be freed once, and a second removal of it is rejected. The next add gets 5 back
    // because it is the only free slot.
    EXPECT_EQ(t.remove(5), 0) << t.name;
    EXPECT_EQ(t.remove(5), kManagerErrorInvalidArgument) << t.name;
    EXPECT_EQ(t.add(), 5) << t.name;
    // 0, 33 and -1 lie outside 1..32 and are rejected whether or not any slot is in use.
    for (int32_t bad : {0, 33, -1}) EXPECT_EQ(t.remove(bad), kManagerErrorInvalidArgument) << t.name;
  }
  // Handles of one table have nothing to do with another's.
  EXPECT_EQ(cb_->RemoveSigninStateCallback(7), 0);
  // Handle 7 was just removed from the sign-in table, yet 7 is still live in the active table.
  EXPECT_EQ(cb_->RemoveActiveSigninStateCallback(7), 0);
  // A null callback is refused even though the sign-in table has a free slot again after the
  // removal of 7.
  EXPECT_EQ(cb_->AddSigninStateCallback(1, nullptr, nullptr), kManagerErrorInvalidArgument);
}

TEST_F(CbMgr, EventsReachTheMatchingCallbacksInOrder) {
  Seen seen;
  // Handles are counted per table, so each table's first entry is 1 and its second 2. A user of -1
  // and a null id register for all users.
  ASSERT_EQ(cb_->AddSigninStateCallback(1, signinCb, &seen), 1);
  ASSERT_EQ(cb_->AddSigninStateCallback(-1, signinCb, &seen), 2);
  ASSERT_EQ(cb_->AddActiveSigninStateCallback(2, activeCb, &seen), 1);
  const VykOzmOnlineId bob{"bob"};
  ASSERT_EQ(cb_->AddUserStateCallback(&bob, userStateCb, &seen), 1);
  ASSERT_EQ(cb_->AddUserStateCallback(nullptr, userStateCb, &seen), 2);
  ASSERT_EQ(cb_->AddBeforeSignoutCallback(-1, signoutCb, &seen), 1);

  std::vector<JaqCbMgr::JaqEventInfo> events = {
      event(JaqCbMgr::kEventSigninState, 1, 3),          // both sign-in entries
      event(JaqCbMgr::kEventSigninState, 5, 2),          // only the all-users entry
      event(JaqCbMgr::kEventActiveSigninState, 2, 1),    // delivered though state 1
      event(JaqCbMgr::kEventUserState, 2, 1, "bob"),     // not signed up: nobody
      event(JaqCbMgr::kEventUserState, 2, 3, "bob"),     // bob's and the all-users entry
      event(JaqCbMgr::kEventUserState, 3, 4, "carol"),   // only the all-users entry
      event(JaqCbMgr::kEventBeforeSignout, 4, 0, "dan"), // no token
  };
  // No overflow pointer is passed, since the queue stays far below its limit here.
  for (const auto& e : events) ASSERT_EQ(cb_->EnqueueEvent(&e, nullptr), 0);
  // One before sign-out carries a token copy that the manager owns now.
  auto* token = static_cast<VykOzmAccessToken*>(_vykOzmManagerDefaultMallocImpl(sizeof(VykOzmAccessToken)));
  std::snprintf(token->token, sizeof token->token, "secret");
  auto withToken = event(JaqCbMgr::kEventBeforeSignout, 6, 0, "erin");
  withToken.accessToken = token;
  ASSERT_EQ(cb_->EnqueueEvent(&withToken, nullptr), 0);

  EXPECT_TRUE(seen.calls.empty());  // nothing is called while queuing
  // Delivery happens here on the test's own thread, so once NotifyEvents returns every call is in
  // seen and can be read without the lock.
  ASSERT_EQ(cb_->NotifyEvents(), 0);
  // Events come out in queue order, and within one event the matching entries come in handle
  // order. The first event hits handle 1 (user 1) and handle 2 (all users), hence "signin 1 3"
  // twice.
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"signin 1 3", "signin 1 3", "signin 5 2", "active 2 1",
                                                  "user bob 3", "user bob 3", "user carol 4",
                                                  "signout 4 dan (none)", "signout 6 erin secret"}));
  // Notifying consumes the queue, leaving nothing for a later call.
  EXPECT_EQ(cb_->getRestNum(), 0);
}

TEST_F(CbMgr, OverflowLosesTheOldestAndSaysSo) {
  Seen seen;
  ASSERT_EQ(cb_->AddSigninStateCallback(-1, signinCb, &seen), 1);
  // Starts at 7 so that each check below proves EnqueueEvent wrote 0 rather than leaving the value
  // alone.
  int32_t overflow = 7;
  // Users 0..255 fill the queue to exactly its 256 entries without an overflow.
  for (int i = 0; i < 256; ++i) {
    auto e = event(JaqCbMgr::kEventSigninState, i, 3);
    ASSERT_EQ(cb_->EnqueueEvent(&e, &overflow), 0);
    ASSERT_EQ(overflow, 0);
  }
  auto last = event(JaqCbMgr::kEventSigninState, 256, 3);
  testing::internal::CaptureStdout();
  // The 257th event still returns 0. The oldest entry, user 0's, is dropped, one line naming the
  // count is printed, and overflow turns to 1.
  ASSERT_EQ(cb_->EnqueueEvent(&last, &overflow), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[OzmMgrJaqCbMgr\t] EnqueueEvent() Event queue overflow. num = 256\n");
  EXPECT_EQ(overflow, 1);
  // The count stays at 256, since one event left for the one that came in.
  EXPECT_EQ(cb_->getRestNum(), 256);
  ASSERT_EQ(cb_->NotifyEvents(), 0);
  ASSERT_EQ(seen.calls.size(), 256u);
  EXPECT_EQ(seen.calls.front(), "signin 1 3");  // user 0's event was the one lost
  // The newest event is delivered last, so queue order holds after the drop.
  EXPECT_EQ(seen.calls.back(), "signin 256 3");
}

TEST_F(CbMgr, TwoDeliveringThreadsDeliverEachEventOnce) {
  std::mutex lock;
  std::multiset<int32_t> delivered;
  // The callback is a captureless lambda, so it converts to the plain function pointer the manager
  // takes. Its state travels through the void* argument instead.
  struct Ctx {
    std::mutex* lock;
    std::multiset<int32_t>* delivered;
  } ctx{&lock, &delivered};
  ASSERT_EQ(cb_->AddSigninStateCallback(
                -1,
                [](int32_t user, VykOzmSigninState, void* arg) {
                  auto* c = static_cast<Ctx*>(arg);
                  std::lock_guard<std::mutex> g(*c->lock);
                  c->delivered->insert(user);
                },
                &ctx),
            1);
  // 2000 events are far more than the queue's 256, so the deliverers must drain while the producer
  // is still queuing.
  constexpr int kEvents = 2000;
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) {
      auto e = event(JaqCbMgr::kEventSigninState, i, 3);
      // Stay below the limit so nothing is lost: wait for the deliverers.
      while (cb_->getRestNum() >= 200) std::this_thread::yield();
      // There is a single producer, and the deliverers only take events out. The count therefore
      // cannot grow between the wait above and this enqueue, and the queue never holds more than
      // 200.
      ASSERT_EQ(cb_->EnqueueEvent(&e, nullptr), 0);
    }
    producing = false;
  });
  // Each deliverer keeps calling NotifyEvents until the producer has stopped and the queue is
  // empty, so events queued just before the flag drops are still drained.
  auto deliver = [&] {
    while (producing || cb_->getRestNum() > 0) cb_->NotifyEvents();
  };
  std::thread a(deliver), b(deliver);
  producer.join();
  a.join();
  b.join();
  // A multiset keeps duplicates. A size of 2000 plus a count of 1 for every user shows no event
  // was lost or handed to both threads.
  ASSERT_EQ(delivered.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(delivered.count(i), 1u) << i;
}

TEST_F(CbMgr, LifecycleCodes) {
  // A second Init on the running manager is refused with kManagerErrorAlreadyInitialized.
  EXPECT_EQ(cb_->Init(), kManagerErrorAlreadyInitialized);
  auto e = event(JaqCbMgr::kEventSigninState, 1, 3);
  // Term drops queued events with their token copies (ASan sees a leak otherwise).
  e.accessToken = static_cast<VykOzmAccessToken*>(_vykOzmManagerDefaultMallocImpl(sizeof(VykOzmAccessToken)));
  ASSERT_EQ(cb_->EnqueueEvent(&e, nullptr), 0);
  // Term succeeds with an event still queued. A second Term then reports
  // kManagerErrorNotInitialized.
  EXPECT_EQ(cb_->Term(), 0);
  EXPECT_FALSE(cb_->isInit());
  EXPECT_EQ(cb_->Term(), kManagerErrorNotInitialized);
  // Term has released the token block, so the pointer is cleared before the event is used again.
  e.accessToken = nullptr;
  // Once terminated, enqueueing, notifying, adding and removing all answer
  // kManagerErrorNotInitialized.
  EXPECT_EQ(cb_->EnqueueEvent(&e, nullptr), kManagerErrorNotInitialized);
  EXPECT_EQ(cb_->NotifyEvents(), kManagerErrorNotInitialized);
  EXPECT_EQ(cb_->AddSigninStateCallback(1, signinCb, nullptr), kManagerErrorNotInitialized);
  EXPECT_EQ(cb_->RemoveUserStateCallback(1), kManagerErrorNotInitialized);
  // Re-initializes so the manager is left as SetUp left it for TearDown's DeleteInstance.
  ASSERT_EQ(cb_->Init(), 0);
}
