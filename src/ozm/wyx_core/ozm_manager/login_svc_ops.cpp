// The sign-in service's operations and queries: not built yet, every one
// answers that the manager is not initialised.  One file, so that a
// program may supply them all.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

namespace VykOzmManager {

// Returns the not-initialised code without reading or changing any state; every definition below
// does the same.
int32_t LoginSvc::DoSyncLocalUsersJob() { return vyk::ozm::kManagerErrorNotInitialized; }

// The user id is unnamed and ignored, so no user is signed out.
int32_t LoginSvc::Signout(int32_t) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::CheckOzmState(const VykOzmOnlineId*, uint32_t) { return vyk::ozm::kManagerErrorNotInitialized; }

// The Begin methods here never call the callback and never touch arg. A caller must take the
// returned error as the outcome rather than wait for the callback.
int32_t LoginSvc::BeginGetJaqToken(int32_t, const VykOzmOnlineId*, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginUpdateJaqToken(int32_t, const VykOzmOnlineId*, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginGetWebAppToken(int32_t, const VykOzmOnlineId*, const char*, const char*, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginGetTicket(int32_t, const VykOzmId*, size_t, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginValidateQrCodeSession(int32_t, int32_t, const VykOzmQrCodeSession*, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginGetAuthorizationCode(int32_t, const VykOzmOnlineId*, const VykOzmClientId*, const char*, const char*, int32_t, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginGetVariableAccountInfo(int32_t, const VykOzmOnlineId*, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::BeginGetParentalControlInfo(int32_t, const VykOzmOnlineId*, VykOzmManagerAsyncCallback, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

// The End methods leave result and every output untouched, so *result keeps whatever the caller
// put there.
int32_t LoginSvc::EndGetJaqToken(int32_t, int32_t*, VykOzmAccessToken*, VykOzmIdToken*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::EndUpdateJaqToken(int32_t, int32_t*, VykOzmAccessToken*, VykOzmIdToken*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::EndGetWebAppToken(int32_t, int32_t*, VykOzmAccessToken*, VykOzmIdToken*) { return vyk::ozm::kManagerErrorNotInitialized; }

// Neither the buffer nor size is written, including for a size query.
int32_t LoginSvc::EndGetTicket(int32_t, int32_t*, bool, size_t, void*, size_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::EndValidateQrCodeSession(int32_t, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::EndGetAuthorizationCode(int32_t, int32_t*, VykOzmAuthorizationCode*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::EndGetVariableAccountInfo(int32_t, int32_t*, VykOzmVariableAccountInfo*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::EndGetParentalControlInfo(int32_t, int32_t*, int8_t*, VykOzmParentalControlInfo*) { return vyk::ozm::kManagerErrorNotInitialized; }

// The NB getters answer at once with the same code and write none of their outputs.
int32_t LoginSvc::GetOzmIdNB(int32_t, bool, VykOzmId*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetAccountId(const VykOzmOnlineId*, bool, uint64_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetAccountCountry(const VykOzmOnlineId*, bool, VykOzmCountryCode*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetFixedAccountInfo(const VykOzmOnlineId*, bool, VykOzmFixedAccountInfo*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetFixedAccountInfoByUserId(int32_t, bool, VykOzmFixedAccountInfo*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetAccountOzmEnv(int32_t, VykOzmManagerOzmEnv*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetJaqTokenNB(const VykOzmOnlineId*, VykOzmAccessToken*, VykOzmIdToken*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetParentalControlInfoNB(const VykOzmOnlineId*, int8_t*, VykOzmParentalControlInfo*) { return vyk::ozm::kManagerErrorNotInitialized; }

// The sign-in state outputs are not written; callers must check the return before reading them.
int32_t LoginSvc::GetSigninState(int32_t, VykOzmSigninState*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetActiveSigninState(int32_t, VykOzmActiveSigninState*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetTicketNB(const VykOzmId*, bool, size_t, size_t*, void*) { return vyk::ozm::kManagerErrorNotInitialized; }

// All four GetUserId overloads (by online id, ozm id, 64-bit account id and VykOzmMAccountId)
// return the same code and leave the user id unwritten.
int32_t LoginSvc::GetUserId(const VykOzmOnlineId*, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetUserId(const VykOzmId*, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetUserId(const uint64_t*, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetUserId(const VykOzmMAccountId*, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetUserInfo(const VykOzmOnlineId*, VykOzmManagerUserInfo*) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t LoginSvc::GetUserState(const VykOzmOnlineId*, VykOzmActiveSigninState*) { return vyk::ozm::kManagerErrorNotInitialized; }

// The count is not written, so it holds only what the caller stored before the call.
int32_t LoginSvc::GetUserNum(int32_t, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

// The list and the returned count are left as passed, and the capacity argument is ignored.
int32_t LoginSvc::GetUserList(int32_t, VykOzmManagerUserInfo*, int32_t, int32_t*) { return vyk::ozm::kManagerErrorNotInitialized; }

}  // namespace VykOzmManager
