// The push controller.  m_mutex guards the state and the context pointer;
// the context is finalized and deleted only with it released, because
// finalizing stops timers whose handlers post commands and so read the
// state under it.  Handlers and callbacks are registered only while the
// thread does not run, so their lists are read without a lock.
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"

#include "net/vyk_net_ctl.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "platform/vyk_pthread.h"

namespace vyk::ozm::push {

Ctl* Ctl::s_instance = nullptr;

namespace {

int32_t s_callbackIdCounter = 0;

constexpr uint32_t kPostTimeoutUsec = 30000000;
// A post waiting for room looks this often whether it should give up.
constexpr uint32_t kPostStepUsec = 100000;
constexpr uint32_t kFirstRetrySec = 1;
constexpr uint32_t kDefaultRetrySec = 60;
constexpr int32_t kUserFilterSignedIn = 3;
// Timers take 32-bit microseconds: a longer wait is cut to the longest
// one, and the next attempt asks the server again.
constexpr uint64_t kMaxTimerUsec = 0xFFFFFFFFu;

// The controller's own thread: its posts never wait for room, which only
// it can make.
thread_local bool t_onCtlThread = false;

constexpr Ctl::StateSet bit(Ctl::State state) { return 1u << state; }
constexpr Ctl::StateSet kAllButStopping = 0x3f;
constexpr Ctl::StateSet kRunningToError = 0x3e;

int32_t AssignCallbackId() {
  int32_t id = vykOzmAtomicInc32(&s_callbackIdCounter) + 1;
  if (id == 0) id = vykOzmAtomicInc32(&s_callbackIdCounter) + 1;
  return id;
}

// Marks the controller's thread as waiting for threads that may be
// posting to it (a session's, the timers').
class WaitingOnPosters {
 public:
  explicit WaitingOnPosters(std::atomic<int32_t>& count) : m_count(count) { ++m_count; }
  ~WaitingOnPosters() { --m_count; }
  WaitingOnPosters(const WaitingOnPosters&) = delete;
  WaitingOnPosters& operator=(const WaitingOnPosters&) = delete;

 private:
  std::atomic<int32_t>& m_count;
};

}  // namespace

const Ctl::StateFunc Ctl::s_fsm[7] = {
    &Ctl::StateInit,         &Ctl::StateRunning, &Ctl::StateConnecting, &Ctl::StateEstablished,
    &Ctl::StateDisconnected, &Ctl::StateError,   &Ctl::StateStopping,
};

// ---------------------------------------------------------------------------
// Life cycle.

Ctl::Ctl(uint32_t requestTimeoutUsec)
    : m_handlers(vykOzmPushMemoryGetAllocator()),
      m_presenceCallbacks(vykOzmPushMemoryGetAllocator()),
      m_userRequests(&m_mutex),
      m_retryTimer(GetCalloutContext()),
      m_requestTimeoutUsec(requestTimeoutUsec) {}

// Callbacks are removed before Stop so the network and user-state callbacks stop posting; Stop
// then joins the thread, and the context, queue and timer are torn down after it, with the mutex
// destroyed last.
Ctl::~Ctl() {
  if (m_userStateCbHandle >= 0) {
    vykOzmManagerJaqRemoveUserStateCallback(m_userStateCbHandle);
    m_userStateCbHandle = -1;
  }
  if (m_netCtlCbId >= 0) {
    vykNetCtlUnregisterCallbackJaq(m_netCtlCbId);
    m_netCtlCbId = -1;
  }
  Stop();
  // When Init failed, the mutex was destroyed or never made, so the context is released only on an
  // initialised mutex.
  if (m_mutex.IsInit()) ReleaseContext(kPushErrorStopped, nullptr);
  if (m_queue != nullptr) {
    // The queue's destructor asserts that it is empty, so anything still queued is taken out
    // first.
    DrainQueue();
    delete m_queue;
    m_queue = nullptr;
  }
  m_retryTimer.Stop();
  m_handlers.clear();
  m_presenceCallbacks.clear();
  if (m_mutex.IsInit()) m_mutex.Destroy();
}

int32_t Ctl::InitInstance() {
  VYK_OZM_ASSERT(s_instance == 0);
  Ctl* ctl = new (*vykOzmPushMemoryGetAllocator()) Ctl();
  if (ctl == nullptr) return kPushErrorOutOfMemory;
  // The instance is published before Init runs; on failure the object is deleted and the instance
  // is reset to null, so GetInstance never returns a half-initialised controller.
  s_instance = ctl;
  const int32_t result = ctl->Init();
  if (result < 0) {
    delete ctl;
    s_instance = nullptr;
    return result;
  }
  return 0;
}

void Ctl::DestroyInstance() {
  Ctl* ctl = s_instance;
  s_instance = nullptr;
  delete ctl;
}

int32_t Ctl::Init() {
  VYK_OZM_ASSERT(m_queue == 0);
  // The mutex is recursive: ChangeState, CreateContext and GetState each take it, and some of them
  // run inside paths that may already hold it.
  int32_t result = m_mutex.Init("VykOzmPushCtl", kVykOzmMutexRecursive);
  if (result < 0) return result;
  m_queue = new (*vykOzmPushMemoryGetAllocator()) CtlCmdQueue();
  result = m_queue == nullptr ? kPushErrorOutOfMemory : m_queue->Init();
  if (result >= 0) {
    int32_t id = -1;
    // Registration runs in order: network callback, then user-state callback. The failure branch
    // below undoes whichever of them succeeded, in reverse order.
    result = vykNetCtlRegisterCallbackJaq(&Ctl::LibNetCtlCallback, this, &id);
    if (result >= 0) m_netCtlCbId = id;
  }
  if (result >= 0) {
    result = vykOzmManagerJaqAddUserStateCallback(nullptr, &Ctl::OzmManagerUserStateCallback, this);
    if (result >= 0) m_userStateCbHandle = result;
  }
  if (result < 0) {
    if (m_userStateCbHandle >= 0) vykOzmManagerJaqRemoveUserStateCallback(m_userStateCbHandle);
    if (m_netCtlCbId >= 0) vykNetCtlUnregisterCallbackJaq(m_netCtlCbId);
    m_userStateCbHandle = -1;
    m_netCtlCbId = -1;
    delete m_queue;
    m_queue = nullptr;
    m_mutex.Destroy();
    return result;
  }
  ScopedLock lock(m_mutex);
  m_state = STATE_INIT;
  return 0;
}

int32_t Ctl::Start() {
  // Start may run only once: Stop sets m_stopped, and the aborted queue is never reopened.
  VYK_OZM_ASSERT(m_ctlThread == 0);
  if (m_queue == nullptr) return kPushErrorNotStarted;
  if (m_stopped) return kPushErrorRefusedByState;
  CtlThread* thread = new (*vykOzmPushMemoryGetAllocator()) CtlThread(this);
  if (thread == nullptr) return kPushErrorOutOfMemory;
  int32_t result = thread->Init();
  if (result >= 0) {
    m_ctlThread = thread;
    {
      ScopedLock lock(m_mutex);
      // RUNNING is set before the thread starts, so its first GetState dispatches StateRunning. If
      // the start fails, the state goes back to INIT.
      m_state = STATE_RUNNING;
    }
    m_stop = false;
    result = thread->Start();
  }
  if (result < 0) {
    delete thread;
    m_ctlThread = nullptr;
    ScopedLock lock(m_mutex);
    m_state = STATE_INIT;
    return result;
  }
  return 0;
}

void Ctl::Stop() {
  if (m_ctlThread == nullptr) return;
  // m_stop is set before the abort. The thread wakes in Dequeue with an error, sees m_stop and
  // leaves the loop without entering ERROR. It then runs ChangeState(STATE_STOPPING) itself before
  // Join returns.
  m_stop = true;
  m_stopped = true;
  m_queue->Abort();
  m_ctlThread->Join(nullptr);
  delete m_ctlThread;
  m_ctlThread = nullptr;
}

Ctl::State Ctl::GetState() {
  ScopedLock lock(m_mutex);
  return m_state;
}

void Ctl::ChangeState(State state) {
  {
    ScopedLock lock(m_mutex);
    m_state = state;
  }
  // Finalize runs after the lock is released, because it stops timers whose handlers take the
  // mutex.
  if (state == STATE_STOPPING) Finalize();
}

void Ctl::DrainQueue() {
  CtlCmd cmd;
  while (m_queue->TryDequeue(&cmd) >= 0) IgnoreCmd(cmd);
}

void Ctl::Finalize() {
  VYK_OZM_ASSERT(GetState() == STATE_STOPPING);
  {
    WaitingOnPosters waiting(m_waitingOnPosters);
    // Stopping the timer may wait for its handler, which may be posting. The guard makes such a
    // post give up instead of waiting for room.
    m_retryTimer.Stop();
  }
  DrainQueue();
  ReleaseContext(kPushErrorStopped, nullptr);
  // Requests are finished after the context is gone. Every pending request completes with
  // kPushErrorStopped, and its callback runs here on the controller's thread.
  m_userRequests.SetFinishedAll(kPushErrorStopped);
  m_userRequests.ProcessFinishedRequest();
}

// ---------------------------------------------------------------------------
// Registration, before the thread runs.

int32_t Ctl::RegisterHandler(EventHandler* handler) {
  VYK_OZM_ASSERT(!IsStarted());
  // Handlers are only read by the session and request callbacks, without a lock. Changing the list
  // is therefore allowed only before Start.
  return m_handlers.push_back(handler) == nullptr ? kPushErrorOutOfMemory : 0;
}

void Ctl::UnregisterHandler(EventHandler* handler) {
  VYK_OZM_ASSERT(!IsStarted());
  for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
    if (*it == handler) {
      m_handlers.erase(it);
      return;
    }
  }
}

int32_t Ctl::RegisterPresenceChangedCallback(PresenceChangedCallback callback, void* arg, int32_t* id) {
  if (IsStarted()) return kPushErrorAlreadyStarted;
  const int32_t newId = AssignCallbackId();
  // Ids come from a process-wide counter, so ids stay distinct across controllers. The id is
  // reported only when the push succeeds.
  if (m_presenceCallbacks.push_back(PresenceChagngedCbInfo{callback, arg, newId}) == nullptr) {
    return kPushErrorOutOfMemory;
  }
  if (id != nullptr) *id = newId;
  return 0;
}

int32_t Ctl::UnregisterPresenceChangedCallback(int32_t id) {
  if (IsStarted()) return kPushErrorAlreadyStarted;
  for (auto it = m_presenceCallbacks.begin(); it != m_presenceCallbacks.end(); ++it) {
    if (it->id == id) {
      m_presenceCallbacks.erase(it);
      return 0;
    }
  }
  return kPushErrorInvalidArgument;
}

// ---------------------------------------------------------------------------
// Posting, from any thread.

namespace {

bool OnCalloutThread() {
  CalloutContext* context = GetCalloutContext();
  // True only on the timer's thread. That thread is the one a Callout::Stop on the controller's
  // thread may wait for.
  return context != nullptr && vykPthreadEqual(vykPthreadSelf(), context->Context()->thread) != 0;
}

}  // namespace

int32_t Ctl::EnqueueCmd(const CtlCmd& cmd, uint32_t limitUsec) {
  // Waits in steps: the controller's thread may be waiting for the
  // poster's thread (a session's joined, a timer's stopped), and then no
  // room will come; other posters keep their limit.
  uint64_t waited = 0;
  for (;;) {
    uint32_t step = kPostStepUsec;
    // The last step is shortened to the remaining limit. With a 250,000 µs limit, the steps are
    // 100,000, 100,000 and 50,000, and then Enqueue's time-out is returned.
    if (limitUsec != 0 && limitUsec - waited < step) step = static_cast<uint32_t>(limitUsec - waited);
    const int32_t result = m_queue->Enqueue(cmd, step);
    if (result != kErrorTimeout) return result;
    waited += step;
    if (limitUsec != 0 && waited >= limitUsec) return result;
    // Only the controller's thread drains the queue, so waiting on its own thread could never end.
    if (t_onCtlThread) return result;
    // An unlimited post (from a session) gives up whenever the controller waits on posters. A
    // limited post gives up only on the timer's thread; any other poster keeps waiting up to its
    // 30 s.
    if (m_waitingOnPosters.load() > 0 && (limitUsec == 0 || OnCalloutThread())) return result;
  }
}

int32_t Ctl::PostCmd(const CtlCmd& cmd, const StateSet* states) {
  if (m_queue == nullptr) return kPushErrorRefusedByState;
  {
    ScopedLock lock(m_mutex);
    // STOPPING is refused whatever the mask says. With kRunningToError (bits 1 to 5), a post in
    // CONNECTING (bit 0x4) passes, and one in INIT (bit 0x1) is refused.
    if (m_state == STATE_STOPPING || (states != nullptr && (*states & bit(m_state)) == 0)) {
      return kPushErrorRefusedByState;
    }
  }
  // The mutex is released before enqueueing. This keeps a post that waits for room from blocking
  // the controller's thread, which takes the mutex in GetCmd.
  return EnqueueCmd(cmd, kPostTimeoutUsec);
}

int32_t Ctl::PostScheduleCmd() {
  const StateSet states = kRunningToError;
  return PostCmd(CtlCmd(CtlCmd::CMD_SCHEDULE), &states);
}

int32_t Ctl::PostUserRequestCmd(UserRequest* request) {
  const StateSet states = kRunningToError;
  return PostCmd(CtlCmd(CtlCmd::CMD_USER_REQUEST, request->GetId(), request->GetType()), &states);
}

void Ctl::LibNetCtlCallback(int32_t, int32_t newState, int32_t event, int32_t, int32_t, void* arg) {
  if (newState == VYK_NET_CTL_STATE_IPOBTAINED && event == VYK_NET_CTL_EVENT_IP_OBTAINED) {
    // Only the transition to an obtained IP address triggers a new check of the user status. Every
    // other network event is ignored.
    static_cast<Ctl*>(arg)->UpdateUserStatus();
  }
}

void Ctl::OzmManagerUserStateCallback(const VykOzmOnlineId*, VykOzmActiveSigninState, void* arg) {
  static_cast<Ctl*>(arg)->UpdateUserStatus();
}

// The retry timer fires here on its own thread. It posts the same user-status command as the
// network and user-state callbacks, and that command makes StateRunning connect.
void Ctl::onCallout() { UpdateUserStatus(); }

void Ctl::onSessionEvent(int sessionId, Session::Event event) {
  for (EventHandler* handler : m_handlers) handler->onSessionEvent(sessionId, event);
  // Handlers see every event at once. The controller gets a copy through the queue with no time
  // limit, and the post's result is dropped.
  if (m_queue != nullptr) EnqueueCmd(CtlCmd(CtlCmd::CMD_SESSION_EVENT, sessionId, event), 0);
}

void Ctl::onReceiveNotificationPacket(int sessionId, IntrusivePtr<PushPacket> packet) {
  for (EventHandler* handler : m_handlers) handler->onReceiveNotificationPacket(sessionId, packet);
}

void Ctl::onReceiveCommunicationPacket(int sessionId, IntrusivePtr<PushPacket> packet) {
  for (EventHandler* handler : m_handlers) handler->onReceiveCommunicationPacket(sessionId, packet);
}

void Ctl::onReceiveQueryRequestPacket(int sessionId, IntrusivePtr<PushPacket> packet) {
  for (EventHandler* handler : m_handlers) handler->onReceiveQueryRequestPacket(sessionId, packet);
}

void Ctl::onRequestResult(int requestId, Request::Type type, int result, IntrusivePtr<PushPacket> response,
                          QueryCallback callback, void* callbackArg) {
  if (type == Request::TYPE_QUERY_REQUEST) {
    for (EventHandler* handler : m_handlers) {
      handler->onReceiveQueryResponsePacket(requestId, callback, callbackArg, result, response);
    }
    return;
  }
  // Only transaction results reach the controller's thread; results of any other type are dropped
  // here.
  if (type != Request::TYPE_REQUEST_TRANSACTION || m_queue == nullptr) return;
  uint32_t retryIntervalSec = 0;
  if (response && response->HasDocument() && response->HaveRetryInterval() &&
      response->GetRetryInterval(&retryIntervalSec) < 0) {
    retryIntervalSec = 0;
  }
  EnqueueCmd(CtlCmd(CtlCmd::CMD_REQUEST_RESULT, requestId, result, retryIntervalSec), 0);
}

void Ctl::onPresenceChanged(const OzmOnlineId& onlineId, VykOzmPushUserPresence presence) {
  for (const PresenceChagngedCbInfo& info : m_presenceCallbacks) {
    info.callback(&onlineId.Get(), presence, info.arg);
  }
}

// ---------------------------------------------------------------------------
// Sending on the current connection.

int32_t Ctl::SendOnContext(const IntrusivePtr<PushPacket>& packet, Request::Type type, bool flag,
                           QueryCallback callback, void* callbackArg, int* requestId) {
  // Checked before locking, so a send before Init or after the mutex is destroyed fails instead of
  // locking an uninitialised mutex.
  if (!m_mutex.IsInit()) return kPushErrorNoOutcome;
  ScopedLock lock(m_mutex);
  if (m_context == nullptr) return kPushErrorNoOutcome;
  // The mutex is held through the send, so ReleaseContext cannot take the context away mid-send.
  // Positive results become 0.
  const int32_t result = m_context->SendPacket(packet, type, this, flag, callback, callbackArg, requestId);
  return result < 0 ? result : 0;
}

int32_t Ctl::SendPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type, bool flag) {
  return SendOnContext(packet, type, flag, nullptr, nullptr, nullptr);
}

int32_t Ctl::SendQueryPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type, QueryCallback callback,
                             void* callbackArg, int* requestId) {
  return SendOnContext(packet, type, false, callback, callbackArg, requestId);
}

// ---------------------------------------------------------------------------
// The thread.

int32_t CtlThread::Init() { return Thread::Init("VykOzmPushCtl", 0, 0x8000, 0); }

int32_t CtlThread::ThreadMain() {
  m_ctl->CtlMain();
  return 0;
}

void Ctl::CtlMain() {
  t_onCtlThread = true;
  while (!m_stop.load()) {
    const State current = GetState();
    State next = current;
    // The state handler blocks in GetCmd until a command arrives or the queue is aborted. s_fsm is
    // indexed by the State value, so its order must match the enum.
    const int32_t result = (this->*s_fsm[current])(&next);
    if (m_stop.load()) break;
    if (result < 0) {
      // Any failure ends up in ERROR. StateError then destroys the context with this error code
      // and schedules a reconnect.
      m_lastError = result;
      ScopedLock lock(m_mutex);
      // The state is set directly: ChangeState adds nothing except for STOPPING.
      m_state = STATE_ERROR;
    } else if (next != current) {
      ChangeState(next);
    }
    // This runs after every command, including CMD_SCHEDULE, which no state handles. That is how
    // an aborted request's completion gets delivered.
    m_userRequests.ProcessFinishedRequest();
  }
  // The context and any pending requests are finished on this thread, so a callback that runs
  // during teardown still counts as the controller's own thread.
  ChangeState(STATE_STOPPING);
  t_onCtlThread = false;
}

int32_t Ctl::GetCmd(CtlCmd* cmd) {
  for (;;) {
    // A time-out of 0 waits without limit. After Abort, the call returns an error, which the state
    // handler passes up to CtlMain.
    const int32_t result = m_queue->Dequeue(cmd, 0);
    if (result < 0) return result;
    if (cmd->GetType() != CtlCmd::CMD_SESSION_EVENT) return 0;
    Context* context = nullptr;
    {
      ScopedLock lock(m_mutex);
      context = m_context;
    }
    // An old session's event, or one without a context: nothing to act on.
    if (context != nullptr && cmd->GetId() == context->GetSessionId()) return 0;
    IgnoreCmd(*cmd);
  }
}

// The loop never dispatches INIT or STOPPING in normal use. If it did, the error would move the
// controller to ERROR.
int32_t Ctl::StateInit(State*) { return kPushErrorRefusedByState; }

int32_t Ctl::StateStopping(State*) { return kPushErrorRefusedByState; }

int32_t Ctl::StateRunning(State* next) {
  CtlCmd cmd;
  int32_t result = GetCmd(&cmd);
  if (result < 0) return result;
  switch (cmd.GetType()) {
    case CtlCmd::CMD_UPDATE_USER_STATUS:
      // CreateContext does nothing when a context already exists, for example one kept after a
      // drop or made by a presence request.
      result = CreateContext();
      if (result < 0) return result;
      return ConnectSession(next, nullptr);
    case CtlCmd::CMD_USER_REQUEST:
      return ProcessUserRequest(cmd, next);
    default:
      IgnoreCmd(cmd);
      return 0;
  }
}

int32_t Ctl::StateConnecting(State* next) {
  VYK_OZM_ASSERT(m_context != 0);
  CtlCmd cmd;
  int32_t result = GetCmd(&cmd);
  if (result < 0) return result;
  switch (cmd.GetType()) {
    case CtlCmd::CMD_SESSION_EVENT:
      if (cmd.GetValue() == Session::EVENT_CONNECTED) {
        result = m_context->UpdateUserContextStatus(this);
        if (result < 0) return result;
        result = m_context->UpdateSessionStatus(this, this);
        if (result < 0) return result;
        // Once a connection succeeds, the retry state is reset, so the next drop retries after
        // kFirstRetrySec.
        m_retryCount = 0;
        m_retryIntervalSec = 0;
        *next = STATE_ESTABLISHED;
      } else if (cmd.GetValue() == Session::EVENT_DISCONNECTED) {
        *next = STATE_DISCONNECTED;
      }
      return 0;
    case CtlCmd::CMD_USER_REQUEST:
      return ProcessUserRequest(cmd, next);
    default:
      // A user-status change while connecting: the establishment brings it.
      IgnoreCmd(cmd);
      return 0;
  }
}

int32_t Ctl::StateEstablished(State* next) {
  VYK_OZM_ASSERT(m_context);
  CtlCmd cmd;
  int32_t result = GetCmd(&cmd);
  if (result < 0) return result;
  switch (cmd.GetType()) {
    case CtlCmd::CMD_SESSION_EVENT:
      if (cmd.GetValue() == Session::EVENT_DISCONNECTED) *next = STATE_DISCONNECTED;
      return 0;
    case CtlCmd::CMD_REQUEST_RESULT:
      // The context gets the server's retry interval with the result, and then the session status
      // is recomputed.
      result = m_context->ProcessRequestResult(cmd.GetId(), cmd.GetValue(), cmd.GetRetryIntervalSec());
      if (result < 0) return result;
      return m_context->UpdateSessionStatus(this, this);
    case CtlCmd::CMD_UPDATE_USER_STATUS:
      result = m_context->UpdateUserContextStatus(this);
      if (result < 0) return result;
      result = m_context->UpdateSessionStatus(this, this);
      if (result < 0) return result;
      *next = STATE_ESTABLISHED;
      return 0;
    case CtlCmd::CMD_USER_REQUEST:
      return ProcessUserRequest(cmd, next);
    default:
      IgnoreCmd(cmd);
      return 0;
  }
}

int32_t Ctl::StateDisconnected(State* next) {
  VYK_OZM_ASSERT(m_context != 0);
  uint32_t interval = 0;
  {
    WaitingOnPosters waiting(m_waitingOnPosters);
    // Disconnecting may join the session's thread, which may be posting an event with no time
    // limit. The interval comes from the context and is used below for the retry.
    m_context->DisconnectSession(&interval);
  }
  // The context is kept, so the user requests it holds survive the drop.
  const int32_t result = RetryConnect(true, interval);
  if (result < 0) return result;
  *next = STATE_RUNNING;
  return 0;
}

int32_t Ctl::StateError(State* next) {
  uint32_t interval = 0;
  // m_lastError is always negative here, as DestroyContext asserts. The context is finalized,
  // deleted, and asked for the server's interval first.
  DestroyContext(m_lastError, &interval);
  const int32_t result = RetryConnect(false, interval);
  if (result < 0) return result;
  *next = STATE_RUNNING;
  return 0;
}

// ---------------------------------------------------------------------------
// Connection context and retries, on the controller's thread.

int32_t Ctl::CreateContext() {
  ScopedLock lock(m_mutex);
  if (m_context != nullptr) return 0;
  // The context is created and initialised under the mutex, so SendOnContext never sees one that
  // is still initialising.
  Context* context = new (*vykOzmPushMemoryGetAllocator()) Context(this, m_requestTimeoutUsec);
  if (context == nullptr) return kPushErrorOutOfMemory;
  m_context = context;
  const int32_t result = context->Init();
  if (result < 0) {
    m_context = nullptr;
    delete context;
    return result;
  }
  return 0;
}

void Ctl::ReleaseContext(int32_t result, uint32_t* retryIntervalSec) {
  Context* context = nullptr;
  {
    ScopedLock lock(m_mutex);
    context = m_context;
    // From here on, SendOnContext finds no context and fails with kPushErrorNoOutcome.
    m_context = nullptr;
  }
  // Only this thread uses the context now: read it outside our mutex,
  // whose order is after the context's.
  if (retryIntervalSec != nullptr) *retryIntervalSec = context != nullptr ? context->GetRetryIntervalSec() : 0;
  if (context == nullptr) return;
  // Finalizing stops the context's timers, which may be posting commands.
  WaitingOnPosters waiting(m_waitingOnPosters);
  context->Finalize(result);
  delete context;
}

void Ctl::DestroyContext(int32_t result, uint32_t* retryIntervalSec) {
  VYK_OZM_ASSERT(result != 0);
  ReleaseContext(result, retryIntervalSec);
}

int32_t Ctl::ArmRetryTimer(uint32_t seconds) {
  uint64_t usec = static_cast<uint64_t>(seconds) * 1000000u;
  // 60 s gives 60,000,000 µs. 5,000 s would give 5,000,000,000 µs, which is capped to
  // 4,294,967,295 µs (about 71.6 minutes).
  if (usec > kMaxTimerUsec) usec = kMaxTimerUsec;
  const int32_t result = m_retryTimer.Start(static_cast<uint32_t>(usec), this);
  return result < 0 ? result : 0;
}

int32_t Ctl::RetryConnect(bool afterDrop, uint32_t retryIntervalSec) {
  if (retryIntervalSec != 0) m_retryIntervalSec = retryIntervalSec;
  uint32_t delay = m_retryIntervalSec != 0 ? m_retryIntervalSec : kDefaultRetrySec;
  // The first drop after an established connection retries after 1 s. Later drops use the server
  // interval, or 60 s when the server sent none.
  if (afterDrop && m_retryCount == 0) delay = kFirstRetrySec;
  const int32_t result = ArmRetryTimer(delay);
  if (result < 0) return result;
  if (afterDrop) {
    ++m_retryCount;
  } else {
    // After an error, the count is cleared, so a drop after the next connection again retries in 1
    // s.
    m_retryCount = 0;
  }
  return 0;
}

bool Ctl::IsNetworkConnected() {
  // The address is only a scratch buffer: success of the query alone counts as having a network.
  char address[sizeof(VykNetCtlSetting)] = {};
  return vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, address) >= 0;
}

bool Ctl::SignedInUserExists() {
  int32_t count = 0;
  // Both a failed query and a zero count mean nobody is signed in.
  return vykOzmManagerJaqGetUserNum(kUserFilterSignedIn, &count) >= 0 && count > 0;
}

int32_t Ctl::ConnectSession(State* next, int32_t* detail) {
  VYK_OZM_ASSERT(m_context != 0);
  VYK_OZM_ASSERT(GetState() == STATE_RUNNING);
  if (detail != nullptr) *detail = 0;
  {
    WaitingOnPosters waiting(m_waitingOnPosters);
    // The retry timer is stopped before the checks, so a pending retry cannot fire while this
    // connection attempt runs.
    m_retryTimer.Stop();
  }
  int32_t missing = 0;
  if (!IsNetworkConnected()) {
    missing = kPushErrorNoNetwork;
  } else if (!SignedInUserExists()) {
    missing = kPushErrorNobodySignedIn;
  }
  if (missing != 0) {
    // A missing network or missing user is not an error. The controller stays in RUNNING and
    // checks again when the timer fires or a network or user-state callback posts the command.
    const int32_t result = ArmRetryTimer(m_retryIntervalSec != 0 ? m_retryIntervalSec : kDefaultRetrySec);
    if (result < 0) return result;
    m_retryCount = 0;
    if (detail != nullptr) *detail = missing;
    *next = STATE_RUNNING;
    return 0;
  }
  const int32_t result = m_context->ConnectSession(this);
  if (result < 0) return result;
  *next = STATE_CONNECTING;
  return 0;
}

// ---------------------------------------------------------------------------
// Presence requests.

int32_t Ctl::SetPresenceOnline(const OzmOnlineId& onlineId, UserRequestCallback callback, void* arg,
                               int32_t* requestId) {
  if (m_queue == nullptr) return kPushErrorRefusedByState;
  IntrusivePtr<UserRequest> request(new (*vykOzmPushMemoryGetAllocator()) UserRequest(
      &m_mutex, UserRequest::TYPE_SET_PRESENCE_ONLINE, onlineId, callback, arg));
  if (!request) return kPushErrorOutOfMemory;
  // The request is registered before the post, so the controller's thread finds it by id when the
  // command arrives. If the post fails, it is unregistered again.
  int32_t result = m_userRequests.Register(request.Get());
  if (result < 0) return result;
  result = PostUserRequestCmd(request.Get());
  if (result < 0) {
    m_userRequests.Unregister(request.Get());
    return result;
  }
  if (requestId != nullptr) *requestId = request->GetId();
  return 0;
}

int32_t Ctl::AbortRequest(int32_t requestId) {
  if (m_queue == nullptr) return 0;
  IntrusivePtr<UserRequest> request = m_userRequests.Find(requestId);
  if (!request) return 0;
  request->Abort();
  // The schedule command only wakes the controller's thread. CtlMain then delivers the aborted
  // request's result. A refused post is not reported.
  PostScheduleCmd();
  return 0;
}

int32_t Ctl::ProcessUserRequest(const CtlCmd& cmd, State* next) {
  VYK_OZM_ASSERT(cmd.GetType() == CtlCmd::CMD_USER_REQUEST);
  IntrusivePtr<UserRequest> request = m_userRequests.Find(cmd.GetId());
  // An id that is no longer registered is skipped without error.
  if (!request) return 0;
  if (request->GetType() != UserRequest::TYPE_SET_PRESENCE_ONLINE) return 0;
  return ProcessUserRequestSetPresenceOnline(request.Get(), next);
}

int32_t Ctl::ProcessUserRequestSetPresenceOnline(UserRequest* request, State* next) {
  const State state = GetState();
  VYK_OZM_ASSERT(state == STATE_RUNNING || state == STATE_CONNECTING || state == STATE_ESTABLISHED);
  VYK_OZM_ASSERT(request->GetType() == UserRequest::TYPE_SET_PRESENCE_ONLINE);
  bool started = false;
  int32_t result = CreateContext();
  if (result >= 0) result = m_context->StartPresenceOnlineRequest(request, &started);
  if (result >= 0) result = m_context->UpdateUserContextStatus(this);
  if (result >= 0 && started) {
    // In CONNECTING nothing more is needed: reaching ESTABLISHED updates the session status
    // anyway.
    if (state == STATE_ESTABLISHED) {
      result = m_context->UpdateSessionStatus(this, this);
    } else if (state == STATE_RUNNING) {
      int32_t detail = 0;
      result = ConnectSession(next, &detail);
      // A missing network or user is reported to this request as its result, even though
      // ConnectSession itself succeeded.
      if (result >= 0 && detail < 0) result = detail;
    }
  }
  if (result < 0) {
    // The failure is recorded on the request and also returned, so the loop moves the controller
    // to ERROR.
    request->SetResult(result);
    return result;
  }
  return 0;
}

}  // namespace vyk::ozm::push
