// The online-service core and the manager's user look-ups.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"

// Starts the online-service core; 0 or the failing step's negative code.
int32_t vykWyxCoreInit();
// Ends the online-service core; 0.
int32_t vykWyxCoreTerm();

// The local user's online id.
int32_t vykOzmManagerJaqGetOnlineIdInternal(int32_t userId, VykOzmOnlineId* onlineId);
// The 65-byte account id text of an online id.
int32_t vykOzmManagerJaqGetMAccountId(const VykOzmOnlineId* onlineId, char* accountId);
// The local user whose online id it is.
int32_t vykOzmManagerJaqOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId);

// Aborts a blocking manager request so that the call waiting on it returns.
int32_t vykOzmManagerIntAbortRequest(int32_t requestId);
// A new blocking manager request: its id, or a negative code.
int32_t vykOzmManagerIntCreateRequest();
int32_t vykOzmManagerIntDeleteRequest(int32_t requestId);
// Blocks until the sign-in service answers with the user's current tokens.
int32_t vykOzmManagerIntGetJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                    VykOzmAccessToken* accessToken, VykOzmIdToken* idToken);
// The signed-in local user's online id.
int32_t vykOzmManagerIntGetOnlineId(int32_t userId, VykOzmOnlineId* onlineId);
