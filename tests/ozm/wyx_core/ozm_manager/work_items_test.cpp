// The manager's work items on fixture roots, run on the manager's own user
// worker: the access-token item answering from the cache while the token
// is valid for ten more minutes and going to the server otherwise (every
// refresh starts with the updater's system check, so the double's count of
// checks tells a server round from a cache answer), forced items, the
// sign-in check of a temporarily signed-out user, request id 0, and items
// without a completion.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "login_fixture.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "support/update_check_double.h"

using namespace vyk::ozm;
using namespace logintest;
using namespace VykOzmManager;

namespace {

constexpr int32_t kUser = 0x10000001;
constexpr int32_t kSecond = 0x10000002;

struct Done {
  std::mutex lock;
  std::condition_variable cv;
  int calls = 0;
  int32_t requestId = 0;
  int32_t result = 1;
  void finish(int32_t id, int32_t r) {
    std::lock_guard<std::mutex> g(lock);
    ++calls;
    requestId = id;
    result = r;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return calls > 0; });
  }
};

void onDone(int32_t id, int32_t result, void* arg) { static_cast<Done*>(arg)->finish(id, result); }

class WorkItems : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    updatedouble::reset();
    setenv("VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef", 1);
    setenv("VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210", 1);
    setenv("VYK_OZM_ENVS_SECRET_1", "prod", 1);
    setenv("VYK_OZM_ENVS_SECRET_2", "dev", 1);
    start({{kUser, 0x5000000001ull, "First", true}, {kSecond, 0x5000000002ull, "Second", true}});
  }
  void TearDown() override {
    for (const char* s : {"VYK_OZM_CLIENT_SECRET_1", "VYK_OZM_CLIENT_SECRET_2", "VYK_OZM_ENVS_SECRET_1",
                          "VYK_OZM_ENVS_SECRET_2"})
      unsetenv(s);
    LoginFixture::TearDown();
    EXPECT_EQ(updatedouble::liveHandlers(), 0u);
  }

  // Runs the item on a user worker as a command does; answers its result.
  static int32_t run(OzmManagerWorkItemBase* item, Done* done) {
    item->SetCallback(onDone, done);
    OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(1);
    OzmMgrCommand command;
    command.SetWorkItem(-1, item);
    EXPECT_EQ(worker->Enqueue(&command), 0);
    done->wait();
    return done->result;
  }
  static VykOzmAllocator& heap() { return *_vykOzmManagerGetOzmMemAllocator(0); }
  static int32_t returnCache(int32_t id) {
    int32_t flag = -1;
    EXPECT_EQ(_vykOzmManagerRequestIsReturnCache(id, &flag), 0);
    return flag;
  }
};

TEST_F(WorkItems, AccessTokenFromTheCacheOnlyWithTenMinutesLeft) {
  struct Case {
    const char* what;
    int64_t secondsLeft;
    bool forced;
    bool fromCache;
  };
  const Case cases[] = {
      {"twenty minutes left", 20 * 60, false, true},
      {"just over ten minutes", 10 * 60 + 5, false, true},
      {"five minutes left", 5 * 60, false, false},
      {"expired", -60, false, false},
      {"forced with twenty minutes left", 20 * 60, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updatedouble::reset();
    giveAccessToken(kUser, secondsFromNow(c.secondsLeft));
    ASSERT_EQ(stateOf(kUser), UserContext::SIGNED_IN_BG);
    const int32_t id = vykOzmManagerCoreCreateRequest();
    ASSERT_GT(id, 0);
    Done done;
    const int32_t ret = run(new (heap()) UpdateAccessTokenWorkItem(id, kUser, c.forced ? 1 : 0), &done);
    EXPECT_EQ(done.requestId, id);
    if (c.fromCache) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(returnCache(id), 1);
      EXPECT_EQ(updatedouble::state().checks, 0);
      VykOzmAccessToken token{};
      int32_t code = -1;
      ASSERT_EQ(vykOzmManagerCoreUpdateAccessTokenResult(id, &code, &token, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr),
                0);
      EXPECT_EQ(code, 0);
      EXPECT_STREQ(token.token, "access-268435457");
    } else {
      // A server round: the refresh starts with the system check.
      EXPECT_NE(ret, 0);
      EXPECT_EQ(returnCache(id), 0);
      EXPECT_EQ(updatedouble::state().checks, 1);
    }
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(WorkItems, TheTenMinuteMarginItself) {
  // The network clock stands still while the item runs: move it instead.
  const VykRtcTick expiry = secondsFromNow(3600);
  giveAccessToken(kUser, expiry);
  struct Case {
    int64_t shiftSeconds;  // network clock moved forward
    bool fromCache;
  };
  // 50 minutes on: exactly ten left; one second more: nine and 59.
  for (const Case& c : {Case{50 * 60 - 1, true}, Case{50 * 60 + 1, false}}) {
    SCOPED_TRACE(c.shiftSeconds);
    updatedouble::reset();
    vykSimXomRtcSetOffset(c.shiftSeconds);
    const int32_t id = vykOzmManagerCoreCreateRequest();
    Done done;
    const int32_t ret = run(new (heap()) UpdateAccessTokenWorkItem(id, kUser, 0), &done);
    EXPECT_EQ(ret == 0, c.fromCache) << std::hex << ret;
    EXPECT_EQ(updatedouble::state().checks, c.fromCache ? 0 : 1);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
    vykSimXomRtcSetOffset(0);
    giveAccessToken(kUser, expiry);
  }
}

TEST_F(WorkItems, TheUpdaterDecidesBeforeAnyGrant) {
  struct Case {
    updatedouble::Mode mode;
    int32_t result;
  };
  for (const Case& c : {Case{updatedouble::Mode::kNotBuilt, static_cast<int32_t>(0x80182502)},
                        Case{updatedouble::Mode::kLevel2Pending, kManagerErrorSystemUpdateNeeded}}) {
    updatedouble::reset(c.mode);
    const int32_t id = vykOzmManagerCoreCreateRequest();
    Done done;
    EXPECT_EQ(run(new (heap()) UpdateAccessTokenWorkItem(id, kUser, 1), &done), c.result);
    int32_t code = 0;
    EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &code), 0);
    EXPECT_EQ(code, c.result);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(WorkItems, RequestIdZeroRunsNothingButTheLocalUserSync) {
  struct Case {
    const char* what;
    OzmManagerWorkItemBase* item;
  };
  auto* redirect = new (heap())
      GetAuthorizationCodeRedirectWorkItem(0, kUser, nullptr, nullptr, "quvix://x", nullptr, "s");
  const Case cases[] = {
      {"access token", new (heap()) UpdateAccessTokenWorkItem(0, kUser, 1)},
      {"ticket", new (heap()) GetTicketWorkItem(0, kUser)},
      {"access token and ticket", new (heap()) GetAccessTokenAndTicketWorkItem(0, kUser)},
      {"credential", new (heap()) ValidateCredentialWorkItem(0, kUser)},
      {"QR code", new (heap()) ValidateQrCodeSessionWorkItem(0, kUser)},
      {"sign-in check", new (heap()) CheckSigninWorkItem(0, kUser)},
      {"authorization code", new (heap()) GetAuthorizationCodeWorkItem(0, kUser)},
      {"authorization redirect", redirect},
      {"application token", new (heap()) GetAppAccessTokenWorkItem(0)},
      {"web token by client id", new (heap()) GetAppAccessTokenByClientIdWorkItem(0)},
      {"title system update", new (heap()) CheckTitleSystemUpdateWorkItem(0)},
      {"title patch", new (heap()) CheckTitlePatchWorkItem(0)},
      {"bind", new (heap()) BindWorkItem(0)},
      {"platform authentication", new (heap()) PfAuthWorkItem(0)},
      {"game title token", new (heap()) GetGameTitleTokenWorkItem(-3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updatedouble::reset();
    Done done;
    EXPECT_EQ(run(c.item, &done), kManagerErrorInvalidArgument);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(updatedouble::state().checks, 0);
  }

  // The sync takes no request: a user the user service now lists comes in.
  registerUsers({{kUser, 0x5000000001ull, "First", true}, {kSecond, 0x5000000002ull, "Second", true}, {0x10000003}});
  Done done;
  EXPECT_EQ(run(new (heap()) SyncLocalUserWorkItem(0), &done), 0);
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUser, kSecond, 0x10000003}));
}

TEST_F(WorkItems, ACheckOfATemporarilySignedOutUserGoesToTheServer) {
  giveAccessToken(kUser, secondsFromNow(3600));
  giveAccessToken(kSecond, secondsFromNow(3600));
  ASSERT_EQ(svc()->TemporarySignout(kSecond), 0);
  struct Case {
    int32_t user;
    bool fromCache;
  };
  for (const Case& c : {Case{kUser, true}, Case{kSecond, false}}) {
    SCOPED_TRACE(c.user);
    const int32_t id = vykOzmManagerCoreCreateRequest();
    Done done;
    const int32_t ret = run(new (heap()) CheckSigninWorkItem(id, c.user), &done);
    EXPECT_EQ(returnCache(id), c.fromCache ? 1 : 0);
    // A server round answers what the sign-in service made of it.
    if (c.fromCache) {
      EXPECT_EQ(ret, 0);
    } else {
      EXPECT_NE(ret, 0);
    }
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(WorkItems, CarriedSecretsAndTheFinish) {
  // Without a completion the item ends silently.
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(2);
  auto* silent = new (heap()) PfAuthWorkItem(0);
  OzmMgrCommand command;
  command.SetWorkItem(-1, silent);
  EXPECT_EQ(command.RequestId(), 0);
  ASSERT_EQ(worker->Enqueue(&command), 0);

  // A null token changes nothing; a given one is carried and flagged.
  auto* item = new (heap()) UpdateAccessTokenWorkItem(1, kUser, 1);
  item->SetRefreshToken(nullptr);
  item->SetSsoToken(nullptr);
  EXPECT_FALSE(item->IsSetRefreshToken());
  EXPECT_FALSE(item->IsSetSsoToken());
  const VykOzmAccessToken refresh = accessToken("r", 1);
  item->SetRefreshToken(&refresh);
  EXPECT_TRUE(item->IsSetRefreshToken());
  delete item;

  // The redirect item cuts its texts to their fields and flags what was given.
  std::string longUri(3000, 'u');
  auto* redirect = new (heap()) GetAuthorizationCodeRedirectWorkItem(5, kUser, nullptr, nullptr, longUri.c_str(),
                                                                     nullptr, "state");
  EXPECT_EQ(std::strlen(redirect->m_redirectUri), 2048u);
  EXPECT_EQ(redirect->m_scopeSet, 0u);
  EXPECT_EQ(redirect->m_stateSet, 1u);
  EXPECT_FALSE(redirect->IsSetSsoToken());
  delete redirect;
}

}  // namespace
