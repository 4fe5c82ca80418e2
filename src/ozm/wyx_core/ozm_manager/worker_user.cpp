// A worker's way to the login service's users, for items that hand data to
// a user's context directly.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace VykOzmManager {

UserContext* OzmMgrWorkerThread::GetUser(int32_t userId) {
  LoginSvc* svc = LoginSvc::GetInstance();
  return svc != nullptr ? svc->getUser(userId) : nullptr;
}

UserContext* OzmMgrWorkerThread::GetUser(const VykOzmOnlineId* onlineId) {
  LoginSvc* svc = LoginSvc::GetInstance();
  return svc != nullptr ? svc->getUser(onlineId) : nullptr;
}

void OzmMgrWorkerThread::LockUserMutex() { LoginSvc::GetInstance()->lockUserMutex(); }

void OzmMgrWorkerThread::UnlockUserMutex() { LoginSvc::GetInstance()->unlockUserMutex(); }

}  // namespace VykOzmManager
