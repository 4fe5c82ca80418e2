// Blocking requests: one event-flag bit per live id, waits inside
// Begin/End, deletes that wait for the last caller, and the flag itself.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager_fixture.h"
#include "support/gate.h"

using namespace vyk::ozm;
using namespace ozmtest;
using VykOzmManager::BlockingRequestMgr;
using VykOzmManager::EventFlag;

namespace {

// Records the requests passed to the abort hook below, guarded because tests drive the manager
// from several threads.
std::mutex g_abortsLock;
std::vector<uintptr_t> g_aborts;

// Returns what was recorded and empties the list, so each check sees only the aborts since the
// last take.
std::vector<uintptr_t> takeAborts() {
  std::lock_guard<std::mutex> g(g_abortsLock);
  return std::exchange(g_aborts, {});
}

class Blocking : public ManagerCore {
 protected:
  void SetUp() override {
    ManagerCore::SetUp();
    ASSERT_EQ(lock_.Init("VykOzmMgrJaqBlockingReqMgr", 0), 0);
    // Built with the fixture heap's allocator, which matches the delete in TearDown.
    mgr_ = new (allocator()) BlockingRequestMgr(&lock_);
    ASSERT_EQ(mgr_->Init(), 0);
  }
  void TearDown() override {
    // Aborting and destroying first ends and frees any request a test left behind before the
    // manager itself goes.
    mgr_->AbortRequests();
    mgr_->DestroyRequests();
    delete mgr_;  // before the heap its event flag lives in
    ManagerCore::TearDown();
  }
  Mutex lock_;
  BlockingRequestMgr* mgr_ = nullptr;
};

}  // namespace

// Defines the auth-core abort hook for these tests: it records the request pointer it was given
// and reports success.
int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest* request) {
  std::lock_guard<std::mutex> g(g_abortsLock);
  g_aborts.push_back(reinterpret_cast<uintptr_t>(request));
  return 0;
}

TEST_F(Blocking, SixtyFourLiveRequestsAndNoMore) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(mgr_->CreateRequest());
    ASSERT_GT(ids.back(), 0);
  }
  // The 64 live ids fill every available bit, so a 65th is refused.
  EXPECT_EQ(mgr_->CreateRequest(), kBlockingErrorNoFreeBit);
  // No request was made in the table for the refused one.
  const int32_t probe = vykOzmManagerCoreCreateRequest();
  EXPECT_EQ(probe, kFirstId + 64);
  ASSERT_EQ(vykOzmManagerCoreDeleteRequest(probe), 0);

  // A deleted request's bit is free for the next one.
  ASSERT_EQ(mgr_->DeleteRequest(ids[10]), 0);
  // The bit freed by deleting ids[10] goes to this id, after which the manager is full again.
  const int32_t again = mgr_->CreateRequest();
  EXPECT_GT(again, 0);
  EXPECT_EQ(mgr_->CreateRequest(), kBlockingErrorNoFreeBit);
  // Every live id has a bit of its own: each completion is taken by its wait.
  ids[10] = again;
  // All completions are set before any wait; each wait can return at once only if its id's bit
  // differs from every other's.
  for (int32_t id : ids) ASSERT_EQ(mgr_->SetEventFlag(id), 0);
  for (int32_t id : ids) {
    ASSERT_EQ(mgr_->BeginRequest(id), 0);
    ASSERT_EQ(mgr_->WaitRequest(id), 0);
    ASSERT_EQ(mgr_->EndRequest(id), 0);
  }
}

TEST_F(Blocking, ACompletionBeforeTheWaitIsKept) {
  const int32_t id = mgr_->CreateRequest();
  ASSERT_EQ(mgr_->SetEventFlag(id), 0);
  ASSERT_EQ(mgr_->BeginRequest(id), 0);
  EXPECT_EQ(mgr_->WaitRequest(id), 0);  // returns at once
  EXPECT_EQ(mgr_->EndRequest(id), 0);
  EXPECT_EQ(mgr_->DeleteRequest(id), 0);
}

TEST_F(Blocking, ACompletionOnAnotherThreadEndsTheWait) {
  const int32_t id = mgr_->CreateRequest();
  const int32_t other = mgr_->CreateRequest();
  vyk::test::Gate begun;
  std::atomic<int32_t> waited{1};
  std::thread caller([&] {
    ASSERT_EQ(mgr_->BeginRequest(id), 0);
    begun.pass();
    waited = mgr_->WaitRequest(id);
    EXPECT_EQ(mgr_->EndRequest(id), 0);
  });
  // Once waitReached returns, the caller has begun the request. The abort marks the request
  // aborted but does not end the wait, which lasts until the id's own bit is set.
  begun.waitReached();
  begun.openUp();
  EXPECT_EQ(mgr_->AbortRequest(id), 0);
  EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), kRequestErrorAborted);
  EXPECT_EQ(mgr_->SetEventFlag(other), 0);  // another id's completion
  EXPECT_EQ(mgr_->SetEventFlag(id), 0);
  caller.join();
  // The wait still reports 0 after the abort; the abort shows only through the check call.
  EXPECT_EQ(waited, 0);
}

TEST_F(Blocking, WaitingOutsideABegunRequestIsRefused) {
  const int32_t id = mgr_->CreateRequest();
  // A wait needs BeginRequest first, so a created but unbegun id and an unknown id both give
  // NotHeld. Other calls report the unknown id as not initialised, and a second Init is an invalid
  // argument.
  EXPECT_EQ(mgr_->WaitRequest(id), kBlockingErrorNotHeld);
  EXPECT_EQ(mgr_->WaitRequest(kFirstId + 40), kBlockingErrorNotHeld);
  EXPECT_EQ(mgr_->BeginRequest(kFirstId + 40), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr_->EndRequest(kFirstId + 40), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr_->SetEventFlag(kFirstId + 40), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr_->DeleteRequest(kFirstId + 40), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr_->Init(), kManagerErrorInvalidArgument);
}

TEST_F(Blocking, ADeleteDuringAWaitKeepsTheRecordUntilTheWaiterEnds) {
  const int32_t id = mgr_->CreateRequest();
  vyk::test::Gate begun;
  std::thread caller([&] {
    ASSERT_EQ(mgr_->BeginRequest(id), 0);
    begun.pass();
    EXPECT_EQ(mgr_->WaitRequest(id), 0);
    EXPECT_EQ(mgr_->EndRequest(id), 0);
  });
  begun.waitReached();
  begun.openUp();
  EXPECT_EQ(mgr_->DeleteRequest(id), 0);  // the table request's delete answer
  VykOzmManagerRequest* r = nullptr;
  // The table request is gone as soon as the delete returns, while the blocking record stays for
  // the waiter.
  EXPECT_EQ(_vykOzmManagerGetRequest(id, &r), kManagerErrorInvalidArgument);
  // Still held by the waiter: its completion reaches it.
  EXPECT_EQ(mgr_->SetEventFlag(id), 0);
  caller.join();
  // After the waiter's EndRequest the record is released, so the id is now unknown.
  EXPECT_EQ(mgr_->SetEventFlag(id), kManagerErrorNotInitialized);
}

TEST_F(Blocking, AbortRequestsAbortsEveryIdInListOrder) {
  std::vector<int32_t> ids;
  for (uintptr_t i = 1; i <= 4; ++i) {
    ids.push_back(mgr_->CreateRequest());
    // Each id is given a distinct pointer value, 1 to 4, which the hook records, so the order of
    // aborts can be compared.
    ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthCoreReqId(ids.back(), reinterpret_cast<VykOzmAuthCoreRequest*>(i)), 0);
  }
  // Clears anything recorded before this point.
  takeAborts();
  EXPECT_EQ(mgr_->AbortRequests(), 0);
  EXPECT_EQ(takeAborts(), (std::vector<uintptr_t>{1, 2, 3, 4}));
}

TEST_F(Blocking, DestroyRequestsLeavesBusyRecordsToTheirLastEnd) {
  const int32_t idle = mgr_->CreateRequest();
  const int32_t busy = mgr_->CreateRequest();
  ASSERT_EQ(mgr_->BeginRequest(busy), 0);
  // One caller at a time: its bit could wake only one.
  EXPECT_EQ(mgr_->BeginRequest(busy), code(0x80559d03));
  // Destroy frees the idle record at once but leaves the begun one usable until its EndRequest.
  EXPECT_EQ(mgr_->DestroyRequests(), 0);
  EXPECT_EQ(mgr_->SetEventFlag(idle), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr_->SetEventFlag(busy), 0);
  EXPECT_EQ(mgr_->WaitRequest(busy), 0);
  EXPECT_EQ(mgr_->EndRequest(busy), 0);
  EXPECT_EQ(mgr_->SetEventFlag(busy), kManagerErrorNotInitialized);
  // The table's requests are not the blocking manager's to delete.
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(idle), 0);
}

TEST_F(Blocking, EightThreadsCreateWaitAndDelete) {
  std::atomic<int> failures{0};
  vyk::test::Gate go;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      go.pass();
      for (int i = 0; i < 100; ++i) {
        int32_t id = mgr_->CreateRequest();
        if (id <= 0) {
          ++failures;
          continue;
        }
        // The completion runs on its own thread and may set the bit before or after the wait
        // starts; either way the wait must end.
        std::thread completion([&, id] {
          if (mgr_->SetEventFlag(id) != 0) ++failures;
        });
        if (mgr_->BeginRequest(id) != 0 || mgr_->WaitRequest(id) != 0 || mgr_->EndRequest(id) != 0) ++failures;
        completion.join();
        if (mgr_->DeleteRequest(id) != 0) ++failures;
      }
    });
  }
  go.openUp();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Every table request was deleted, so the next create gets kFirstId again.
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId);
}

TEST_F(ManagerCore, BlockingRequestsAnswerNotInitialisedBeforeInit) {
  Mutex lock;
  ASSERT_EQ(lock.Init("VykOzmMgrJaqBlockingReqMgr", 0), 0);
  BlockingRequestMgr mgr(&lock);
  EXPECT_FALSE(mgr.isInit());
  // Without Init, CreateRequest, WaitRequest and SetEventFlag report not initialised, while
  // AbortRequests and DestroyRequests return 0 with nothing to do.
  EXPECT_EQ(mgr.CreateRequest(), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr.WaitRequest(kFirstId), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr.SetEventFlag(kFirstId), kManagerErrorNotInitialized);
  EXPECT_EQ(mgr.AbortRequests(), 0);
  EXPECT_EQ(mgr.DestroyRequests(), 0);
  // With no lock, Init returns 0 yet leaves the manager uninitialised.
  BlockingRequestMgr noLock(nullptr);
  EXPECT_EQ(noLock.Init(), 0);
  EXPECT_FALSE(noLock.isInit());
  EXPECT_EQ(noLock.CreateRequest(), kManagerErrorNotInitialized);
}

// ---------------------------------------------------------------------------
// The event flag.

TEST_F(ManagerHeap, EventFlagWaitsForAnyOfItsBitsAndTakesThem) {
  EventFlag flag;
  // Before Create, the calls Open, Poll, Clear and Cancel return the generic error. A second
  // Create, or an Open after Create, reports already initialised.
  EXPECT_EQ(flag.Open("f"), kObjectErrorGeneric);
  ASSERT_EQ(flag.Create("f", 0), 0);
  EXPECT_EQ(flag.Create("f", 0), kObjectErrorAlreadyInitialized);
  EXPECT_EQ(flag.Open("f"), kObjectErrorAlreadyInitialized);
  EXPECT_EQ(flag.Poll(1, 0, nullptr), kObjectErrorGeneric);
  EXPECT_EQ(flag.Clear(1), kObjectErrorGeneric);
  EXPECT_EQ(flag.Cancel(1), kObjectErrorGeneric);

  // Either bit of 0x3 ends the wait; only the set one is taken.
  ASSERT_EQ(flag.Set(0x2), 0);
  ASSERT_EQ(flag.Set(0x4), 0);
  // A wait ends on any bit of its mask and clears only the bits it matched.
  EXPECT_EQ(flag.Wait(0x3, 0, nullptr, 0), 0);
  EXPECT_EQ(flag.Wait(0x4, 0, nullptr, 0), 0);  // 0x4 was left alone

  // Two waiters on different bits, one set call for both.
  std::atomic<int> woken{0};
  vyk::test::Gate started;
  // Each waiter may start before or after the Set. Set bits stay until a wait takes them, so both
  // threads wake either way.
  std::thread a([&] {
    EXPECT_EQ(flag.Wait(0x1, 0, nullptr, 0), 0);
    ++woken;
  });
  std::thread b([&] {
    EXPECT_EQ(flag.Wait(0x2, 0, nullptr, 0), 0);
    ++woken;
  });
  ASSERT_EQ(flag.Set(0x3), 0);
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(flag.Destroy(), 0);
  EXPECT_FALSE(flag.IsInit());
}
