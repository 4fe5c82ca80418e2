// The three look-ups device discovery and the wake-ups call, in a file of
// their own so that their tests may supply them.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

using namespace vyk::ozm;
using VykOzmManager::JaqCall;
using VykOzmManager::LoginSvc;

namespace {
// Hands out the sign-in service only when the JaqCall saw the manager up; each lookup builds its
// JaqCall first, so it lasts to the end of the entry.
LoginSvc* service(const JaqCall& call) { return call.up() ? LoginSvc::GetInstance() : nullptr; }
}  // namespace

// The manager state is checked before the arguments; only the online id part of the result is
// copied, and only on success.
int32_t vykOzmManagerJaqGetOnlineIdInternal(int32_t userId, VykOzmOnlineId* onlineId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  VykOzmId id{};
  const int32_t ret = login->GetOzmIdNB(userId, false, &id);
  if (ret >= 0) *onlineId = id.onlineId;
  return ret;
}

// The account id text sits at byte 8 of the fixed record; when it is empty the answer is
// kManagerErrorNoAccountText.
int32_t vykOzmManagerJaqGetMAccountId(const VykOzmOnlineId* onlineId, char* accountId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || accountId == nullptr) return kManagerErrorInvalidArgument;
  VykOzmFixedAccountInfo info{};
  const int32_t ret = login->GetFixedAccountInfo(onlineId, false, &info);
  if (ret < 0) return ret;
  const uint8_t* text = info.data + kVykOzmFixedInfoMAccountIdOffset;
  if (text[0] == 0) return kManagerErrorNoAccountText;
  // Copies a whole VykOzmMAccountId and forces a terminator into its last byte, so accountId must
  // hold at least that many bytes.
  std::memcpy(accountId, text, sizeof(VykOzmMAccountId));
  accountId[sizeof(VykOzmMAccountId) - 1] = '\0';
  return ret;
}

// Argument checks only; the lookup itself and its answer come from LoginSvc::GetUserId.
int32_t vykOzmManagerJaqOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  return login->GetUserId(onlineId, userId);
}
