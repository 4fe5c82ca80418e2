// Result codes of the online-service manager: kept with the common library's.
#pragma once

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

// Sign-in states and the user data cache.
constexpr int32_t kSigninErrorNoRefreshToken = code(0x80550006);  // signed out, no valid refresh token
constexpr int32_t kSigninErrorUnknownUser = code(0x80550007);
constexpr int32_t kSigninErrorNotSignedUp = code(0x8055000a);
constexpr int32_t kSigninErrorNotLoggedIn = code(0x8055000c);
constexpr int32_t kSigninErrorNoCachedToken = code(0x80559b03);  // missing or expired
constexpr int32_t kSigninErrorOtherAccount = code(0x80559b05);
constexpr int32_t kSigninErrorBoundElsewhere = code(0x80559b07);
constexpr int32_t kSigninErrorNotBound = code(0x80559b08);
constexpr int32_t kSigninErrorBindRefused = code(0x80559b0b);
constexpr int32_t kSigninErrorOtherEnv = code(0x80559b0c);
constexpr int32_t kSigninErrorNoAccountId = code(0x80559b13);
constexpr int32_t kSigninErrorNoOzmId = code(0x80559b14);

// Stored user files.
constexpr int32_t kUserFileErrorSize = code(0x80559b10);
constexpr int32_t kUserFileErrorVersion = code(0x80559b11);
constexpr int32_t kUserFileErrorDigest = code(0x80559b12);

}  // namespace vyk::ozm
