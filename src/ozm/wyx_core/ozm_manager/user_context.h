// One local user's sign-in context: the ten internal sign-in states and
// their public mappings, the start state chosen from the stored files, the
// cache re-check that moves the state, the events queued for the sign-in
// callbacks, sign-out, and the queries answered from the user data cache.
// Every call comes with the login service's mutex held; events are only
// queued here and delivered after that mutex is released.
#pragma once

#include <cstdint>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_data.h"

namespace VykOzmManager {

class OzmMgrCommand;
class OzmManagerWorkItemBase;

// The public sign-in state and active sign-in state values.
constexpr VykOzmSigninState kSigninStateNotSignedUp = 1;
constexpr VykOzmSigninState kSigninStateSignedOut = 2;
constexpr VykOzmSigninState kSigninStateSignedIn = 3;
constexpr VykOzmActiveSigninState kActiveStateNotSignedUp = 1;
constexpr VykOzmActiveSigninState kActiveStateSignedOut = 2;
constexpr VykOzmActiveSigninState kActiveStateActive = 3;
constexpr VykOzmActiveSigninState kActiveStateBackground = 4;

// Conditions of CheckOzmState.
constexpr uint32_t kOzmStateSignedUp = 1;
constexpr uint32_t kOzmStateSignedIn = 2;
constexpr uint32_t kOzmStateLoggedIn = 4;

class UserContext : public vyk::ozm::Object {
 public:
  enum UserSigninState : uint32_t {
    NOT_SIGN_UP = 0,
    SIGNED_OUT_INVALID_SSO = 1,
    SIGNED_OUT_VALID_SSO = 2,
    SIGNED_IN_ACTIVE = 3,
    SIGNED_IN_REFRESHING_TOKEN = 4,
    SIGNED_IN_NETWORK_DISCONNECTED = 5,
    SIGNED_IN_BG = 6,
    SIGNED_IN_WAITING = 7,
    SIGNED_IN_NOT_VALIDATED_ACTIVE = 8,
    SIGNED_IN_NOT_VALIDATED_BG = 9,
  };

  explicit UserContext(int32_t userId);
  ~UserContext() override;
  UserContext(const UserContext&) = delete;
  UserContext& operator=(const UserContext&) = delete;

  int32_t Init();
  int32_t Term();
  int32_t TermInternal();

  void changeState(uint32_t state, int32_t notify);
  int32_t Signout();
  int32_t TemporarySignout();
  int32_t TemporarySignout2Signout();
  int32_t Login();
  int32_t Logout();
  void checkCache();
  void clearSystemMessageFlags();
  void setupOzmManagerState(int32_t code);
  void notifySystemMessage(int32_t) {}
  void callSdkCallback() {}

  int32_t SigninByData(const VykOzmSsoToken* ssoToken, const VykOzmFixedAccountInfo* fixed,
                       const VykOzmLanguageCode* language);
  int32_t signupAccout(const uint64_t* accountId, const VykOzmId* ozmId, const VykOzmSsoToken* ssoToken,
                       const VykOzmFixedAccountInfo* fixed, const VykOzmLanguageCode* language);

  int32_t BindCompleted(int32_t requestId);

  // Storing what a server step brought back.
  int32_t RefreshAccessToken(const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken,
                             const VykOzmFixedAccountInfo* fixed, const VykOzmVariableAccountInfo* variable,
                             const VykOzmParentalControlInfo* parental);
  int32_t refreshAccessToken(const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken,
                             const VykOzmFixedAccountInfo* fixed, const VykOzmVariableAccountInfo* variable,
                             const VykOzmParentalControlInfo* parental);
  int32_t refreshRefreshToken(const VykOzmAccessToken* token);
  int32_t refreshTicket(uint32_t length, const void* ticket);

  // Non-blocking queries.
  int32_t GetSigninState(VykOzmSigninState* out);
  int32_t GetActiveSigninState(VykOzmActiveSigninState* out);
  int32_t CheckSigninNB();
  int32_t GetAccessTokenNB(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
  int32_t GetTicketNB(bool sizeOnly, size_t bufferSize, uint32_t* length, void* buffer);
  int32_t GetOzmIdNB(VykOzmId* out);
  int32_t GetOzmIdNBInternal(VykOzmId* out);
  int32_t GetOzmId(VykOzmId* out);
  int32_t getOzmId(VykOzmId* out, int32_t quiet);
  int32_t GetAccountId(int32_t signedInOnly, uint64_t* out);
  int32_t GetFixedAccountInfo(int32_t signedInOnly, VykOzmFixedAccountInfo* out);
  int32_t getFixedAccountInfo(VykOzmFixedAccountInfo* out, int32_t quiet);
  int32_t GetAccountCountry(int32_t signedInOnly, VykOzmCountryCode* out);
  int32_t GetLastAccountLanguage(VykOzmLanguageCode* out);
  int32_t GetParentalControlInfoNB(int8_t* age, VykOzmParentalControlInfo* out);
  int32_t ClearParentalControlInfo();
  int32_t GetAuthServerErrorFlag(uint32_t* out);
  bool IsValidRefreshToken();
  int32_t GetOzmEnv(VykOzmManagerOzmEnv* out);
  int32_t CheckOzmEnv();
  int32_t CheckOzmState(uint32_t conditions);

  // Cache readers.
  int32_t getCachedRefreshToken(VykOzmAccessToken* out);
  int32_t getCachedAccessToken(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken, int32_t* expired,
                               VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental);
  int32_t getCachedSsoToken(VykOzmSsoToken* out, int32_t* expired);
  int32_t getValidRefreshToken(VykOzmAccessToken* out);
  int32_t getValidAccessToken(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                              VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental);
  int32_t getValidSsoToken(VykOzmSsoToken* out);
  int32_t getValidTicket(size_t bufferSize, uint32_t* length, void* buffer);

  // Event senders.
  void callJaqSigninStateCallback(VykOzmSigninState state);
  void callJaqActiveSigninStateCallback(VykOzmActiveSigninState state);
  void callJaqBeforeSignoutCallback();

  // The class-wide system command list, and the local-user synchronisation
  // queued on it.
  static int32_t SystemInit();
  static int32_t SystemTerm();
  static int32_t SyncLocalUser();

  static VykOzmSigninState convOzmSigninState(uint32_t state);
  static VykOzmActiveSigninState convOzmActiveSigninState(uint32_t state);
  static int32_t convOzmState(uint32_t state);
  static const char* getStateString(uint32_t state);


  // ---------------------------------------------------------------------
  // Commands: each asynchronous operation of the user runs as a command on
  // the user's list (or, for commands of no user, the class-wide system
  // list) whose work item a manager worker runs.
  enum CommandType : int32_t {
    kCommandGetAccessToken = 1,
    kCommandUpdateAccessToken = 2,
    kCommandGetTicket = 3,
    kCommandValidateCredential = 4,
    kCommandValidateQrCodeSession = 5,
    kCommandRevalidatePassword = 6,
    kCommandCheckSignin = 7,
    kCommandGetAuthorizationCode = 8,
    kCommandGetAuthorizationCodeRedirect = 9,
    kCommandGetAppAccessToken = 10,
    kCommandGetVariableAccountInfo = 13,
    kCommandGetParentalControlInfo = 14,
    kCommandGetGameTitleToken = 15,
    kCommandCheckTitleSystemUpdate = 16,
    kCommandCheckTitlePatch = 17,
    kCommandLoginGetWebAccessTokenByClientId = 18,
    kCommandUpdateAccessTokenInternal = 19,
    kCommandBind = 21,
    kCommandSyncLocalUser = 22,
    kCommandPfAuth = 23,
    kCommandLoginBindGetWebAccessTokenByClientId = 24,
    kCommandLoginBindGetAuthorizationCode = 25,
  };

  // The user's list; the worker is held exactly while the list is not
  // empty.  addCommand owns the command from the call on.
  int32_t addCommand(OzmMgrCommand* command, int32_t type);
  int32_t removeCommand(OzmMgrCommand* command);
  bool holdsCommand(OzmMgrCommand* command);
  // The user goes: queued items end with 0x80559b02, running ones are
  // aborted, and each command is freed when its item ends.
  void cancelCommands();
  OzmMgrWorkerThread* workerThread() const { return m_workerThread; }
  void printCommands() {}

  static bool SystemIsInit();
  static int32_t addSystemCommand(OzmMgrCommand* command, int32_t type);
  static int32_t RemoveSystemCommand(OzmMgrCommand* command);
  static void printSystemCommands() {}

  // Cancel the request's item on the given user worker (or the system
  // worker), then delete or abort the request in the table.
  static int32_t DeleteRequest(OzmMgrWorkerThread* worker, int32_t requestId);
  static int32_t AbortRequest(OzmMgrWorkerThread* worker, int32_t requestId);
  int32_t StoreLoginRequestInfo(int32_t requestId);

  // User commands: 0 once queued or answered (the callback then comes
  // exactly once), else the code and no callback.
  int32_t BeginGetAccessToken(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginUpdateAccessToken(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetTicket(int32_t requestId, uint32_t unused, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginValidateCredential(int32_t requestId, const VykOzmLoginId* loginId, const VykOzmPassword* password,
                                  VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginValidateQrCodeSession(int32_t requestId, const VykOzmQrCodeSession* session,
                                     VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginRevalidatePassword(int32_t requestId, const VykOzmLoginId* loginId, const VykOzmPassword* password,
                                  VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginCheckSignin(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetAuthorizationCode(int32_t requestId, const VykOzmClientId* clientId, const char* redirectUri,
                                    const char* scope, int32_t option, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetAuthorizationCodeRedirect(int32_t requestId, const VykOzmClientId* clientId,
                                            const char* redirectUri, const char* scope, const char* state,
                                            VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetAppAccessToken(int32_t requestId, const char* redirectUri, const char* scope,
                                 VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetVariableAccountInfo(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetParentalControlInfo(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetGameTitleToken(int32_t requestId, const VykOzmTitleId* titleId, int32_t value,
                                 VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginCheckTitleSystemUpdate(int32_t requestId, const char* titleId, bool flag,
                                      VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginCheckTitlePatch(int32_t requestId, const char* titleId, const char* text1, const char* text2,
                               bool flag, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginLoginGetWebAccessTokenByClientId(int32_t requestId, const VykOzmClientId* clientId,
                                                const char* redirectUri, const char* scope,
                                                VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginUpdateAccessTokenInternal(VykOzmManagerAsyncCallback cb, void* arg);

  // System commands.
  static int32_t BeginBind(int32_t requestId, const VykOzmBindingSessionId* sessionId, const VykOzmLoginId* loginId,
                           const VykOzmPassword* password, VykOzmManagerAsyncCallback cb, void* arg);
  static int32_t BeginPfAuth(int32_t requestId, int32_t value, VykOzmManagerAsyncCallback cb, void* arg);
  static int32_t BeginLoginBindGetWebAccessTokenByClientId(int32_t requestId, const VykOzmClientId* clientId,
                                                           const char* redirectUri, const char* scope,
                                                           VykOzmManagerAsyncCallback cb, void* arg);
  static int32_t BeginLoginBindGetAuthorizationCode(int32_t requestId, const VykOzmClientId* clientId,
                                                    const char* redirectUri, const char* scope,
                                                    VykOzmManagerAsyncCallback cb, void* arg);

  // A finished command of this user: the type's handler, the failure rule,
  // the removal; the adjusted result.  0x80550007 for a command this
  // context does not hold.
  int32_t CommandDone(int32_t type, int32_t result, OzmMgrCommand* command);
  static bool needsForceSignout(int32_t type);

 private:
  int32_t queueCommand(OzmManagerWorkItemBase* item, int32_t type, VykOzmManagerAsyncCallback cb, void* arg);
  static int32_t queueSystemCommand(OzmManagerWorkItemBase* item, int32_t type, VykOzmManagerAsyncCallback cb,
                                    void* arg);
  int32_t answerFromCachedToken(int32_t requestId, int32_t type, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t beginAccessTokenCommand(int32_t requestId, int32_t type, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t beginCredentialCommand(int32_t requestId, int32_t type, const VykOzmLoginId* loginId,
                                 const VykOzmPassword* password, VykOzmManagerAsyncCallback cb, void* arg);
  void applyFailureRule(int32_t type, int32_t code);
  int32_t storeTokens(const CommandTokens& tokens, bool checkAccount);
  int32_t onUpdateAccessTokenDone(int32_t result, OzmMgrCommand* command);
  int32_t OnGetTicketDone(int32_t result, OzmMgrCommand* command);
  int32_t onValidateDone(int32_t type, OzmMgrCommand* command);
  int32_t OnCheckSigninDone(OzmMgrCommand* command);
  int32_t OnGetAuthorizationCodeDone(OzmMgrCommand* command);
  int32_t OnGetAuthorizationCodeRedirectDone(OzmMgrCommand* command);
  int32_t OnGetAppAccessTokenDone(int32_t result, OzmMgrCommand* command);

 public:

  int32_t userId() const { return m_userId; }
  uint32_t state() const { return m_state; }
  int32_t loggedIn() const { return m_loggedIn; }
  UserData& userData() { return m_userData; }
  vyk::ozm::Mutex* commandMutex() { return m_commandMutex; }

  UserContext* next = nullptr;
  UserContext* prev = nullptr;

 private:
  // The queries' rule for the signed-in states 3 to 9: 0 there, else the
  // state's code.
  int32_t signedInRule() const;
  bool isSignedInState() const { return m_state >= SIGNED_IN_ACTIVE && m_state <= SIGNED_IN_NOT_VALIDATED_BG; }
  // A cache answer that says the user has no valid refresh token or is not
  // bound moves the state.
  void followCacheAnswer(int32_t answer);
  void traceSignedOut(const char* onlineIdText);
  void queueEvent(int32_t type, VykOzmSigninState signin, VykOzmActiveSigninState active,
                  const VykOzmOnlineId* onlineId, VykOzmAccessToken* token);
  void deleteMutex();
  void tokenStored();

  int32_t m_userId;
  uint32_t m_state;
  int32_t m_loggedIn;
  // The user's queued commands (user commands); the first one, or none.
  OzmMgrCommand* m_commands;
  vyk::ozm::Mutex* m_commandMutex;
  OzmMgrWorkerThread* m_workerThread;
  UserData m_userData;
  uint8_t m_systemMessageFlags[3];
};

}  // namespace VykOzmManager
