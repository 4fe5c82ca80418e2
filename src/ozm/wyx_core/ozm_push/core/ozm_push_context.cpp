// The push context: every operation runs on the controller's thread under
// m_mutex (taken before the session's); the timer's thread only asks the
// controller to run the status update again.
#include "ozm/wyx_core/ozm_push/core/ozm_push_context.h"

#include <cstring>

#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "platform/vyk_user_service.h"

namespace vyk::ozm::push {

namespace {
// Shared by every context in the process. Only AssignContextId touches it, through the atomic
// increment, so contexts made on different threads draw different ids.
int32_t s_contextIdCounter = 0;

// The filter that UpdateUserContextStatus hands to vykOzmManagerJaqGetUserList.
constexpr int32_t kUserFilterSignedIn = 3;
// A packet of this type goes out only for a sender whose session status is USER_STATUS_ACTIVE;
// otherwise SendPacket answers kPushErrorUserNotActive.
constexpr int32_t kPacketTypeNeedsActive = 2;
// The longest wait one arming of the timer covers; a longer one is re-armed
// by the status update that the expiry runs.
constexpr uint64_t kMaxTimerUsec = 0xFFFFFFFFu;
}  // namespace

// Draws the next id from the shared counter. When a draw yields 0, as it can once the counter
// wraps, a second draw is taken, so 0 is skipped.
int32_t Context::AssignContextId() {
  int32_t id = vykOzmAtomicInc32(&s_contextIdCounter) + 1;
  if (id == 0) id = vykOzmAtomicInc32(&s_contextIdCounter) + 1;
  return id;
}

// The context itself never uses the timeout; ConnectSession hands it to each Session it makes.
Context::Context(Ctl* ctl, uint32_t requestTimeoutUsec)
    : m_ctl(ctl),
      m_contextId(AssignContextId()),
      m_callout(GetCalloutContext()),
      m_requestTimeoutUsec(requestTimeoutUsec) {}

// The timer is stopped before anything is freed, so an expiry cannot reach onCallout while the
// context is being torn down. The mutex is destroyed only if Init made it.
Context::~Context() {
  m_callout.Stop();
  for (int32_t slot = 0; slot < kMaxUsers; ++slot) {
    delete m_userContexts[slot];
    m_userContexts[slot] = nullptr;
  }
  m_session.Reset();
  if (m_mutex.IsInit()) m_mutex.Destroy();
}

// Recursive because locked methods call others that lock again: UpdateUserContextStatus calls
// FindUserContext and AddUserContext, and UpdateSessionStatus calls SetInitialSessionStatus.
int32_t Context::Init() { return m_mutex.Init("VykOzmPushContext", kVykOzmMutexRecursive); }

// Callers hold m_mutex. Finalized user contexts stay in their slots.
void Context::FinalizeUsers(int32_t result) {
  for (UserContext* user : m_userContexts) {
    if (user != nullptr) user->Finalize(result);
  }
}

// Unlike DisconnectSession, this keeps both the session and the user contexts.
void Context::Finalize(int32_t result) {
  ScopedLock lock(m_mutex);
  m_callout.Stop();
  FinalizeUsers(result);
}

// This getter and GetRetryIntervalSec answer 0 while no session is held.
int32_t Context::GetSessionId() {
  ScopedLock lock(m_mutex);
  return m_session ? m_session->m_id : 0;
}

uint32_t Context::GetRetryIntervalSec() {
  ScopedLock lock(m_mutex);
  return m_session ? m_session->m_retryIntervalSec : 0;
}

// An out-of-range slot gives null instead of reading past the array.
UserContext* Context::GetUserContext(int32_t slot) {
  ScopedLock lock(m_mutex);
  return slot >= 0 && slot < kMaxUsers ? m_userContexts[slot] : nullptr;
}

// Takes the lowest free slot and answers its index, or a negative error. It does not check for a
// context with the same online id, so callers look one up with FindUserContext first.
int32_t Context::AddUserContext(int32_t userId, const OzmOnlineId& onlineId,
                                UserContext::PresenceHandler* handler) {
  ScopedLock lock(m_mutex);
  for (int32_t slot = 0; slot < kMaxUsers; ++slot) {
    if (m_userContexts[slot] != nullptr) continue;
    UserContext* user = new (*vykOzmPushMemoryGetAllocator())
        UserContext(onlineId, userId, vykUserServiceIsGuestUser(userId), handler);
    // The allocator form of new can yield null; that is reported as out of memory, and the slot
    // stays free.
    if (user == nullptr) return kPushErrorOutOfMemory;
    m_userContexts[slot] = user;
    return slot;
  }
  return kPushErrorNoUserSlot;
}

void Context::RemoveUserContext(int32_t slot) {
  ScopedLock lock(m_mutex);
  if (slot < 0 || slot >= kMaxUsers) return;
  delete m_userContexts[slot];
  m_userContexts[slot] = nullptr;
}

// Compares the whole VykOzmOnlineId byte for byte and answers the first match. A miss stores -1 in
// slot, and slot may be null.
UserContext* Context::FindUserContext(const OzmOnlineId& onlineId, int32_t* slot) {
  ScopedLock lock(m_mutex);
  for (int32_t i = 0; i < kMaxUsers; ++i) {
    UserContext* user = m_userContexts[i];
    if (user != nullptr &&
        std::memcmp(&user->GetOnlineId().Get(), &onlineId.Get(), sizeof(VykOzmOnlineId)) == 0) {
      if (slot != nullptr) *slot = i;
      return user;
    }
  }
  if (slot != nullptr) *slot = -1;
  return nullptr;
}

// Brings the user contexts in line with the manager's list of signed-in users: listed users are
// found or given a context and then updated, and every context not in the list is signed out.
// Example: the list holds A, which sits in slot 2, and B, which has no context and an activeState
// of 3, while slot 5 holds C. A is updated, B gets the lowest free slot and is updated, and C gets
// UpdateUserStatusSignout. An error returns at once, and users handled before it keep their
// updates.
int32_t Context::UpdateUserContextStatus(UserContext::PresenceHandler* handler) {
  ScopedLock lock(m_mutex);
  VykOzmManagerUserInfo users[kMaxUsers];
  int32_t count = 0;
  int32_t result = vykOzmManagerJaqGetUserList(kUserFilterSignedIn, users, kMaxUsers, &count);
  if (result < 0) return result;
  bool listed[kMaxUsers] = {};
  // The count is capped at kMaxUsers, because the array holds no more than that.
  for (int32_t i = 0; i < count && i < kMaxUsers; ++i) {
    const OzmOnlineId onlineId(users[i].ozmId.onlineId);
    int32_t slot = -1;
    UserContext* user = FindUserContext(onlineId, &slot);
    if (user == nullptr) {
      // A listed user without a context gets one only when its activeState is 3 or 4; any other
      // such user is skipped.
      if (users[i].activeState != 3 && users[i].activeState != 4) continue;
      slot = AddUserContext(users[i].userId, onlineId, handler);
      if (slot < 0) return slot;
      user = m_userContexts[slot];
    }
    // Marks the slot so the sign-out pass below leaves it alone.
    listed[slot] = true;
    result = user->UpdateUserStatus(users[i]);
    if (result < 0) return result;
  }
  for (int32_t slot = 0; slot < kMaxUsers; ++slot) {
    if (m_userContexts[slot] == nullptr || listed[slot]) continue;
    result = m_userContexts[slot]->UpdateUserStatusSignout();
    if (result < 0) return result;
  }
  return 0;
}

// The session is built, started and connected without holding m_mutex, so a slow connect does not
// block other context calls. It is stored only after every step succeeds; on a failure the only
// reference is dropped. m_sessionEstablished starts false, so the next UpdateSessionStatus sets
// the initial statuses.
int32_t Context::ConnectSession(Session::EventHandler* handler) {
  {
    ScopedLock lock(m_mutex);
    VYK_OZM_ASSERT(!m_session);
  }
  IntrusivePtr<Session> session(new (*vykOzmPushMemoryGetAllocator()) Session(m_requestTimeoutUsec));
  if (!session) return kPushErrorOutOfMemory;
  int32_t result = session->Init();
  if (result >= 0) result = session->RegisterHandler(handler);
  if (result >= 0) result = session->Start();
  if (result >= 0) result = session->Connect();
  if (result < 0) return result;
  ScopedLock lock(m_mutex);
  m_session = session;
  m_sessionEstablished = false;
  return 0;
}

// The timer is stopped and users are finalized with kPushErrorConnectionEnded even when no session
// was held; the reported interval is then 0.
void Context::DisconnectSession(uint32_t* retryIntervalSec) {
  ScopedLock lock(m_mutex);
  uint32_t interval = 0;
  if (m_session) {
    // Read once the session thread has ended: it writes the interval.
    m_session->Stop();
    interval = m_session->m_retryIntervalSec;
    m_session.Reset();
    m_sessionEstablished = false;
  }
  if (retryIntervalSec != nullptr) *retryIntervalSec = interval;
  m_callout.Stop();
  FinalizeUsers(kPushErrorConnectionEnded);
}

// Maps the server's bound lists onto local users. Each id in the active or sleep list gets that
// session status, and a context is created from the local user id when none exists. An id with no
// local user is unbound at the server, and every other context is set OFFLINE. When
// CopyBindUserInfo yields nothing, no status changes, yet the session still counts as established.
int32_t Context::SetInitialSessionStatus(UserContext::PresenceHandler* handler) {
  ScopedLock lock(m_mutex);
  VYK_OZM_ASSERT(m_session && !m_sessionEstablished);
  Connection::BindUserInfo bound;
  if (m_session->CopyBindUserInfo(&bound)) {
    const Connection::BindUserInfo* info = &bound;
    bool listed[kMaxUsers] = {};
    struct ListOfIds {
      uint32_t count;
      const VykOzmOnlineId* ids;
      UserContext::UserStatus status;
    };
    const ListOfIds lists[2] = {
        {info->activeNum, info->active, UserContext::USER_STATUS_ACTIVE},
        {info->sleepNum, info->sleep, UserContext::USER_STATUS_SLEEP},
    };
    for (const ListOfIds& list : lists) {
      // Each list holds at most kBindUserMax ids, so a larger count is cut: an activeNum of 25
      // reads 20 entries.
      const uint32_t count = list.count < Connection::kBindUserMax ? list.count : Connection::kBindUserMax;
      for (uint32_t i = 0; i < count; ++i) {
        const OzmOnlineId onlineId(list.ids[i]);
        int32_t slot = -1;
        UserContext* user = FindUserContext(onlineId, &slot);
        if (user == nullptr) {
          int32_t userId = -1;
          if (vykOzmManagerJaqOnlineId2UserId(&onlineId.Get(), &userId) >= 0) {
            slot = AddUserContext(userId, onlineId, handler);
            if (slot < 0) return slot;
            user = m_userContexts[slot];
          } else {
            // Bound at the server but no local user: unbind, keep nothing.
            int ignored = 0;
            int32_t result = m_session->UnbindUser(onlineId, nullptr, &ignored);
            if (result < 0) return result;
            continue;
          }
        }
        user->SetInitialSessionStatus(list.status);
        listed[slot] = true;
      }
    }
    for (int32_t slot = 0; slot < kMaxUsers; ++slot) {
      if (m_userContexts[slot] != nullptr && !listed[slot]) {
        m_userContexts[slot]->SetInitialSessionStatus(UserContext::USER_STATUS_OFFLINE);
      }
    }
  }
  m_sessionEstablished = true;
  return 0;
}

// Runs the user requests that are due and arms the timer for the next one. A user whose retry wait
// is over is driven by its own UpdateSessionStatus and deleted if it reports itself removable; for
// the others, the smallest remaining wait is kept. Example: waits of 5 s and 2 s arm the timer for
// 2000000 usec, and its expiry runs this method again through onCallout and the controller.
int32_t Context::UpdateSessionStatus(Request::ResultHandler* resultHandler,
                                     UserContext::PresenceHandler* presenceHandler) {
  ScopedLock lock(m_mutex);
  VYK_OZM_ASSERT(m_session);
  int32_t result;
  // The first update after ConnectSession sets the statuses from the server's bound lists.
  if (!m_sessionEstablished) {
    result = SetInitialSessionStatus(presenceHandler);
    if (result < 0) return result;
  }
  Time now;
  result = Time::GetNetworkClock(&now);
  if (result < 0) return result;
  uint64_t earliest = 0;
  for (int32_t slot = 0; slot < kMaxUsers; ++slot) {
    UserContext* user = m_userContexts[slot];
    if (user == nullptr) continue;
    bool removable = false;
    if (user->CheckRetry(now)) {
      result = user->UpdateSessionStatus(m_session.Get(), now, resultHandler, &removable);
      if (result < 0) return result;
    } else {
      const uint64_t remain = user->GetRemainForRetry(now);
      // remain is never 0 here, because CheckRetry is false only for a nonzero wait, so an
      // earliest of 0 means no user is waiting.
      if (earliest == 0 || remain < earliest) earliest = remain;
    }
    if (removable) {
      delete user;
      m_userContexts[slot] = nullptr;
    }
  }
  // No user waits for a retry, so no timer is needed.
  if (earliest == 0) {
    m_callout.Stop();
    return 0;
  }
  const uint64_t wait = earliest < kMaxTimerUsec ? earliest : kMaxTimerUsec;
  result = m_callout.Start(static_cast<uint32_t>(wait), this);
  return result < 0 ? result : 0;
}

// Every user context gets the result, not just one. Their answers are ignored, and 0 is always
// returned.
int32_t Context::ProcessRequestResult(int32_t requestId, int32_t result, uint32_t retryIntervalSec) {
  ScopedLock lock(m_mutex);
  for (UserContext* user : m_userContexts) {
    if (user != nullptr) user->ProcessRequestResult(requestId, result, retryIntervalSec);
  }
  return 0;
}

// An unknown sender is reported on the request itself: 0 is returned and started is left
// untouched.
int32_t Context::StartPresenceOnlineRequest(UserRequest* request, bool* started) {
  ScopedLock lock(m_mutex);
  UserContext* user = FindUserContext(request->GetOnlineId(), nullptr);
  if (user == nullptr) {
    request->SetResult(kPushErrorUnknownUser);
    return 0;
  }
  return user->StartPresenceOnlineRequest(request, started);
}

// Checks, in order: the packet's sender id, an established session, a known sender, and for
// kPacketTypeNeedsActive an ACTIVE sender. The first failure is returned and nothing is sent. A
// transaction is sent with its result handler and the third argument true, a query with its
// handler, callback and request id, and any other type with none of them. Positive results become
// 0, and the unnamed bool is ignored.
int32_t Context::SendPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type,
                            Request::ResultHandler* handler, bool, QueryCallback callback,
                            void* callbackArg, int* requestId) {
  ScopedLock lock(m_mutex);
  OzmOnlineId sender;
  int32_t result = packet->GetOnlineId(&sender);
  if (result < 0) return result;
  if (!m_session || !m_sessionEstablished) return kPushErrorNotEstablished;
  UserContext* user = FindUserContext(sender, nullptr);
  if (user == nullptr) return kPushErrorUnknownUser;
  int32_t packetType = 0;
  result = packet->GetPacketType(&packetType);
  if (result < 0) return result;
  if (packetType == kPacketTypeNeedsActive &&
      user->GetSessionStatus() != UserContext::USER_STATUS_ACTIVE) {
    return kPushErrorUserNotActive;
  }
  if (type == Request::TYPE_REQUEST_TRANSACTION) {
    result = m_session->SendPacket(packet, type, true, handler, nullptr, nullptr, nullptr);
  } else if (type == Request::TYPE_QUERY_REQUEST) {
    result = m_session->SendPacket(packet, type, false, handler, callback, callbackArg, requestId);
  } else {
    result = m_session->SendPacket(packet, type, false, nullptr, nullptr, nullptr, nullptr);
  }
  return result < 0 ? result : 0;
}

void Context::onCallout() { m_ctl->UpdateUserStatus(); }

}  // namespace vyk::ozm::push
