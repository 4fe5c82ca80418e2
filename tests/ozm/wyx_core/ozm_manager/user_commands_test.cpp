// The sign-in contexts' commands on a started manager: answers from the
// cache that call back before the Begin returns, the re-check moving the
// state first, a request of another user refused with nothing left behind,
// one user worker per user while its commands are queued, the local-user
// sync under an internal id, deletes and user removals that end queued
// commands (each callback exactly once, nothing left in the heap), the
// failure rule as one table, and the system commands' results.  Workers are
// held by gate items queued ahead; refreshes fail fast (no service hosts
// are set), the updater double counting each server round.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "command_fixture.h"

using namespace commandtest;

namespace {

TEST_F(UserCommands, CacheAnswersCallBackBeforeTheBeginReturns) {
  giveAccessToken(kUser, secondsFromNow(3600));
  const VykOzmOnlineId id1 = first();
  const int32_t id = newRequest();
  ASSERT_EQ(svc()->BeginGetJaqToken(id, &id1, onDone, &calls_), 0);
  // Already called, on this thread, with 0.
  ASSERT_EQ(calls_.count(), 1u);
  EXPECT_EQ(calls_.of(id).result, 0);
  EXPECT_EQ(calls_.of(id).thread, std::this_thread::get_id());
  int32_t result = -1;
  VykOzmAccessToken token{};
  VykOzmIdToken idToken{};
  ASSERT_EQ(svc()->EndGetJaqToken(id, &result, &token, &idToken), 0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(token.token, "access-268435457");
  EXPECT_EQ(updatedouble::state().checks, 0);  // no server round

  // The request holds a result already: nothing stored, still called with 0.
  giveAccessToken(kUser, secondsFromNow(7200));
  ASSERT_EQ(svc()->BeginGetJaqToken(id, &id1, onDone, &calls_), 0);
  ASSERT_EQ(calls_.count(), 2u);
  EXPECT_EQ(calls_.calls[1].result, 0);
  ASSERT_EQ(svc()->EndGetJaqToken(id, &result, &token, &idToken), 0);
  EXPECT_EQ(token.token + std::string(), "access-268435457");

  // The sign-in check of a user holding a valid token: result code 0 set,
  // called back at once; in state 9 it goes to a worker.
  const int32_t check = newRequest();
  ASSERT_EQ(vykOzmManagerCoreSetResultCode(check, -5), 0);
  ASSERT_EQ(onUser(kUser, [&](UserContext& u) { return u.BeginCheckSignin(check, onDone, &calls_); }), 0);
  ASSERT_EQ(calls_.countOf(check), 1u);
  EXPECT_EQ(calls_.of(check).result, 0);
  int32_t code = -1;
  ASSERT_EQ(_vykOzmManagerRequestGetResultCode(check, &code), 0);
  EXPECT_EQ(code, 0);

  ASSERT_EQ(stateOf(kSecond), UserContext::SIGNED_IN_NOT_VALIDATED_BG);
  hold(1);  // the least-loaded user worker, which the user will take
  const int32_t queued = newRequest();
  ASSERT_EQ(onUser(kSecond, [&](UserContext& u) { return u.BeginCheckSignin(queued, onDone, &calls_); }), 0);
  EXPECT_EQ(calls_.countOf(queued), 0u);
  EXPECT_EQ(worker(1)->RefCount(), 1);
  gates_.back()->openUp();
  calls_.waitFor(4);
  EXPECT_EQ(calls_.countOf(queued), 1u);
  EXPECT_NE(calls_.of(queued).thread, std::this_thread::get_id());
}

TEST_F(UserCommands, TheRecheckMovesTheStateBeforeTheRule) {
  const VykOzmOnlineId id1 = first();
  // An expired token: the user is moved from 6 to 7 and the command queued.
  giveAccessToken(kUser, secondsFromNow(-60));
  ASSERT_EQ(stateOf(kUser), UserContext::SIGNED_IN_BG);
  hold(1);
  const int32_t id = newRequest();
  ASSERT_EQ(svc()->BeginGetJaqToken(id, &id1, onDone, &calls_), 0);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_IN_WAITING);
  EXPECT_EQ(calls_.count(), 0u);
  EXPECT_EQ(worker(1)->RefCount(), 1);
  gates_.back()->openUp();
  calls_.waitFor(1);
  EXPECT_LT(calls_.of(id).result, 0);  // no service host: the refresh fails
  EXPECT_EQ(updatedouble::state().checks, 1);  // one server round, not forced away

  // The refresh token gone: signed out by the re-check first, then refused
  // by the rule, no callback.
  onUser(kUser, [](UserContext& u) { return u.userData().DestroyRefreshToken(); });
  const int32_t later = newRequest();
  EXPECT_EQ(svc()->BeginGetJaqToken(later, &id1, onDone, &calls_), kSigninErrorNoRefreshToken);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_OUT_INVALID_SSO);
  EXPECT_EQ(calls_.countOf(later), 0u);
}

TEST_F(UserCommands, ARequestOfAnotherUserIsRefusedWithNothingLeft) {
  giveAccessToken(kUser, secondsFromNow(-60));
  const int32_t id = newRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetLocalUserId(id, kSecond), 0);
  const int32_t before = _vykOzmManagerGetLiveCount(0);
  const VykOzmOnlineId id1 = first();
  EXPECT_EQ(svc()->BeginGetJaqToken(id, &id1, onDone, &calls_), kRequestErrorNoResult);
  EXPECT_EQ(svc()->BeginUpdateJaqToken(id, &id1, onDone, &calls_), kRequestErrorNoResult);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), before);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(worker(i)->RefCount(), 0);
  EXPECT_EQ(calls_.count(), 0u);
  // The user's next command still runs.
  const int32_t own = newRequest();
  ASSERT_EQ(svc()->BeginUpdateJaqToken(own, &id1, onDone, &calls_), 0);
  calls_.waitFor(1);
  EXPECT_EQ(calls_.of(own).requestId, own);
}

TEST_F(UserCommands, OneUserWorkerWhileCommandsAreQueued) {
  giveAccessToken(kUser, secondsFromNow(3600));
  const VykOzmOnlineId id1 = first();
  const VykOzmOnlineId id2 = onlineId("Second");
  hold(1);
  hold(2);
  // Forced updates queue even with a valid token; the first user takes the
  // least-loaded user worker (the first of equals), the second the next.
  const int32_t a = newRequest();
  const int32_t b = newRequest();
  const int32_t c = newRequest();
  ASSERT_EQ(svc()->BeginUpdateJaqToken(a, &id1, onDone, &calls_), 0);
  ASSERT_EQ(svc()->BeginUpdateJaqToken(b, &id1, onDone, &calls_), 0);
  EXPECT_EQ(worker(1)->RefCount(), 1);
  ASSERT_EQ(svc()->BeginUpdateJaqToken(c, &id2, onDone, &calls_), 0);
  EXPECT_EQ(worker(2)->RefCount(), 1);
  EXPECT_EQ(worker(0)->RefCount() + worker(3)->RefCount() + worker(4)->RefCount(), 0);
  // The requests were recorded on the users' workers' HTTP contexts.
  EXPECT_EQ(calls_.count(), 0u);
  for (vyk::test::Gate* g : gates_) g->openUp();
  calls_.waitFor(3);
  // In queue order on the one worker.
  std::vector<int32_t> order;
  {
    std::lock_guard<std::mutex> g(calls_.lock);
    for (const Calls::Call& call : calls_.calls)
      if (call.requestId != c) order.push_back(call.requestId);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{a, b}));
  EXPECT_EQ(calls_.of(a).thread, calls_.of(b).thread);
  EXPECT_NE(calls_.of(a).thread, calls_.of(c).thread);
  drainWorkers();
  // The last completion gave the worker back.
  EXPECT_EQ(worker(1)->RefCount(), 0);
  EXPECT_EQ(worker(2)->RefCount(), 0);
  EXPECT_EQ(updatedouble::state().checks, 3);
}

TEST_F(UserCommands, LocalUserSyncRunsOnTheSystemWorkerUnderAnInternalId) {
  hold(0);
  const int32_t next = OzmMgrWorkerThread::CreateInternalRequestId() + 1;
  ASSERT_GE(next, 0x70000000);
  ASSERT_EQ(svc()->DoSyncLocalUsersJob(), 0);
  EXPECT_EQ(worker(0)->RefCount(), 1);
  // Not a request of the table: nothing was bound to a user or a context.
  VykOzmManagerRequest* record = nullptr;
  EXPECT_NE(_vykOzmManagerGetRequest(next, &record), 0);
  gates_.back()->openUp();
  drainWorkers();
  EXPECT_EQ(worker(0)->RefCount(), 0);
  EXPECT_EQ(listedUsers().size(), 2u);
}

TEST_F(UserCommands, DeletingAQueuedRequestEndsItAndFreesIt) {
  giveAccessToken(kUser, secondsFromNow(-60));
  const VykOzmOnlineId id1 = first();
  hold(1);
  const int32_t ahead = newRequest();
  const int32_t behind = newRequest();
  ASSERT_EQ(svc()->BeginUpdateJaqToken(ahead, &id1, onDone, &calls_), 0);
  ASSERT_EQ(svc()->BeginUpdateJaqToken(behind, &id1, onDone, &calls_), 0);
  const int32_t before = _vykOzmManagerGetLiveCount(0);

  EXPECT_EQ(LoginSvc::DeleteRequest(behind), 0);
  // Ended at once with the abort code, and gone from the table.
  ASSERT_EQ(calls_.countOf(behind), 1u);
  EXPECT_EQ(calls_.of(behind).result, kAborted);
  VykOzmManagerRequest* record = nullptr;
  EXPECT_NE(_vykOzmManagerGetRequest(behind, &record), 0);
  EXPECT_LT(_vykOzmManagerGetLiveCount(0), before);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_IN_WAITING);  // an abort signs nobody out

  gates_.back()->openUp();
  calls_.waitFor(2);
  drainWorkers();
  EXPECT_EQ(calls_.countOf(ahead), 1u);
  EXPECT_EQ(calls_.countOf(behind), 1u);
  EXPECT_EQ(worker(1)->RefCount(), 0);
}

TEST_F(UserCommands, DeletesRacingCompletions) {
  giveAccessToken(kUser, secondsFromNow(-60));
  const VykOzmOnlineId id1 = first();
  hold(1);
  std::vector<int32_t> ids;
  for (int i = 0; i < 24; ++i) {
    const int32_t id = vykOzmManagerCoreCreateRequest();
    ASSERT_GT(id, 0);
    ids.push_back(id);
    ASSERT_EQ(svc()->BeginUpdateJaqToken(id, &id1, onDone, &calls_), 0);
  }
  std::thread deleter([&] {
    for (size_t i = 0; i < ids.size(); i += 2) LoginSvc::DeleteRequest(ids[i]);
  });
  gates_.back()->openUp();
  deleter.join();
  calls_.waitFor(ids.size());
  drainWorkers();
  for (int32_t id : ids) EXPECT_EQ(calls_.countOf(id), 1u) << id;
  for (size_t i = 1; i < ids.size(); i += 2) EXPECT_EQ(vykOzmManagerCoreDeleteRequest(ids[i]), 0);
  VykOzmManagerRequest* record = nullptr;
  for (int32_t id : ids) EXPECT_NE(_vykOzmManagerGetRequest(id, &record), 0);
}

TEST_F(UserCommands, ARemovedUsersQueuedCommandsEndOnceAndLeaveNothing) {
  // What one user's context holds in the heap: the second user leaves
  // with nothing queued.
  const int32_t withBoth = _vykOzmManagerGetLiveCount(0);
  registerUsers({{kUser, 0x5000000001ull, "First", true, "prod", ""}});
  ASSERT_EQ(svc()->SyncLocalUsers(), 0);
  ASSERT_EQ(stateOf(kSecond), -1);
  const int32_t perUser = withBoth - _vykOzmManagerGetLiveCount(0);

  giveAccessToken(kUser, secondsFromNow(-60));
  const VykOzmOnlineId id1 = first();
  hold(1);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(newRequest());
    ASSERT_EQ(svc()->BeginUpdateJaqToken(ids.back(), &id1, onDone, &calls_), 0);
  }
  ASSERT_EQ(worker(1)->RefCount(), 1);
  // The user leaves the user service; the next sync removes the context.
  registerUsers({});
  ASSERT_EQ(svc()->SyncLocalUsers(), 0);
  EXPECT_EQ(stateOf(kUser), -1);
  // Every queued command ended with the abort code, the worker is free.
  ASSERT_EQ(calls_.count(), ids.size());
  for (int32_t id : ids) {
    EXPECT_EQ(calls_.countOf(id), 1u);
    EXPECT_EQ(calls_.of(id).result, kAborted);
  }
  EXPECT_EQ(worker(1)->RefCount(), 0);
  gates_.back()->openUp();
  drainWorkers();
  EXPECT_EQ(calls_.count(), ids.size());
  // Once the requests go, the heap holds what it held less the two users.
  baseline_ = withBoth - 2 * perUser;
}

// ---------------------------------------------------------------------------
// The failure rule.

struct RuleCase {
  const char* what;
  uint32_t code;
  int32_t type;
  uint32_t startState;  // 6, 7, 9 or 2
  uint32_t endState;
  std::vector<std::string> events;
  bool refreshGone;
  int accessGone;  // 1 gone, 0 kept, -1 not looked at
  uint32_t callbackResult;
};

class FailureRule : public UserCommands {
 protected:
  // Brings the user to the case's start state.
  void prepare(uint32_t state) {
    giveAccessToken(kUser, secondsFromNow(state == UserContext::SIGNED_IN_WAITING ? -60 : 3600));
    if (state == UserContext::SIGNED_IN_WAITING) onUser(kUser, [](UserContext& u) { u.checkCache(); return 0; });
    if (state == UserContext::SIGNED_IN_NOT_VALIDATED_BG)
      onUser(kUser, [](UserContext& u) { u.changeState(UserContext::SIGNED_IN_NOT_VALIDATED_BG, 1); return 0; });
    if (state == UserContext::SIGNED_OUT_VALID_SSO) onUser(kUser, [](UserContext& u) { return u.TemporarySignout(); });
    ASSERT_EQ(stateOf(kUser), static_cast<int32_t>(state));
    g_events.take();
  }

  // A result holder of the type the command's handler reads, with the code.
  static void holderFor(int32_t type, int32_t id, int32_t code) {
    VykOzmAllocator& heap = *_vykOzmManagerGetOzmMemAllocator(0);
    VykOzmManagerCoreResult* holder = nullptr;
    switch (type) {
      case UserContext::kCommandValidateCredential:
      case UserContext::kCommandRevalidatePassword:
        holder = new (heap) VykOzmManagerCoreResultValidateCredential();
        break;
      case UserContext::kCommandCheckSignin:
        holder = new (heap) VykOzmManagerCoreResultCheckSignin();
        break;
      case UserContext::kCommandGetAuthorizationCode:
        holder = new (heap) VykOzmManagerCoreResultGetAuthorizationCode();
        break;
      default:
        return;
    }
    ASSERT_EQ(_vykOzmManagerRequestSetResult(id, code, holder), 0);
  }

  // Runs a command of the type whose item ends with the code.
  int32_t runCommand(int32_t type, int32_t code) {
    const int32_t id = newRequest();
    holderFor(type, id, code);
    auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) ResultItem(id, code);
    auto* command = new (*_vykOzmManagerGetOzmMemAllocator(0)) OzmMgrCommand();
    command->SetWorkItem(-1, item);
    command->SetCallback(onDone, &calls_);
    const size_t before = calls_.count();
    // Queued without delivering events here: with the worker the only
    // thread that delivers, the events must come in the order they were
    // queued (two delivering threads may each take some of them).
    svc()->lockUserMutex();
    UserContext* user = svc()->getUser(kUser);
    EXPECT_EQ(user != nullptr ? user->addCommand(command, type) : kSigninErrorUnknownUser, 0);
    svc()->unlockUserMutex();
    calls_.waitFor(before + 1);
    return calls_.of(id).result;
  }
};

TEST_F(FailureRule, ByCodeCommandTypeAndState) {
  const std::vector<std::string> none;
  const std::vector<std::string> signedOut = {"B", "S2", "A2", "U2"};
  const RuleCase cases[] = {
      // full, in the sign-out set, signed in: before-sign-out, tokens gone, state 1
      {"full, get token, state 7", 0x82e00014, 1, 7, 1, signedOut, true, -1, 0x82e00014},
      {"status 410, update token", 0x82e1019a, 2, 6, 1, signedOut, true, -1, 0x82e1019a},
      {"ticket NG 0, check sign-in", 0x80550400, 7, 9, 1, signedOut, true, -1, 0x80550400},
      // full with a flag: the full action in the set (the flag goes to the
      // auth data, which this daemon does not keep)
      {"flag 1, authorization code (not in the set)", 0x82e0001b, 8, 6, 6, none, false, 0, 0x82e0001b},
      {"flag 2, parental control", 0x80550427, 14, 6, 1, signedOut, true, -1, 0x80550427},
      // full outside the set: nothing
      {"full, authorization code", 0x82e00014, 8, 6, 6, none, false, 0, 0x82e00014},
      // temporary: signed-in users only, ticket and access token gone
      {"update needed, variable info", 0x8055000d, 13, 6, 2, signedOut, false, 1, 0x8055000d},
      {"bit 23 alone, ticket", 0x82800000, 3, 6, 2, signedOut, false, 1, 0x82800000},
      {"unlisted server code, get token", 0x82e00012, 1, 9, 2, signedOut, false, 1, 0x82e00012},
      {"temporary, title patch (not in the set)", 0x8055000d, 17, 6, 6, none, false, 0, 0x8055000d},
      // none
      {"both bits, ticket", 0x82c00000, 3, 6, 6, none, false, 0, 0x82c00000},
      {"status 503, update token", 0x82e101f7, 2, 6, 6, none, false, 0, 0x82e101f7},
      {"aborted, get token", 0x80559b02, 1, 7, 7, none, false, 0, 0x80559b02},
      // temporarily signed out: temporary does nothing, full signs out
      // silently
      {"update needed, check sign-in in state 2", 0x8055000d, 7, 2, 2, none, false, -1, 0x8055000d},
      {"full, check sign-in in state 2", 0x82e00014, 7, 2, 1, none, true, -1, 0x82e00014},
      // the credential check's own mapping
      {"full, validate credential: mapped first, then none", 0x82e00014, 4, 6, 6, none, false, 0, 0x80559b0b},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh user each time: the files, the list and the heap as at start.
    ASSERT_EQ(vykOzmManagerJaqTerm(), 0);
    start({{kUser, 0x5000000001ull, "First", true, "prod", ""}, {kSecond, 0x5000000002ull, "Second", true, "prod", ""}});
    ASSERT_GE(vykOzmManagerJaqAddSigninStateCallback(kUser, onSignin, nullptr), 1);
    ASSERT_GE(vykOzmManagerJaqAddActiveSigninStateCallback(kUser, onActive, nullptr), 1);
    ASSERT_GE(vykOzmManagerJaqAddUserStateCallback(nullptr, onUserState, nullptr), 1);
    ASSERT_GE(vykOzmManagerJaqAddBeforeSignoutCallback(kUser, onBeforeSignout, nullptr), 1);
    prepare(c.startState);
    const int32_t level = settledLiveCount();
    {
      std::lock_guard<std::mutex> g(calls_.lock);
      calls_.calls.clear();  // request ids start again with the manager
    }

    EXPECT_EQ(runCommand(c.type, code(c.code)), code(c.callbackResult));
    EXPECT_EQ(stateOf(kUser), static_cast<int32_t>(c.endState));
    EXPECT_EQ(g_events.take(), c.events);
    VykOzmAccessToken token{};
    int32_t refresh = 0;
    int32_t access = 0;
    onUser(kUser, [&](UserContext& u) {
      refresh = u.userData().GetRefreshToken(&token);
      access = u.userData().GetAccessToken(&token, nullptr, nullptr, nullptr);
      return 0;
    });
    EXPECT_EQ(refresh != 0, c.refreshGone) << refresh;
    if (c.accessGone >= 0) {
      EXPECT_EQ(access == 2, c.accessGone == 1) << access;
    }
    drainWorkers();
    for (int32_t id : requests_) vykOzmManagerCoreDeleteRequest(id);
    requests_.clear();
    EXPECT_EQ(settledLiveCount(), level) << "blocks left in the manager heap";
  }
  baseline_ = settledLiveCount();
}

TEST_F(UserCommands, SystemCommandsPassTheirResultsOn) {
  const struct {
    int32_t type;
    uint32_t result;
    uint32_t callback;
  } cases[] = {
      {UserContext::kCommandBind, 0x82e00014, 0x80559b0b},
      {UserContext::kCommandBind, 0x82e00015, 0x82e00015},
      {UserContext::kCommandBind, 7, 7},
      {UserContext::kCommandPfAuth, 5, 5},
      {UserContext::kCommandPfAuth, 0x80550003, 0x80550003},
      {UserContext::kCommandLoginBindGetAuthorizationCode, 0, 0},
  };
  for (const auto& c : cases) {
    const int32_t id = newRequest();
    auto* command = new (*_vykOzmManagerGetOzmMemAllocator(0)) OzmMgrCommand();
    command->SetWorkItem(-1, new (*_vykOzmManagerGetOzmMemAllocator(0)) ResultItem(id, code(c.result)));
    command->SetCallback(onDone, &calls_);
    const size_t before = calls_.count();
    ASSERT_EQ(UserContext::addSystemCommand(command, c.type), 0);
    calls_.waitFor(before + 1);
    EXPECT_EQ(calls_.of(id).result, code(c.callback)) << c.type << " " << c.result;
  }
  drainWorkers();
  EXPECT_EQ(worker(0)->RefCount(), 0);
}

}  // namespace
