// The online-service core's start and stop and the manager's public
// interface: users, online ids, cached account data, tokens and tickets,
// sign-in callbacks and blocking requests.  A stop waits for the callers
// in flight; later ones get 0x80550002.  A blocking call made on a manager
// worker, or a second one on a request id in use, is answered with
// 0x80559d03 instead of waiting.
//
// Behind it: the manager's heap and network stack, the callback manager
// delivering sign-in events on callers' threads, five worker threads with
// one server operation per work item (an access-token item answers from the
// cache while the token has ten minutes left), the request table, the login
// service keeping the local users in step with the user service, each
// user's sign-in context over the stored user files (read only, digest and
// version checked, opened without following a link or waiting on a FIFO),
// each user's commands queued on the user worker, and the server operations
// over the authentication clients (token endpoint, authentication server,
// account-information reader; a JSON reply is read to 64 KiB at most and any
// reply body must arrive whole within the receive time-out, else
// 0x80559b01).  Identity-token
// claims are not signature-checked and decide no access.  The update check
// before a token refresh comes in through update_check.h.  The push client
// beside it (ozm_push/) keeps one push session over a secure WebSocket
// while the network has an address and a user is signed in (a server
// silent for two keep-alive periods is dropped and connected again; an
// online id over 16 characters addresses nobody); its request packets and
// tokens are never logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"

// Starts the online-service core; 0 or the failing step's negative code.
int32_t vykWyxCoreInit();
// Ends the online-service core; 0.
int32_t vykWyxCoreTerm();

// The manager itself.
int32_t vykOzmManagerJaqInit();
int32_t vykOzmManagerJaqInitSyncUsers();
int32_t vykOzmManagerJaqTerm();

// ---------------------------------------------------------------------------
// Queries answered from the sign-in service's cache.

int32_t vykOzmManagerJaqGetOnlineId(int32_t userId, VykOzmOnlineId* onlineId);
// Whatever the sign-in state (cached account data).
int32_t vykOzmManagerJaqGetOnlineIdInternal(int32_t userId, VykOzmOnlineId* onlineId);
int32_t vykOzmManagerJaqGetOzmId(int32_t userId, VykOzmId* ozmId);
int32_t vykOzmManagerJaqGetOzmIdInternal(int32_t userId, VykOzmId* ozmId);
int32_t vykOzmManagerJaqGetAccountCountry(const VykOzmOnlineId* onlineId, VykOzmCountryCode* country);
int32_t vykOzmManagerJaqGetAccountDateOfBirth(const VykOzmOnlineId* onlineId, VykOzmDateOfBirth* date);
int32_t vykOzmManagerJaqIsSubAccount(const VykOzmOnlineId* onlineId, uint8_t* isSubAccount);
int32_t vykOzmManagerJaqIsSubAccountByUserId(int32_t userId, uint8_t* isSubAccount);
int32_t vykOzmManagerJaqOnlineId2OzmId(const VykOzmOnlineId* onlineId, VykOzmId* ozmId);
int32_t vykOzmManagerJaqGetUserInfo(const VykOzmOnlineId* onlineId, VykOzmManagerUserInfo* info);
int32_t vykOzmManagerJaqGetUserState(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState* state);
int32_t vykOzmManagerJaqGetUserNum(int32_t filter, int32_t* count);
int32_t vykOzmManagerJaqGetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max,
                                    int32_t* count);
int32_t vykOzmManagerJaqGetAccountId(const VykOzmOnlineId* onlineId, uint64_t* accountId);
// The 65-byte account id text of an online id; 0x80559b0a when it is empty.
int32_t vykOzmManagerJaqGetMAccountId(const VykOzmOnlineId* onlineId, char* accountId);
int32_t vykOzmManagerJaqGetJaqTokenNB(const VykOzmOnlineId* onlineId, VykOzmAccessToken* accessToken,
                                      VykOzmIdToken* idToken);
// A null buffer asks for the size only.
int32_t vykOzmManagerJaqGetTicketNB(const VykOzmId* ozmId, void* buffer, size_t* size);
int32_t vykOzmManagerJaqGetParentalControlInfoNB(const VykOzmOnlineId* onlineId, int8_t* age,
                                                 VykOzmParentalControlInfo* info);
// A cached main account has no restrictions: three zero bytes.
int32_t vykOzmManagerJaqGetParentalControlFlag(const VykOzmOnlineId* onlineId,
                                               VykOzmParentalControlInfo* info);
int32_t vykOzmManagerJaqOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId);
int32_t vykOzmManagerJaqOzmId2UserId(const VykOzmId* ozmId, int32_t* userId);
int32_t vykOzmManagerJaqAccountId2UserId(const uint64_t* accountId, int32_t* userId);
int32_t vykOzmManagerJaqMAccountId2UserId(const VykOzmMAccountId* accountId, int32_t* userId);
int32_t vykOzmManagerJaqGetSigninState(int32_t userId, VykOzmSigninState* state);
int32_t vykOzmManagerJaqGetActiveSigninState(int32_t userId, VykOzmActiveSigninState* state);
int32_t vykOzmManagerJaqGetOzmEnv(VykOzmManagerOzmEnv* env);
int32_t vykOzmManagerJaqGetAccountOzmEnv(int32_t userId, VykOzmManagerOzmEnv* env);
int32_t vykOzmManagerJaqCheckOzmState(const VykOzmOnlineId* onlineId, uint32_t conditions);

// ---------------------------------------------------------------------------
// Actions and callback registration (handles 1 to 32 per kind).

int32_t vykOzmManagerJaqSignout(int32_t userId);
int32_t vykOzmManagerJaqUpdateLocalUserState();
int32_t vykOzmManagerJaqAddSigninStateCallback(int32_t userId, VykOzmManagerSigninStateCallback callback,
                                               void* arg);
int32_t vykOzmManagerJaqRemoveSigninStateCallback(int32_t handle);
int32_t vykOzmManagerJaqAddActiveSigninStateCallback(int32_t userId,
                                                     VykOzmManagerActiveSigninStateCallback callback,
                                                     void* arg);
int32_t vykOzmManagerJaqRemoveActiveSigninStateCallback(int32_t handle);
// A null online id registers for every user.
int32_t vykOzmManagerJaqAddUserStateCallback(const VykOzmOnlineId* onlineId,
                                             VykOzmManagerUserStateCallback callback, void* arg);
int32_t vykOzmManagerJaqRemoveUserStateCallback(int32_t handle);
int32_t vykOzmManagerJaqAddBeforeSignoutCallback(int32_t userId,
                                                 VykOzmManagerBeforeSignoutCallback callback, void* arg);
int32_t vykOzmManagerJaqRemoveBeforeSignoutCallback(int32_t handle);

// ---------------------------------------------------------------------------
// Request handling.

int32_t vykOzmManagerJaqCreateRequest();
int32_t vykOzmManagerJaqDeleteRequest(int32_t requestId);
int32_t vykOzmManagerJaqAbortRequest(int32_t requestId);
int32_t vykOzmManagerJaqGetServerError(int32_t requestId, VykOzmManagerServerError* error);
int32_t vykOzmManagerJaqClearUsedFlag(int32_t requestId);
int32_t vykOzmManagerJaqSetTimeout(int32_t requestId, uint32_t resolveRetry, uint32_t resolveTimeout,
                                   uint32_t connectTimeout, uint32_t sendTimeout,
                                   uint32_t recvTimeout);

// ---------------------------------------------------------------------------
// Blocking operations: each waits on the caller's thread, without a lock,
// until the sign-in service completes the request id it was given.

int32_t vykOzmManagerJaqGetJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                    VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
int32_t vykOzmManagerJaqUpdateJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
int32_t vykOzmManagerJaqGetWebAppToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
int32_t vykOzmManagerJaqGetTicket(int32_t requestId, const VykOzmId* ozmId, void* buffer,
                                  size_t* size);
int32_t vykOzmManagerJaqValidateQrCodeSession(int32_t requestId, int32_t userId,
                                              const VykOzmQrCodeSession* session);
int32_t vykOzmManagerJaqGetAuthorizationCode(int32_t requestId, const VykOzmOnlineId* onlineId,
                                             const VykOzmClientId* clientId, const char* redirectUri,
                                             const char* scope, VykOzmAuthorizationCode* code);
int32_t vykOzmManagerJaqGetAccountLanguage(int32_t requestId, const VykOzmOnlineId* onlineId,
                                           VykOzmLanguageCode* language);
int32_t vykOzmManagerJaqGetParentalControlInfo(int32_t requestId, const VykOzmOnlineId* onlineId,
                                               int8_t* age, VykOzmParentalControlInfo* info);

// ---------------------------------------------------------------------------
// The same, for the online-service libraries: arguments passed unchanged.

int32_t vykOzmManagerIntCreateRequest();
int32_t vykOzmManagerIntDeleteRequest(int32_t requestId);
// Aborts a blocking manager request so that the call waiting on it returns.
int32_t vykOzmManagerIntAbortRequest(int32_t requestId);
int32_t vykOzmManagerIntGetOnlineId(int32_t userId, VykOzmOnlineId* onlineId);
int32_t vykOzmManagerIntGetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max,
                                    int32_t* count);
int32_t vykOzmManagerIntGetJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                    VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
int32_t vykOzmManagerIntGetOzmId(int32_t userId, VykOzmId* ozmId);
int32_t vykOzmManagerIntGetAccountCountry(const VykOzmOnlineId* onlineId, VykOzmCountryCode* country);
int32_t vykOzmManagerIntGetAccountDateOfBirth(const VykOzmOnlineId* onlineId, VykOzmDateOfBirth* date);
int32_t vykOzmManagerIntIsSubAccount(const VykOzmOnlineId* onlineId, uint8_t* isSubAccount);
int32_t vykOzmManagerIntIsSubAccountByUserId(int32_t userId, uint8_t* isSubAccount);
int32_t vykOzmManagerIntOnlineId2OzmId(const VykOzmOnlineId* onlineId, VykOzmId* ozmId);
int32_t vykOzmManagerIntGetUserInfo(const VykOzmOnlineId* onlineId, VykOzmManagerUserInfo* info);
int32_t vykOzmManagerIntGetUserState(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState* state);
int32_t vykOzmManagerIntGetUserNum(int32_t filter, int32_t* count);
int32_t vykOzmManagerIntGetAccountId(const VykOzmOnlineId* onlineId, uint64_t* accountId);
int32_t vykOzmManagerIntGetMAccountId(const VykOzmOnlineId* onlineId, char* accountId);
int32_t vykOzmManagerIntGetJaqTokenNB(const VykOzmOnlineId* onlineId, VykOzmAccessToken* accessToken,
                                      VykOzmIdToken* idToken);
int32_t vykOzmManagerIntGetTicketNB(const VykOzmId* ozmId, void* buffer, size_t* size);
int32_t vykOzmManagerIntOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId);
int32_t vykOzmManagerIntOzmId2UserId(const VykOzmId* ozmId, int32_t* userId);
int32_t vykOzmManagerIntAccountId2UserId(const uint64_t* accountId, int32_t* userId);
int32_t vykOzmManagerIntMAccountId2UserId(const VykOzmMAccountId* accountId, int32_t* userId);
int32_t vykOzmManagerIntGetSigninState(int32_t userId, VykOzmSigninState* state);
int32_t vykOzmManagerIntGetActiveSigninState(int32_t userId, VykOzmActiveSigninState* state);
int32_t vykOzmManagerIntGetOzmEnv(VykOzmManagerOzmEnv* env);
int32_t vykOzmManagerIntGetAccountOzmEnv(int32_t userId, VykOzmManagerOzmEnv* env);
int32_t vykOzmManagerIntSignout(int32_t userId);
int32_t vykOzmManagerIntGetServerError(int32_t requestId, VykOzmManagerServerError* error);
int32_t vykOzmManagerIntClearUsedFlag(int32_t requestId);
int32_t vykOzmManagerIntSetTimeout(int32_t requestId, uint32_t resolveRetry, uint32_t resolveTimeout,
                                   uint32_t connectTimeout, uint32_t sendTimeout, uint32_t recvTimeout);
int32_t vykOzmManagerIntUpdateJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
int32_t vykOzmManagerIntGetWebAppToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
int32_t vykOzmManagerIntGetTicket(int32_t requestId, const VykOzmId* ozmId, void* buffer, size_t* size);
int32_t vykOzmManagerIntGetAuthorizationCode(int32_t requestId, const VykOzmOnlineId* onlineId,
                                             const VykOzmClientId* clientId, const char* redirectUri,
                                             const char* scope, VykOzmAuthorizationCode* code);
int32_t vykOzmManagerIntGetAccountLanguage(int32_t requestId, const VykOzmOnlineId* onlineId,
                                           VykOzmLanguageCode* language);
int32_t vykOzmManagerIntGetParentalControlInfo(int32_t requestId, const VykOzmOnlineId* onlineId, int8_t* age,
                                               VykOzmParentalControlInfo* info);

// An age restriction as the system hands it over; copied, never read.
struct VykOzmAgeRestriction {
  uint8_t data[8];
};
static_assert(sizeof(VykOzmAgeRestriction) == 8);

// Replaces the manager's copy of the restrictions (the value is not used):
// 0; 0x80550005 when the manager heap cannot hold the copy, which leaves no
// copy; 0x80550003 for records missing while a count is given.  A count of
// 0 keeps no copy.  One caller at a time.
int32_t _vykOzmManagerIntSetContentRestriction(int8_t value, uint32_t count, const VykOzmAgeRestriction* records);
// The daemon always runs as the system: the first does nothing, the second
// answers 1.
void vykOzmManagerIntStartSystemMode();
int32_t vykOzmManagerIntIsSystem();
