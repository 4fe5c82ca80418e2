// An abort from another thread reaches the token request a server
// operation parked in its request while the online-service stand-in stalls
// mid-exchange: the operation, run by a work item on the manager's own user
// worker, ends with the aborted code and its completion still comes once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "auth_fixture.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "support/update_check_double.h"

using namespace vyk::test;
using namespace vyk::test::auth;
using namespace VykOzmManager;

namespace {

struct Done {
  std::mutex lock;
  std::condition_variable cv;
  int calls = 0;
  int32_t result = 1;
  bool waitFor(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, bound, [&] { return calls > 0; });
  }
};

void onDone(int32_t, int32_t result, void* arg) {
  auto* d = static_cast<Done*>(arg);
  std::lock_guard<std::mutex> g(d->lock);
  ++d->calls;
  d->result = result;
  d->cv.notify_all();
}

class RequestAbort : public AuthClientTest {
 protected:
  void SetUp() override {
    AuthClientTest::SetUp();
    if (IsSkipped()) return;
    updatedouble::reset();
    setenv("VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef", 1);
    setenv("VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210", 1);
    setenv("VYK_OZM_ENVS_SECRET_1", "prod", 1);
    setenv("VYK_OZM_ENVS_SECRET_2", "dev", 1);
    ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  }
  void TearDown() override {
    if (_vykOzmManagerJaqIsUp()) EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
    for (const char* s : {"VYK_OZM_CLIENT_SECRET_1", "VYK_OZM_CLIENT_SECRET_2", "VYK_OZM_ENVS_SECRET_1",
                          "VYK_OZM_ENVS_SECRET_2"})
      unsetenv(s);
    AuthClientTest::TearDown();
  }
};

TEST_F(RequestAbort, AbortEndsTheParkedTokenRequestWhileThePeerStalls) {
  // The peer reads the grant and then neither answers nor closes.
  startPeer({{peer::read(), peer::mark("grant read"), peer::drain()}});
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(1);
  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_GT(id, 0);
  ASSERT_EQ(_vykOzmManagerRequestSetHttpCtxId(id, worker->HttpCtxId(), worker->TemplateId()), 0);
  // Long enough that only the abort ends the wait.
  ASSERT_EQ(vykHttpSetRecvTimeOut(worker->TemplateId(), 120000000), 0);

  auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) UpdateAccessTokenWorkItem(id, -1, 1);
  const VykOzmAccessToken refresh = token("refresh-stalled");
  item->SetRefreshToken(&refresh);
  Done done;
  item->SetCallback(onDone, &done);
  OzmMgrCommand command;
  command.SetWorkItem(-1, item);
  ASSERT_EQ(worker->Enqueue(&command), 0);

  ASSERT_TRUE(peer_->waitMark("grant read"));
  EXPECT_EQ(updatedouble::state().checks, 1);  // the check came first
  EXPECT_GE(_vykOzmManagerRequestAbort(id), 0);
  // A bound that only catches a hang: the abort, not a time-out, ends it.
  ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
  EXPECT_EQ(done.result, kAborted);
  EXPECT_EQ(done.calls, 1);
  int32_t code = 0;
  EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &code), 0);
  EXPECT_EQ(code, kAborted);
  EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), kAborted);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  EXPECT_EQ(updatedouble::liveHandlers(), 0u);
}

// A second thread aborting the request before the item runs: the item
// still runs once and ends aborted without reaching the peer.
TEST_F(RequestAbort, AnAbortBeforeTheStepKeepsThePeerUntouched) {
  startPeer({{peer::read(), peer::mark("grant read"), peer::drain()}});
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(2);
  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetHttpCtxId(id, worker->HttpCtxId(), worker->TemplateId()), 0);
  std::thread aborter([id] { EXPECT_EQ(_vykOzmManagerRequestAbort(id), 0); });
  aborter.join();
  auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) UpdateAccessTokenWorkItem(id, -1, 1);
  const VykOzmAccessToken refresh = token("refresh-early");
  item->SetRefreshToken(&refresh);
  Done done;
  item->SetCallback(onDone, &done);
  OzmMgrCommand command;
  command.SetWorkItem(-1, item);
  ASSERT_EQ(worker->Enqueue(&command), 0);
  ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
  EXPECT_EQ(done.result, kAborted);
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

}  // namespace
