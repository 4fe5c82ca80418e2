// Work items on the manager's own user workers against the online-service
// stand-in: the access-token item of a signed-in user answering from the
// cache without a request, or sending one grant and one user-information
// request; and an abort from another thread reaching the token request the
// operation parked while the stand-in stalls mid-exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "auth_fixture.h"
#include "login_fixture.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "support/update_check_double.h"

using namespace vyk::test;
using namespace vyk::test::auth;
using namespace VykOzmManager;

namespace {

// Completion record shared by the worker thread, which writes it through onDone, and the test
// thread, which waits on it. The result starts at 1, so a check for 0 passes only if a completion
// really wrote 0.
struct Done {
  std::mutex lock;
  std::condition_variable cv;
  int calls = 0;
  int32_t result = 1;
  // Returns false if no completion came within the bound. The predicate also covers a completion
  // that arrived before the wait began.
  bool waitFor(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, bound, [&] { return calls > 0; });
  }
};

// The request id argument is ignored. Each call is counted so that a test can check there was
// exactly one completion. `arg` must point at a Done that lives until the item finishes.
void onDone(int32_t, int32_t result, void* arg) {
  auto* d = static_cast<Done*>(arg);
  std::lock_guard<std::mutex> g(d->lock);
  ++d->calls;
  d->result = result;
  d->cv.notify_all();
}

class WorkItemPeer : public AuthClientTest {
 protected:
  // Returns before touching the environment when the base fixture skipped the test. Otherwise it
  // sets the file key, the disk holder, a fresh update-check double and the client secrets before
  // any test starts the manager.
  void SetUp() override {
    AuthClientTest::SetUp();
    if (IsSkipped()) return;
    setenv("VYK_OZM_USER_FILE_KEY", logintest::kFileKey, 1);
    vyk::test::disk_holder::install();
    updatedouble::reset();
    setenv("VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef", 1);
    setenv("VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210", 1);
    setenv("VYK_OZM_ENVS_SECRET_1", "prod", 1);
    setenv("VYK_OZM_ENVS_SECRET_2", "dev", 1);
    // The account's messaging address is made from the user information.
    setenv("VYK_OZM_MSG_DOMAIN", "msg.ozm.test.xx", 1);
  }
  // Ends the manager only if it is up, so a test that stopped before starting it adds no extra
  // failure. It then ends the user service and unsets the variables set in SetUp, before the base
  // teardown.
  void TearDown() override {
    if (_vykOzmManagerJaqIsUp()) {
      EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
    }
    vykUserServiceTerminate();
    for (const char* s : {"VYK_OZM_CLIENT_SECRET_1", "VYK_OZM_CLIENT_SECRET_2", "VYK_OZM_ENVS_SECRET_1",
                          "VYK_OZM_ENVS_SECRET_2", "VYK_OZM_MSG_DOMAIN"})
      unsetenv(s);
    AuthClientTest::TearDown();
  }
};

// Runs the item on user worker `index` with the worker's HTTP set recorded
// in the request, as a queued command does.
void runOn(int index, OzmManagerWorkItemBase* item, Done* done) {
  // Binds the request to this worker's HTTP context and template before queuing, so the item's
  // exchanges use that worker's set. The ASSERTs here return only from runOn, not from the calling
  // test.
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(index);
  ASSERT_EQ(_vykOzmManagerRequestSetHttpCtxId(item->RequestId(), worker->HttpCtxId(), worker->TemplateId()), 0);
  item->SetCallback(onDone, done);
  OzmMgrCommand command;
  command.SetWorkItem(-1, item);
  ASSERT_EQ(worker->Enqueue(&command), 0);
}

// The grant reply's access token `acc-1` is what the second case expects back, and it must
// reappear as the bearer token of the user-information request.
const std::string kTokenReply =
    "{\"access_token\":\"acc-1\",\"token_type\":\"bearer\",\"expires_in\":3600,\"id_token\":\"id.tok.en\","
    "\"refresh_token\":\"ref-2\",\"scope\":\"openid\"}";
const std::string kUserInfo =
    "{\"accountId\":\"77\",\"communityDomain\":\"a1\",\"region\":\"GB\",\"onlineId\":\"Player\","
    "\"language\":\"en\",\"age\":30,\"parentalControl\":{\"chatRestriction\":false,\"ugcRestriction\":false,"
    "\"contentRestriction\":true}}";

// Each round restarts the peer with the same two scripted replies. The cache round must leave both
// unused.
TEST_F(WorkItemPeer, AccessTokenFromTheCacheOrOneGrantAndOneUserInformation) {
  constexpr int32_t kUser = 0x10000001;
  logintest::startManager({{kUser, 77, "Player", true}});
  struct Case {
    const char* what;
    int64_t secondsLeft;
    size_t requests;
  };
  // With twenty minutes left the cached token answers, with no request and no update check. With
  // five minutes left the item refreshes, which means one update check, one grant and one
  // user-information request.
  for (const Case& c : {Case{"twenty minutes left", 20 * 60, 0}, Case{"five minutes left", 5 * 60, 2}}) {
    SCOPED_TRACE(c.what);
    startPeer({json(200, kTokenReply), json(200, kUserInfo)});
    logintest::giveAccessToken(kUser, logintest::secondsFromNow(c.secondsLeft));
    const int32_t id = vykOzmManagerCoreCreateRequest();
    // The item is built in the manager's allocator 0, as the manager's own items are.
    auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) UpdateAccessTokenWorkItem(id, kUser, 0);
    const VykOzmAccessToken refresh = token("refresh-of-player");
    item->SetRefreshToken(&refresh);
    Done done;
    runOn(1, item, &done);
    ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
    EXPECT_EQ(done.result, 0);
    int32_t code = -1;
    VykOzmAccessToken access{};
    ASSERT_EQ(vykOzmManagerCoreUpdateAccessTokenResult(id, &code, &access, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr),
              0);
    EXPECT_EQ(code, 0);
    if (c.requests == 0) {
      // The cached token's text carries the user id in decimal: 0x10000001 is 268435457.
      EXPECT_STREQ(access.token, "access-268435457");
      EXPECT_TRUE(peer_->requests().empty());
      EXPECT_EQ(updatedouble::state().checks, 0);
    } else {
      EXPECT_STREQ(access.token, "acc-1");
      // Waits for both requests to be recorded before `received()` copies them, because the peer
      // may still be logging the second.
      ASSERT_TRUE(peer_->waitRequests(2));
      const auto got = received();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].requestLine, "POST /2.0/oauth/token HTTP/1.1");
      EXPECT_NE(got[0].body.find("grant_type=refresh_token&refresh_token=refresh-of-player"), std::string::npos);
      EXPECT_EQ(got[1].requestLine, "GET /vl/api/v1/users/me/info HTTP/1.1");
      EXPECT_EQ(got[1].header("Authorization"), "Bearer acc-1");
      for (const auto& r : got) {
        // `rfind(prefix, 0) == 0` holds only when the header starts with the prefix, so a longer
        // agent string still passes.
        EXPECT_EQ(r.header("User-Agent").rfind("OzmManager-agent/1.0.0", 0), 0u) << r.header("User-Agent");
        EXPECT_FALSE(r.has("Cookie"));
      }
      EXPECT_EQ(updatedouble::state().checks, 1);
    }
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(WorkItemPeer, AbortEndsTheParkedTokenRequestWhileThePeerStalls) {
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  // The peer reads the grant and then neither answers nor closes.
  startPeer({{peer::read(), peer::mark("grant read"), peer::drain()}});
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(1);
  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_GT(id, 0);
  ASSERT_EQ(_vykOzmManagerRequestSetHttpCtxId(id, worker->HttpCtxId(), worker->TemplateId()), 0);
  // Long enough that only the abort ends the wait.
  ASSERT_EQ(vykHttpSetRecvTimeOut(worker->TemplateId(), 120000000), 0);

  // The third argument is 1 here, the value the other tests pass to force a server round rather
  // than a cache answer.
  auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) UpdateAccessTokenWorkItem(id, -1, 1);
  const VykOzmAccessToken refresh = token("refresh-stalled");
  item->SetRefreshToken(&refresh);
  Done done;
  item->SetCallback(onDone, &done);
  OzmMgrCommand command;
  command.SetWorkItem(-1, item);
  ASSERT_EQ(worker->Enqueue(&command), 0);

  // Waiting for the mark means the grant is already on the wire, so the abort must reach a request
  // in flight, not one still queued.
  ASSERT_TRUE(peer_->waitMark("grant read"));
  EXPECT_EQ(updatedouble::state().checks, 1);  // the check came first
  EXPECT_GE(_vykOzmManagerRequestAbort(id), 0);
  // A bound that only catches a hang: the abort, not a time-out, ends it.
  ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
  EXPECT_EQ(done.result, kAborted);
  // A single completion shows that the abort and the unwinding request did not both report.
  EXPECT_EQ(done.calls, 1);
  int32_t code = 0;
  EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &code), 0);
  EXPECT_EQ(code, kAborted);
  // The request keeps its aborted state after completion until it is deleted.
  EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), kAborted);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  // The update-check double holds no handler once the aborted item is gone.
  EXPECT_EQ(updatedouble::liveHandlers(), 0u);
}

// A second thread aborting the request before the item runs: the item
// still runs once and ends aborted without reaching the peer.
TEST_F(WorkItemPeer, AnAbortBeforeTheStepKeepsThePeerUntouched) {
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  startPeer({{peer::read(), peer::mark("grant read"), peer::drain()}});
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(2);
  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetHttpCtxId(id, worker->HttpCtxId(), worker->TemplateId()), 0);
  // The abort comes from another thread and is joined before the item is even built, so the abort
  // flag is already set when the worker picks the item up.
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
  // No request reached the peer: the abort was seen before the grant was sent.
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

}  // namespace
