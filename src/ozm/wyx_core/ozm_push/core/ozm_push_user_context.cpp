// One local user inside a push context: the user status from the local
// sign-in state, the session status from the user's binding at the server,
// the one server request that moves the second toward the first, and the
// presence-online requests that wait for the user to come online.
#include <cstdio>

#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_context.h"

namespace vyk::ozm::push {

namespace {
constexpr uint64_t kUsecPerSec = 1000000;
constexpr uint64_t kDefaultRetryUsec = 60 * kUsecPerSec;
constexpr VykOzmPushUserPresence kPresenceOnline = 0;
constexpr VykOzmPushUserPresence kPresenceOffline = 1;
constexpr VykOzmPushUserStatus kPushStatusActive = 0;
constexpr VykOzmPushUserStatus kPushStatusSleep = 1;

// Statuses that mean the user is bound at the server; OFFLINE and UNKNOWN are not.
bool bound(UserContext::UserStatus status) {
  return status == UserContext::USER_STATUS_ACTIVE || status == UserContext::USER_STATUS_SLEEP;
}
}  // namespace

UserContext::UserContext(const OzmOnlineId& onlineId, int32_t userId, bool isGuest,
                         PresenceHandler* handler)
    : m_onlineId(onlineId), m_userId(userId), m_isGuest(isGuest), m_presenceHandler(handler) {}

UserContext::~UserContext() { VYK_OZM_ASSERT(m_runningReqList.head == nullptr); }

// Ends every presence-online request waiting on this user with result, in the order they started;
// 0 on success, an error code otherwise.
void UserContext::SetUserRequestResult(int32_t result) {
  // Each completion unlinks the head.
  while (m_runningReqList.head != nullptr) m_runningReqList.head->SetResult(result);
}

void UserContext::ReportOffline() {
  m_presenceHandler->onPresenceChanged(m_onlineId, kPresenceOffline);
  std::printf("\n*** PRESENCE OFFLINE (%s) ***\n\n", m_onlineId.Get().data);
  std::fflush(stdout);
}

// Only a change reports presence: reaching ACTIVE completes waiting presence-online requests with
// 0 and reports online, leaving ACTIVE for anything else reports offline, and other moves such as
// SLEEP to OFFLINE only record the status.
void UserContext::SetSessionStatus(UserStatus status) {
  if (status == m_sessionStatus) return;
  if (status == USER_STATUS_ACTIVE) {
    SetUserRequestResult(0);
    m_presenceHandler->onPresenceChanged(m_onlineId, kPresenceOnline);
    std::printf("\n*** PRESENCE ONLINE (%s) ***\n\n", m_onlineId.Get().data);
    std::fflush(stdout);
  } else if (m_sessionStatus == USER_STATUS_ACTIVE) {
    ReportOffline();
  }
  m_sessionStatus = status;
}

// Entering ACTIVE records the network-clock time, later sent with ChangeUserStatus; if the clock
// fails the status stays unchanged. Any other new status clears that time when leaving ACTIVE and
// fails waiting presence-online requests with kPushErrorUserNotActive.
int32_t UserContext::SetUserStatus(UserStatus status) {
  if (status == m_userStatus) return 0;
  if (status == USER_STATUS_ACTIVE) {
    Time now;
    int32_t result = Time::GetNetworkClock(&now);
    if (result < 0) return result;
    m_activeTime = now;
  } else {
    if (m_userStatus == USER_STATUS_ACTIVE) m_activeTime = Time();
    SetUserRequestResult(kPushErrorUserNotActive);
  }
  m_userStatus = status;
  return 0;
}

// Maps the manager's activeState: 4 to sleep, 3 to active, 1 and 2 to offline; any other value
// leaves the user status as it was.
int32_t UserContext::UpdateUserStatus(const VykOzmManagerUserInfo& info) {
  switch (info.activeState) {
    case 4:
      return SetUserStatus(USER_STATUS_SLEEP);
    case 3:
      return SetUserStatus(USER_STATUS_ACTIVE);
    case 1:
    case 2:
      return SetUserStatus(USER_STATUS_OFFLINE);
    default:
      return 0;
  }
}

// Records the one outstanding server request; the assert requires none pending and a valid id. Its
// start time also drives GetRemainForRetry.
int32_t UserContext::RequestStart(int32_t requestId, UserStatus target) {
  VYK_OZM_ASSERT(m_reqId == INVALID_REQUEST_ID && requestId != INVALID_REQUEST_ID);
  Time now;
  int32_t result = Time::GetNetworkClock(&now);
  if (result < 0) return result;
  m_reqStatus = target;
  m_reqId = requestId;
  m_reqTime = now;
  return 0;
}

// Success clears the start time and the server-given retry interval, so GetRemainForRetry returns
// 0 and the next request may go at once.
void UserContext::RequestFinished() {
  m_reqStatus = USER_STATUS_UNKNOWN;
  m_reqId = INVALID_REQUEST_ID;
  m_reqTime = Time();
  m_retryIntervalSec = 0;
}

// Keeps m_reqTime, so the next request waits for the retry interval counted from the failed one's
// start.
void UserContext::RequestErrorFinished() {
  m_reqStatus = USER_STATUS_UNKNOWN;
  m_reqId = INVALID_REQUEST_ID;
}

// The server-given interval in seconds, or 60 s when none was given; e.g. 5 gives 5000000
// microseconds.
uint64_t UserContext::GetRetryTime() const {
  return m_retryIntervalSec == 0 ? kDefaultRetryUsec : uint64_t{m_retryIntervalSec} * kUsecPerSec;
}

// Returns microseconds until a retry may start, 0 when no start time is kept or the interval has
// passed; sets *due only when time remains.
uint64_t UserContext::GetRemainForRetry(const Time& now, Time* due) const {
  if (m_reqTime.Tick() == 0) return 0;
  const VykRtcTick resolution = vykRtcGetTickResolution();
  // The interval in ticks, in 64 bits (whole seconds, so no rounding).
  const VykRtcTick dueTick = m_reqTime.Tick() + GetRetryTime() / kUsecPerSec * resolution;
  // E.g. at 1000 ticks per second with a 5 s interval, dueTick is 5000 ticks after the start; at
  // 2500 ticks in, 2 whole seconds remain and 2000000 is returned.
  if (now.Tick() >= dueTick) return 0;
  if (due != nullptr) *due = Time(dueTick);
  // Whole seconds only: less than one second left counts as over.
  return (dueTick - now.Tick()) / resolution * kUsecPerSec;
}

// Picks the one request that moves the server binding toward the user status: bind when active or
// sleeping but unbound (a bind lands in SLEEP, so an active user needs a second request), change
// status when bound at the other status, unbind when offline but still bound. Nothing is sent
// while a retry wait remains.
int32_t UserContext::RequestSessionStatus(Session* session, const Time& now,
                                          Request::ResultHandler* handler) {
  if (GetRemainForRetry(now) != 0) return 0;
  int requestId = INVALID_REQUEST_ID;
  int32_t result = 0;
  UserStatus target;
  if (m_userStatus == USER_STATUS_ACTIVE || m_userStatus == USER_STATUS_SLEEP) {
    if (!bound(m_sessionStatus)) {
      result = session->BindUser(m_onlineId, m_isGuest, handler, &requestId);
      target = USER_STATUS_SLEEP;
    } else if (m_sessionStatus == m_userStatus) {
      return 0;
    } else if (m_userStatus == USER_STATUS_ACTIVE) {
      result = session->ChangeUserStatus(m_onlineId, kPushStatusActive, &m_activeTime, handler,
                                         &requestId);
      target = USER_STATUS_ACTIVE;
    } else {
      result = session->ChangeUserStatus(m_onlineId, kPushStatusSleep, nullptr, handler, &requestId);
      target = USER_STATUS_SLEEP;
    }
  } else {
    if (!bound(m_sessionStatus)) return 0;
    result = session->UnbindUser(m_onlineId, handler, &requestId);
    target = USER_STATUS_OFFLINE;
  }
  // A failed send leaves no request pending, so a later update tries again.
  if (result < 0) return result;
  return RequestStart(requestId, target);
}

// Does nothing while a request is pending; a user neither bound nor wanting to be bound is
// reported removable. Send errors are returned, anything else as 0.
int32_t UserContext::UpdateSessionStatus(Session* session, const Time& now,
                                         Request::ResultHandler* handler, bool* removable) {
  *removable = false;
  if (m_reqId != INVALID_REQUEST_ID) return 0;
  if (!bound(m_sessionStatus) && !bound(m_userStatus)) {
    *removable = true;
    return 0;
  }
  int32_t result = RequestSessionStatus(session, now, handler);
  return result < 0 ? result : 0;
}

int32_t UserContext::ProcessRequestResult(int32_t requestId, int32_t result,
                                          uint32_t retryIntervalSec) {
  // Ignores results for any request but the pending one, e.g. a late answer after Finalize.
  if (m_reqId == INVALID_REQUEST_ID || requestId != m_reqId) return 0;
  // On success the session status becomes the request's target, which may report presence; on
  // failure the server's retry interval is kept and waiting presence-online requests get the
  // error.
  if (result == 0) {
    UserStatus target = m_reqStatus;
    RequestFinished();
    SetSessionStatus(target);
  } else {
    m_retryIntervalSec = retryIntervalSec;
    RequestErrorFinished();
    SetUserRequestResult(result);
  }
  return 0;
}

// Drops any pending request and forgets the server binding, reporting offline if it was active,
// then ends waiting presence-online requests with result.
void UserContext::Finalize(int32_t result) {
  if (m_reqId != INVALID_REQUEST_ID) RequestFinished();
  if (m_sessionStatus != USER_STATUS_UNKNOWN) {
    if (m_sessionStatus == USER_STATUS_ACTIVE) ReportOffline();
    m_sessionStatus = USER_STATUS_UNKNOWN;
  }
  SetUserRequestResult(result);
}

// Finishes the request at once when the user isn't active (error) or already online at the server
// (0); otherwise it waits on this context's chain until a session status or user status change
// ends it. *started is only ever set, never cleared.
int32_t UserContext::StartPresenceOnlineRequest(UserRequest* request, bool* started) {
  VYK_OZM_ASSERT(request->GetType() == UserRequest::TYPE_SET_PRESENCE_ONLINE);
  if (m_userStatus != USER_STATUS_ACTIVE) {
    request->SetResult(kPushErrorUserNotActive);
  } else if (m_sessionStatus == USER_STATUS_ACTIVE) {
    request->SetResult(0);
  } else {
    *started = true;
    request->Start(this);
  }
  return 0;
}

}  // namespace vyk::ozm::push
