// The game title token: a user command whose item refreshes the user's
// access token when needed and then asks for the title's token.  Nothing
// in the daemon asks for one; a file of its own.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/login_svc_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"

using namespace vyk::ozm;

namespace VykOzmManager {

int32_t UserContext::BeginGetGameTitleToken(int32_t requestId, const VykOzmTitleId* titleId, int32_t value,
                                            VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  int32_t ret = signedInRule();
  if (ret < 0) return ret;
  VykOzmId ozmId{};
  ret = GetOzmIdNB(&ozmId);
  if (ret < 0) return ret;
  auto* item = newCommandItem<GetGameTitleTokenWorkItem>(requestId);
  if (item != nullptr) {
    item->m_onlineId = ozmId.onlineId;
    if (titleId != nullptr) item->m_titleId = *titleId;
    item->m_value = value;
  }
  return queueCommand(item, kCommandGetGameTitleToken, cb, arg);
}

int32_t LoginSvc::BeginGetGameTitleToken(int32_t id, const VykOzmOnlineId* onlineId, const VykOzmTitleId* titleId,
                                         int32_t value, VykOzmManagerAsyncCallback cb, void* arg) {
  return askUser(*this, [&] { return userByOnlineId(onlineId); }, Notify::kAlways, Notify::kAlways,
                 [&](UserContext& u) { return u.BeginGetGameTitleToken(id, titleId, value, cb, arg); });
}

int32_t LoginSvc::EndGetGameTitleToken(int32_t id, int32_t* result, VykOzmTitleToken* token) {
  int32_t code = 0;
  const int32_t ret = vykOzmManagerCoreGetTitleTokenGetResult(id, &code, token);
  if (ret >= 0 && result != nullptr) *result = code;
  if (ret < 0) {
    if (result != nullptr) *result = ret;
    return ret;
  }
  if (code >= 0) notifyLoginEvents();
  return ret;
}

}  // namespace VykOzmManager
