// The online-service libraries' door to the manager: arguments passed
// unchanged to the public function of the same name.
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

// The request id returned here is what the blocking entries below take as requestId and what the
// delete and abort entries release or cancel.
int32_t vykOzmManagerIntCreateRequest() { return vykOzmManagerJaqCreateRequest(); }

int32_t vykOzmManagerIntDeleteRequest(int32_t requestId) { return vykOzmManagerJaqDeleteRequest(requestId); }

int32_t vykOzmManagerIntAbortRequest(int32_t requestId) { return vykOzmManagerJaqAbortRequest(requestId); }

int32_t vykOzmManagerIntGetOnlineId(int32_t userId, VykOzmOnlineId* onlineId) {
  return vykOzmManagerJaqGetOnlineId(userId, onlineId);
}

// The public function refuses a null list or count, or a max of zero or less, with the
// invalid-argument code; otherwise list and count go straight to the sign-in service.
int32_t vykOzmManagerIntGetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max, int32_t* count) {
  return vykOzmManagerJaqGetUserList(filter, list, max, count);
}

// Blocks until the request named by requestId has finished; both token records are written only
// when the answer is not negative.
int32_t vykOzmManagerIntGetJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                    VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  return vykOzmManagerJaqGetJaqToken(requestId, onlineId, accessToken, idToken);
}
