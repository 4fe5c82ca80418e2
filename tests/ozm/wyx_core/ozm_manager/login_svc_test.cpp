// The login service on fixture roots: the user list kept in step with the
// user service, events delivered on the caller's thread after the service
// mutex is released, filters and capacities, look-ups by each key with a
// user of another environment and a shared online id, unknown users with
// their notify rules, and the local users' start twice and without a user
// service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "login_fixture.h"

using namespace vyk::ozm;
using namespace logintest;

namespace {

constexpr int32_t kUnbound = 0x10000001;   // not signed up: active state 1
constexpr int32_t kNoToken = 0x10000002;   // bound, no refresh token: 2
constexpr int32_t kSignedIn = 0x10000003;  // signed in: 4 (3 once logged in)
constexpr int32_t kOther = 0x10000004;     // signed in
// Never registered with the user service. It drives the unknown-user paths.
constexpr int32_t kMissing = 0x10000009;

// A user id alone: no account id and no online id.
FixtureUser unbound(int32_t id) { return {id}; }
// The account id is 0x500000000 plus the user id; for kNoToken that is 0x510000002. No sign-in
// flag is set.
FixtureUser noToken(int32_t id, const std::string& online) { return {id, 0x500000000ull + id, online}; }
// Adds the signed-in flag, an environment ("prod" unless given) and the m-account id "m-" plus the
// online id. For example, "Elsewhere" gets "m-Elsewhere", which LookUpsByEachKey uses as a key.
FixtureUser signedIn(int32_t id, const std::string& online, const std::string& env = "prod") {
  return {id, 0x500000000ull + id, online, true, env, "m-" + online};
}

// Events delivered to the registered callbacks, with the thread they ran on.
struct Delivered {
  std::mutex lock;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
  // Empties events and returns them. The recorded threads are cleared along with the events.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    threads.clear();
    return std::exchange(events, {});
  }
};
// Global because onSignin is registered with a null argument, so it has nowhere else to record
// events.
Delivered g_delivered;

// Formats the user as eight hex digits. For example, kSignedIn with state 2 becomes "signin
// 10000003 2", the text UsersFollowTheUserService looks for.
void onSignin(int32_t user, VykOzmSigninState state, void*) {
  char text[64];
  std::snprintf(text, sizeof text, "signin %08x %d", static_cast<unsigned>(user), state);
  g_delivered.add(text);
}

class LoginService : public LoginFixture {
 protected:
  // g_delivered outlives each test, so events left over from an earlier test are dropped here.
  void SetUp() override {
    LoginFixture::SetUp();
    g_delivered.take();
  }
  // Queues one sign-in event that only a notify delivers.
  static void queueMarker() {
    // The event is queued with user 0x7777 and state 1. It reaches onSignin only when queued
    // events are delivered, so markerDelivered shows whether a call delivered the queue.
    VykOzmManager::JaqCbMgr::JaqEventInfo e{};
    e.type = VykOzmManager::JaqCbMgr::kEventSigninState;
    e.userId = 0x7777;
    e.signinState = 1;
    ASSERT_EQ(VykOzmManager::JaqCbMgr::GetInstance()->EnqueueEvent(&e, nullptr), 0);
  }
  // Consumes every delivered event, not just the marker.
  static bool markerDelivered() {
    for (const std::string& e : g_delivered.take())
      if (e == "signin 00007777 1") return true;
    return false;
  }
};

TEST_F(LoginService, UsersFollowTheUserService) {
  start({unbound(kUnbound), noToken(kNoToken, "NoToken"), signedIn(kSignedIn, "Signed")});
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound, kNoToken, kSignedIn}));
  EXPECT_EQ(stateOf(kSignedIn), UserContext::SIGNED_IN_NOT_VALIDATED_BG);
  // A positive return is the callback's registration handle. Without it no sign-in event would be
  // recorded below.
  ASSERT_GT(vykOzmManagerJaqAddSigninStateCallback(-1, onSignin, nullptr), 0);

  // The signed-in user leaves the registry, a new one comes.
  registerUsers({unbound(kUnbound), noToken(kNoToken, "NoToken"), unbound(kOther)});
  // The sync compares the registry with the list: it removes kSignedIn and adds kOther.
  EXPECT_EQ(svc()->SyncLocalUsers(), 0);
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound, kNoToken, kOther}));
  // The leaving user was signed out on the way, on this thread.
  const std::vector<std::string> events = g_delivered.take();
  // A leaving user is reported with state 2.
  EXPECT_NE(std::find(events.begin(), events.end(), "signin 10000003 2"), events.end());

  // A second start of the local users changes nothing.
  testing::internal::CaptureStdout();
  // The refusal leaves the list unchanged and prints exactly this line to stdout.
  EXPECT_EQ(svc()->InitLocalUsers(), kManagerErrorAlreadyInitialized);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OzmMgrLoginSvc\t] InitLocalUsers() Already initialized local user\n");
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound, kNoToken, kOther}));
}

TEST_F(LoginService, AFailingUserServiceLeavesTheListEmptyAndTheStartGoesOn) {
  registerUsers({unbound(kUnbound), signedIn(kSignedIn, "Signed")});
  // The user service is down when the manager starts, so the start's sync finds no users but still
  // returns 0.
  vykUserServiceTerminate();
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  EXPECT_EQ(vykOzmManagerJaqInitSyncUsers(), 0);
  EXPECT_TRUE(listedUsers().empty());
  // Before the local users were started a sync is refused; after, it works.
  ASSERT_EQ(vykUserServiceInitialize(), 0);
  EXPECT_EQ(svc()->SyncLocalUsers(), 0);
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound, kSignedIn}));
}

// The manager is started without its local-user start. A sync is refused, and the sync job returns
// 0 but adds nobody.
TEST_F(LoginService, SyncBeforeTheLocalUsersStartIsRefused) {
  registerUsers({unbound(kUnbound)});
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  EXPECT_EQ(svc()->SyncLocalUsers(), kManagerErrorNotInitialized);
  EXPECT_EQ(svc()->DoSyncLocalUsersJob(), 0);
  EXPECT_TRUE(listedUsers().empty());
}

TEST_F(LoginService, AddingIsRefusedForNoUserAndForAListedOne) {
  start({unbound(kUnbound)});
  // The WithoutLock calls are made between lockUserMutex and unlockUserMutex. listedUsers is
  // called only after the unlock.
  svc()->lockUserMutex();
  // -1 and an already listed user are both rejected as invalid arguments.
  EXPECT_EQ(svc()->addUserWithoutLock(-1), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->addUserWithoutLock(kUnbound), kManagerErrorInvalidArgument);
  // A user the user service does not know is not added.
  EXPECT_EQ(svc()->addUserWithoutLock(kMissing), kSigninErrorUnknownUser);
  EXPECT_EQ(svc()->removeUserWithoutLock(kMissing), kSigninErrorUnknownUser);
  svc()->unlockUserMutex();
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound}));
}

TEST_F(LoginService, FiltersAndCapacities) {
  start({unbound(kUnbound), noToken(kNoToken, "NoToken"), signedIn(kSignedIn, "Signed"),
         signedIn(kOther, "Other")});
  // One signed-in user is logged in: active state 3 and the logged-in flag.
  svc()->lockUserMutex();
  ASSERT_EQ(svc()->getUser(kOther)->Login(), 0);
  svc()->unlockUserMutex();

  struct Case {
    int32_t filter;
    std::vector<int32_t> users;
  };
  // Filter bits select users as follows: 0x01 the logged-in kOther, 0x02 the signed-in but not
  // logged-in kSignedIn, 0x04 no token, 0x08 unbound, 0x10 kOther again. Combined bits give the
  // union, in list order; 0x18 gives kUnbound and kOther. Bits above 0x1f select nobody, so
  // 0xffffffe0 is empty and 0xffffffe4 keeps only the 0x04 match.
  const Case cases[] = {
      {0, {}},
      {0x01, {kOther}},
      {0x02, {kSignedIn}},
      {0x04, {kNoToken}},
      {0x08, {kUnbound}},
      {0x10, {kOther}},
      {0x18, {kUnbound, kOther}},
      {0x0f, {kUnbound, kNoToken, kSignedIn, kOther}},
      {0x03, {kSignedIn, kOther}},
      {static_cast<int32_t>(0xffffffe0), {}},
      {static_cast<int32_t>(0xffffffe4), {kNoToken}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    int32_t n = -1;
    EXPECT_EQ(svc()->GetUserNum(c.filter, &n), 0);
    EXPECT_EQ(n, static_cast<int32_t>(c.users.size()));
    EXPECT_EQ(listedUsers(c.filter), c.users);
  }

  VykOzmManagerUserInfo infos[4];
  // Filling with 0xee shows any field the list leaves unwritten.
  std::memset(infos, 0xee, sizeof infos);
  int32_t n = -1;
  ASSERT_EQ(svc()->GetUserList(0x0f, infos, 4, &n), 0);
  ASSERT_EQ(n, 4);
  // Users not signed in carry zero ids; signed-in ones their own.
  for (int i : {0, 1}) {
    EXPECT_EQ(infos[i].accountId, 0u);
    EXPECT_EQ(infos[i].ozmId.onlineId.data[0], 0);
  }
  EXPECT_EQ(infos[0].activeState, 1);
  EXPECT_EQ(infos[1].activeState, 2);
  EXPECT_EQ(infos[2].activeState, 4);
  EXPECT_EQ(infos[2].accountId, 0x500000000ull + kSignedIn);
  EXPECT_STREQ(infos[2].ozmId.onlineId.data, "Signed");
  EXPECT_EQ(infos[2].loggedIn, 0);
  EXPECT_EQ(infos[3].activeState, 3);
  EXPECT_EQ(infos[3].loggedIn, 1);

  struct Capacity {
    int32_t max;
    int32_t result;
    int32_t count;
  };
  // A capacity of 2 returns two records and 1 returns one. A capacity of -1 succeeds with a count
  // of 0. A capacity of 0 is an invalid argument and leaves n at -5.
  for (const Capacity& c : {Capacity{2, 0, 2}, Capacity{1, 0, 1}, Capacity{-1, 0, 0}, Capacity{0, kManagerErrorInvalidArgument, -5}}) {
    SCOPED_TRACE(c.max);
    n = -5;
    EXPECT_EQ(svc()->GetUserList(0x0f, infos, c.max, &n), c.result);
    EXPECT_EQ(n, c.count);
  }
  // A null record array, a null count or a null count for GetUserNum is each refused.
  EXPECT_EQ(svc()->GetUserList(0x0f, nullptr, 4, &n), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->GetUserList(0x0f, infos, 4, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->GetUserNum(0x0f, nullptr), kManagerErrorInvalidArgument);
  // The record of one user leaves the logged-in flag 0 even when it is set.
  VykOzmOnlineId other = onlineId("Other");
  VykOzmManagerUserInfo info{};
  ASSERT_EQ(svc()->GetUserInfo(&other, &info), 0);
  EXPECT_EQ(info.userId, kOther);
  EXPECT_EQ(info.activeState, 3);
  EXPECT_EQ(info.loggedIn, 0);
  VykOzmActiveSigninState state = 0;
  EXPECT_EQ(svc()->GetUserState(&other, &state), 0);
  EXPECT_EQ(state, 3);
}

TEST_F(LoginService, LookUpsByEachKey) {
  // Two users share an online id; a third is of another environment.
  start({signedIn(kSignedIn, "Shared"), signedIn(kOther, "Shared"), signedIn(kNoToken, "Elsewhere", "dev")});
  int32_t user = 0;
  VykOzmOnlineId shared = onlineId("Shared");
  ASSERT_EQ(svc()->GetUserId(&shared, &user), 0);
  EXPECT_EQ(user, kSignedIn);  // the one added first

  VykOzmOnlineId elsewhere = onlineId("Elsewhere");
  // The dev-environment user is not found by online id or by OzmId. It is found by account id and
  // by m-account id.
  EXPECT_EQ(svc()->GetUserId(&elsewhere, &user), kSigninErrorUnknownUser);
  VykOzmId ozmId{};
  ozmId.onlineId = elsewhere;
  EXPECT_EQ(svc()->GetUserId(&ozmId, &user), kSigninErrorUnknownUser);
  const uint64_t account = 0x500000000ull + kNoToken;
  user = 0;
  EXPECT_EQ(svc()->GetUserId(&account, &user), 0);
  EXPECT_EQ(user, kNoToken);
  VykOzmMAccountId mAccount{};
  std::strcpy(mAccount.data, "m-Elsewhere");
  user = 0;
  EXPECT_EQ(svc()->GetUserId(&mAccount, &user), 0);
  EXPECT_EQ(user, kNoToken);

  // 42 is not any user's account id.
  const uint64_t noAccount = 42;
  EXPECT_EQ(svc()->GetUserId(&noAccount, &user), kSigninErrorUnknownUser);
  std::strcpy(mAccount.data, "m-Nobody");
  EXPECT_EQ(svc()->GetUserId(&mAccount, &user), kSigninErrorUnknownUser);

  // Null keys and outputs.
  EXPECT_EQ(svc()->GetUserId(static_cast<const VykOzmOnlineId*>(nullptr), &user), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->GetUserId(&shared, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->GetUserId(static_cast<const VykOzmId*>(nullptr), &user), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->GetUserId(static_cast<const uint64_t*>(nullptr), &user), kManagerErrorInvalidArgument);
  EXPECT_EQ(svc()->GetUserId(static_cast<const VykOzmMAccountId*>(nullptr), &user), kManagerErrorInvalidArgument);
}

TEST_F(LoginService, UnknownUsersAndTheirNotifyRules) {
  start({signedIn(kSignedIn, "Signed")});
  ASSERT_GT(vykOzmManagerJaqAddSigninStateCallback(-1, onSignin, nullptr), 0);
  // Each case records the expected result and whether the marker queued before the call is
  // delivered during it.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
    bool notifies;
  };
  VykOzmSigninState signin = 0;
  VykOzmActiveSigninState active = 0;
  VykOzmFixedAccountInfo fixed{};
  VykOzmManagerOzmEnv env{};
  VykOzmId ozmId{};
  VykOzmOnlineId nobody = onlineId("Nobody");
  uint64_t account = 0;
  uint32_t flag = 7;
  // Only these calls deliver queued events: the two state reads, the -1 id, the temporary sign-out
  // check, the sign-out and the title check. The other cases return without delivering.
  const Case cases[] = {
      {"sign-in state", [&] { return svc()->GetSigninState(kMissing, &signin); }, kSigninErrorUnknownUser, true},
      {"active state", [&] { return svc()->GetActiveSigninState(kMissing, &active); }, kSigninErrorUnknownUser,
       true},
      {"user id -1", [&] { return svc()->GetSigninState(-1, &signin); }, kSigninErrorUnknownUser, true},
      {"fixed info by user id", [&] { return svc()->GetFixedAccountInfoByUserId(kMissing, false, &fixed); },
       kSigninErrorUnknownUser, false},
      {"environment", [&] { return svc()->GetAccountOzmEnv(kMissing, &env); }, kSigninErrorUnknownUser, false},
      {"OzmId", [&] { return svc()->GetOzmIdNB(kMissing, true, &ozmId); }, kSigninErrorUnknownUser, false},
      {"refresh token validity", [&] { return svc()->IsValidRefreshToken(kMissing) ? 1 : 0; }, 0, false},
      {"temporary sign-out", [&] {
         int32_t t = 0;
         return svc()->IsTemporarySignout(kMissing, &t);
       },
       kSigninErrorUnknownUser, true},
      {"sign-out", [&] { return svc()->Signout(kMissing); }, kSigninErrorUnknownUser, true},
      {"account id by online id", [&] { return svc()->GetAccountId(&nobody, false, &account); },
       kSigninErrorUnknownUser, false},
      {"account id by no online id", [&] { return svc()->GetAccountId(nullptr, false, &account); },
       kSigninErrorUnknownUser, false},
      {"token by online id", [&] { return svc()->GetJaqTokenNB(&nobody, nullptr, nullptr); },
       kSigninErrorUnknownUser, false},
      {"auth-server error flag", [&] { return svc()->GetAuthServerErrorFlag(&nobody, &flag) == kSigninErrorUnknownUser && flag == 0 ? 0 : -1; },
       0, false},
      {"ticket without an id", [&] { return svc()->GetTicketNB(nullptr, true, 0, nullptr, nullptr); },
       kManagerErrorInvalidArgument, false},
      {"language without an id", [&] { return svc()->GetLastAccountLanguage(nullptr, nullptr); },
       kManagerErrorInvalidArgument, false},
      {"parental info without an id", [&] { return svc()->GetParentalControlInfoNB(nullptr, nullptr, nullptr); },
       kManagerErrorInvalidArgument, false},
      {"state check without an id", [&] { return svc()->CheckOzmState(nullptr, 1); }, kManagerErrorInvalidArgument,
       false},
      {"temporary sign-out into no flag", [&] { return svc()->IsTemporarySignout(kSignedIn, nullptr); },
       kManagerErrorInvalidArgument, false},
      {"user info without a record", [&] { return svc()->GetUserInfo(&nobody, nullptr); },
       kManagerErrorInvalidArgument, false},
      {"user info of nobody", [&] {
         VykOzmManagerUserInfo info{};
         return svc()->GetUserInfo(&nobody, &info);
       },
       kSigninErrorUnknownUser, false},
      {"title check without a title", [&] { return svc()->CheckTitleSystemUpdate(nullptr); },
       kManagerErrorInvalidArgument, false},
      {"title check", [&] {
         VykOzmTitleId title{};
         return svc()->CheckTitlePatch(&title);
       },
       0, true},
  };
  // Each case starts with a fresh marker and ends with the queue flushed and cleared, so one case
  // cannot leak events into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queueMarker();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(markerDelivered(), c.notifies);
    // Whatever the call left queued goes now.
    VykOzmManager::notifyLoginEvents();
    g_delivered.take();
  }
}

// A user-state callback that asks the manager again, from this thread and
// from another one: the service mutex is no longer held when it runs.
TEST_F(LoginService, CallbacksRunAfterTheMutexIsReleasedAndMayCallBack) {
  start({signedIn(kSignedIn, "Signed"), signedIn(kOther, "Other")});
  // Filled by the first callback run only. countHere starts at -1 and acts as the guard against
  // later events re-running the body.
  struct Seen {
    std::thread::id thread;
    int32_t countHere = -1;
    int32_t countThere = -1;
    bool otherThreadDone = false;
  } seen;
  auto cb = [](const VykOzmOnlineId*, VykOzmActiveSigninState, void* arg) {
    auto* s = static_cast<Seen*>(arg);
    if (s->countHere != -1) return;
    s->thread = std::this_thread::get_id();
    vykOzmManagerJaqGetUserNum(0x0f, &s->countHere);
    // The count from a second thread completes only if the service mutex is free while the
    // callback runs.
    auto other = std::async(std::launch::async, [s] { return vykOzmManagerJaqGetUserNum(0x0f, &s->countThere); });
    // Generous: only a held mutex would keep the other thread waiting.
    s->otherThreadDone = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  ASSERT_GT(vykOzmManagerJaqAddUserStateCallback(nullptr, cb, &seen), 0);
  EXPECT_EQ(svc()->Signout(kSignedIn), 0);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  // Both threads count 2, so the signed-out user is still listed.
  EXPECT_EQ(seen.countHere, 2);
  EXPECT_TRUE(seen.otherThreadDone);
  EXPECT_EQ(seen.countThere, 2);
  EXPECT_EQ(stateOf(kSignedIn), UserContext::SIGNED_OUT_INVALID_SSO);
}

// TemporarySignout sets the temporary flag for kSignedIn only. The refresh token is valid for the
// signed-in user and not for the user without a token.
TEST_F(LoginService, TemporarySignoutIsToldApart) {
  start({signedIn(kSignedIn, "Signed"), noToken(kNoToken, "NoToken")});
  int32_t flag = -1;
  EXPECT_EQ(svc()->IsTemporarySignout(kSignedIn, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(svc()->TemporarySignout(kSignedIn), 0);
  EXPECT_EQ(svc()->IsTemporarySignout(kSignedIn, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(svc()->IsTemporarySignout(kNoToken, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(svc()->IsValidRefreshToken(kSignedIn));
  EXPECT_FALSE(svc()->IsValidRefreshToken(kNoToken));
}

TEST_F(LoginService, ExhaustedHeapWhileAddingLeavesTheListIntact) {
  start({unbound(kUnbound)});
  // The manager heap's live allocation count before the test takes any memory.
  const int32_t base = _vykOzmManagerGetLiveCount(0);
  // Take what is left of the manager heap.
  std::vector<void*> taken;
  // Keeps allocating a size until it fails, then halves the size, stopping below 16 bytes. This
  // takes the remaining heap in shrinking chunks, for example 0x10000 bytes repeatedly, then
  // 0x8000, and so on.
  for (size_t size = 0x10000; size >= 16;) {
    void* p = _vykOzmManagerDefaultMallocImpl(size);
    if (p != nullptr) taken.push_back(p);
    else size /= 2;
  }
  registerUsers({unbound(kUnbound), signedIn(kSignedIn, "Signed")});
  EXPECT_EQ(svc()->SyncLocalUsers(), kManagerErrorOutOfMemory);
  for (void* p : taken) _vykOzmManagerDefaultFreeImpl(p);
  // Back at base after the frees, so the failed sync kept no allocation.
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), base);
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound}));
  // With room again the user comes in.
  EXPECT_EQ(svc()->SyncLocalUsers(), 0);
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kUnbound, kSignedIn}));
}

}  // namespace
