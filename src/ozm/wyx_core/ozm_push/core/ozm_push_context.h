// The push controller's view of one push session and of the local users it
// serves: one user context per user in 32 slots, each driven toward the
// user's local sign-in state one server request at a time, with a retry
// wait after a failure, and presence reported whenever a user's binding at
// the server enters or leaves the active state.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/libsrc/ozm_common/ozmext/time/ozm_time.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_user_request.h"

// 0 online, 1 offline.
typedef int32_t VykOzmPushUserPresence;

namespace vyk::ozm::push {

class Ctl;

// Per-user state that the context drives: m_userStatus follows the manager's sign-in info,
// m_sessionStatus the binding the server reports, and the request fields the server request being
// worked on.
class UserContext : public Object {
 public:
  // All three status fields start at USER_STATUS_UNKNOWN. Context sets OFFLINE for users the
  // server does not list and for users missing from the local signed-in list.
  enum UserStatus : int32_t {
    USER_STATUS_UNKNOWN = 0,
    USER_STATUS_ACTIVE = 1,
    USER_STATUS_SLEEP = 2,
    USER_STATUS_OFFLINE = 3,
  };
  // m_reqId starts at this value.
  static constexpr int32_t INVALID_REQUEST_ID = 0;

  // The destructor is protected and not virtual, so a handler can never be deleted through this
  // interface; the user context only borrows it.
  class PresenceHandler {
   public:
    virtual void onPresenceChanged(const OzmOnlineId& onlineId, VykOzmPushUserPresence presence) = 0;

   protected:
    ~PresenceHandler() = default;
  };

  UserContext(const OzmOnlineId& onlineId, int32_t userId, bool isGuest, PresenceHandler* handler);
  ~UserContext() override;

  // Context calls this right after a connect, with the status taken from the server's bound lists.
  void SetInitialSessionStatus(UserStatus status) { SetSessionStatus(status); }
  void SetSessionStatus(UserStatus status);
  int32_t SetUserStatus(UserStatus status);
  int32_t UpdateUserStatus(const VykOzmManagerUserInfo& info);
  // Used for a context whose user is missing from the manager's signed-in list.
  int32_t UpdateUserStatusSignout() { return SetUserStatus(USER_STATUS_OFFLINE); }
  void SetUserRequestResult(int32_t result);

  int32_t RequestStart(int32_t requestId, UserStatus target);
  void RequestFinished();
  void RequestAborted() { RequestFinished(); }
  void RequestErrorFinished();

  // Microseconds, in 64 bits: a long interval never wraps to a short one.
  uint64_t GetRetryTime() const;
  uint64_t GetRemainForRetry(const Time& now, Time* due = nullptr) const;
  // Due exactly when the remaining wait is 0.
  bool CheckRetry(const Time& now) const { return GetRemainForRetry(now) == 0; }

  int32_t RequestSessionStatus(Session* session, const Time& now,
                               Request::ResultHandler* handler);
  // removable tells Context it may delete this user context, which Context then does at once.
  int32_t UpdateSessionStatus(Session* session, const Time& now, Request::ResultHandler* handler,
                              bool* removable);
  // Context hands every request result to every user context.
  int32_t ProcessRequestResult(int32_t requestId, int32_t result, uint32_t retryIntervalSec);
  // Context calls this on each user when it finalizes or disconnects its session.
  void Finalize(int32_t result);
  int32_t StartPresenceOnlineRequest(UserRequest* request, bool* started);

  const OzmOnlineId& GetOnlineId() const { return m_onlineId; }
  int32_t GetUserId() const { return m_userId; }
  UserStatus GetUserStatus() const { return m_userStatus; }
  UserStatus GetSessionStatus() const { return m_sessionStatus; }
  int32_t GetRequestId() const { return m_reqId; }
  const Time& GetActiveTime() const { return m_activeTime; }

 private:
  // UserRequest reaches the private request state directly.
  friend class UserRequest;

  void ReportOffline();

  OzmOnlineId m_onlineId;
  int32_t m_userId;
  bool m_isGuest;
  Time m_activeTime;
  UserStatus m_userStatus = USER_STATUS_UNKNOWN;
  UserStatus m_sessionStatus = USER_STATUS_UNKNOWN;
  UserStatus m_reqStatus = USER_STATUS_UNKNOWN;
  int32_t m_reqId = INVALID_REQUEST_ID;
  Time m_reqTime;
  uint32_t m_retryIntervalSec = 0;
  PresenceHandler* m_presenceHandler;
  UserRequest::Chain m_runningReqList;
};

// Callout::Handler is what lets an expiry of m_callout reach onCallout.
class Context : public Object, public Callout::Handler {
 public:
  // Sets the size of the slot array and of the per-slot flag arrays in the status passes; at most
  // this many users are read from the manager's list.
  static constexpr int32_t kMaxUsers = 32;

  // Sessions made here time their requests out after `requestTimeoutUsec`.
  explicit Context(Ctl* ctl, uint32_t requestTimeoutUsec = Session::kRequestTimeoutUsec);
  ~Context() override;

  int32_t Init();
  void Finalize(int32_t result);
  int32_t GetSessionId();
  uint32_t GetRetryIntervalSec();

  int32_t AddUserContext(int32_t userId, const OzmOnlineId& onlineId,
                         UserContext::PresenceHandler* handler);
  void RemoveUserContext(int32_t slot);
  UserContext* FindUserContext(const OzmOnlineId& onlineId, int32_t* slot);

  int32_t UpdateUserContextStatus(UserContext::PresenceHandler* handler);
  int32_t ConnectSession(Session::EventHandler* handler);
  void DisconnectSession(uint32_t* retryIntervalSec);
  int32_t SetInitialSessionStatus(UserContext::PresenceHandler* handler);
  int32_t UpdateSessionStatus(Request::ResultHandler* resultHandler,
                              UserContext::PresenceHandler* presenceHandler);
  int32_t ProcessRequestResult(int32_t requestId, int32_t result, uint32_t retryIntervalSec);
  int32_t StartPresenceOnlineRequest(UserRequest* request, bool* started);
  int32_t SendPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type,
                     Request::ResultHandler* handler, bool unused, QueryCallback callback,
                     void* callbackArg, int* requestId);

  void onCallout() override;

  // AssignContextId skips 0 when drawing this value.
  int32_t GetContextId() const { return m_contextId; }
  // For the owner's checks: the user context of a slot, or null.
  UserContext* GetUserContext(int32_t slot);

 private:
  static int32_t AssignContextId();
  void FinalizeUsers(int32_t result);

  // Recursive; it guards the session, its established flag and the slots.
  Mutex m_mutex;
  Ctl* m_ctl;
  int32_t m_contextId;
  // Null before the first successful ConnectSession and after each DisconnectSession.
  IntrusivePtr<Session> m_session;
  // False from ConnectSession until SetInitialSessionStatus, and SendPacket refuses to send until
  // it is true.
  bool m_sessionEstablished = false;
  // Armed by UpdateSessionStatus for the earliest retry; stopped by Finalize, DisconnectSession
  // and the destructor.
  Callout m_callout;
  // Owned: deleted on removal, when found removable, and in the destructor. Null marks a free
  // slot.
  UserContext* m_userContexts[kMaxUsers] = {};
  // Only passed on to the sessions that ConnectSession makes.
  uint32_t m_requestTimeoutUsec;
};

}  // namespace vyk::ozm::push
