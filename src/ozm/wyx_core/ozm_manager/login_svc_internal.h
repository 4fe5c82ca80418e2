// What the login service's sources share: the trace line and the shape of
// every query (lock, find the user, ask its context, unlock, notify).
#pragma once

#include <cstdio>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

#define LOGIN_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrLoginSvc", name, ##__VA_ARGS__)

namespace VykOzmManager {

// When the events are delivered after the mutex is released.
enum class Notify { kNever, kOnSuccess, kAlways };

// Finds the user with `find` under the service mutex and asks its context.
// Not found: 0x80550007.
template <typename Find, typename Ask>
int32_t askUser(LoginSvc& svc, Find find, Notify ifNotFound, Notify ifFound, Ask ask) {
  svc.lockUserMutex();
  UserContext* user = find();
  if (user == nullptr) {
    svc.unlockUserMutex();
    if (ifNotFound == Notify::kAlways) notifyLoginEvents();
    return vyk::ozm::kSigninErrorUnknownUser;
  }
  const int32_t ret = ask(*user);
  svc.unlockUserMutex();
  if (ifFound == Notify::kAlways || (ifFound == Notify::kOnSuccess && ret >= 0)) notifyLoginEvents();
  return ret;
}

// By local user id.
template <typename Ask>
int32_t askUserById(LoginSvc& svc, int32_t userId, Notify ifNotFound, Notify ifFound, Ask ask) {
  return askUser(svc, [&] { return svc.getUser(userId); }, ifNotFound, ifFound, ask);
}

// By online id within the current server environment; not found is not
// notified, a found user's answer is when it succeeds.
template <typename Ask>
int32_t askUserByOnlineId(LoginSvc& svc, const VykOzmOnlineId* onlineId, Ask ask) {
  return askUser(svc, [&] { return svc.getUser(onlineId); }, Notify::kNever, Notify::kOnSuccess, ask);
}

}  // namespace VykOzmManager
