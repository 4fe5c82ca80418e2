// The server operations over recording client doubles: the frame (core
// state, argument and used-flag checks, login requests, aborts from other
// threads, the request's code and server-error record), the steps (time-
// outs, identities from the secret settings, the update check before a
// refresh), the operations and their readers, and hostile answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "client_doubles.h"
#include "manager_fixture.h"
#include "support/registry_fixture.h"

using namespace vyk::ozm;
using namespace ozmtest;

namespace {

// Three client secrets of 32 hex characters; the recorded client arguments show which one an
// operation chose.
const char kSecret1[] = "00112233445566778899aabbccddeeff";
const char kSecret2[] = "ffeeddccbbaa99887766554433221100";
const char kSecret3[] = "0123456789abcdef0123456789abcdef";
// The two identities the recorded client arguments are expected to carry: the anonymous client and
// the system identity.
const char kAnonymous[] = "00000000-0000-0000-0000-000000000000";
const char kSystem[] = "5d2e9c71-0a4f-4b86-9e13-c7a0f5b3d248";

// The sign-in service's login-request holder.
class LoginHolder : public VykOzmManagerCoreResultValidateCredential {
 public:
  // Inherits the credential holder's token fields and accessors and adds only an SSO flag; its
  // login-request type is what lets the operations fill it.
  LoginHolder() : VykOzmManagerCoreResultValidateCredential(kVykOzmManagerCoreResultLoginRequest) {}
  void SetSsoToken() override { ssoSet = true; }
  bool IsSetSsoToken() override { return ssoSet; }
  bool ssoSet = false;
};

// The registry is loaded once per suite; each test starts with reset client doubles and the five
// valid secret settings, and TearDown requires every client request object to have been destroyed.
class Ops : public ManagerCore {
 protected:
  static void SetUpTestSuite() { vyk::test::loadDefaultRegistry(); }  // environment "prod"
  void SetUp() override {
    ManagerCore::SetUp();
    clients::reset();
    goodSettings();
  }
  // With prod in the first environment list, the system identity uses the first secret.
  static void goodSettings() {
    setenv("VYK_OZM_CLIENT_SECRET_1", kSecret1, 1);
    setenv("VYK_OZM_CLIENT_SECRET_2", kSecret2, 1);
    setenv("VYK_OZM_CLIENT_SECRET_3", kSecret3, 1);
    setenv("VYK_OZM_ENVS_SECRET_1", "sp-int,prod,np,stage", 1);
    setenv("VYK_OZM_ENVS_SECRET_2", "dev,qa", 1);
  }
  void TearDown() override {
    EXPECT_EQ(clients::state().live, 0);  // every client request destroyed
    ManagerCore::TearDown();
  }
  static int32_t newRequest() { return vykOzmManagerCoreCreateRequest(); }
  static int32_t resultCode(int32_t id) {
    // Starts at 1, so a reader that writes 0 is told apart from one that writes nothing.
    int32_t code = 1;
    EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &code), 0);
    return code;
  }
  static VykOzmManagerServerError serverError(int32_t id) {
    VykOzmManagerServerError e{};
    EXPECT_EQ(vykOzmManagerCoreGetServerError(id, &e), 0);
    return e;
  }
  static VykOzmClientId clientId(const char* text) {
    VykOzmClientId c{};
    // snprintf truncates to the id buffer and always terminates it.
    std::snprintf(c.id, sizeof c.id, "%s", text);
    return c;
  }
};

// Shared inputs of the operations table; their text appears in the recorded client arguments.
VykOzmLoginId g_login{"user@example.test"};
VykOzmPassword g_password{"hunter2-password"};
VykOzmSsoToken g_sso{"stored-sso", {}};
VykOzmAccessToken g_refresh{"stored-refresh", 0};
VykOzmAccessToken g_access{"stored-access", 0};
uint64_t g_account;
bool g_flag;
VykOzmManagerSystemUpdateLevel g_level;
VykOzmClientId g_client{"00000000-0000-0000-0000-000000000000"};

// Every operation with valid arguments.
std::vector<std::pair<const char*, std::function<int32_t(int32_t)>>> operations() {
  // Each entry takes a request id; RefreshSsoToken gets a local copy of g_sso, so nothing it does
  // to the token can change g_sso for later entries.
  return {
      {"Bind", [](int32_t id) { return vykOzmManagerCoreBind(id, nullptr, &g_login, &g_password, &g_account); }},
      {"ValidateCredential",
       [](int32_t id) { return vykOzmManagerCoreValidateCredential(id, &g_login, &g_password, &g_account); }},
      {"CheckSignin", [](int32_t id) { return vykOzmManagerCoreCheckSignin(id, &g_sso, true); }},
      {"UpdateAccessToken", [](int32_t id) { return vykOzmManagerCoreUpdateAccessToken(id, &g_refresh); }},
      {"UpdateTicket", [](int32_t id) { return vykOzmManagerCoreUpdateTicket(id, &g_access); }},
      {"UpdateAccessTokenAndTicket",
       [](int32_t id) { return vykOzmManagerCoreUpdateAccessTokenAndTicket(id, &g_refresh); }},
      {"RefreshSsoToken", [](int32_t id) {
         VykOzmSsoToken sso = g_sso;
         return vykOzmManagerCoreRefreshSsoToken(id, &sso);
       }},
      {"GetAuthorizationCode",
       [](int32_t id) {
         VykOzmAuthorizationCode code;
         return vykOzmManagerCoreGetAuthorizationCode(id, &g_sso, &g_client, "https://app/cb", "s", &code);
       }},
      {"GetAuthorizationCodeRedirect",
       [](int32_t id) {
         return vykOzmManagerCoreGetAuthorizationCodeRedirect(id, &g_sso, &g_client, "https://app/cb", "", "st");
       }},
      {"GetAppAccessToken", [](int32_t id) { return vykOzmManagerCoreGetAppAccessToken(id, &g_sso, "r", "s"); }},
      {"CheckSystemUpdate",
       [](int32_t id) { return vykOzmManagerCoreCheckSystemUpdate(id, 2, nullptr, false, &g_flag, &g_level); }},
  };
}

}  // namespace

TEST_F(Ops, CoreDownAnswersNotInitialisedAndTouchesNothing) {
  ASSERT_EQ(vykOzmManagerCoreTerm(), 0);
  // With the core down, every operation answers kManagerErrorNotInitialized before reaching a
  // client.
  for (auto& [name, op] : operations()) EXPECT_EQ(op(kFirstId), kManagerErrorNotInitialized) << name;
  EXPECT_EQ(vykOzmManagerCoreValidateQrCodeSession(kFirstId, nullptr, nullptr), kManagerErrorNotInitialized);
  EXPECT_EQ(vykOzmManagerCoreGetAppAccessTokenByClientId(kFirstId, &g_sso, &g_client, "r", "s"),
            kManagerErrorNotInitialized);
  EXPECT_TRUE(clients::calls().empty());
  // The title token does nothing, even now.
  EXPECT_EQ(vykOzmManagerCoreGetTitleToken(0, nullptr, nullptr, 0, nullptr, nullptr), 0);
  // Re-initialises so TearDown finds a running core.
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
}

TEST_F(Ops, IdZeroRequiredNullsAndUsedRequestsAreRefused) {
  // Id 0 is refused by every operation.
  for (auto& [name, op] : operations()) EXPECT_EQ(op(0), kManagerErrorInvalidArgument) << name;
  // A required null goes through the ending: the request carries the code.
  struct Null {
    const char* name;
    std::function<int32_t(int32_t)> op;
  };
  for (const Null& n : std::vector<Null>{
           {"bind login", [](int32_t id) { return vykOzmManagerCoreBind(id, nullptr, nullptr, &g_password, &g_account); }},
           {"bind account", [](int32_t id) { return vykOzmManagerCoreBind(id, nullptr, &g_login, &g_password, nullptr); }},
           {"credential password",
            [](int32_t id) { return vykOzmManagerCoreValidateCredential(id, &g_login, nullptr, &g_account); }},
           {"code client",
            [](int32_t id) {
              VykOzmAuthorizationCode c;
              return vykOzmManagerCoreGetAuthorizationCode(id, &g_sso, nullptr, "r", "s", &c);
            }},
           {"redirect uri",
            [](int32_t id) { return vykOzmManagerCoreGetAuthorizationCodeRedirect(id, &g_sso, &g_client, nullptr, "", ""); }},
           {"update flag",
            [](int32_t id) { return vykOzmManagerCoreCheckSystemUpdate(id, 2, nullptr, false, nullptr, &g_level); }},
           {"ticket token", [](int32_t id) { return vykOzmManagerCoreUpdateTicket(id, nullptr); }},
       }) {
    // A null required argument is refused, and the request stores the same code as its result.
    const int32_t id = newRequest();
    EXPECT_EQ(n.op(id), kManagerErrorInvalidArgument) << n.name;
    EXPECT_EQ(resultCode(id), kManagerErrorInvalidArgument) << n.name;
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
  // Each request serves one operation.
  for (auto& [name, op] : operations()) {
    if (std::string(name) == "RefreshSsoToken") continue;  // never marks the request
    const int32_t id = newRequest();
    // The first call marks the request used, whatever its outcome; the second is refused and the
    // stored code becomes kManagerErrorInvalidArgument.
    op(id);
    EXPECT_EQ(op(id), kManagerErrorInvalidArgument) << name;
    EXPECT_EQ(resultCode(id), kManagerErrorInvalidArgument) << name;
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(Ops, BindOnLoginRequestFillsTheLoginHolderAndKeepsItUnused) {
  // A login request has no holder until the sign-in service attaches one.
  const int32_t id = vykOzmManagerCoreCreateLoginRequest(3);
  // Without the sign-in service's holder there is nothing to fill.
  EXPECT_EQ(vykOzmManagerCoreBind(id, nullptr, &g_login, &g_password, &g_account), kManagerErrorInvalidArgument);
  auto* holder = new (allocator()) LoginHolder();
  ASSERT_EQ(_vykOzmManagerRequestSetResult(id, 0, holder), 0);
  // Cleared, so the account id written by Bind is visible.
  g_account = 0;
  ASSERT_EQ(vykOzmManagerCoreBind(id, nullptr, &g_login, &g_password, &g_account), 0);
  EXPECT_EQ(g_account, 0x1122334455667788ull);
  EXPECT_TRUE(holder->ssoSet);
  EXPECT_STREQ(holder->ssoToken.token, "sso-token");
  EXPECT_STREQ(holder->accessToken.token, "access-token");
  // After a successful Bind, a login request stays unused and its stored code is 0.
  EXPECT_EQ(vykOzmManagerCoreRequestIsUsed(id), 0);
  EXPECT_EQ(resultCode(id), 0);
  // The chain, with the anonymous identity and the third secret.
  EXPECT_EQ(clients::lastArgs("Authenticate"),
            std::string(kAnonymous) + " " + kSecret3 + " user@example.test hunter2-password");
  // Authorize carries the SSO token returned by Authenticate, the anonymous identity, a redirect,
  // a scope and a trailing 0.
  EXPECT_EQ(clients::lastArgs("Authorize"), std::string("sso-token ") + kAnonymous +
                                                " quvix://local/jaq openid,user:account.get 0");
  EXPECT_EQ(clients::lastArgs("GetAuthToken"),
            std::string(kAnonymous) + " " + kSecret3 + " auth-code quvix://local/jaq");
  // One update check, recorded as level 2, a second field of 1 and an empty title field.
  EXPECT_EQ(clients::count("UpdateCheck"), 1);
  EXPECT_EQ(clients::lastArgs("UpdateCheck"), "2 1 ");
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, AuthServerRequestsCarryTheTimeoutsTokenRequestsNone) {
  const int32_t id = newRequest();
  // Five timeout values on a new request.
  ASSERT_EQ(vykOzmManagerCoreSetTimeout(id, 3, 1000, 2000, 3000, 4000), 0);
  ASSERT_EQ(vykOzmManagerCoreValidateCredential(id, &g_login, &g_password, &g_account), 0);
  // Authenticate, authorize, user info, and the refresh token's authorize.
  EXPECT_EQ(clients::count("CoreCreate"), 4);
  EXPECT_EQ(clients::count("CoreSetTimeout"), 4);
  EXPECT_EQ(clients::lastArgs("CoreSetTimeout"), "3,1000,2000,3000,4000");
  EXPECT_EQ(clients::count("TokenCreate"), 2);
  // The refresh token comes from the system identity with its own scope.
  EXPECT_EQ(clients::lastArgs("Authorize"), std::string("sso-token ") + kSystem + " quvix://local/jaq wyx:xom 0");
  EXPECT_EQ(clients::lastArgs("GetAuthToken"), std::string(kSystem) + " " + kSecret1 + " auth-code quvix://local/jaq");
  VykOzmAccessToken refresh{};
  bool set = false;
  int32_t code = 1;
  // Most outputs are null; only the refresh flag and the refresh token are read back.
  ASSERT_EQ(vykOzmManagerCoreValidateCredentialGetResult(id, &code, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, &set, &refresh),
            0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(set);
  EXPECT_STREQ(refresh.token, "refresh-token");
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, EnvironmentSettingsChooseTheSystemSecret) {
  struct Case {
    const char* first;
    const char* second;
    const char* secret;
    bool unknownLine;
  };
  // Prod in the first list picks the first secret; prod only in the second list picks the second;
  // prod in neither still uses the second secret and logs the unknown-environment line.
  for (const Case& c : std::vector<Case>{{"sp-int,prod,np,stage", "dev,qa", kSecret1, false},
                                         {"sp-int,np,stage,x", "dev,prod", kSecret2, false},
                                         {"sp-int,np", "dev,qa", kSecret2, true}}) {
    SCOPED_TRACE(c.first);
    setenv("VYK_OZM_ENVS_SECRET_1", c.first, 1);
    setenv("VYK_OZM_ENVS_SECRET_2", c.second, 1);
    // Reset, so lastArgs reflects only this case.
    clients::reset();
    const int32_t id = newRequest();
    testing::internal::CaptureStdout();
    ASSERT_EQ(vykOzmManagerCoreUpdateAccessToken(id, &g_refresh), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(clients::lastArgs("GetAuthTokenByRefresh"),
              std::string(kSystem) + " " + c.secret + " stored-refresh wyx:xom");
    EXPECT_EQ(out.find("[OzmMgrCore\t] setJaqClientIdForSystem() Unknown OZM Env(prod)\n") != std::string::npos,
              c.unknownLine)
        << out;
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(Ops, UnusableSecretSettingsRefuseWithoutClientCallOrSecretInTheLog) {
  struct Case {
    const char* name;
    const char* value;  // null: unset
    std::function<int32_t(int32_t)> op;
    const char* line;
  };
  auto refresh = [](int32_t id) { return vykOzmManagerCoreUpdateAccessToken(id, &g_refresh); };
  auto byClient = [](int32_t id) {
    return vykOzmManagerCoreGetAppAccessTokenByClientId(id, &g_sso, &g_client, "r", "s");
  };
  // 32 characters whose last one is not hex; its hex prefix must never reach the log.
  const std::string leaked = "0123456789abcdef0123456789abcdeZ";
  // Each setting unset or malformed: the operation answers kManagerErrorInvalidArgument, logs
  // exactly one line naming the setting, calls no client and stores the same code on the request.
  for (const Case& c : std::vector<Case>{
           {"VYK_OZM_CLIENT_SECRET_1", nullptr, refresh,
            "[OzmMgrCore\t] setJaqClientIdForSystem() VYK_OZM_CLIENT_SECRET_1 is not set\n"},
           {"VYK_OZM_CLIENT_SECRET_1", "00112233", refresh,
            "[OzmMgrCore\t] setJaqClientIdForSystem() VYK_OZM_CLIENT_SECRET_1 is not 32 hex digits\n"},
           {"VYK_OZM_CLIENT_SECRET_1", leaked.c_str(), refresh,
            "[OzmMgrCore\t] setJaqClientIdForSystem() VYK_OZM_CLIENT_SECRET_1 is not 32 hex digits\n"},
           {"VYK_OZM_ENVS_SECRET_1", nullptr, refresh,
            "[OzmMgrCore\t] setJaqClientIdForSystem() VYK_OZM_ENVS_SECRET_1 is not set\n"},
           {"VYK_OZM_ENVS_SECRET_2", "dev,,qa", refresh,
            "[OzmMgrCore\t] setJaqClientIdForSystem() VYK_OZM_ENVS_SECRET_2 is not a comma-separated list of "
            "environment names\n"},
           {"VYK_OZM_CLIENT_SECRET_3", nullptr, byClient,
            "[OzmMgrCore\t] searchClientSecret() VYK_OZM_CLIENT_SECRET_3 is not set\n"},
           {"VYK_OZM_CLIENT_SECRET_3", "0123456789abcdef0123456789abcdefff", byClient,
            "[OzmMgrCore\t] searchClientSecret() VYK_OZM_CLIENT_SECRET_3 is not 32 hex digits\n"},
       }) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value != nullptr ? c.value : "(unset)"));
    // Restores the valid settings first, since the previous case changed one.
    goodSettings();
    if (c.value == nullptr) {
      unsetenv(c.name);
    } else {
      setenv(c.name, c.value, 1);
    }
    clients::reset();
    const int32_t id = newRequest();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.op(id), kManagerErrorInvalidArgument);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.line);
    // The hex prefix shared by kSecret3 and `leaked` must not be printed.
    EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(clients::calls().empty()) << clients::calls().front();
    EXPECT_EQ(resultCode(id), kManagerErrorInvalidArgument);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
  goodSettings();
}

TEST_F(Ops, AbortReachesAStalledClientCallAndWins) {
  // The worker blocks inside the named client call while the main thread aborts the request.
  for (const char* stall : {"Authenticate", "GetAuthToken", "UserInfo"}) {
    SCOPED_TRACE(stall);
    clients::reset();
    clients::state().stallOn = stall;
    const int32_t id = newRequest();
    int32_t ret = 0;
    std::thread worker([&] { ret = vykOzmManagerCoreBind(id, nullptr, &g_login, &g_password, &g_account); });
    // Waits until the worker is inside the stalled call, so the abort meets a running step.
    clients::waitStalling();
    EXPECT_EQ(vykOzmManagerCoreAbortRequest(id), 0);
    worker.join();
    // The client answered 0 once released: the abort still wins.
    EXPECT_EQ(ret, kRequestErrorAborted);
    // The abort reaches the client that owns the stalled call (the token client for GetAuthToken,
    // the core client otherwise), exactly once.
    EXPECT_EQ(clients::count(std::string(stall) == "GetAuthToken" ? "TokenAbort" : "CoreAbort"), 1);
    // No later step runs after the abort.
    EXPECT_EQ(clients::count("GetAuthTokenByRefresh"), 0);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
  // Aborted before the first step: no client is asked.
  clients::reset();
  const int32_t id = newRequest();
  // Aborted before any operation: the next operation answers aborted, asks no client and stores
  // that code.
  ASSERT_EQ(vykOzmManagerCoreAbortRequest(id), 0);
  EXPECT_EQ(vykOzmManagerCoreUpdateTicket(id, &g_access), kRequestErrorAborted);
  EXPECT_EQ(clients::count("GetTicket"), 0);
  EXPECT_EQ(resultCode(id), kRequestErrorAborted);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, DeleteFromAnotherThreadWhileTheOperationRuns) {
  // The worker stalls inside the refresh exchange.
  clients::state().stallOn = "GetAuthTokenByRefresh";
  const int32_t id = newRequest();
  int32_t ret = 0;
  std::thread worker([&] { ret = vykOzmManagerCoreUpdateAccessToken(id, &g_refresh); });
  clients::waitStalling();
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);  // aborts, unlists; the operation still holds it
  worker.join();
  EXPECT_EQ(ret, kRequestErrorAborted);
  // Once the worker has returned, the id no longer resolves.
  EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &ret), kManagerErrorInvalidArgument);  // gone now
}

TEST_F(Ops, ServerErrorRecordShowsTheLastStepThatReachedItsClient) {
  struct Case {
    const char* failing;
    int32_t code;
  };
  for (const Case& c : std::vector<Case>{{"Authorize", static_cast<int32_t>(0x82000123)},
                                         {"GetAuthToken", static_cast<int32_t>(0x82f00191)},
                                         {"UserInfo", static_cast<int32_t>(0x82ffffff)}}) {
    SCOPED_TRACE(c.failing);
    clients::reset();
    // The named client call answers with this code.
    clients::state().answers[c.failing] = {c.code};
    const int32_t id = newRequest();
    // Client codes pass through unchanged and are the request's code.
    EXPECT_EQ(vykOzmManagerCoreCheckSignin(id, &g_sso, false), c.code);
    EXPECT_EQ(resultCode(id), c.code);
    const VykOzmManagerServerError e = serverError(id);
    // The doubles put the failing call's name in errorText, so equality shows which step's record
    // the request kept.
    EXPECT_STREQ(e.errorText, c.failing);
    EXPECT_EQ(e.errorCode, c.code);
    // Nothing but the code is read back from a failed operation.
    int32_t code = 0;
    VykOzmAccessToken at;
    // Filled with 0x5a: the reader returns 0 with the code but must leave the token alone.
    std::memset(&at, 0x5a, sizeof at);
    EXPECT_EQ(vykOzmManagerCoreCheckSigninGetResult(id, &code, &at, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr),
              0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(static_cast<uint8_t>(at.token[0]), 0x5a);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(Ops, SigninCheckWithoutRefreshNeverAsksForOne) {
  const int32_t id = newRequest();
  ASSERT_EQ(vykOzmManagerCoreCheckSignin(id, &g_sso, false), 0);
  // Without refresh: one authorize and one token exchange, and the refresh flag reads false.
  EXPECT_EQ(clients::count("Authorize"), 1);
  EXPECT_EQ(clients::count("GetAuthToken"), 1);
  // Seeded true, so the reader's false is visible.
  bool set = true;
  VykOzmAccessToken at{};
  int32_t code = 1;
  ASSERT_EQ(vykOzmManagerCoreCheckSigninGetResult(id, &code, &at, nullptr, nullptr, nullptr, nullptr, &set, nullptr),
            0);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(set);
  EXPECT_STREQ(at.token, "access-token");
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, GrantWithoutRefreshTokenFails) {
  // The doubles answer without a refresh token: the operation returns kRequestErrorNoToken and
  // logs one line with that code.
  clients::state().refreshPresent = false;
  const int32_t id = newRequest();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerCoreValidateCredential(id, &g_login, &g_password, &g_account), kRequestErrorNoToken);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[OzmMgrCore\t] _getRefreshToken() RefreshToken is not found (ret = 0x80559b01)\n");
  // No secret, password or token in the log.
  for (const char* secret : {"hunter2", "sso-token", "access-token", kSecret1, kSecret3})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, PendingRequiredUpdateStopsTheRefreshBeforeAnyTokenRequest) {
  // An update found at level 2 stops the refresh with kManagerErrorSystemUpdateNeeded before any
  // token client is created; the holder still has the UpdateAccessToken type, and its reader gives
  // back only the code.
  clients::state().updateAnswer[2] = 1;
  const int32_t id = newRequest();
  EXPECT_EQ(vykOzmManagerCoreUpdateAccessToken(id, &g_refresh), kManagerErrorSystemUpdateNeeded);
  EXPECT_EQ(clients::count("TokenCreate"), 0);
  VykOzmManagerCoreResultType type;
  ASSERT_EQ(vykOzmManagerCoreRequestGetResultType(id, &type), 0);
  EXPECT_EQ(type, kVykOzmManagerCoreResultUpdateAccessToken);
  int32_t code = 0;
  VykOzmAccessToken at;
  std::memset(&at, 0x5a, sizeof at);
  EXPECT_EQ(vykOzmManagerCoreUpdateAccessTokenResult(id, &code, &at, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr),
            0);
  EXPECT_EQ(code, kManagerErrorSystemUpdateNeeded);
  EXPECT_EQ(static_cast<uint8_t>(at.token[0]), 0x5a);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, TicketsAndReadersByType) {
  clients::state().ticketLength = 1000;
  const int32_t id = newRequest();
  ASSERT_EQ(vykOzmManagerCoreUpdateAccessTokenAndTicket(id, &g_refresh), 0);
  // GetTicket is asked with a 1536-byte buffer.
  EXPECT_EQ(clients::lastArgs("GetTicket"), "access-renewed 1536");
  uint8_t small[512];
  uint32_t length = 0;
  int32_t code = 1;
  // A 512-byte buffer is too small: kManagerErrorOutOfMemory, yet length reports 1000 so the
  // caller can size a new buffer.
  EXPECT_EQ(vykOzmManagerCoreUpdateAccessTokenAndTicketGetResult(id, &code, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, sizeof small, &length, small),
            kManagerErrorOutOfMemory);
  EXPECT_EQ(length, 1000u);
  std::vector<uint8_t> big(1000);
  EXPECT_EQ(vykOzmManagerCoreUpdateAccessTokenAndTicketGetResult(id, &code, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, big.size(), &length, big.data()),
            0);
  EXPECT_EQ(big[999], 't');
  // The type-2 reader on this type-3 holder.
  EXPECT_EQ(vykOzmManagerCoreUpdateAccessTokenResult(id, &code, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr),
            kRequestErrorNoResult);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, QrCodeSessionIsNotOffered) {
  const int32_t id = newRequest();
  // Refused with kRequestErrorNoToken, yet the request is marked used and typed, and no client is
  // called.
  EXPECT_EQ(vykOzmManagerCoreValidateQrCodeSession(id, nullptr, nullptr), kRequestErrorNoToken);
  EXPECT_EQ(vykOzmManagerCoreRequestIsUsed(id), 1);
  VykOzmManagerCoreResultType type;
  ASSERT_EQ(vykOzmManagerCoreRequestGetResultType(id, &type), 0);
  EXPECT_EQ(type, kVykOzmManagerCoreResultValidateQrCodeSession);
  EXPECT_TRUE(clients::calls().empty());
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, RedirectUrlBufferAndItsReader) {
  const std::string uri = "https://app.example/" + std::string(2080, 'p');  // 2100 characters
  ASSERT_EQ(uri.size(), 2100u);
  const int32_t id = newRequest();
  ASSERT_EQ(vykOzmManagerCoreGetAuthorizationCodeRedirect(id, &g_sso, &g_client, uri.c_str(), "", "0123456789"), 0);
  // 2049 + 10 + 384 = 2443, the capacity the redirect call must be given.
  const size_t capacity = 2049 + 10 + 384;
  EXPECT_EQ(clients::lastArgs("AuthorizeRedirect"), std::string(kAnonymous) + " (null) 0123456789 " +
                                                        std::to_string(capacity));
  std::vector<char> buf(capacity + 1, 'x');
  int32_t code = 1;
  // A buffer of exactly the capacity is refused and left untouched; one byte more holds the
  // 2442-character URL and its terminator at index 2442.
  EXPECT_EQ(vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(id, &code, capacity, buf.data()),
            kManagerErrorOutOfMemory);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(id, &code, capacity + 1, buf.data()), 0);
  EXPECT_EQ(std::strlen(buf.data()), capacity - 1);
  EXPECT_EQ(buf[capacity - 1], '\0');
  // A zero size with a null buffer answers 0.
  EXPECT_EQ(vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(id, &code, 0, nullptr), 0);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, ApplicationTokens) {
  // By client id: only the anonymous client has a secret; others are
  // refused before any exchange.
  const int32_t login = vykOzmManagerCoreCreateLoginRequest(2);
  auto* holder = new (allocator()) LoginHolder();
  ASSERT_EQ(_vykOzmManagerRequestSetResult(login, 0, holder), 0);
  const VykOzmClientId other = clientId("11111111-2222-3333-4444-555555555555");
  // Any client id but the anonymous one is refused before any client call.
  EXPECT_EQ(vykOzmManagerCoreGetAppAccessTokenByClientId(login, &g_sso, &other, "r", "s"),
            kManagerErrorInvalidArgument);
  EXPECT_TRUE(clients::calls().empty());
  const VykOzmClientId upper = clientId("00000000-0000-0000-0000-000000000000");
  ASSERT_EQ(vykOzmManagerCoreGetAppAccessTokenByClientId(login, &g_sso, &upper, "r", "s"), 0);
  EXPECT_STREQ(holder->accessToken.token, "access-token");
  // The exchange uses the anonymous identity, the third secret and "r" as the redirect.
  EXPECT_EQ(clients::lastArgs("GetAuthToken"), std::string(kAnonymous) + " " + kSecret3 + " auth-code r");
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(login), 0);

  // For the signed-in user: a type-10 holder and its reader.
  const int32_t id = newRequest();
  ASSERT_EQ(vykOzmManagerCoreGetAppAccessToken(id, &g_sso, "r", "s"), 0);
  VykOzmAccessToken at{};
  int32_t code = 1;
  ASSERT_EQ(vykOzmManagerCoreGetAppAccessTokenGetResult(id, &code, &at, nullptr), 0);
  EXPECT_STREQ(at.token, "access-token");
  // The redirect reader on this type-10 holder answers kRequestErrorNoResult.
  EXPECT_EQ(vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(id, &code, 10, nullptr), kRequestErrorNoResult);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}

TEST_F(Ops, SystemUpdateCheckTable) {
  struct Case {
    int32_t level;
    bool strict;
    bool found2;
    bool found3;
    int32_t ret;
    bool flag;
    int32_t outLevel;
  };
  // Traces: level 3, not strict, found at 3 gives 0 with flag true and level 3; level 3, strict,
  // found at 2 gives UpdateNeeded with level 2; level 2, not strict, nothing found gives 0 with
  // flag false and the first level 6; level 5 is refused.
  for (const Case& c : std::vector<Case>{
           {3, false, false, true, 0, true, 3},
           {3, true, false, true, kManagerErrorSystemUpdateFound, true, 3},
           {3, true, true, false, kManagerErrorSystemUpdateNeeded, true, 2},
           {2, true, true, false, kManagerErrorSystemUpdateFound, true, 2},
           {2, false, false, true, 0, false, 6},
           {5, false, true, true, kManagerErrorInvalidArgument, false, 6},
       }) {
    SCOPED_TRACE(std::to_string(c.level) + (c.strict ? " strict" : "") + (c.found2 ? " 2" : "") +
                 (c.found3 ? " 3" : ""));
    clients::reset();
    clients::state().updateAnswer[2] = c.found2;
    clients::state().updateAnswer[3] = c.found3;
    const int32_t id = newRequest();
    // Seeded with the opposite value, so a write is visible.
    bool flag = !c.flag;
    VykOzmManagerSystemUpdateLevel level = 0;
    EXPECT_EQ(vykOzmManagerCoreCheckSystemUpdate(id, c.level, "ABCD12345_00", c.strict, &flag, &level), c.ret);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(level, c.outLevel);
    EXPECT_EQ(vykOzmManagerCoreRequestIsUsed(id), 1);
    if (c.level != 5) {
      // The first four recorded characters are the level and strict fields; the title id follows.
      EXPECT_EQ(clients::lastArgs("UpdateCheck").substr(4), "ABCD12345_00");
    }
    int32_t code = 1;
    bool readFlag = !c.flag;
    VykOzmManagerSystemUpdateLevel readLevel = 0;
    const int32_t read = vykOzmManagerCoreCheckSystemUpdateGetResult(id, &code, &readFlag, &readLevel);
    EXPECT_EQ(code, c.ret);
    // Read-back values are checked only for non-negative codes; the code itself always is.
    if (c.ret >= 0) {
      EXPECT_EQ(read, 0);
      EXPECT_EQ(readFlag, c.flag);
      EXPECT_EQ(readLevel, c.outLevel);
    }
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

TEST_F(Ops, ChecksWithoutServerExchange) {
  const int32_t id = newRequest();
  bool first = true, second = true;
  // Answers 0 with both flags false and calls no client.
  EXPECT_EQ(vykOzmManagerCoreCheckTitlePatch(id, "a", "b", "c", true, &first, &second), 0);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  int32_t code = 1;
  first = second = true;
  EXPECT_EQ(vykOzmManagerCoreCheckTitlePatchGetResult(id, &code, &first, &second), 0);
  EXPECT_FALSE(first || second);
  // The PfAuth and title-token readers on a title-patch holder answer kRequestErrorNoResult.
  EXPECT_EQ(vykOzmManagerCorePfAuthGetResult(id, &code), kRequestErrorNoResult);
  EXPECT_EQ(vykOzmManagerCoreGetTitleTokenGetResult(id, &code, nullptr), kRequestErrorNoResult);
  const int32_t other = newRequest();
  EXPECT_EQ(vykOzmManagerCorePfAuth(other, 7), 0);
  EXPECT_EQ(vykOzmManagerCorePfAuthGetResult(other, &code), 0);
  EXPECT_EQ(vykOzmManagerCoreGetTitleToken(other, nullptr, nullptr, 0, nullptr, nullptr), 0);
  // A request used by no operation has nothing to read: kManagerErrorInvalidArgument.
  EXPECT_EQ(vykOzmManagerCoreGetTitleTokenGetResult(newRequest(), &code, nullptr), kManagerErrorInvalidArgument);
  EXPECT_TRUE(clients::calls().empty());
}

TEST_F(Ops, HostileClientAnswers) {
  // A client that hands back no request object.
  clients::state().nullCoreRequest = true;
  int32_t id = newRequest();
  // A null core request object is refused before GetTicket is called.
  EXPECT_EQ(vykOzmManagerCoreUpdateTicket(id, &g_access), kManagerErrorInvalidArgument);
  EXPECT_EQ(clients::count("GetTicket"), 0);
  clients::reset();
  clients::state().nullTokenRequest = true;
  id = newRequest();
  // Likewise, a null token request object stops the exchange before GetAuthToken.
  EXPECT_EQ(vykOzmManagerCoreGetAppAccessToken(id, &g_sso, "r", "s"), kManagerErrorInvalidArgument);
  EXPECT_EQ(clients::count("GetAuthToken"), 0);
  // A ticket length beyond the ticket buffer is refused, so no reader
  // copies past the holder, however large the caller's buffer.
  clients::reset();
  // A length beyond the ticket buffer fails with kManagerErrorOutOfMemory; the reader then returns
  // 0 with that code and leaves length at 7.
  clients::state().ticketLength = 0xffffffff;
  id = newRequest();
  EXPECT_EQ(vykOzmManagerCoreUpdateTicket(id, &g_access), kManagerErrorOutOfMemory);
  std::vector<uint8_t> buf(1 << 20);
  uint32_t length = 7;
  int32_t code = 1;
  EXPECT_EQ(vykOzmManagerCoreUpdateTicketGetResult(id, &code, buf.size(), &length, buf.data()), 0);
  EXPECT_EQ(code, kManagerErrorOutOfMemory);
  EXPECT_EQ(length, 7u);
  // A conversion of the user id that fails is the operation's answer.
  clients::reset();
  // A failed user-id conversion answers kManagerErrorOutOfMemory, and the operation returns it.
  clients::state().answers["ToJid"] = {kManagerErrorOutOfMemory};
  id = newRequest();
  EXPECT_EQ(vykOzmManagerCoreUpdateAccessToken(id, &g_refresh), kManagerErrorOutOfMemory);
}
