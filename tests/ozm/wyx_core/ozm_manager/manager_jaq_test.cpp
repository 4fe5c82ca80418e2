// The manager's public interface over a scripted sign-in service: the
// manager-state and argument checks of every function, outputs written only
// on success, the cached-account shortcuts, and blocking operations that
// complete from the cache, on a worker, or after an abort from another
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "login_svc_double.h"
#include "support/gate.h"

using namespace vyk::ozm;

namespace {

// The value the scope-list override below returns. At 0 the override writes the scope list; any
// other value is returned as is and the buffer is left untouched. SetUp puts it back to 0.
int32_t g_scopeAnswer = 0;

VykOzmOnlineId onlineIdOf(const char* text) {
  VykOzmOnlineId id{};
  std::snprintf(id.data, sizeof id.data, "%s", text);
  // The id starts zeroed, and snprintf cuts the text to fit data with a terminator.
  return id;
}

// Each test starts with a reset double, a scope answer of 0 and a started manager. It must also
// end with the manager started, because TearDown expects Term to answer 0. Tests that stop the
// manager start it again before they return.
class Jaq : public ::testing::Test {
 protected:
  void SetUp() override {
    logindouble::reset();
    g_scopeAnswer = 0;
    ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  }
  void TearDown() override { EXPECT_EQ(vykOzmManagerJaqTerm(), 0); }
  // Puts an account into the double's user table under the double's lock, replacing any entry with
  // the same user id.
  void addUser(int32_t userId, logindouble::Account a) {
    std::lock_guard<std::mutex> g(logindouble::state().lock);
    logindouble::state().users[userId] = a;
  }
};

}  // namespace

// Replaces the manager's scope-list builder. It zeroes the whole buffer, then writes a fixed list
// cut to size with a terminator. GetWebAppToken therefore passes a known scope string, which the
// double records.
int32_t vykOzmManagerUtilGetJaqScopeList(char* buffer, size_t size) {
  if (g_scopeAnswer != 0) return g_scopeAnswer;
  std::memset(buffer, 0, size);
  std::snprintf(buffer, size, "%s", "openid,wyx:xom");
  return 0;
}

// Replaces the auth-core abort. Under the double's lock it sets aborted and wakes every waiter on
// the double's parked condition, so a call the double holds can see the abort.
int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest*) {
  std::lock_guard<std::mutex> g(logindouble::state().lock);
  logindouble::state().aborted = true;
  logindouble::state().parked.notify_all();
  return 0;
}

// Every function, called with a valid argument set and then with each
// required pointer null.
struct Call {
  const char* name;
  bool testsState;  // false: answers without the manager state
  std::function<int32_t()> valid;
  // Each entry makes exactly one argument invalid. Most set a required pointer to null; a few pass
  // -1 as a user id or value instead.
  std::vector<std::function<int32_t()>> nulls;
};

// The arguments are function-local statics because the lambdas below capture nothing. Statics stay
// valid for every later call of the returned entries.
std::vector<Call> allCalls() {
  static VykOzmOnlineId oid = onlineIdOf("alice");
  static VykOzmId ozm{};
  static VykOzmAccessToken at;
  static VykOzmIdToken it;
  static VykOzmCountryCode cc;
  static VykOzmDateOfBirth dob;
  static uint8_t flag;
  static VykOzmManagerUserInfo info;
  static VykOzmActiveSigninState st;
  static int32_t n;
  static uint64_t acc;
  static char macc[65];
  // size starts at 16, the length of buf, so the valid GetTicket call names a buffer that size
  // describes.
  static size_t size = 16;
  static char buf[16];
  static int8_t age;
  static VykOzmParentalControlInfo pc;
  static VykOzmMAccountId mid{};
  static VykOzmManagerOzmEnv env;
  static VykOzmClientId client{};
  static VykOzmAuthorizationCode code;
  static VykOzmLanguageCode lang;
  static VykOzmQrCodeSession qr{};
  static VykOzmManagerServerError se;
  // cb is unused; each entry that needs a callback writes its own captureless lambda.
  auto cb = [](int32_t, int32_t, void*) {};
  (void)cb;
  return {
      {"GetOnlineId", true, [] { return vykOzmManagerJaqGetOnlineId(0, &oid); },
       {[] { return vykOzmManagerJaqGetOnlineId(0, nullptr); }}},
      {"GetOnlineIdInternal", true, [] { return vykOzmManagerJaqGetOnlineIdInternal(0, &oid); },
       {[] { return vykOzmManagerJaqGetOnlineIdInternal(0, nullptr); }}},
      {"GetOzmId", true, [] { return vykOzmManagerJaqGetOzmId(0, &ozm); },
       {[] { return vykOzmManagerJaqGetOzmId(0, nullptr); }}},
      {"GetOzmIdInternal", true, [] { return vykOzmManagerJaqGetOzmIdInternal(0, &ozm); },
       {[] { return vykOzmManagerJaqGetOzmIdInternal(0, nullptr); }}},
      {"GetAccountCountry", true, [] { return vykOzmManagerJaqGetAccountCountry(&oid, &cc); },
       {[] { return vykOzmManagerJaqGetAccountCountry(nullptr, &cc); },
        [] { return vykOzmManagerJaqGetAccountCountry(&oid, nullptr); }}},
      {"GetAccountDateOfBirth", true, [] { return vykOzmManagerJaqGetAccountDateOfBirth(&oid, &dob); },
       {[] { return vykOzmManagerJaqGetAccountDateOfBirth(nullptr, &dob); },
        [] { return vykOzmManagerJaqGetAccountDateOfBirth(&oid, nullptr); }}},
      {"IsSubAccount", true, [] { return vykOzmManagerJaqIsSubAccount(&oid, &flag); },
       {[] { return vykOzmManagerJaqIsSubAccount(nullptr, &flag); },
        [] { return vykOzmManagerJaqIsSubAccount(&oid, nullptr); }}},
      {"IsSubAccountByUserId", true, [] { return vykOzmManagerJaqIsSubAccountByUserId(0, &flag); },
       {[] { return vykOzmManagerJaqIsSubAccountByUserId(0, nullptr); },
        [] { return vykOzmManagerJaqIsSubAccountByUserId(-1, &flag); }}},
      {"OnlineId2OzmId", true, [] { return vykOzmManagerJaqOnlineId2OzmId(&oid, &ozm); }, {}},
      {"GetUserInfo", true, [] { return vykOzmManagerJaqGetUserInfo(&oid, &info); },
       {[] { return vykOzmManagerJaqGetUserInfo(nullptr, &info); },
        [] { return vykOzmManagerJaqGetUserInfo(&oid, nullptr); }}},
      {"GetUserState", true, [] { return vykOzmManagerJaqGetUserState(&oid, &st); },
       {[] { return vykOzmManagerJaqGetUserState(nullptr, &st); },
        [] { return vykOzmManagerJaqGetUserState(&oid, nullptr); }}},
      {"GetUserNum", true, [] { return vykOzmManagerJaqGetUserNum(1, &n); },
       {[] { return vykOzmManagerJaqGetUserNum(1, nullptr); }}},
      {"GetUserList", true, [] { return vykOzmManagerJaqGetUserList(1, &info, 1, &n); },
       {[] { return vykOzmManagerJaqGetUserList(1, nullptr, 1, &n); },
        [] { return vykOzmManagerJaqGetUserList(1, &info, 1, nullptr); }}},
      {"GetAccountId", true, [] { return vykOzmManagerJaqGetAccountId(&oid, &acc); },
       {[] { return vykOzmManagerJaqGetAccountId(nullptr, &acc); },
        [] { return vykOzmManagerJaqGetAccountId(&oid, nullptr); }}},
      {"GetMAccountId", true, [] { return vykOzmManagerJaqGetMAccountId(&oid, macc); },
       {[] { return vykOzmManagerJaqGetMAccountId(nullptr, macc); },
        [] { return vykOzmManagerJaqGetMAccountId(&oid, nullptr); }}},
      {"GetJaqTokenNB", true, [] { return vykOzmManagerJaqGetJaqTokenNB(&oid, &at, &it); },
       {[] { return vykOzmManagerJaqGetJaqTokenNB(nullptr, &at, &it); },
        [] { return vykOzmManagerJaqGetJaqTokenNB(&oid, nullptr, &it); },
        [] { return vykOzmManagerJaqGetJaqTokenNB(&oid, &at, nullptr); }}},
      {"GetParentalControlInfoNB", true, [] { return vykOzmManagerJaqGetParentalControlInfoNB(&oid, &age, &pc); },
       {[] { return vykOzmManagerJaqGetParentalControlInfoNB(nullptr, &age, &pc); },
        [] { return vykOzmManagerJaqGetParentalControlInfoNB(&oid, nullptr, &pc); },
        [] { return vykOzmManagerJaqGetParentalControlInfoNB(&oid, &age, nullptr); }}},
      {"GetParentalControlFlag", true, [] { return vykOzmManagerJaqGetParentalControlFlag(&oid, &pc); },
       {[] { return vykOzmManagerJaqGetParentalControlFlag(nullptr, &pc); },
        [] { return vykOzmManagerJaqGetParentalControlFlag(&oid, nullptr); }}},
      {"OnlineId2UserId", true, [] { return vykOzmManagerJaqOnlineId2UserId(&oid, &n); },
       {[] { return vykOzmManagerJaqOnlineId2UserId(nullptr, &n); },
        [] { return vykOzmManagerJaqOnlineId2UserId(&oid, nullptr); }}},
      {"OzmId2UserId", true, [] { return vykOzmManagerJaqOzmId2UserId(&ozm, &n); },
       {[] { return vykOzmManagerJaqOzmId2UserId(nullptr, &n); },
        [] { return vykOzmManagerJaqOzmId2UserId(&ozm, nullptr); }}},
      {"AccountId2UserId", true, [] { return vykOzmManagerJaqAccountId2UserId(&acc, &n); },
       {[] { return vykOzmManagerJaqAccountId2UserId(nullptr, &n); },
        [] { return vykOzmManagerJaqAccountId2UserId(&acc, nullptr); }}},
      {"MAccountId2UserId", true, [] { return vykOzmManagerJaqMAccountId2UserId(&mid, &n); },
       {[] { return vykOzmManagerJaqMAccountId2UserId(nullptr, &n); },
        [] { return vykOzmManagerJaqMAccountId2UserId(&mid, nullptr); }}},
      {"GetSigninState", true, [] { return vykOzmManagerJaqGetSigninState(0, &n); },
       {[] { return vykOzmManagerJaqGetSigninState(0, nullptr); }}},
      {"GetActiveSigninState", true, [] { return vykOzmManagerJaqGetActiveSigninState(0, &n); },
       {[] { return vykOzmManagerJaqGetActiveSigninState(0, nullptr); }}},
      {"GetOzmEnv", true, [] { return vykOzmManagerJaqGetOzmEnv(&env); },
       {[] { return vykOzmManagerJaqGetOzmEnv(nullptr); }}},
      {"GetAccountOzmEnv", true, [] { return vykOzmManagerJaqGetAccountOzmEnv(0, &env); },
       {[] { return vykOzmManagerJaqGetAccountOzmEnv(0, nullptr); }}},
      {"CheckOzmState", true, [] { return vykOzmManagerJaqCheckOzmState(&oid, 0); }, {}},
      {"Signout", true, [] { return vykOzmManagerJaqSignout(0); }, {}},
      {"AddSigninStateCallback", true,
       [] { return vykOzmManagerJaqAddSigninStateCallback(-1, [](int32_t, int32_t, void*) {}, nullptr); }, {}},
      {"RemoveSigninStateCallback", true, [] { return vykOzmManagerJaqRemoveSigninStateCallback(1); }, {}},
      {"CreateRequest", true, [] { return vykOzmManagerJaqCreateRequest(); }, {}},
      {"DeleteRequest", true, [] { return vykOzmManagerJaqDeleteRequest(0x10000001); }, {}},
      {"AbortRequest", true, [] { return vykOzmManagerJaqAbortRequest(0x10000001); }, {}},
      {"GetJaqToken", true, [] { return vykOzmManagerJaqGetJaqToken(1, &oid, &at, &it); },
       {[] { return vykOzmManagerJaqGetJaqToken(1, nullptr, &at, &it); },
        [] { return vykOzmManagerJaqGetJaqToken(1, &oid, nullptr, &it); },
        [] { return vykOzmManagerJaqGetJaqToken(1, &oid, &at, nullptr); }}},
      {"UpdateJaqToken", true, [] { return vykOzmManagerJaqUpdateJaqToken(1, &oid, &at, &it); },
       {[] { return vykOzmManagerJaqUpdateJaqToken(1, nullptr, &at, &it); },
        [] { return vykOzmManagerJaqUpdateJaqToken(1, &oid, nullptr, &it); },
        [] { return vykOzmManagerJaqUpdateJaqToken(1, &oid, &at, nullptr); }}},
      {"GetWebAppToken", true, [] { return vykOzmManagerJaqGetWebAppToken(1, &oid, &at, &it); },
       {[] { return vykOzmManagerJaqGetWebAppToken(1, nullptr, &at, &it); },
        [] { return vykOzmManagerJaqGetWebAppToken(1, &oid, nullptr, &it); },
        [] { return vykOzmManagerJaqGetWebAppToken(1, &oid, &at, nullptr); }}},
      {"GetTicket", true, [] { return vykOzmManagerJaqGetTicket(1, &ozm, buf, &size); },
       {[] { return vykOzmManagerJaqGetTicket(1, nullptr, buf, &size); },
        [] { return vykOzmManagerJaqGetTicket(1, &ozm, buf, nullptr); }}},
      {"ValidateQrCodeSession", true, [] { return vykOzmManagerJaqValidateQrCodeSession(1, 0, &qr); },
       {[] { return vykOzmManagerJaqValidateQrCodeSession(1, 0, nullptr); },
        [] { return vykOzmManagerJaqValidateQrCodeSession(1, -1, &qr); }}},
      {"GetAuthorizationCode", true,
       [] { return vykOzmManagerJaqGetAuthorizationCode(1, &oid, &client, "r", nullptr, &code); },
       {[] { return vykOzmManagerJaqGetAuthorizationCode(1, nullptr, &client, "r", nullptr, &code); },
        [] { return vykOzmManagerJaqGetAuthorizationCode(1, &oid, nullptr, "r", nullptr, &code); },
        [] { return vykOzmManagerJaqGetAuthorizationCode(1, &oid, &client, nullptr, nullptr, &code); },
        [] { return vykOzmManagerJaqGetAuthorizationCode(1, &oid, &client, "r", nullptr, nullptr); }}},
      {"GetAccountLanguage", true, [] { return vykOzmManagerJaqGetAccountLanguage(1, &oid, &lang); },
       {[] { return vykOzmManagerJaqGetAccountLanguage(1, nullptr, &lang); },
        [] { return vykOzmManagerJaqGetAccountLanguage(1, &oid, nullptr); }}},
      {"GetParentalControlInfo", true, [] { return vykOzmManagerJaqGetParentalControlInfo(1, &oid, &age, &pc); },
       {[] { return vykOzmManagerJaqGetParentalControlInfo(1, nullptr, &age, &pc); },
        [] { return vykOzmManagerJaqGetParentalControlInfo(1, &oid, nullptr, &pc); },
        [] { return vykOzmManagerJaqGetParentalControlInfo(1, &oid, &age, nullptr); }}},
      {"GetServerError", false, [] { return vykOzmManagerJaqGetServerError(1, &se); },
       {[] { return vykOzmManagerJaqGetServerError(1, nullptr); }}},
      {"IntGetJaqToken", true, [] { return vykOzmManagerIntGetJaqToken(1, &oid, &at, &it); },
       {[] { return vykOzmManagerIntGetJaqToken(1, nullptr, &at, &it); }}},
      {"IntGetOnlineId", true, [] { return vykOzmManagerIntGetOnlineId(0, &oid); },
       {[] { return vykOzmManagerIntGetOnlineId(0, nullptr); }}},
      {"IntGetUserList", true, [] { return vykOzmManagerIntGetUserList(1, &info, 1, &n); }, {}},
      {"IntCreateRequest", true, [] { return vykOzmManagerIntCreateRequest(); }, {}},
      {"IntDeleteRequest", true, [] { return vykOzmManagerIntDeleteRequest(0x10000001); }, {}},
      {"IntAbortRequest", true, [] { return vykOzmManagerIntAbortRequest(0x10000001); }, {}},
  };
}

// Round 0 runs before any Init in this test. Round 1 runs after an Init and a Term, so both a
// never-started and a stopped manager are covered. Entries whose testsState is false are skipped.
TEST(JaqDown, EveryFunctionAnswersNotInitialisedBeforeInitAndAfterTerm) {
  logindouble::reset();
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_EQ(vykOzmManagerJaqInit(), 0);
      ASSERT_EQ(vykOzmManagerJaqTerm(), 0);
    }
    for (const Call& c : allCalls()) {
      if (!c.testsState) continue;
      EXPECT_EQ(c.valid(), kManagerErrorNotInitialized) << c.name << " round " << round;
    }
  }
  // Nothing reached the sign-in service.
  EXPECT_TRUE(logindouble::state().calls.empty());
  // The two that skip the state find no sign-in service without a heap.
  size_t size = 0;
  VykOzmId id{};
  EXPECT_EQ(vykOzmManagerJaqGetTicketNB(&id, nullptr, &size), kManagerErrorNotInitialized);
  EXPECT_EQ(vykOzmManagerJaqUpdateLocalUserState(), kManagerErrorNotInitialized);
  // With the manager down, its allocator getter answers null.
  EXPECT_EQ(_vykOzmManagerGetOzmMemAllocator(0), nullptr);
}

// This runs with the manager up, so the invalid-argument code comes from the argument checks and
// not from the state check.
TEST_F(Jaq, RequiredNullsAreRefusedBeforeAnyServiceCall) {
  for (const Call& c : allCalls()) {
    for (size_t i = 0; i < c.nulls.size(); ++i)
      EXPECT_EQ(c.nulls[i](), kManagerErrorInvalidArgument) << c.name << " null " << i;
  }
  // No entry reached the double: every argument check comes before any service call.
  EXPECT_TRUE(logindouble::state().calls.empty());
  size_t size = 4;
  VykOzmId id{};
  // GetTicketNB accepts a null ticket buffer as a size-only query, but refuses a null id or a null
  // size.
  EXPECT_EQ(vykOzmManagerJaqGetTicketNB(nullptr, nullptr, &size), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerJaqGetTicketNB(&id, nullptr, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerJaqOnlineId2OzmId(nullptr, &id), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
  // Pointers are tested before the state here, and only here.
  EXPECT_EQ(vykOzmManagerJaqOnlineId2OzmId(nullptr, &id), kManagerErrorInvalidArgument);
  // Started again so that TearDown's Term answers 0.
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
}

TEST_F(Jaq, CachedAccountQueries) {
  // Fields as the checks below read them: online id, account text, sub-account flag, then year,
  // month and day of birth. bob has an empty account text and is a sub-account.
  addUser(3, {"alice", "acc-alice", false, 1990, 1, 15});
  addUser(4, {"bob", "", true, 2012, 6, 2});
  const VykOzmOnlineId alice = onlineIdOf("alice");
  const VykOzmOnlineId bob = onlineIdOf("bob");

  VykOzmOnlineId out;
  // Outputs are pre-filled with 0x5a, so both a write and its absence on failure can be seen.
  std::memset(&out, 0x5a, sizeof out);
  ASSERT_EQ(vykOzmManagerJaqGetOnlineId(3, &out), 0);
  EXPECT_STREQ(out.data, "alice");
  // A user the service does not hold: its code, the output untouched.
  std::memset(&out, 0x5a, sizeof out);
  // The double's unknown-user code passes through unchanged, and out keeps its fill.
  EXPECT_EQ(vykOzmManagerJaqGetOnlineIdInternal(9, &out), logindouble::kUnknownUser);
  EXPECT_EQ(static_cast<uint8_t>(out.data[0]), 0x5a);

  char account[65];
  ASSERT_EQ(vykOzmManagerJaqGetMAccountId(&alice, account), 0);
  EXPECT_STREQ(account, "acc-alice");
  std::memset(account, 0x5a, sizeof account);
  // An empty account text gets its own error code, and the buffer is left as it was.
  EXPECT_EQ(vykOzmManagerJaqGetMAccountId(&bob, account), kManagerErrorNoAccountText);
  EXPECT_EQ(static_cast<uint8_t>(account[0]), 0x5a);

  VykOzmDateOfBirth dob{};
  ASSERT_EQ(vykOzmManagerJaqGetAccountDateOfBirth(&alice, &dob), 0);
  EXPECT_EQ(dob.year, 1990);
  EXPECT_EQ(dob.month, 1);
  EXPECT_EQ(dob.day, 15);
  uint8_t sub = 7;
  ASSERT_EQ(vykOzmManagerJaqIsSubAccount(&bob, &sub), 0);
  EXPECT_EQ(sub, 1);

  // A main account has no restrictions, and the service is not asked.
  VykOzmParentalControlInfo pc;
  std::memset(&pc, 0x5a, sizeof pc);
  // alice is not a sub-account, so all three flags come back 0 and the double's parental-control
  // count stays at 0.
  ASSERT_EQ(vykOzmManagerJaqGetParentalControlFlag(&alice, &pc), 0);
  EXPECT_EQ(pc.data[0] | pc.data[1] | pc.data[2], 0);
  EXPECT_EQ(logindouble::calls("GetParentalControlInfoNB"), 0);
  // A sub-account, or an account not cached, is asked for.
  ASSERT_EQ(vykOzmManagerJaqGetParentalControlFlag(&bob, &pc), 0);
  EXPECT_EQ(pc.data[0], 1);
  const VykOzmOnlineId nobody = onlineIdOf("nobody");
  ASSERT_EQ(vykOzmManagerJaqGetParentalControlFlag(&nobody, &pc), 0);
  // bob and nobody each reached the double once, for two calls in all; alice added none.
  EXPECT_EQ(logindouble::calls("GetParentalControlInfoNB"), 2);
}

TEST_F(Jaq, BlockingOperationsCompleteFromCacheOrWorker) {
  const VykOzmOnlineId alice = onlineIdOf("alice");
  // The same blocking call runs in both token modes of the double. Each must return the token of
  // its own request: a request id of 5 gives "token-5" and "id-5", so an answer meant for another
  // request would not match.
  for (const char* mode : {"cache", "worker"}) {
    logindouble::state().tokenMode = mode;
    const int32_t id = vykOzmManagerJaqCreateRequest();
    ASSERT_GT(id, 0) << mode;
    VykOzmAccessToken at{};
    VykOzmIdToken it{};
    ASSERT_EQ(vykOzmManagerJaqGetJaqToken(id, &alice, &at, &it), 0) << mode;
    EXPECT_EQ(std::string(at.token), "token-" + std::to_string(id)) << mode;
    EXPECT_EQ(std::string(it.token), "id-" + std::to_string(id)) << mode;
    EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0) << mode;
  }

  // The web token goes to the system client's redirect with its scopes.
  const int32_t id = vykOzmManagerJaqCreateRequest();
  VykOzmAccessToken at{};
  VykOzmIdToken it{};
  ASSERT_EQ(vykOzmManagerJaqGetWebAppToken(id, &alice, &at, &it), 0);
  // The double records the redirect and scope it was given. The scope is the string the override
  // above wrote.
  EXPECT_EQ(logindouble::state().lastRedirect, "quvix://local/jaq");
  EXPECT_EQ(logindouble::state().lastScope, "openid,wyx:xom");
  EXPECT_STREQ(at.token, "webapp");
  // A scope list that cannot be built ends it before anything starts.
  g_scopeAnswer = kManagerErrorOutOfMemory;
  EXPECT_EQ(vykOzmManagerJaqGetWebAppToken(id, &alice, &at, &it), kManagerErrorOutOfMemory);
  // The count is still 1 from the first call: the second stopped before its Begin. The same id was
  // used twice, so a finished request can carry another operation.
  EXPECT_EQ(logindouble::calls("BeginGetWebAppToken"), 1);
  EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
}

// endResult is what the double's End itself returns; endAnswer is the operation code End reports.
// For {1, 0}, End fails with 1, the call returns 1 and lang keeps its fill. For {0,
// kRequestErrorNoResult}, End succeeds, but its code is returned and nothing is copied.
TEST_F(Jaq, OperationCodesAndOutputsOnlyOnSuccess) {
  const VykOzmOnlineId alice = onlineIdOf("alice");
  struct Case {
    int32_t endResult;
    int32_t endAnswer;
    int32_t expected;
    bool written;
  };
  // The operation's code is the answer unless End itself fails; the
  // language is copied only on exactly 0.
  for (const Case& c : std::vector<Case>{{0, 0, 0, true},
                                         {1, 0, 1, false},
                                         {kRequestErrorAborted, 0, kRequestErrorAborted, false},
                                         {0, kRequestErrorNoResult, kRequestErrorNoResult, false}}) {
    logindouble::state().endResult = c.endResult;
    logindouble::state().endAnswer = c.endAnswer;
    const int32_t id = vykOzmManagerJaqCreateRequest();
    VykOzmLanguageCode lang;
    std::memset(&lang, 0x5a, sizeof lang);
    EXPECT_EQ(vykOzmManagerJaqGetAccountLanguage(id, &alice, &lang), c.expected) << c.endResult;
    // lang starts as 0x5a bytes, so data[0] is 'e' only when "en-GB" was copied.
    EXPECT_EQ(lang.data[0] == 'e', c.written) << c.endResult;
    if (c.written) {
      EXPECT_STREQ(lang.data, "en-GB");
    }
    EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
  }
}

// An id that was never created answers the not-initialised code, the same code a stopped manager
// gives, and no Begin is made.
TEST_F(Jaq, UnknownRequestIdStartsNothingAndIsEnded) {
  const VykOzmOnlineId alice = onlineIdOf("alice");
  VykOzmAccessToken at{};
  VykOzmIdToken it{};
  EXPECT_EQ(vykOzmManagerJaqGetJaqToken(0x10000abc, &alice, &at, &it), kManagerErrorNotInitialized);
  EXPECT_EQ(logindouble::calls("BeginGetJaqToken"), 0);
  // A deleted id is no better, and a live one still works afterwards.
  const int32_t id = vykOzmManagerJaqCreateRequest();
  // Once deleted, the id is answered as if it had never been made.
  ASSERT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
  EXPECT_EQ(vykOzmManagerJaqGetJaqToken(id, &alice, &at, &it), kManagerErrorNotInitialized);
  EXPECT_EQ(logindouble::calls("BeginGetJaqToken"), 0);
}

TEST_F(Jaq, AbortFromAnotherThreadReturnsAbortCodeAndIdStaysDeletable) {
  const VykOzmOnlineId alice = onlineIdOf("alice");
  // In park mode the double holds the token call and counts it in parkedCount until the abort
  // override wakes it.
  logindouble::state().tokenMode = "park";
  const int32_t id = vykOzmManagerJaqCreateRequest();
  ASSERT_GT(id, 0);
  int32_t result = 0;
  VykOzmAccessToken at;
  std::memset(&at, 0x5a, sizeof at);
  VykOzmIdToken it{};
  std::thread caller([&] { result = vykOzmManagerJaqGetJaqToken(id, &alice, &at, &it); });
  {
    // Waits under the double's lock until the caller is parked, so the abort below meets a call in
    // flight and not one that has yet to start.
    std::unique_lock<std::mutex> g(logindouble::state().lock);
    logindouble::state().parked.wait(g, [] { return logindouble::state().parkedCount == 1; });
  }
  EXPECT_EQ(vykOzmManagerJaqAbortRequest(id), 0);
  caller.join();
  EXPECT_EQ(result, kRequestErrorAborted);
  EXPECT_EQ(static_cast<uint8_t>(at.token[0]), 0x5a);  // nothing written
  // An aborted request stays in the table and is deleted as usual.
  EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
}

// Two callers on one request id: the id's one bit could wake only one of
// them, so the second is refused at once (and starts nothing) while the
// first, whose answer came before its wait, still gets it.
TEST_F(Jaq, ASecondCallerOnABusyRequestIdIsRefusedAndTheFirstIsAnswered) {
  const VykOzmOnlineId alice = onlineIdOf("alice");
  const int32_t id = vykOzmManagerJaqCreateRequest();
  ASSERT_GT(id, 0);
  // The gate lets the test act while the first caller is between its answer and its wait.
  vyk::test::Gate betweenAnswerAndWait;
  std::atomic<int> begins{0};
  // Runs after each Begin of the double. Only the first Begin reaches the gate, so a Begin by the
  // second caller would not stop there; the Begin count below shows that none took place.
  logindouble::state().afterBegin = [&](int32_t) {
    if (begins++ == 0) betweenAnswerAndWait.pass();
  };
  VykOzmAccessToken first{};
  VykOzmIdToken firstId{};
  auto firstCaller =
      std::async(std::launch::async, [&] { return vykOzmManagerJaqGetJaqToken(id, &alice, &first, &firstId); });
  // Returns once the first caller has reached the gate, with its request id busy.
  betweenAnswerAndWait.waitReached();
  VykOzmAccessToken second;
  std::memset(&second, 0x5a, sizeof second);
  VykOzmIdToken secondId{};
  // The second caller on the busy id gets the refusal code at once, without blocking, and its
  // output keeps its fill.
  EXPECT_EQ(vykOzmManagerJaqGetJaqToken(id, &alice, &second, &secondId), static_cast<int32_t>(0x80559d03));
  EXPECT_EQ(static_cast<uint8_t>(second.token[0]), 0x5a);
  // Lets the first caller go on to wait for an answer that has already been delivered.
  betweenAnswerAndWait.openUp();
  // A bounded wait, so a lost wake-up fails the test instead of hanging it.
  const bool answered = firstCaller.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the first caller lost its wake-up";
  // Without this call, get() below would block forever on a caller that missed its wake-up.
  if (!answered) _vykOzmManagerJaqAsyncCallback(id, 0, nullptr);  // frees it
  EXPECT_EQ(firstCaller.get(), 0);
  EXPECT_EQ(std::string(first.token), "token-" + std::to_string(id));
  // Only the first caller reached Begin.
  EXPECT_EQ(logindouble::calls("BeginGetJaqToken"), 1);
  EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
}

// A stop while a caller waits in a blocking call and other threads use the
// interface: the stop wakes the caller and waits until it has left, every
// call answers a code (0x80550002 once the stop began), and nothing touches
// a freed part of the manager.
TEST_F(Jaq, AStopWaitsForTheCallersInFlight) {
  const VykOzmOnlineId alice = onlineIdOf("alice");
  logindouble::state().tokenMode = "park";
  // The woken caller reads its answer only once the stop is under way.
  logindouble::state().beforeEnd = [] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (_vykOzmManagerJaqIsUp() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  };
  const int32_t id = vykOzmManagerJaqCreateRequest();
  ASSERT_GT(id, 0);
  VykOzmAccessToken at{};
  VykOzmIdToken it{};
  auto caller = std::async(std::launch::async, [&] { return vykOzmManagerJaqGetJaqToken(id, &alice, &at, &it); });
  {
    // Waits until the caller is parked in the double before any other thread starts.
    std::unique_lock<std::mutex> g(logindouble::state().lock);
    logindouble::state().parked.wait(g, [] { return logindouble::state().parkedCount == 1; });
  }
  // The double answers 0 to GetUserNum, so the other threads may see only 0 or the not-initialised
  // code.
  logindouble::state().answers["GetUserNum"] = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> others;
  // Two threads loop over create, delete and GetUserNum until told to stop. Any code other than
  // success or not-initialised counts as unexpected.
  for (int t = 0; t < 2; ++t) {
    others.emplace_back([&] {
      while (!stop) {
        const int32_t made = vykOzmManagerJaqCreateRequest();
        if (made <= 0 && made != kManagerErrorNotInitialized) ++unexpected;
        if (made > 0) {
          const int32_t deleted = vykOzmManagerJaqDeleteRequest(made);
          if (deleted != 0 && deleted != kManagerErrorNotInitialized) ++unexpected;
        }
        int32_t count = 0;
        const int32_t n = vykOzmManagerJaqGetUserNum(1, &count);
        if (n != 0 && n != kManagerErrorNotInitialized) ++unexpected;
        ++rounds;
      }
    });
  }
  while (rounds < 10) std::this_thread::yield();
  // Term answers 0 and wakes the parked caller, whose call then ends with the abort code. The loop
  // above first makes sure at least 10 rounds have run, so the stop meets threads already using
  // the interface.
  EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
  EXPECT_EQ(caller.get(), kRequestErrorAborted);
  // The other threads are stopped only after Term, so they keep calling during the stop and after
  // it.
  stop = true;
  for (auto& t : others) t.join();
  EXPECT_EQ(unexpected, 0);
  // A caller that comes late finds the manager down.
  EXPECT_EQ(vykOzmManagerJaqGetJaqToken(id, &alice, &at, &it), kManagerErrorNotInitialized);
  EXPECT_EQ(vykOzmManagerJaqCreateRequest(), kManagerErrorNotInitialized);
  // The hook is cleared before Init, so later token calls no longer spin in it.
  logindouble::state().beforeEnd = nullptr;
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
}

TEST_F(Jaq, EightThreadsRunBlockingCallsAtOnce) {
  // All eight threads use worker mode. A round counts only when the token names that round's own
  // request id, so 8 × 10 = 80 means every create succeeded and no answer went to another request.
  logindouble::state().tokenMode = "worker";
  const VykOzmOnlineId alice = onlineIdOf("alice");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        const int32_t id = vykOzmManagerJaqCreateRequest();
        if (id <= 0) continue;
        VykOzmAccessToken at{};
        VykOzmIdToken it{};
        // Each caller gets the answer of its own request.
        if (vykOzmManagerJaqGetJaqToken(id, &alice, &at, &it) == 0 &&
            std::string(at.token) == "token-" + std::to_string(id))
          ++good;
        // The delete's answer is not checked; only the token count decides the test.
        vykOzmManagerJaqDeleteRequest(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

namespace {

// The starting values differ from what success produces. removeAnswer becomes 0 only if the remove
// ran and succeeded, and addAnswer becomes 1 only if the add ran and answered 1.
struct Reentry {
  int32_t handle = 0;
  int calls = 0;
  int32_t removeAnswer = 1;
  int32_t addAnswer = 0;
};

void reentrant(const VykOzmOnlineId*, VykOzmActiveSigninState, void* arg) {
  // arg is the Reentry passed when the callback was registered.
  auto* r = static_cast<Reentry*>(arg);
  ++r->calls;
  // A callback may use the interface: no lock of the manager is held.
  r->removeAnswer = vykOzmManagerJaqRemoveUserStateCallback(r->handle);
  // Registers a sign-in state callback from inside the callback, so both removing and adding are
  // exercised from inside a delivery.
  r->addAnswer = vykOzmManagerJaqAddSigninStateCallback(-1, [](int32_t, int32_t, void*) {}, nullptr);
}

}  // namespace

TEST_F(Jaq, CallbackCallingTheInterfaceRemovesItselfWithoutDeadlock) {
  Reentry r;
  // The first user-state callback gets handle 1, which the callback then uses to remove itself.
  r.handle = vykOzmManagerJaqAddUserStateCallback(nullptr, reentrant, &r);
  ASSERT_EQ(r.handle, 1);
  VykOzmManager::JaqCbMgr* cb = VykOzmManager::JaqCbMgr::GetInstance();
  VykOzmManager::JaqCbMgr::JaqEventInfo ev{};
  ev.type = VykOzmManager::JaqCbMgr::kEventUserState;
  ev.activeSigninState = 3;
  ev.onlineId = onlineIdOf("alice");
  // The same event is queued twice before NotifyEvents delivers the queue.
  ASSERT_EQ(cb->EnqueueEvent(&ev, nullptr), 0);
  ASSERT_EQ(cb->EnqueueEvent(&ev, nullptr), 0);
  ASSERT_EQ(cb->NotifyEvents(), 0);
  EXPECT_EQ(r.calls, 1);  // removed while the first ran: not called for the second
  EXPECT_EQ(r.removeAnswer, 0);
  // The add made inside the callback answered 1.
  EXPECT_EQ(r.addAnswer, 1);
}
