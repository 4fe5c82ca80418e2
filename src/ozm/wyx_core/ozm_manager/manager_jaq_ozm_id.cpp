// The signed-in user's online identity, in a source of its own: the
// transfer engine's save-data upload is its one caller outside the
// manager, and tests of that upload link another in its place.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

using namespace vyk::ozm;
using VykOzmManager::JaqCall;
using VykOzmManager::LoginSvc;

int32_t vykOzmManagerJaqGetOzmId(int32_t userId, VykOzmId* ozmId) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  LoginSvc* login = LoginSvc::GetInstance();
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (ozmId == nullptr) return kManagerErrorInvalidArgument;
  VykOzmId out{};
  const int32_t ret = login->GetOzmIdNB(userId, true, &out);
  if (ret >= 0) *ozmId = out;
  return ret;
}
