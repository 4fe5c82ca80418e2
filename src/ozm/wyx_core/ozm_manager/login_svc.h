// The login service: the manager's registry of the console's local users,
// one sign-in context each, kept in step with the user service.  Every
// user query takes the service mutex, asks the user's context, releases
// the mutex and then delivers the queued sign-in events on the caller's
// thread, so callbacks run with no lock of the manager held.
#pragma once

#include <cstdint>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

namespace VykOzmManager {

class OzmMgrCommand;

// What ParseJsonUserInfo gives.
struct VykOzmManagerJsonUserInfo {
  uint64_t accountId;
  VykOzmId ozmId;
};

class LoginSvc : public vyk::ozm::Object {
 public:
  // User filter bits of GetUserNum and GetUserList.
  enum Filter : int32_t {
    kFilterActive = 0x01,      // active sign-in state 3
    kFilterBackground = 0x02,  // 4
    kFilterSignedOut = 0x04,   // 2
    kFilterNotSignedUp = 0x08, // 1
    kFilterLoggedIn = 0x10,    // logged-in flag set, whatever the state
  };

  // Created on first use from the manager heap; null when that fails (the
  // manager's start then fails with 0x80550005).
  static LoginSvc* GetInstance();
  // Terminates and destroys the instance; a later GetInstance makes a new one.
  static void DeleteInstance();

  LoginSvc();
  ~LoginSvc() override;
  LoginSvc(const LoginSvc&) = delete;
  LoginSvc& operator=(const LoginSvc&) = delete;

  // Life cycle and list maintenance.
  int32_t Init(int32_t poolId, int32_t sslCtxId, int32_t httpCtxId, int32_t templateId);
  int32_t Term();
  int32_t InitLocalUsers();
  int32_t SyncLocalUsers();
  int32_t DoSyncLocalUsersJob();
  void lockUserMutex();
  void unlockUserMutex();
  // Unlocked look-ups: the caller holds the service mutex.
  UserContext* getUser(int32_t userId);
  UserContext* getUser(const VykOzmOnlineId* onlineId);
  int32_t addUserWithoutLock(int32_t userId);
  int32_t removeUserWithoutLock(int32_t userId);
  int32_t removeAllUsers();
  static bool filterState(int32_t filter, int32_t loggedIn, VykOzmActiveSigninState state);
  // The first user of the list, or none; the caller holds the service mutex.
  UserContext* firstUser() { return m_systemUser.next; }

  // Queries by local user id.
  int32_t GetSigninState(int32_t userId, VykOzmSigninState* out);
  int32_t GetActiveSigninState(int32_t userId, VykOzmActiveSigninState* out);
  int32_t GetFixedAccountInfoByUserId(int32_t userId, bool signedInOnly, VykOzmFixedAccountInfo* out);
  int32_t GetAccountOzmEnv(int32_t userId, VykOzmManagerOzmEnv* out);
  int32_t GetOzmIdNB(int32_t userId, bool signedInOnly, VykOzmId* out);
  bool IsValidRefreshToken(int32_t userId);
  int32_t IsTemporarySignout(int32_t userId, int32_t* out);
  int32_t TemporarySignout(int32_t userId);
  int32_t Signout(int32_t userId);
  // A finished user command, reported by the command completion.
  int32_t CommandDone(int32_t userId, int32_t type, int32_t result, OzmMgrCommand* command);

  // Queries by online id, within the current server environment.
  int32_t GetAccountId(const VykOzmOnlineId* onlineId, bool signedInOnly, uint64_t* out);
  int32_t GetFixedAccountInfo(const VykOzmOnlineId* onlineId, bool signedInOnly, VykOzmFixedAccountInfo* out);
  int32_t GetJaqTokenNB(const VykOzmOnlineId* onlineId, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
  int32_t CheckSigninNB(const VykOzmOnlineId* onlineId);
  int32_t GetTicketNB(const VykOzmId* ozmId, bool sizeQuery, size_t capacity, size_t* size, void* buffer);
  int32_t GetAccountCountry(const VykOzmOnlineId* onlineId, bool signedInOnly, VykOzmCountryCode* out);
  int32_t GetLastAccountLanguage(const VykOzmOnlineId* onlineId, VykOzmLanguageCode* out);
  int32_t GetParentalControlInfoNB(const VykOzmOnlineId* onlineId, int8_t* age, VykOzmParentalControlInfo* info);
  int32_t ClearParentalControlInfo(const VykOzmOnlineId* onlineId);
  int32_t GetAuthServerErrorFlag(const VykOzmOnlineId* onlineId, uint32_t* flag);
  int32_t CheckOzmState(const VykOzmOnlineId* onlineId, uint32_t conditions);

  // Local user id by online id (current environment), by OzmId, by account
  // id and by MAccountId (any environment).
  int32_t GetUserId(const VykOzmOnlineId* onlineId, int32_t* userId);
  int32_t GetUserId(const VykOzmId* ozmId, int32_t* userId);
  int32_t GetUserId(const uint64_t* accountId, int32_t* userId);
  int32_t GetUserId(const VykOzmMAccountId* accountId, int32_t* userId);

  int32_t GetUserNum(int32_t filter, int32_t* count);
  int32_t GetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max, int32_t* count);
  int32_t GetUserInfo(const VykOzmOnlineId* onlineId, VykOzmManagerUserInfo* out);
  int32_t GetUserState(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState* out);

  // Without the service mutex: the user-information JSON text (at most 2048
  // characters) into the account id and OzmId, and an identity token's
  // environment issuer (decoded without a signature check).
  int32_t ParseJsonUserInfo(const char* text, VykOzmManagerJsonUserInfo* out);
  int32_t ParseIdToken(const char* idToken, uint32_t* envIssuerId);

  int32_t ClearParentalControlInfoSubAccount();
  int32_t CheckTitleSystemUpdate(const VykOzmTitleId* titleId);
  int32_t CheckTitlePatch(const VykOzmTitleId* titleId);

  // Requests and asynchronous operations.
  // A new request id (positive) or a code.
  static int32_t CreateRequest();
  static int32_t DeleteRequest(int32_t id);
  static int32_t AbortRequest(int32_t id);

  // Each calls the callback exactly once after a 0, perhaps before it returns.
  int32_t BeginGetJaqToken(int32_t id, const VykOzmOnlineId* onlineId, VykOzmManagerAsyncCallback cb,
                           void* arg);
  int32_t BeginUpdateJaqToken(int32_t id, const VykOzmOnlineId* onlineId,
                              VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetWebAppToken(int32_t id, const VykOzmOnlineId* onlineId, const char* redirectUri,
                              const char* scope, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetTicket(int32_t id, const VykOzmId* ozmId, size_t capacity,
                         VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginValidateQrCodeSession(int32_t id, int32_t userId, const VykOzmQrCodeSession* session,
                                     VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetAuthorizationCode(int32_t id, const VykOzmOnlineId* onlineId,
                                    const VykOzmClientId* clientId, const char* redirectUri,
                                    const char* scope, int32_t option, VykOzmManagerAsyncCallback cb,
                                    void* arg);
  int32_t BeginGetVariableAccountInfo(int32_t id, const VykOzmOnlineId* onlineId,
                                      VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetParentalControlInfo(int32_t id, const VykOzmOnlineId* onlineId,
                                      VykOzmManagerAsyncCallback cb, void* arg);

  // Copy the outputs and the operation's code; negative when the request's
  // result cannot be read.
  int32_t EndGetJaqToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken,
                         VykOzmIdToken* idToken);
  int32_t EndUpdateJaqToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken,
                            VykOzmIdToken* idToken);
  int32_t EndGetWebAppToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken,
                            VykOzmIdToken* idToken);
  int32_t EndGetTicket(int32_t id, int32_t* result, bool sizeQuery, size_t capacity, void* buffer,
                       size_t* size);
  int32_t EndValidateQrCodeSession(int32_t id, int32_t* result);
  int32_t EndGetAuthorizationCode(int32_t id, int32_t* result, VykOzmAuthorizationCode* code);
  int32_t EndGetVariableAccountInfo(int32_t id, int32_t* result, VykOzmVariableAccountInfo* info);
  int32_t EndGetParentalControlInfo(int32_t id, int32_t* result, int8_t* age,
                                    VykOzmParentalControlInfo* info);

  int32_t CreateLoginRequest(int32_t userId);
  int32_t BeginRevalidatePassword(int32_t id, int32_t userId, const VykOzmLoginId* loginId,
                                  const VykOzmPassword* password, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetAuthorizationCodeRedirect(int32_t id, const VykOzmOnlineId* onlineId, const VykOzmClientId* clientId,
                                            const char* redirectUri, const char* scope, const char* state,
                                            VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginPfAuth(int32_t id, int32_t userId, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginGetGameTitleToken(int32_t id, const VykOzmOnlineId* onlineId, const VykOzmTitleId* titleId,
                                 int32_t value, VykOzmManagerAsyncCallback cb, void* arg);
  // A skipped check answers without a server (no update, level 6; no
  // patch), calling back before it returns.
  int32_t BeginCheckTitleSystemUpdate(int32_t id, const VykOzmOnlineId* onlineId, bool skip, const char* titleId,
                                      bool flag, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t BeginCheckTitlePatch(int32_t id, const VykOzmOnlineId* onlineId, bool skip, const char* titleId,
                               const char* text1, const char* text2, bool flag, VykOzmManagerAsyncCallback cb,
                               void* arg);
  int32_t EndRevalidatePassword(int32_t id, int32_t* result);
  int32_t EndGetAuthorizationCodeRedirect(int32_t id, int32_t* result, uint32_t size, char* buffer);
  int32_t EndPfAuth(int32_t id, int32_t* result);
  int32_t EndGetGameTitleToken(int32_t id, int32_t* result, VykOzmTitleToken* token);
  int32_t EndCheckTitleSystemUpdate(int32_t id, int32_t* result, bool* updateNeeded,
                                    VykOzmManagerSystemUpdateLevel* level);
  int32_t EndCheckTitlePatch(int32_t id, int32_t* result, bool* first, bool* second);

  // The login and bind family, on login requests.
  int32_t LoginGetEmail(int32_t id, VykOzmLoginId* loginId);
  int32_t LoginGetAccountInfo(int32_t id, uint64_t* accountId, VykOzmOnlineId* onlineId);
  int32_t LoginAddJsonInfo(int32_t id, const char* ssoCookie, const char* json);
  int32_t LoginBind(int32_t id, int32_t userId);
  int32_t BeginLoginValidateCredential(int32_t id, const VykOzmLoginId* loginId, const VykOzmPassword* password,
                                       VykOzmManagerAsyncCallback cb, void* arg);
  int32_t EndLoginValidateCredential(int32_t id, int32_t* result);
  int32_t BeginLoginCheckSignin(int32_t id, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t EndLoginCheckSignin(int32_t id, int32_t* result);
  int32_t BeginLoginGetWebAccessToken(int32_t id, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t EndLoginGetWebAccessToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken);
  int32_t BeginLoginGetAuthorizationCode(int32_t id, const VykOzmClientId* clientId, const char* redirectUri,
                                         const char* scope, VykOzmManagerAsyncCallback cb, void* arg);
  int32_t EndLoginGetAuthorizationCode(int32_t id, int32_t* result, VykOzmAuthorizationCode* code);

 private:
  UserContext* userByOnlineId(const VykOzmOnlineId* onlineId);
  int32_t endResultCode(int32_t id, int32_t* result);
  template <class Bind, class Ordinary>
  int32_t beginLogin(int32_t id, Bind bind, Ordinary ordinary);

 public:
 private:
  int32_t checkLocalUserState();

  static LoginSvc* m_pInstance;
  vyk::ozm::Mutex* m_mutex = nullptr;
  // Heads the user list (its next link is the first user); never a user.
  UserContext m_systemUser;
  int32_t m_localUsers = 0;
};

// Delivers the queued sign-in events on the calling thread; never called
// with the service mutex held.
void notifyLoginEvents();

}  // namespace VykOzmManager
