// The login service's requests and asynchronous operations on a started
// manager: the blocking access-token road of the online-service libraries
// (from the cache, aborted from another thread while its command waits,
// the updater's verdicts), the edge cases of login requests, null online
// ids, skipped title checks, ticket reads by result type, deletes of a
// listed user's requests, and Begin and End operations on request ids that
// are 0, -1, unknown or deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "updater/updater_result.h"

using namespace commandtest;

namespace {

// Events queued now and delivered only by the next notify.
void queueUndeliveredEvent() {
  LoginSvc::GetInstance()->lockUserMutex();
  UserContext* u = LoginSvc::GetInstance()->getUser(kUser);
  ASSERT_NE(u, nullptr);
  u->changeState(UserContext::SIGNED_IN_ACTIVE, 1);  // 6 to 3: an active event
  u->changeState(UserContext::SIGNED_IN_BG, 1);
  LoginSvc::GetInstance()->unlockUserMutex();
}

TEST_F(UserCommands, BlockingTokenFromTheCacheAndAborted) {
  giveAccessToken(kUser, secondsFromNow(3600));
  const VykOzmOnlineId id1 = first();
  VykOzmAccessToken token{};
  VykOzmIdToken idToken{};
  for (int round = 0; round < 2; ++round) {
    const int32_t id = vykOzmManagerIntCreateRequest();
    ASSERT_GT(id, 0);
    ASSERT_EQ(vykOzmManagerIntGetJaqToken(id, &id1, &token, &idToken), 0);
    EXPECT_STREQ(token.token, "access-268435457");
    EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  }
  EXPECT_EQ(updatedouble::state().checks, 0);  // no server round either time

  // Expired: the command waits behind a held worker until another thread
  // aborts the request; the user stays signed in.
  giveAccessToken(kUser, secondsFromNow(-60));
  hold(1);
  const int32_t id = vykOzmManagerIntCreateRequest();
  ASSERT_GT(id, 0);
  std::atomic<int32_t> result{1};
  std::thread waiter([&] { result = vykOzmManagerIntGetJaqToken(id, &id1, &token, &idToken); });
  // The command is queued once the user holds the worker.
  while (worker(1)->RefCount() == 0) std::this_thread::yield();
  EXPECT_EQ(result.load(), 1);
  EXPECT_GE(vykOzmManagerIntAbortRequest(id), 0);
  waiter.join();
  EXPECT_EQ(result.load(), kAborted);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_IN_WAITING);
  EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  EXPECT_EQ(worker(1)->RefCount(), 0);
}

TEST_F(UserCommands, BlockingTokenAndTheUpdatersVerdict) {
  const VykOzmOnlineId id1 = first();
  VykOzmAccessToken token{};
  VykOzmIdToken idToken{};
  // The updater not built: its code, the user and tokens as they were.
  giveAccessToken(kUser, secondsFromNow(-60));
  updatedouble::reset(updatedouble::Mode::kNotBuilt);
  int32_t id = vykOzmManagerIntCreateRequest();
  EXPECT_EQ(vykOzmManagerIntGetJaqToken(id, &id1, &token, &idToken), vyk::updater::kErrorNotExists);
  EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_IN_WAITING);
  g_events.take();

  // A required update pending: the update code, and the user signed out
  // for the time being.
  updatedouble::reset(updatedouble::Mode::kLevel2Pending);
  id = vykOzmManagerIntCreateRequest();
  EXPECT_EQ(vykOzmManagerIntGetJaqToken(id, &id1, &token, &idToken), kManagerErrorSystemUpdateNeeded);
  EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_OUT_VALID_SSO);
  // The caller and the worker both deliver events, so each event comes
  // once but not in a promised order.
  std::vector<std::string> events = g_events.take();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"A2", "B", "S2", "U2"}));
  updatedouble::reset();
}

TEST_F(UserCommands, LoginRequests) {
  const int32_t before = _vykOzmManagerGetLiveCount(0);
  // For a user not listed yet: no look-up, a login-request holder.
  const int32_t login = svc()->CreateLoginRequest(-1);
  ASSERT_GT(login, 0);
  requests_.push_back(login);
  VykOzmManagerCoreResultType type{};
  ASSERT_EQ(vykOzmManagerCoreRequestGetResultType(login, &type), 0);
  EXPECT_EQ(type, kVykOzmManagerCoreResultLoginRequest);
  // Its check of the sign-in finds nobody, and says so to the listeners.
  queueUndeliveredEvent();
  g_events.take();
  EXPECT_EQ(svc()->BeginLoginCheckSignin(login, onDone, &calls_), kSigninErrorUnknownUser);
  EXPECT_FALSE(g_events.take().empty());
  // Not a login request: refused, nothing delivered.
  const int32_t plain = newRequest();
  queueUndeliveredEvent();
  EXPECT_EQ(svc()->BeginLoginCheckSignin(plain, onDone, &calls_), kManagerErrorInvalidArgument);
  EXPECT_TRUE(g_events.take().empty());
  notifyLoginEvents();
  g_events.take();

  // A user id without a context: the new request is deleted again.
  const int32_t beforeUnknown = _vykOzmManagerGetLiveCount(0);
  EXPECT_EQ(svc()->CreateLoginRequest(0x10000009), kSigninErrorUnknownUser);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), beforeUnknown);
  EXPECT_EQ(calls_.count(), 0u);
  EXPECT_GT(_vykOzmManagerGetLiveCount(0), before - 1);
}

TEST_F(UserCommands, NullOnlineIdsAndSkippedTitleChecks) {
  const int32_t id = newRequest();
  queueUndeliveredEvent();
  g_events.take();
  EXPECT_EQ(svc()->BeginGetJaqToken(id, nullptr, onDone, &calls_), kSigninErrorUnknownUser);
  EXPECT_FALSE(g_events.take().empty());  // notified all the same
  queueUndeliveredEvent();
  EXPECT_EQ(svc()->BeginUpdateJaqToken(id, nullptr, onDone, &calls_), kManagerErrorInvalidArgument);
  EXPECT_TRUE(g_events.take().empty());  // not notified
  notifyLoginEvents();
  g_events.take();
  EXPECT_EQ(calls_.count(), 0u);

  // Skipped checks answer before they return: no update (level 6), no patch.
  const int32_t update = newRequest();
  ASSERT_EQ(svc()->BeginCheckTitleSystemUpdate(update, nullptr, true, "TITLE00001", false, onDone, &calls_), 0);
  ASSERT_EQ(calls_.countOf(update), 1u);
  EXPECT_EQ(calls_.of(update).result, 0);
  EXPECT_EQ(calls_.of(update).thread, std::this_thread::get_id());
  int32_t result = -1;
  bool needed = true;
  VykOzmManagerSystemUpdateLevel level = 0;
  ASSERT_EQ(svc()->EndCheckTitleSystemUpdate(update, &result, &needed, &level), 0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(needed);
  EXPECT_EQ(level, 6);
  const int32_t patch = newRequest();
  ASSERT_EQ(svc()->BeginCheckTitlePatch(patch, nullptr, true, "T", "x", "1.0", true, onDone, &calls_), 0);
  ASSERT_EQ(calls_.countOf(patch), 1u);
  bool a = true;
  bool b = true;
  ASSERT_EQ(svc()->EndCheckTitlePatch(patch, &result, &a, &b), 0);
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
}

TEST_F(UserCommands, TicketsReadByResultType) {
  VykOzmAllocator& heap = *_vykOzmManagerGetOzmMemAllocator(0);
  const int32_t ticketOnly = newRequest();
  auto* holder = new (heap) VykOzmManagerCoreResultUpdateTicket();
  holder->ticketLength = 10;
  std::memcpy(holder->ticket, "0123456789", 10);
  ASSERT_EQ(_vykOzmManagerRequestSetResult(ticketOnly, 0, holder), 0);
  const int32_t wrongType = newRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetResult(wrongType, 0, new (heap) VykOzmManagerCoreResultUpdateAccessToken()), 0);

  struct Case {
    const char* what;
    int32_t id;
    bool sizeOnly;
    size_t capacity;
    int32_t result;
    size_t size;
    const char* bytes;
  };
  const Case cases[] = {
      {"size only", ticketOnly, true, 64, 0, 10, "untouched"},
      {"into a buffer", ticketOnly, false, 64, 0, 10, "0123456789"},
      {"a buffer one byte short", ticketOnly, false, 9, kManagerErrorOutOfMemory, 99, "untouched"},
      {"another result type", wrongType, false, 64, kRequestErrorNoResult, 99, "untouched"},
      {"an unknown request", 0x10000999, false, 64, kManagerErrorInvalidArgument, 99, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[64] = "untouched";
    size_t size = 99;
    int32_t result = 1;
    EXPECT_EQ(svc()->EndGetTicket(c.id, &result, c.sizeOnly, c.capacity, buffer, &size), 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::string(buffer, std::strlen(c.bytes)), c.bytes);
  }
}

TEST_F(UserCommands, BadRequestIdsOnEveryEntry) {
  giveAccessToken(kUser, secondsFromNow(-60));
  const VykOzmOnlineId id1 = first();
  const int32_t deleted = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(vykOzmManagerCoreDeleteRequest(deleted), 0);
  const int32_t ids[] = {0, -1, 0x10000999, deleted};
  for (int32_t id : ids) {
    SCOPED_TRACE(id);
    // A Begin either answers a code and never calls back, or calls back
    // exactly once.
    const size_t before = calls_.count();
    const int32_t begins[] = {
        svc()->BeginGetJaqToken(id, &id1, onDone, &calls_),
        svc()->BeginUpdateJaqToken(id, &id1, onDone, &calls_),
        svc()->BeginGetVariableAccountInfo(id, &id1, onDone, &calls_),
    };
    size_t queued = 0;
    for (int32_t ret : begins) {
      if (ret >= 0) ++queued;
      // Request id 0 is no record: its items share the id, and a queue
      // holds one item per id at a time.
      else EXPECT_TRUE(ret == kManagerErrorInvalidArgument || ret == kRequestErrorNoResult ||
                       (id == 0 && ret == kObjectErrorDuplicateId))
          << ret;
    }
    drainWorkers();
    EXPECT_EQ(calls_.count(), before + queued);
    for (size_t i = before; i < calls_.count(); ++i) EXPECT_LT(calls_.calls[i].result, 0);
    int32_t result = 1;
    VykOzmAccessToken token{};
    VykOzmIdToken idToken{};
    EXPECT_LT(svc()->EndGetJaqToken(id, &result, &token, &idToken), 0);
    EXPECT_LT(result, 0);
    EXPECT_LT(svc()->EndPfAuth(id, nullptr), 0);
    EXPECT_LT(svc()->EndLoginCheckSignin(id, &result), 0);
    EXPECT_LT(LoginSvc::DeleteRequest(id), 0);
    EXPECT_LT(LoginSvc::AbortRequest(id), 0);
  }
  // A listed user's request: deleted through the user, answering 0.
  const int32_t own = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetLocalUserId(own, kUser), 0);
  EXPECT_EQ(LoginSvc::DeleteRequest(own), 0);
  VykOzmManagerRequest* record = nullptr;
  EXPECT_NE(_vykOzmManagerGetRequest(own, &record), 0);
}

}  // namespace
