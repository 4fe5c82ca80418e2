// The login service's requests: creating them (a login request with its
// result holder and the user's SSO token), and deleting and aborting them
// through the user whose commands may hold them.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

int32_t LoginSvc::CreateRequest() { return vykOzmManagerCoreCreateRequest(); }

int32_t LoginSvc::CreateLoginRequest(int32_t userId) {
  const int32_t id = vykOzmManagerCoreCreateLoginRequest(userId);
  if (id < 1) return id;
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  auto* holder = allocator != nullptr ? new (*allocator) VykOzmManagerCoreResultLoginRequest() : nullptr;
  if (holder == nullptr) {
    vykOzmManagerCoreDeleteRequest(id);
    return kManagerErrorOutOfMemory;
  }
  if (_vykOzmManagerRequestSetResult(id, 0, holder) < 0) delete holder;
  if (userId == -1) return id;

  lockUserMutex();
  UserContext* user = getUser(userId);
  const int32_t ret = user != nullptr ? user->StoreLoginRequestInfo(id) : kSigninErrorUnknownUser;
  unlockUserMutex();
  if (ret < 0) {
    vykOzmManagerCoreDeleteRequest(id);
    return ret;
  }
  return id;
}

// The user's worker is read under the service mutex and the cancel runs
// after it is released: workers live as long as the pool, a context
// may not outlive the mutex.
int32_t LoginSvc::DeleteRequest(int32_t id) {
  int32_t userId = -1;
  if (_vykOzmManagerRequestGetLocalUserId(id, &userId) < 0 || userId == -1) return vykOzmManagerCoreDeleteRequest(id);
  LoginSvc* service = GetInstance();
  if (service == nullptr) return vykOzmManagerCoreDeleteRequest(id);
  OzmMgrWorkerThread* worker = nullptr;
  service->lockUserMutex();
  UserContext* user = service->getUser(userId);
  if (user != nullptr) worker = user->workerThread();
  service->unlockUserMutex();
  if (user == nullptr) return vykOzmManagerCoreDeleteRequest(id);
  UserContext::DeleteRequest(worker, id);
  return 0;
}

int32_t LoginSvc::AbortRequest(int32_t id) {
  int32_t userId = -1;
  if (_vykOzmManagerRequestGetLocalUserId(id, &userId) < 0 || userId == -1) return vykOzmManagerCoreAbortRequest(id);
  LoginSvc* service = GetInstance();
  if (service == nullptr) return vykOzmManagerCoreAbortRequest(id);
  OzmMgrWorkerThread* worker = nullptr;
  service->lockUserMutex();
  UserContext* user = service->getUser(userId);
  if (user != nullptr) worker = user->workerThread();
  service->unlockUserMutex();
  if (user == nullptr) return vykOzmManagerCoreAbortRequest(id);
  UserContext::AbortRequest(worker, id);
  return 0;
}

}  // namespace VykOzmManager
