// The rest of the online-service libraries' door to the manager: each
// internal function is its public twin, arguments and answer unchanged.
// Kept apart from the request entries so that a program may supply those.
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

// The twin takes a user id and fills an identity record.
int32_t vykOzmManagerIntGetOzmId(int32_t userId, VykOzmId* ozmId) { return vykOzmManagerJaqGetOzmId(userId, ozmId); }

int32_t vykOzmManagerIntGetAccountCountry(const VykOzmOnlineId* onlineId, VykOzmCountryCode* country) {
  return vykOzmManagerJaqGetAccountCountry(onlineId, country);
}

// The date is copied out of the account's fixed information at its fixed offset, and only when the
// read succeeds; a null onlineId or date gives the invalid-argument code.
int32_t vykOzmManagerIntGetAccountDateOfBirth(const VykOzmOnlineId* onlineId, VykOzmDateOfBirth* date) {
  return vykOzmManagerJaqGetAccountDateOfBirth(onlineId, date);
}

// The flag is one byte of the account's fixed information, zero for a main account.
int32_t vykOzmManagerIntIsSubAccount(const VykOzmOnlineId* onlineId, uint8_t* isSubAccount) {
  return vykOzmManagerJaqIsSubAccount(onlineId, isSubAccount);
}

// The twin refuses a user id of -1 as an invalid argument before it reads anything.
int32_t vykOzmManagerIntIsSubAccountByUserId(int32_t userId, uint8_t* isSubAccount) {
  return vykOzmManagerJaqIsSubAccountByUserId(userId, isSubAccount);
}

// Unlike most queries, the twin tests both pointers before the manager state, so null arguments
// give the invalid-argument code even while the manager is down.
int32_t vykOzmManagerIntOnlineId2OzmId(const VykOzmOnlineId* onlineId, VykOzmId* ozmId) {
  return vykOzmManagerJaqOnlineId2OzmId(onlineId, ozmId);
}

int32_t vykOzmManagerIntGetUserInfo(const VykOzmOnlineId* onlineId, VykOzmManagerUserInfo* info) {
  return vykOzmManagerJaqGetUserInfo(onlineId, info);
}

int32_t vykOzmManagerIntGetUserState(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState* state) {
  return vykOzmManagerJaqGetUserState(onlineId, state);
}

// The count comes from the sign-in service for the given filter and is written only when the
// answer is not negative.
int32_t vykOzmManagerIntGetUserNum(int32_t filter, int32_t* count) { return vykOzmManagerJaqGetUserNum(filter, count); }

int32_t vykOzmManagerIntGetAccountId(const VykOzmOnlineId* onlineId, uint64_t* accountId) {
  return vykOzmManagerJaqGetAccountId(onlineId, accountId);
}

int32_t vykOzmManagerIntGetMAccountId(const VykOzmOnlineId* onlineId, char* accountId) {
  return vykOzmManagerJaqGetMAccountId(onlineId, accountId);
}

// Answered without a request id or waiting; the tokens are staged in a record that is wiped on
// return and copied to the caller only on success.
int32_t vykOzmManagerIntGetJaqTokenNB(const VykOzmOnlineId* onlineId, VykOzmAccessToken* accessToken,
                                      VykOzmIdToken* idToken) {
  return vykOzmManagerJaqGetJaqTokenNB(onlineId, accessToken, idToken);
}

// A null buffer makes this a size query, with capacity 0; otherwise *size is taken as the buffer's
// capacity. In both cases size is also where the service writes back. This entry is refused only
// while the manager is being stopped, not merely because it is not up.
int32_t vykOzmManagerIntGetTicketNB(const VykOzmId* ozmId, void* buffer, size_t* size) {
  return vykOzmManagerJaqGetTicketNB(ozmId, buffer, size);
}

int32_t vykOzmManagerIntOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId) {
  return vykOzmManagerJaqOnlineId2UserId(onlineId, userId);
}

int32_t vykOzmManagerIntOzmId2UserId(const VykOzmId* ozmId, int32_t* userId) {
  return vykOzmManagerJaqOzmId2UserId(ozmId, userId);
}

int32_t vykOzmManagerIntAccountId2UserId(const uint64_t* accountId, int32_t* userId) {
  return vykOzmManagerJaqAccountId2UserId(accountId, userId);
}

int32_t vykOzmManagerIntMAccountId2UserId(const VykOzmMAccountId* accountId, int32_t* userId) {
  return vykOzmManagerJaqMAccountId2UserId(accountId, userId);
}

int32_t vykOzmManagerIntGetSigninState(int32_t userId, VykOzmSigninState* state) {
  return vykOzmManagerJaqGetSigninState(userId, state);
}

int32_t vykOzmManagerIntGetActiveSigninState(int32_t userId, VykOzmActiveSigninState* state) {
  return vykOzmManagerJaqGetActiveSigninState(userId, state);
}

// The environment comes from the utility layer, not from any user, and is written only when that
// read succeeds.
int32_t vykOzmManagerIntGetOzmEnv(VykOzmManagerOzmEnv* env) { return vykOzmManagerJaqGetOzmEnv(env); }

int32_t vykOzmManagerIntGetAccountOzmEnv(int32_t userId, VykOzmManagerOzmEnv* env) {
  return vykOzmManagerJaqGetAccountOzmEnv(userId, env);
}

// The sign-out is handed to the sign-in service as is.
int32_t vykOzmManagerIntSignout(int32_t userId) { return vykOzmManagerJaqSignout(userId); }

// A null error record is refused before the manager state is looked at, and the call is refused
// only while the manager is being stopped.
int32_t vykOzmManagerIntGetServerError(int32_t requestId, VykOzmManagerServerError* error) {
  return vykOzmManagerJaqGetServerError(requestId, error);
}

// Like the server-error and timeout entries, this reaches the core request functions and is
// refused only while the manager is being stopped.
int32_t vykOzmManagerIntClearUsedFlag(int32_t requestId) { return vykOzmManagerJaqClearUsedFlag(requestId); }

// All five limits are handed to the core request functions unchanged.
int32_t vykOzmManagerIntSetTimeout(int32_t requestId, uint32_t resolveRetry, uint32_t resolveTimeout,
                                   uint32_t connectTimeout, uint32_t sendTimeout, uint32_t recvTimeout) {
  return vykOzmManagerJaqSetTimeout(requestId, resolveRetry, resolveTimeout, connectTimeout, sendTimeout,
                                    recvTimeout);
}

// A blocking refresh under requestId; the tokens are staged and copied out only on success.
int32_t vykOzmManagerIntUpdateJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  return vykOzmManagerJaqUpdateJaqToken(requestId, onlineId, accessToken, idToken);
}

// The twin adds the scope list read from the utility layer and a fixed redirect URI of its own. If
// the scope list cannot be read, it returns before any request begins.
int32_t vykOzmManagerIntGetWebAppToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  return vykOzmManagerJaqGetWebAppToken(requestId, onlineId, accessToken, idToken);
}

// The blocking form of the ticket query: a null buffer again means a size query, and the capacity
// is read from *size before the request starts.
int32_t vykOzmManagerIntGetTicket(int32_t requestId, const VykOzmId* ozmId, void* buffer, size_t* size) {
  return vykOzmManagerJaqGetTicket(requestId, ozmId, buffer, size);
}

// onlineId, clientId, redirectUri and code must not be null; scope is passed on without a test.
int32_t vykOzmManagerIntGetAuthorizationCode(int32_t requestId, const VykOzmOnlineId* onlineId,
                                             const VykOzmClientId* clientId, const char* redirectUri,
                                             const char* scope, VykOzmAuthorizationCode* code) {
  return vykOzmManagerJaqGetAuthorizationCode(requestId, onlineId, clientId, redirectUri, scope, code);
}

// The language is copied out only when the answer is exactly 0, so a positive answer leaves it
// untouched.
int32_t vykOzmManagerIntGetAccountLanguage(int32_t requestId, const VykOzmOnlineId* onlineId,
                                           VykOzmLanguageCode* language) {
  return vykOzmManagerJaqGetAccountLanguage(requestId, onlineId, language);
}

// Blocks until the request finishes; age and info are written together, and only on success.
int32_t vykOzmManagerIntGetParentalControlInfo(int32_t requestId, const VykOzmOnlineId* onlineId, int8_t* age,
                                               VykOzmParentalControlInfo* info) {
  return vykOzmManagerJaqGetParentalControlInfo(requestId, onlineId, age, info);
}
