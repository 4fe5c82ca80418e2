// The login service's queries: by local user id, by online id, the user id
// look-ups, and the user count and list.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/login_svc_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

// Skips the sync and answers 0 when m_localUsers is zero; otherwise the answer is
// UserContext::SyncLocalUser's own code.
int32_t LoginSvc::DoSyncLocalUsersJob() {
  if (m_localUsers == 0) return 0;
  return UserContext::SyncLocalUser();
}

// ---------------------------------------------------------------------------
// By local user id.

int32_t LoginSvc::GetSigninState(int32_t userId, VykOzmSigninState* out) {
  // Each by-id query gives askUserById the local id, two Notify settings and a lambda that runs on
  // the found user's context. out reaches the context unchecked. The sign-in state queries pass
  // kAlways first, and the account queries below pass kNever.
  return askUserById(*this, userId, Notify::kAlways, Notify::kOnSuccess,
                     [&](UserContext& u) { return u.GetSigninState(out); });
}

int32_t LoginSvc::GetActiveSigninState(int32_t userId, VykOzmActiveSigninState* out) {
  return askUserById(*this, userId, Notify::kAlways, Notify::kOnSuccess,
                     [&](UserContext& u) { return u.GetActiveSigninState(out); });
}

int32_t LoginSvc::GetFixedAccountInfoByUserId(int32_t userId, bool signedInOnly, VykOzmFixedAccountInfo* out) {
  // signedInOnly becomes the integer flag UserContext takes: 1 for true, 0 for false.
  return askUserById(*this, userId, Notify::kNever, Notify::kOnSuccess,
                     [&](UserContext& u) { return u.GetFixedAccountInfo(signedInOnly ? 1 : 0, out); });
}

int32_t LoginSvc::GetAccountOzmEnv(int32_t userId, VykOzmManagerOzmEnv* out) {
  return askUserById(*this, userId, Notify::kNever, Notify::kOnSuccess,
                     [&](UserContext& u) { return u.GetOzmEnv(out); });
}

int32_t LoginSvc::GetOzmIdNB(int32_t userId, bool signedInOnly, VykOzmId* out) {
  return askUserById(*this, userId, Notify::kNever, Notify::kOnSuccess, [&](UserContext& u) {
    // signedInOnly picks the method: true asks GetOzmIdNB, false asks GetOzmIdNBInternal.
    return signedInOnly ? u.GetOzmIdNB(out) : u.GetOzmIdNBInternal(out);
  });
}

int32_t LoginSvc::Signout(int32_t userId) {
  // Unlike the queries, this passes kAlways in both Notify slots.
  return askUserById(*this, userId, Notify::kAlways, Notify::kAlways, [](UserContext& u) { return u.Signout(); });
}

// ---------------------------------------------------------------------------
// By online id.

int32_t LoginSvc::GetAccountId(const VykOzmOnlineId* onlineId, bool signedInOnly, uint64_t* out) {
  // By-online-id queries take no Notify settings, and onlineId goes to askUserByOnlineId as given,
  // with no null check in this method.
  return askUserByOnlineId(*this, onlineId,
                           [&](UserContext& u) { return u.GetAccountId(signedInOnly ? 1 : 0, out); });
}

int32_t LoginSvc::GetFixedAccountInfo(const VykOzmOnlineId* onlineId, bool signedInOnly,
                                      VykOzmFixedAccountInfo* out) {
  return askUserByOnlineId(*this, onlineId,
                           [&](UserContext& u) { return u.GetFixedAccountInfo(signedInOnly ? 1 : 0, out); });
}

int32_t LoginSvc::GetJaqTokenNB(const VykOzmOnlineId* onlineId, VykOzmAccessToken* accessToken,
                                VykOzmIdToken* idToken) {
  return askUserByOnlineId(*this, onlineId,
                           [&](UserContext& u) { return u.GetAccessTokenNB(accessToken, idToken); });
}

int32_t LoginSvc::GetTicketNB(const VykOzmId* ozmId, bool sizeQuery, size_t capacity, size_t* size, void* buffer) {
  // ozmId is tested because its onlineId member's address is taken below; size may be null.
  if (ozmId == nullptr) return kManagerErrorInvalidArgument;
  return askUserByOnlineId(*this, &ozmId->onlineId, [&](UserContext& u) {
    // The context reports a 32-bit length, which is widened into the caller's size_t. *size is
    // written whenever size is non-null, whatever ret is, so a failing call may leave 0 there.
    uint32_t length = 0;
    const int32_t ret = u.GetTicketNB(sizeQuery, capacity, &length, buffer);
    if (size != nullptr) *size = length;
    return ret;
  });
}

int32_t LoginSvc::GetAccountCountry(const VykOzmOnlineId* onlineId, bool signedInOnly, VykOzmCountryCode* out) {
  return askUserByOnlineId(*this, onlineId,
                           [&](UserContext& u) { return u.GetAccountCountry(signedInOnly ? 1 : 0, out); });
}

int32_t LoginSvc::GetParentalControlInfoNB(const VykOzmOnlineId* onlineId, int8_t* age,
                                           VykOzmParentalControlInfo* info) {
  // This method and CheckOzmState reject a null onlineId with kManagerErrorInvalidArgument before
  // any lookup.
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  return askUserByOnlineId(*this, onlineId, [&](UserContext& u) { return u.GetParentalControlInfoNB(age, info); });
}

int32_t LoginSvc::CheckOzmState(const VykOzmOnlineId* onlineId, uint32_t conditions) {
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  return askUserByOnlineId(*this, onlineId, [&](UserContext& u) { return u.CheckOzmState(conditions); });
}

// ---------------------------------------------------------------------------
// Local user ids.

namespace {

// Shared by the GetUserId overloads. askUser runs find with the type-erased key, and a found
// user's local id is written to *userId with 0 returned. ifNotFound fills the first Notify slot,
// and the second is always kOnSuccess.
int32_t giveUserId(LoginSvc& svc, UserContext* (*find)(LoginSvc&, const void*), const void* key, int32_t* userId,
                   Notify ifNotFound) {
  return askUser(svc, [&] { return find(svc, key); }, ifNotFound, Notify::kOnSuccess, [&](UserContext& u) {
    *userId = u.userId();
    return 0;
  });
}

// key must point to a VykOzmOnlineId; the cast does not check it.
UserContext* byOnlineId(LoginSvc& svc, const void* key) {
  return svc.getUser(static_cast<const VykOzmOnlineId*>(key));
}

}  // namespace

int32_t LoginSvc::GetUserId(const VykOzmOnlineId* onlineId, int32_t* userId) {
  if (onlineId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  return giveUserId(*this, byOnlineId, onlineId, userId, Notify::kNever);
}

int32_t LoginSvc::GetUserId(const VykOzmId* ozmId, int32_t* userId) {
  if (ozmId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  // Only the onlineId member of the VykOzmId is matched, through the same finder as the overload
  // above.
  return giveUserId(*this, byOnlineId, &ozmId->onlineId, userId, Notify::kNever);
}

int32_t LoginSvc::GetUserId(const uint64_t* accountId, int32_t* userId) {
  if (accountId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  // Linear scan of the user list by next. Users whose account id cannot be read are skipped, and
  // the first match wins, so if two users hold the same account id the earlier one in the list is
  // returned.
  auto find = [](LoginSvc& svc, const void* key) -> UserContext* {
    const uint64_t want = *static_cast<const uint64_t*>(key);
    for (UserContext* u = svc.firstUser(); u != nullptr; u = u->next) {
      uint64_t id = 0;
      if (u->GetAccountId(0, &id) == 0 && id == want) return u;
    }
    return nullptr;
  };
  // The two scanning overloads pass kAlways where the online-id ones pass kNever.
  return giveUserId(*this, find, accountId, userId, Notify::kAlways);
}

int32_t LoginSvc::GetUserId(const VykOzmMAccountId* accountId, int32_t* userId) {
  if (accountId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  auto find = [](LoginSvc& svc, const void* key) -> UserContext* {
    const auto* want = static_cast<const VykOzmMAccountId*>(key);
    for (UserContext* u = svc.firstUser(); u != nullptr; u = u->next) {
      VykOzmFixedAccountInfo fixed{};
      if (u->GetFixedAccountInfo(0, &fixed) != 0) continue;
      // The text sits in the fixed info at kVykOzmFixedInfoMAccountIdOffset. strncmp stops at 64
      // characters or at the first NUL, so the 65th byte of VykOzmMAccountId is never compared.
      const char* text = reinterpret_cast<const char*>(fixed.data + kVykOzmFixedInfoMAccountIdOffset);
      if (std::strncmp(want->data, text, 64) == 0) return u;
    }
    return nullptr;
  };
  return giveUserId(*this, find, accountId, userId, Notify::kAlways);
}

// ---------------------------------------------------------------------------
// Counts and lists.

int32_t LoginSvc::GetUserNum(int32_t filter, int32_t* count) {
  if (count == nullptr) return kManagerErrorInvalidArgument;
  int32_t n = 0;
  // The walk from firstUser runs under the user mutex, and every return inside it unlocks first.
  lockUserMutex();
  for (UserContext* u = firstUser(); u != nullptr; u = u->next) {
    const int32_t loggedIn = u->loggedIn();
    VykOzmActiveSigninState state = 0;
    const int32_t ret = u->GetActiveSigninState(&state);
    // If one user's active state cannot be read, the whole count fails: that negative code is
    // returned and *count is left untouched.
    if (ret < 0) {
      unlockUserMutex();
      return ret;
    }
    // filterState decides from the filter, the logged-in flag and the active state; three users of
    // which two pass give *count 2.
    if (filterState(filter, loggedIn, state)) ++n;
  }
  unlockUserMutex();
  *count = n;
  // Login events are flushed only on success, after the mutex is released.
  notifyLoginEvents();
  return 0;
}

int32_t LoginSvc::GetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max, int32_t* count) {
  if (list == nullptr || max == 0 || count == nullptr) return kManagerErrorInvalidArgument;
  int32_t n = 0;
  lockUserMutex();
  for (UserContext* u = firstUser(); u != nullptr; u = u->next) {
    const int32_t loggedIn = u->loggedIn();
    VykOzmActiveSigninState state = 0;
    int32_t ret = u->GetActiveSigninState(&state);
    if (ret < 0) {
      unlockUserMutex();
      return ret;
    }
    if (!filterState(filter, loggedIn, state)) continue;
    // A negative capacity lists nobody.
    if (n >= max) break;
    // Each entry starts zeroed. With max 2 and five matching users, the third match breaks the
    // loop before this point, so *count is 2 and later users are neither listed nor checked for
    // errors.
    VykOzmManagerUserInfo info;
    std::memset(&info, 0, sizeof info);
    info.userId = u->userId();
    info.loggedIn = loggedIn;
    info.activeState = state;
    // accountId and ozmId are fetched only for states 3 and 4 and stay zero otherwise; GetOzmId is
    // skipped when GetAccountId fails.
    if (state == 3 || state == 4) {
      ret = u->GetAccountId(0, &info.accountId);
      if (ret >= 0) ret = u->GetOzmId(&info.ozmId);
      // A failure here abandons the list: entries already copied to list stay, but *count is not
      // written.
      if (ret < 0) {
        unlockUserMutex();
        return ret;
      }
    }
    list[n++] = info;
  }
  unlockUserMutex();
  *count = n;
  notifyLoginEvents();
  return 0;
}

int32_t LoginSvc::GetUserInfo(const VykOzmOnlineId* onlineId, VykOzmManagerUserInfo* out) {
  if (onlineId == nullptr || out == nullptr) return kManagerErrorInvalidArgument;
  auto find = [&] { return getUser(onlineId); };
  // This goes straight to askUser with a finder that calls getUser, passing kNever and kAlways.
  return askUser(*this, find, Notify::kNever, Notify::kAlways, [&](UserContext& u) {
    // out is zeroed first, so an early return on a failed GetAccountId leaves ozmId and userId set
    // and the rest zero.
    std::memset(out, 0, sizeof *out);
    VykOzmId ozmId;
    std::memset(&ozmId, 0, sizeof ozmId);
    u.GetOzmId(&ozmId);  // copied whatever it answers
    out->ozmId = ozmId;
    out->userId = u.userId();
    int32_t ret = u.GetAccountId(0, &out->accountId);
    if (ret < 0) return ret;
    // Any non-negative code from GetActiveSigninState is folded into 0.
    ret = u.GetActiveSigninState(&out->activeState);
    // The logged-in flag stays 0 here.
    return ret < 0 ? ret : 0;
  });
}

int32_t LoginSvc::GetUserState(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState* out) {
  if (onlineId == nullptr || out == nullptr) return kManagerErrorInvalidArgument;
  auto find = [&] { return getUser(onlineId); };
  return askUser(*this, find, Notify::kNever, Notify::kAlways, [&](UserContext& u) {
    // As in GetUserInfo, a non-negative code from the context is folded into 0.
    const int32_t ret = u.GetActiveSigninState(out);
    return ret < 0 ? ret : 0;
  });
}

}  // namespace VykOzmManager
