// Local users: registered ids and their account ids from the user service.
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_user_service.h"

namespace vyk::ozm {

int32_t User::GetUser(int32_t userId, User* user) {
  VykUserServiceRegisteredUserIdList list;
  // The registered list is fetched before anything else, so a failure of the service is reported
  // even for an invalid id. kVykUserIdInvalid never counts as registered.
  int32_t ret = vykUserServiceGetRegisteredUserIdList(&list);
  if (ret < 0) return ret;
  if (userId == kVykUserIdInvalid) return kUserErrorNotRegistered;
  for (int32_t registered : list.userId) {
    if (registered != userId) continue;
    // user may be null, in which case the call only checks whether the id is registered.
    if (user != nullptr) user->m_userId = userId;
    return 0;
  }
  return kUserErrorNotRegistered;
}

int32_t User::GetAccountIdFromRegistory(uint64_t* accountId) const {
  // The pointer goes straight to the service. Unlike GetAccountId, this call does not treat an
  // account id of zero as an error.
  int32_t ret = vykUserServiceGetOzmAccountId(m_userId, accountId);
  return ret < 0 ? ret : 0;
}

int32_t User::GetAccountId(uint64_t* accountId) const {
  if (accountId == nullptr) return kUtilErrorNullArgument;
  *accountId = 0;
  int32_t ret = vykUserServiceGetOzmAccountId(m_userId, accountId);
  if (ret < 0) return ret;
  return *accountId == 0 ? kUserErrorNoAccountId : 0;
}

int32_t User::HasAccountId(bool* has) const {
  if (has == nullptr) return kUtilErrorNullArgument;
  // A local value is used, so *has stays unchanged when the service fails.
  uint64_t accountId = 0;
  int32_t ret = vykUserServiceGetOzmAccountId(m_userId, &accountId);
  if (ret < 0) return ret;
  *has = accountId != 0;
  return 0;
}

}  // namespace vyk::ozm
