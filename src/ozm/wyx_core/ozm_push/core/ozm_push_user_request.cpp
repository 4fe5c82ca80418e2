// Presence requests and their list.  Every change of a request's state,
// chains and result happens under the owner's recursive mutex; callbacks
// run without it, so a callback may start or abort requests again.
#include "ozm/wyx_core/ozm_push/core/ozm_push_user_request.h"

#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_context.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"

namespace vyk::ozm::push {

namespace {
// Shared by every UserRequest; ids come from atomic increments.
int32_t s_requestIdCounter = 0;
}  // namespace

int32_t UserRequest::AssignRequestId() {
  int32_t id = vykOzmAtomicInc32(&s_requestIdCounter) + 1;
  // An id of 0 is skipped by taking the next one, e.g. when the counter wraps.
  if (id == 0) id = vykOzmAtomicInc32(&s_requestIdCounter) + 1;
  return id;
}

// Starts with kPushErrorNoOutcome, the result reported if it is never finished with another.
UserRequest::UserRequest(Mutex* mutex, Type type, const OzmOnlineId& onlineId,
                         UserRequestCallback callback, void* arg)
    : m_mutex(mutex),
      m_type(type),
      m_onlineId(onlineId),
      m_id(AssignRequestId()),
      m_result(kPushErrorNoOutcome),
      m_callback(callback),
      m_callbackArg(arg) {}

// Destruction requires the request to be off both chains, detached from any user context and idle.
UserRequest::~UserRequest() {
  VYK_OZM_ASSERT(!((this)->m_reqEnt.next != 0 || (this)->m_reqEnt.prev != 0));
  VYK_OZM_ASSERT(!((this)->m_ctxEnt.next != 0 || (this)->m_ctxEnt.prev != 0));
  VYK_OZM_ASSERT(m_userCtx == 0);
  VYK_OZM_ASSERT(m_state == STATE_IDLE);
}

// Starts only an idle, registered request: it joins the list's running chain and the tail of the
// user context's chain, the order SetUserRequestResult ends them in.
void UserRequest::Start(UserContext* userCtx) {
  ScopedLock lock(*m_mutex);
  if (m_state != STATE_IDLE || m_list == nullptr) return;
  m_list->SetRunning(this);
  UserRequest::Chain& chain = userCtx->m_runningReqList;
  m_ctxEnt.prev = chain.tail;
  m_ctxEnt.next = nullptr;
  if (chain.tail != nullptr) {
    chain.tail->m_ctxEnt.next = this;
  } else {
    chain.head = this;
  }
  chain.tail = this;
  m_userCtx = userCtx;
}

// Caller holds the mutex; does nothing when already detached, so every finish path can call it.
void UserRequest::UnlinkFromUserContext() {
  if (m_userCtx == nullptr) return;
  UserRequest::Chain& chain = m_userCtx->m_runningReqList;
  if (m_ctxEnt.prev != nullptr) {
    m_ctxEnt.prev->m_ctxEnt.next = m_ctxEnt.next;
  } else {
    chain.head = m_ctxEnt.next;
  }
  if (m_ctxEnt.next != nullptr) {
    m_ctxEnt.next->m_ctxEnt.prev = m_ctxEnt.prev;
  } else {
    chain.tail = m_ctxEnt.prev;
  }
  m_ctxEnt = Entry{};
  m_userCtx = nullptr;
}

// Finishes the request in its list, if any, and leaves the user context's chain; a second call
// keeps the first result.
void UserRequest::SetResult(int32_t result) {
  ScopedLock lock(*m_mutex);
  if (m_list != nullptr) m_list->SetFinishedImpl(this, result);
  UnlinkFromUserContext();
}

void UserRequest::Abort() { SetResult(kPushErrorAborted); }

// Leaves the user context only; list state and result stay as they are.
void UserRequest::Finished() {
  ScopedLock lock(*m_mutex);
  UnlinkFromUserContext();
}

// Called without the mutex (see ProcessFinishedRequest), so the callback may start or abort
// requests.
void UserRequest::CallCallback() const {
  if (m_callback != nullptr) m_callback(&m_onlineId.Get(), m_id, m_result, m_callbackArg);
}

// ---------------------------------------------------------------------------

UserRequestList::UserRequestList(Mutex* mutex)
    : m_mutex(mutex), m_registered(vykOzmPushMemoryGetAllocator()) {}

UserRequestList::~UserRequestList() {
  VYK_OZM_ASSERT(m_registered.size() == 0);
  VYK_OZM_ASSERT(((this)->m_running.head) == 0);
  VYK_OZM_ASSERT(((this)->m_finished.head) == 0);
}

// Links through m_reqEnt, so a request sits on at most one list chain at a time; the user context
// chain uses m_ctxEnt.
void UserRequestList::Append(UserRequest::Chain* chain, UserRequest* req) {
  req->m_reqEnt.prev = chain->tail;
  req->m_reqEnt.next = nullptr;
  if (chain->tail != nullptr) {
    chain->tail->m_reqEnt.next = req;
  } else {
    chain->head = req;
  }
  chain->tail = req;
}

void UserRequestList::Remove(UserRequest::Chain* chain, UserRequest* req) {
  if (req->m_reqEnt.prev != nullptr) {
    req->m_reqEnt.prev->m_reqEnt.next = req->m_reqEnt.next;
  } else {
    chain->head = req->m_reqEnt.next;
  }
  if (req->m_reqEnt.next != nullptr) {
    req->m_reqEnt.next->m_reqEnt.prev = req->m_reqEnt.prev;
  } else {
    chain->tail = req->m_reqEnt.prev;
  }
  req->m_reqEnt = UserRequest::Entry{};
}

// The list holds a reference from here until Unregister; the request must share the list's mutex.
// On out of memory the request stays unattached.
int32_t UserRequestList::Register(UserRequest* req) {
  VYK_OZM_ASSERT(m_mutex == req->m_mutex);
  ScopedLock lock(*m_mutex);
  if (m_registered.push_back(IntrusivePtr<UserRequest>(req)) == nullptr) return kPushErrorOutOfMemory;
  req->m_list = this;
  return 0;
}

// Idle requests are on no chain, so only the running or finished chain is touched.
void UserRequestList::ClearState(UserRequest* req) {
  if (req->m_state == UserRequest::STATE_RUNNING) Remove(&m_running, req);
  if (req->m_state == UserRequest::STATE_FINISHED) Remove(&m_finished, req);
  req->m_state = UserRequest::STATE_IDLE;
}

void UserRequestList::Unregister(UserRequest* req) {
  // The entry's reference may be the last: it goes after the mutex.
  IntrusivePtr<UserRequest> keep;
  {
    ScopedLock lock(*m_mutex);
    // A request of another list, or one already unregistered, is left alone.
    if (req->m_list != this) return;
    ClearState(req);
    req->m_list = nullptr;
    for (auto it = m_registered.begin(); it != m_registered.end(); ++it) {
      if (it->Get() == req) {
        keep = *it;
        m_registered.erase(it);
        break;
      }
    }
  }
}

IntrusivePtr<UserRequest> UserRequestList::Find(int32_t requestId) {
  ScopedLock lock(*m_mutex);
  for (auto it = m_registered.begin(); it != m_registered.end(); ++it) {
    if ((*it)->m_id == requestId) return *it;
  }
  return IntrusivePtr<UserRequest>();
}

// Returns 1 when it moved to running, 0 when it is not this list's or not idle.
int32_t UserRequestList::SetRunning(UserRequest* req) {
  ScopedLock lock(*m_mutex);
  if (req->m_list != this || req->m_state != UserRequest::STATE_IDLE) return 0;
  Append(&m_running, req);
  req->m_state = UserRequest::STATE_RUNNING;
  return 1;
}

// Caller holds the mutex. Finishing twice keeps the first result; a timeout is stored as
// kPushErrorStatusTimeout. Idle requests go straight to finished.
int32_t UserRequestList::SetFinishedImpl(UserRequest* req, int32_t result) {
  if (req->m_list != this || req->m_state == UserRequest::STATE_FINISHED) return 0;
  if (req->m_state == UserRequest::STATE_RUNNING) Remove(&m_running, req);
  Append(&m_finished, req);
  req->m_state = UserRequest::STATE_FINISHED;
  req->m_result = result == kPushErrorTimedOut ? kPushErrorStatusTimeout : result;
  return 1;
}

int32_t UserRequestList::SetFinished(UserRequest* req, int32_t result) {
  ScopedLock lock(*m_mutex);
  return SetFinishedImpl(req, result);
}

// Requests already finished keep their results.
void UserRequestList::SetFinishedAll(int32_t result) {
  ScopedLock lock(*m_mutex);
  for (auto it = m_registered.begin(); it != m_registered.end(); ++it) {
    SetFinishedImpl(it->Get(), result);
  }
}

// The oldest finished request, or empty when none.
IntrusivePtr<UserRequest> UserRequestList::GetFinished() {
  ScopedLock lock(*m_mutex);
  return IntrusivePtr<UserRequest>(m_finished.head);
}

size_t UserRequestList::RegisteredCount() {
  ScopedLock lock(*m_mutex);
  return m_registered.size();
}

// Takes finished requests one at a time from the head: each is unregistered under the mutex, then
// its callback runs without it, kept alive by req after the list drops its reference; requests a
// callback finishes are picked up on a later pass.
void UserRequestList::ProcessFinishedRequest() {
  for (;;) {
    IntrusivePtr<UserRequest> req;
    {
      ScopedLock lock(*m_mutex);
      req = IntrusivePtr<UserRequest>(m_finished.head);
      if (!req) return;
      // A request finished without its user context (all of them at the
      // controller's end) must not stay linked there once it goes.
      req->UnlinkFromUserContext();
      Unregister(req.Get());
    }
    req->CallCallback();
  }
}

}  // namespace vyk::ozm::push
