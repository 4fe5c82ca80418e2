// Push requests: started on the controller's thread, prepared, answered and
// delivered on the session thread, timed out on the callout thread.  A
// result is set once; whichever of response, time-out and error comes first
// wins.
#include "ozm/wyx_core/ozm_push/core/ozm_push_request.h"

#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"

namespace vyk::ozm::push {

namespace {
// Process-wide counter shared by every request, changed only through vykOzmAtomicInc32, so
// requests built on different threads get distinct ids.
int32_t s_requestIdCounter = 0;

// Return codes that still count as success: this one for a bind request and the next for an unbind
// request.
constexpr int32_t kReturnCodeAlreadyBound = 0x201401;
constexpr int32_t kReturnCodeNotBound = 0x201403;
}  // namespace

// Negative codes and codes above kPushServerCodeMax become kServerErrorUnknown; any other code is
// ORed into kPushServerCodeBase, so 0 through kPushServerCodeMax each get their own result code.
int32_t ServerResultCode(int32_t returnCode) {
  if (returnCode < 0 || static_cast<uint32_t>(returnCode) > kPushServerCodeMax) {
    return kServerErrorUnknown;
  }
  return code(kPushServerCodeBase | static_cast<uint32_t>(returnCode));
}

// If the counter wraps so that the first step gives 0, the counter is stepped once more, so 0 is
// skipped as a request id.
int32_t Request::AssignRequestId() {
  int32_t id = vykOzmAtomicInc32(&s_requestIdCounter) + 1;
  if (id == 0) id = vykOzmAtomicInc32(&s_requestIdCounter) + 1;
  return id;
}

// The result starts as kPushErrorNoOutcome; Cancel uses that value to tell an idle request that
// was never answered from one that already has a result.
Request::Request(Type type, const OzmOnlineId& onlineId, bool needAccessToken)
    : m_type(type),
      m_onlineId(onlineId),
      m_needAccessToken(needAccessToken),
      m_id(AssignRequestId()),
      m_callout(GetCalloutContext()),
      m_result(kPushErrorNoOutcome) {
  TranId::Assign(&m_tranId);
}

// A request must have left both chains before it is destroyed.
Request::~Request() {
  VYK_OZM_ASSERT(m_state == STATE_IDLE);
  // Before the packets go: a time-out running now still reads this request.
  m_callout.Stop();
}

// ---------------------------------------------------------------------------
// Lists, with the session's mutex held.

int32_t Request::Register(Session* session) {
  // The registered list holds a reference, which keeps the request alive while the session may
  // still reach it; a null return from push_back means the element could not be allocated.
  if (session->m_reqlist.registered.push_back(IntrusivePtr<Request>(this)) == nullptr) {
    return kPushErrorOutOfMemory;
  }
  return 0;
}

// Hands back the list's own reference, so the caller can keep the request alive past the unlock;
// an empty pointer means it was not registered.
IntrusivePtr<Request> Request::Unregister() {
  auto& registered = m_session->m_reqlist.registered;
  for (auto it = registered.begin(); it != registered.end(); ++it) {
    if (it->Get() == this) {
      IntrusivePtr<Request> self = *it;
      registered.erase(it);
      return self;
    }
  }
  return IntrusivePtr<Request>();
}

// Unlinks the request from the running or finished chain, chosen by its state, and fixes head or
// tail when it was at an end; idle means linked nowhere.
void Request::SetStateIdle() {
  if (m_state != STATE_IDLE) {
    Session::RequestChain& chain = m_state == STATE_RUNNING ? m_session->m_reqlist.running
                                                            : m_session->m_reqlist.finished;
    if (m_prev != nullptr) {
      m_prev->m_next = m_next;
    } else {
      chain.head = m_next;
    }
    if (m_next != nullptr) {
      m_next->m_prev = m_prev;
    } else {
      chain.tail = m_prev;
    }
  }
  m_next = nullptr;
  m_prev = nullptr;
  m_state = STATE_IDLE;
}

// Overwrites the request's links, so the request must already be unlinked.
static void appendTo(Session::RequestChain& chain, Request* request) {
  request->m_prev = chain.tail;
  request->m_next = nullptr;
  if (chain.tail != nullptr) {
    chain.tail->m_next = request;
  } else {
    chain.head = request;
  }
  chain.tail = request;
}

// Unlinks first, so a request is never on two chains.
void Request::SetStateRunning() {
  SetStateIdle();
  appendTo(m_session->m_reqlist.running, this);
  m_state = STATE_RUNNING;
}

void Request::SetStateFinished() {
  SetStateIdle();
  appendTo(m_session->m_reqlist.finished, this);
  m_state = STATE_FINISHED;
}

// ---------------------------------------------------------------------------
// Starting and cancelling.

int32_t Request::Start(const IntrusivePtr<PushPacket>& packet, Session* session) {
  // This form sets no transaction id, starts no timer and stores no handler, so no time-out or
  // finish callback follows.
  ScopedLock lock(session->m_mutex);
  m_session = session;
  packet->GetMethod(&m_method);
  int32_t result = Register(session);
  if (result < 0) return result;
  m_reqPacket = packet;
  SetStateRunning();
  return 0;
}

int32_t Request::StartCommon(const IntrusivePtr<PushPacket>& packet, Session* session,
                             uint32_t timeoutUsec, ResultHandler* handler, QueryCallback callback,
                             void* callbackArg) {
  ScopedLock lock(session->m_mutex);
  m_session = session;
  packet->GetMethod(&m_method);
  // The id written here is the one a response must carry to be paired with this request.
  int32_t result = packet->SetTranId(m_tranId);
  if (result < 0) return result;
  result = Register(session);
  if (result < 0) return result;
  // The mutex is still held, so a time-out that fires now waits in SetResultError until the state
  // is running. On failure the registration is rolled back and the packet is not kept.
  result = m_callout.Start(timeoutUsec, this);
  if (result < 0) {
    Unregister();
    return result;
  }
  m_reqPacket = packet;
  m_handler = handler;
  m_queryCallback = callback;
  m_queryCallbackArg = callbackArg;
  SetStateRunning();
  return 0;
}

int32_t Request::Start(const IntrusivePtr<PushPacket>& packet, Session* session,
                       uint32_t timeoutUsec, ResultHandler* handler) {
  return StartCommon(packet, session, timeoutUsec, handler, nullptr, nullptr);
}

int32_t Request::Start(const IntrusivePtr<PushPacket>& packet, Session* session,
                       uint32_t timeoutUsec, ResultHandler* handler, QueryCallback callback,
                       void* callbackArg) {
  return StartCommon(packet, session, timeoutUsec, handler, callback, callbackArg);
}

bool Request::Cancel() {
  // The timer stops before the mutex is taken: a time-out that waits for
  // the mutex is never waited for while it is held.
  m_callout.Stop();
  if (m_session == nullptr) return true;
  IntrusivePtr<Request> self;
  {
    ScopedLock lock(m_session->m_mutex);
    // False once a result exists (finished, or already idle with an outcome); true when the
    // request is withdrawn or was never started.
    if (m_state == STATE_FINISHED || (m_state == STATE_IDLE && m_result != kPushErrorNoOutcome)) {
      return false;
    }
    // With the handler cleared, CallFinishCallback calls nothing for this request.
    m_handler = nullptr;
    m_reqPacket.Reset();
    SetStateIdle();
    // self outlives the lock, so the last reference, and with it the destructor and its timer
    // stop, goes after the mutex is released.
    self = Unregister();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Results.

void Request::SetResultErrorImpl(int32_t code) {
  // Only a running request takes a result, so the first of response, time-out or error wins and
  // later ones are dropped.
  if (m_state != STATE_RUNNING) return;
  m_result = code;
  SetStateFinished();
}

void Request::SetResultError(int32_t code) {
  ScopedLock lock(m_session->m_mutex);
  SetResultErrorImpl(code);
}

void Request::SetResultReceivedReqTransResponse(const IntrusivePtr<PushPacket>& response) {
  ScopedLock lock(m_session->m_mutex);
  if (m_state != STATE_RUNNING) return;
  int32_t returnCode = 0;
  int32_t result = response->GetReturnCode(&returnCode);
  if (result < 0) {
    SetResultErrorImpl(result);
    return;
  }
  if (returnCode == 0 || (m_method == kMethodBindUser && returnCode == kReturnCodeAlreadyBound) ||
      (m_method == kMethodUnbindUser && returnCode == kReturnCodeNotBound)) {
    m_result = 0;
  } else {
    // The error source is only checked for validity here; a malformed one makes the parse error
    // the result instead of the server code.
    if (response->HaveErrorSource()) {
      VykOzmPushErrorSource source;
      result = response->GetErrorSource(&source);
      if (result < 0) {
        SetResultErrorImpl(result);
        return;
      }
    }
    m_result = ServerResultCode(returnCode);
  }
  m_resPacket = response;
  SetStateFinished();
}

void Request::SetResultReceivedQueryResponse(const IntrusivePtr<PushPacket>& response) {
  ScopedLock lock(m_session->m_mutex);
  if (m_state != STATE_RUNNING) return;
  VykOzmPushQueryType queryType;
  int32_t result = response->GetQueryType(&queryType);
  if (result < 0) {
    SetResultErrorImpl(result);
    return;
  }
  if (queryType == kQueryResult) {
    m_result = 0;
  } else if (queryType == kQueryError) {
    VykOzmPushErrorSource source = kErrorSourceNone;
    if (response->HaveErrorSource()) {
      result = response->GetErrorSource(&source);
      if (result < 0) {
        SetResultErrorImpl(result);
        return;
      }
    }
    if (source == kErrorSourceServer) {
      int32_t returnCode = 0;
      result = response->GetReturnCode(&returnCode);
      if (result < 0) {
        SetResultErrorImpl(result);
        return;
      }
      Version version;
      GetProtocolConfigPushConnection(&version, nullptr);
      // Under protocol version 1.0 every server-side error becomes kPushErrorServerRefusedV10,
      // whatever the return code.
      m_result = version == Version(1, 0) ? kPushErrorServerRefusedV10 : ServerResultCode(returnCode);
    } else if (source == kErrorSourceClient) {
      m_result = kPushErrorQueryClient;
    } else {
      // A missing error source counts as kErrorSourceNone and lands here.
      m_result = kPushErrorQueryNoSource;
    }
  } else {
    m_result = kPushErrorQueryType;
  }
  m_resPacket = response;
  SetStateFinished();
}

void Request::onCallout() {
  SetResultError(kPushErrorTimedOut);
  // Wakes the session so that Finished picks up the time-out; the session is scheduled even when a
  // response had already won.
  m_session->Schedule();
}

// ---------------------------------------------------------------------------
// On the session thread.

IntrusivePtr<Request> Request::Finished() {
  ScopedLock lock(m_session->m_mutex);
  // A request that expects an answer is done once finished; any other request is done while it is
  // still running, since no answer will come.
  bool done = HasAnswer() ? m_state == STATE_FINISHED : m_state == STATE_RUNNING;
  if (!done) return IntrusivePtr<Request>();
  SetStateIdle();
  return Unregister();
}

int32_t Request::PrepareRequestPacket(Handle* handle, IntrusivePtr<PushPacket>* packet) {
  IntrusivePtr<PushPacket> out;
  {
    ScopedLock lock(m_session->m_mutex);
    // The packet is copied under the lock and the token is fetched without it; if Cancel resets
    // m_reqPacket in between, the local copy still holds the packet.
    out = m_reqPacket;
  }
  if (!out) return kPushErrorBadState;
  if (m_needAccessToken) {
    OzmAccessToken token;
    int32_t result = OzmAccessToken::GetToken(handle, m_onlineId, &token);
    if (result < 0) return result;
    result = out->SetAuthAccessToken(token);
    if (result < 0) return result;
  }
  {
    ScopedLock lock(m_session->m_mutex);
    // Cleared only after success, so the packet goes out once; after a failure it stays and can be
    // prepared again.
    m_reqPacket.Reset();
  }
  *packet = out;
  return 0;
}

void Request::CallFinishCallback() {
  ResultHandler* handler;
  {
    ScopedLock lock(m_session->m_mutex);
    // Read under the lock because Cancel may clear it; the handler runs outside the lock.
    handler = m_handler;
  }
  if (handler != nullptr) {
    handler->onRequestResult(m_id, m_type, m_result, m_resPacket, m_queryCallback,
                             m_queryCallbackArg);
  }
}

}  // namespace vyk::ozm::push
