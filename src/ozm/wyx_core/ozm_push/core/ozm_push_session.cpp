// The push session.  m_mutex guards the state, the request lists and the
// packet queue; it is held only for short sections, never while waiting on
// the command queue, during a network call or while a handler runs.
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"

#include <cstdio>

#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"

namespace vyk::ozm::push {

namespace {

// Shared by all sessions and changed only through atomic increments.
int32_t s_sessionIdCounter = 0;

// A producer waits at most 30 seconds for room in the command queue before PostCmd gives up.
constexpr uint32_t kPostTimeoutUsec = 30000000;
constexpr size_t kUserListBytes = 2048;
// The user list holds the smaller of what fits in 2048 bytes and 32 entries; if an entry took 100
// bytes, that would be 20.
constexpr int32_t kUserListMax = 32;
constexpr int32_t kUserFilterSignedIn = 3;
// Service name used in the base-URL request when a connection is opened.
constexpr const char* kServiceName = "pushNotification";
// Notifications whose data type starts with this are consumed by the session and never reach the
// handlers.
constexpr const char* kConsumedPrefix = "ozm:service:pushnotification";

// Each state is one bit, so an allowed set is an OR of bits and membership is tested with &.
constexpr Session::StateSet bit(Session::State state) { return 1u << state; }

}  // namespace

// SessionMain indexes this table by m_state, so the entries must stay in the order of State's
// values.
const Session::StateFunc Session::s_fsm[7] = {
    &Session::StateInit,         &Session::StateRunning,      &Session::StateConnecting,
    &Session::StateEstablished,  &Session::StateDisconnecting, &Session::StateDisconnected,
    &Session::StateError,
};

// Retries once when the id would be zero, so zero is not handed out.
int32_t Session::AssignSessionId() {
  int32_t id = vykOzmAtomicInc32(&s_sessionIdCounter) + 1;
  if (id == 0) id = vykOzmAtomicInc32(&s_sessionIdCounter) + 1;
  return id;
}

// The state stays -1 until Init succeeds; the packet queue is guarded by the session's own mutex.
Session::Session(uint32_t requestTimeoutUsec)
    : m_id(AssignSessionId()),
      m_state(static_cast<State>(-1)),
      m_reqlist(vykOzmPushMemoryGetAllocator()),
      m_packetQueue(&m_mutex),
      m_handlers(vykOzmPushMemoryGetAllocator()),
      m_requestTimeoutUsec(requestTimeoutUsec) {}

Session::~Session() {
  // The session thread is joined first, then the receive thread inside CloseConnection, so neither
  // touches the queue or connection while they are freed.
  Stop();
  CloseConnection();
  if (m_cmdQueue != nullptr) {
    // A producer past its state check may have queued after the last
    // drain: its request has ended already, the command only goes.
    DrainCmdQueue();
    delete m_cmdQueue;
    m_cmdQueue = nullptr;
  }
  m_handlers.clear();
  if (m_packetsHandled.IsInit()) m_packetsHandled.Destroy();
  if (m_mutex.IsInit()) m_mutex.Destroy();
}

// ---------------------------------------------------------------------------
// Lifecycle, on the owner's thread.

int32_t Session::Init() {
  // Each later failure destroys, in reverse order, only what the earlier steps built.
  int32_t result = m_mutex.Init("VykOzmPushSession", kVykOzmMutexRecursive);
  if (result < 0) return result;
  result = m_handle.Init();
  if (result < 0) {
    m_mutex.Destroy();
    return result;
  }
  result = m_recvHandle.Init();
  if (result >= 0) {
    // Waits on this condition use m_mutex; PacketHandled signals it and WaitForHeldPackets waits
    // on it.
    result = m_packetsHandled.Init("VykOzmPushSessionHeld", &m_mutex);
    if (result < 0) m_recvHandle.Destroy();
  }
  if (result < 0) {
    m_handle.Destroy();
    m_mutex.Destroy();
    return result;
  }
  m_cmdQueue = new (*vykOzmPushMemoryGetAllocator()) SessionCmdQueue();
  result = m_cmdQueue == nullptr ? kPushErrorOutOfMemory : m_cmdQueue->Init();
  if (result < 0) {
    delete m_cmdQueue;
    m_cmdQueue = nullptr;
    m_packetsHandled.Destroy();
    m_recvHandle.Destroy();
    m_handle.Destroy();
    m_mutex.Destroy();
    return result;
  }
  // Only a fully built session becomes STATE_INIT, so PostCmd refuses commands to one whose Init
  // failed.
  m_state = STATE_INIT;
  return 0;
}

int32_t Session::RegisterHandler(EventHandler* handler) {
  // push_back answers null when the node cannot be allocated.
  return m_handlers.push_back(handler) == nullptr ? kPushErrorOutOfMemory : 0;
}

void Session::UnregisterHandler(EventHandler* handler) {
  for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
    if (*it == handler) {
      m_handlers.erase(it);
      return;
    }
  }
}

// The state becomes running before the thread starts because StateInit answers bad state, so a
// thread that saw STATE_INIT would end at once; on failure the state goes back to init.
int32_t Session::Start() {
  m_thread = new (*vykOzmPushMemoryGetAllocator()) SessionThread(this);
  if (m_thread == nullptr) return kPushErrorOutOfMemory;
  int32_t result = m_thread->Init();
  if (result >= 0) {
    {
      ScopedLock lock(m_mutex);
      m_state = STATE_RUNNING;
    }
    result = m_thread->Start();
  }
  if (result < 0) {
    delete m_thread;
    m_thread = nullptr;
    ScopedLock lock(m_mutex);
    m_state = STATE_INIT;
    return result;
  }
  return 0;
}

int32_t Session::Connect() {
  // Accepted only while running; in any other state Connect returns bad state.
  StateSet states = bit(STATE_RUNNING);
  return PostCmd(SessionCmd(SessionCmd::CMD_CONNECT), &states);
}

// Cancelling the handle interrupts network calls and aborting the queue wakes a blocked dequeue,
// so the join can finish; without a thread this does nothing.
void Session::Stop() {
  if (m_thread == nullptr) return;
  m_handle.Cancel(kPushErrorAborted);
  m_cmdQueue->Abort();
  m_thread->Join(nullptr);
  delete m_thread;
  m_thread = nullptr;
}

Session::State Session::GetState() {
  ScopedLock lock(m_mutex);
  return m_state;
}

// ---------------------------------------------------------------------------
// Commands.

int32_t Session::PostCmd(const SessionCmd& cmd, const StateSet* states) {
  {
    // The state is checked under the lock but the enqueue, which may wait up to 30 seconds,
    // happens after it is released; a send command posted while connecting, for example, gets bad
    // state.
    ScopedLock lock(m_mutex);
    if (m_cmdQueue == nullptr || IsDisconnectedState(m_state) ||
        (states != nullptr && (*states & bit(m_state)) == 0)) {
      return kPushErrorBadState;
    }
  }
  return m_cmdQueue->Enqueue(cmd, kPostTimeoutUsec);
}

int32_t Session::Schedule() {
  // Allowed while running, connecting or established; the state handlers take it out of the queue
  // and drop it.
  StateSet states = bit(STATE_RUNNING) | bit(STATE_CONNECTING) | bit(STATE_ESTABLISHED);
  return PostCmd(SessionCmd(SessionCmd::CMD_SCHEDULE), &states);
}

int32_t Session::SendPacketCmd(Request* request) {
  StateSet states = bit(STATE_ESTABLISHED);
  return PostCmd(SessionCmd(SessionCmd::CMD_SEND_PACKET, request->GetId()), &states);
}

// Blocks until a command arrives or the queue is aborted, which makes the caller's state step
// fail.
int32_t Session::GetCmd(SessionCmd* cmd) { return m_cmdQueue->Dequeue(cmd, 0); }

// ---------------------------------------------------------------------------
// User requests, on the owner's thread.

int32_t Session::StartUserRequest(IntrusivePtr<PushPacket> packet, const OzmOnlineId& onlineId,
                                  bool accessToken, Request::ResultHandler* handler,
                                  int* requestId) {
  // A transaction, so its result always goes through the handler.
  IntrusivePtr<Request> request(new (*vykOzmPushMemoryGetAllocator())
                                    Request(Request::TYPE_REQUEST_TRANSACTION, onlineId, accessToken));
  if (!request) return kPushErrorOutOfMemory;
  int32_t result = request->Start(packet, this, m_requestTimeoutUsec, handler);
  if (result < 0) return result;
  result = SendPacketCmd(request.Get());
  // The session may have ended the request meanwhile: then its result is
  // on its way to the handler, and the caller gets its id like any other.
  if (result < 0 && request->Cancel()) return result;
  // Reached also when the request ended while being posted, so a caller with an id always gets
  // exactly one result.
  if (requestId != nullptr) *requestId = request->GetId();
  return 0;
}

int32_t Session::BindUser(const OzmOnlineId& onlineId, bool guest, Request::ResultHandler* handler,
                          int* requestId) {
  IntrusivePtr<PushPacket> packet;
  int32_t result = PushPacket::CreateBindUserRequest(&packet, onlineId, guest);
  if (result < 0) return result;
  // Binding asks for the user's access token, as status changes do; unbinding below does not.
  return StartUserRequest(packet, onlineId, true, handler, requestId);
}

int32_t Session::UnbindUser(const OzmOnlineId& onlineId, Request::ResultHandler* handler,
                            int* requestId) {
  IntrusivePtr<PushPacket> packet;
  int32_t result = PushPacket::CreateUnbindUserRequest(&packet, onlineId);
  if (result < 0) return result;
  return StartUserRequest(packet, onlineId, false, handler, requestId);
}

int32_t Session::ChangeUserStatus(const OzmOnlineId& onlineId, VykOzmPushUserStatus status,
                                  const Time* loginTime, Request::ResultHandler* handler,
                                  int* requestId) {
  IntrusivePtr<PushPacket> packet;
  int32_t result = PushPacket::CreateChangeStatusRequest(&packet, onlineId, status, loginTime);
  if (result < 0) return result;
  return StartUserRequest(packet, onlineId, true, handler, requestId);
}

int32_t Session::SendPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type,
                            bool accessToken, Request::ResultHandler* handler,
                            QueryCallback callback, void* callbackArg, int* requestId) {
  // The request's user is taken from the packet itself.
  OzmOnlineId onlineId;
  int32_t result = packet->GetOnlineId(&onlineId);
  if (result < 0) return result;
  IntrusivePtr<Request> request(new (*vykOzmPushMemoryGetAllocator())
                                    Request(type, onlineId, accessToken));
  if (!request) return kPushErrorOutOfMemory;
  // The type picks the Start overload: queries keep a callback, transactions a handler, other
  // types neither.
  if (type == Request::TYPE_QUERY_REQUEST) {
    result = request->Start(packet, this, m_requestTimeoutUsec, handler, callback, callbackArg);
  } else if (type == Request::TYPE_REQUEST_TRANSACTION) {
    result = request->Start(packet, this, m_requestTimeoutUsec, handler);
  } else {
    result = request->Start(packet, this);
  }
  if (result < 0) {
    request->Cancel();
    return result;
  }
  result = SendPacketCmd(request.Get());
  if (result < 0 && request->Cancel()) return result;
  // Only a query hands back its id.
  if (type == Request::TYPE_QUERY_REQUEST && requestId != nullptr) *requestId = request->GetId();
  return 0;
}

// ---------------------------------------------------------------------------
// The session thread.

int32_t Session::SessionMain() {
  // The state is read under the lock, but each step runs without it; the loop returns 0 only on
  // reaching STATE_DISCONNECTED, and any failed step or cancel ends it in STATE_ERROR.
  for (;;) {
    State current;
    {
      ScopedLock lock(m_mutex);
      current = m_state;
    }
    if (current == STATE_DISCONNECTED) return 0;
    if (IsDisconnectedState(current)) return kPushErrorBadState;
    if (m_handle.IsCanceled()) {
      ChangeState(STATE_ERROR, kPushErrorAborted);
      return kPushErrorAborted;
    }
    State next = current;
    const StateFunc operation = s_fsm[current];
    int32_t result = (this->*operation)(&next);
    if (result < 0) {
      ChangeState(STATE_ERROR, result);
      return result;
    }
    if (next != current) ChangeState(next, 0);
  }
}

// The new state is stored under the lock; for a disconnected state the requests are ended through
// Finalize before any handler is told.
void Session::ChangeState(State state, int32_t code) {
  State old;
  {
    ScopedLock lock(m_mutex);
    old = m_state;
    m_state = state;
  }
  if (IsDisconnectedState(state)) {
    // A zero code becomes connection ended for STATE_DISCONNECTED and no outcome otherwise.
    if (code == 0) code = state == STATE_DISCONNECTED ? kPushErrorConnectionEnded : kPushErrorNoOutcome;
    Finalize(code);
    std::printf("OzmPush Disconnected. (code=%x)\n", static_cast<uint32_t>(code));
    std::fflush(stdout);
  }
  switch (state) {
    case STATE_CONNECTING:
      NotifyEvent(EVENT_CONNECTING);
      break;
    case STATE_ESTABLISHED:
      NotifyEvent(EVENT_CONNECTED);
      break;
    case STATE_DISCONNECTING:
      NotifyEvent(EVENT_DISCONNECTING);
      break;
    case STATE_DISCONNECTED:
    case STATE_ERROR:
      // EVENT_DISCONNECTED follows only a connecting, connected or disconnecting state, so a
      // failure while merely running reports no disconnect.
      if (old == STATE_CONNECTING || old == STATE_ESTABLISHED || old == STATE_DISCONNECTING) {
        NotifyEvent(EVENT_DISCONNECTED);
      }
      break;
    default:
      break;
  }
}

void Session::NotifyEvent(Event event) {
  for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) (*it)->onSessionEvent(m_id, event);
}

// These states do no work: a step run in any of them answers bad state and ends the loop.
int32_t Session::StateInit(State*) { return kPushErrorBadState; }
int32_t Session::StateDisconnected(State*) { return kPushErrorBadState; }
int32_t Session::StateError(State*) { return kPushErrorBadState; }

// Only a connect command moves on; any other is dropped, and a send command among them ends its
// request with bad state.
int32_t Session::StateRunning(State* next) {
  SessionCmd cmd;
  int32_t result = GetCmd(&cmd);
  if (result < 0) return result;
  if (cmd.GetType() == SessionCmd::CMD_CONNECT) {
    *next = STATE_CONNECTING;
  } else {
    IgnoreCmd(cmd);
  }
  return 0;
}

// OpenConnection blocks until connected or failed; a failure sends the session to the error state.
int32_t Session::StateConnecting(State* next) {
  VYK_OZM_ASSERT(m_conn == nullptr);
  int32_t result = OpenConnection();
  if (result < 0) return result;
  std::printf("OzmPush Established.\n");
  std::fflush(stdout);
  *next = STATE_ESTABLISHED;
  return 0;
}

// One command per step, after which finished requests have their results delivered.
int32_t Session::StateEstablished(State* next) {
  SessionCmd cmd;
  int32_t result = GetCmd(&cmd);
  if (result < 0) return result;
  switch (cmd.GetType()) {
    case SessionCmd::CMD_SHUTDOWN:
      result = ShutdownConnection();
      if (result < 0) return result;
      *next = STATE_DISCONNECTING;
      break;
    case SessionCmd::CMD_SEND_PACKET:
      result = ProcessSendPacket(cmd.GetArg());
      if (result < 0) return result;
      break;
    case SessionCmd::CMD_RECEIVE_PACKET:
      ProcessReceivePacket();
      break;
    case SessionCmd::CMD_RECEIVE_END:
      // A negative end code is passed on as it is, while 0 becomes connection ended; both end the
      // session in the error state.
      return cmd.GetArg() < 0 ? cmd.GetArg() : kPushErrorConnectionEnded;
    default:
      IgnoreCmd(cmd);
      break;
  }
  ProcessFinishedRequest();
  return 0;
}

// Waits for the receive thread's end command; results of requests ended meanwhile are still
// delivered.
int32_t Session::StateDisconnecting(State* next) {
  SessionCmd cmd;
  int32_t result = GetCmd(&cmd);
  if (result < 0) return result;
  if (cmd.GetType() == SessionCmd::CMD_RECEIVE_END) {
    *next = STATE_DISCONNECTED;
  } else {
    IgnoreCmd(cmd);
  }
  ProcessFinishedRequest();
  return 0;
}

// ---------------------------------------------------------------------------
// The connection.

int32_t Session::OpenConnection() {
  auto* users = static_cast<VykOzmManagerUserInfo*>(_vykOzmPushMallocImpl(kUserListBytes));
  if (users == nullptr) return kManagerErrorOutOfMemory;
  int32_t count = 0;
  int32_t max = static_cast<int32_t>(kUserListBytes / sizeof(VykOzmManagerUserInfo));
  if (max > kUserListMax) max = kUserListMax;
  int32_t result = vykOzmManagerJaqGetUserList(kUserFilterSignedIn, users, max, &count);
  if (result >= 0 && count <= 0) result = kPushErrorNoSignedInUser;
  if (result < 0) {
    _vykOzmPushFreeImpl(users);
    return result;
  }
  // Only the first signed-in user is used, for the base URL, the server address and the
  // connection.
  const OzmOnlineId onlineId(users[0].ozmId.onlineId);
  _vykOzmPushFreeImpl(users);

  ServiceBaseUrl baseUrl;
  result = ServiceBaseUrl::GetServiceBaseUrl(&m_handle, kServiceName, onlineId, &baseUrl);
  if (result >= 0) {
    // m_retryIntervalSec is written even when the server refused, once its reply was read.
    result = ServerAddr::GetServerAddr(&m_handle, baseUrl.GetStr(), onlineId, &m_serverAddr,
                                       &m_retryIntervalSec);
  }
  if (result >= 0) {
    m_conn = new (*vykOzmPushMemoryGetAllocator()) Connection();
    m_bindUserInfo = static_cast<Connection::BindUserInfo*>(
        _vykOzmPushMallocImpl(sizeof(Connection::BindUserInfo)));
    if (m_conn == nullptr || m_bindUserInfo == nullptr) {
      result = kPushErrorOutOfMemory;
    } else {
      *m_bindUserInfo = Connection::BindUserInfo{};
    }
  }
  if (result >= 0) {
    result = m_conn->Connect(&m_handle, onlineId, m_serverAddr.GetStr(), m_bindUserInfo);
  }
  if (result >= 0) {
    m_recvThread = new (*vykOzmPushMemoryGetAllocator()) ReceiveThread(this);
    result = m_recvThread == nullptr ? kPushErrorOutOfMemory : m_recvThread->Init();
    if (result >= 0) result = m_recvThread->Start();
  }
  // Undoes whatever was built; the bind information is freed under the lock because
  // CopyBindUserInfo reads it from other threads.
  if (result < 0) {
    delete m_recvThread;
    m_recvThread = nullptr;
    {
      ScopedLock lock(m_mutex);
      _vykOzmPushFreeImpl(m_bindUserInfo);
      m_bindUserInfo = nullptr;
    }
    delete m_conn;
    m_conn = nullptr;
    return result;
  }
  return 0;
}

void Session::CloseConnection() {
  if (m_conn == nullptr) return;
  // Cancelling the receive handle wakes ReceivePacket and any WaitForHeldPackets, so the receive
  // thread can be joined before the queue and connection it uses go.
  m_recvHandle.Cancel(kPushErrorAborted);
  if (m_recvThread != nullptr) {
    m_recvThread->Join(nullptr);
    delete m_recvThread;
    m_recvThread = nullptr;
  }
  {
    ScopedLock lock(m_mutex);
    // Queued packets are dropped and the held count reset; m_packetsReleased keeps counting.
    m_packetQueue.Clear();
    m_packetsHeld = 0;
    _vykOzmPushFreeImpl(m_bindUserInfo);
    m_bindUserInfo = nullptr;
  }
  delete m_conn;
  m_conn = nullptr;
}

bool Session::CopyBindUserInfo(Connection::BindUserInfo* info) {
  ScopedLock lock(m_mutex);
  // False once the connection was closed or never opened.
  if (m_bindUserInfo == nullptr) return false;
  *info = *m_bindUserInfo;
  return true;
}

int32_t Session::ShutdownConnection() {
  VYK_OZM_ASSERT(m_conn != nullptr);
  return m_conn->Shutdown(&m_handle);
}

// Used as ReceivePacket's wait callback and after a failed push: true only when some packet was
// handled since m_releasedMark and the receive is not cancelled, so a retry may now find memory.
bool Session::WaitForHeldPackets(void* session) {
  auto* self = static_cast<Session*>(session);
  ScopedLock lock(self->m_mutex);
  // In slices, so that a receive cancelled meanwhile ends soon.
  while (self->m_packetsHeld > 0 && !self->m_recvHandle.IsCanceled()) self->m_packetsHandled.Wait(100000);
  // Nothing held now does not mean nothing came back: the last packet may
  // have gone between the failed try and this wait.
  const bool released = self->m_packetsReleased != self->m_releasedMark;
  self->m_releasedMark = self->m_packetsReleased;
  return released && !self->m_recvHandle.IsCanceled();
}

int32_t Session::ReceiveMain() {
  int32_t result;
  for (;;) {
    {
      ScopedLock lock(m_mutex);
      // Marks the count before each receive, so WaitForHeldPackets measures only releases since
      // this attempt.
      m_releasedMark = m_packetsReleased;
    }
    IntrusivePtr<PushPacket> packet;
    result = m_conn->ReceivePacket(&m_recvHandle, &packet, &Session::WaitForHeldPackets, this);
    if (result < 0) break;
    result = m_packetQueue.Push(packet);
    // One retry, and only when something was released meanwhile.
    if (result == kPushErrorOutOfMemory && WaitForHeldPackets(this)) result = m_packetQueue.Push(packet);
    if (result < 0) {
      std::printf("OzmPush a received packet was dropped: out of memory\n");
      break;
    }
    {
      ScopedLock lock(m_mutex);
      // One held packet per RECEIVE_PACKET command, and the session thread pops one packet per
      // such command.
      ++m_packetsHeld;
    }
    // Waits for room without limit: a busy session thread slows receiving
    // down instead of losing packets.  An ending session aborts the wait.
    if (m_cmdQueue->Enqueue(SessionCmd(SessionCmd::CMD_RECEIVE_PACKET), 0) ==
        kObjectErrorAborted) {
      result = kObjectErrorAborted;
      break;
    }
  }
  // Always sent on exit, with the last result, so the session thread leaves the established or
  // disconnecting state.
  return m_cmdQueue->Enqueue(SessionCmd(SessionCmd::CMD_RECEIVE_END, result), 0);
}

// ---------------------------------------------------------------------------
// Requests on the session thread.

IntrusivePtr<Request> Session::FindRunningRequest(int32_t requestId) {
  ScopedLock lock(m_mutex);
  for (Request* r = m_reqlist.running.head; r != nullptr; r = r->m_next) {
    if (r->GetId() == requestId) return IntrusivePtr<Request>(r);
  }
  return IntrusivePtr<Request>();
}

IntrusivePtr<Request> Session::FindRunningRequest(const TranId& tranId) {
  ScopedLock lock(m_mutex);
  for (Request* r = m_reqlist.running.head; r != nullptr; r = r->m_next) {
    if (r->GetTranId() == tranId) return IntrusivePtr<Request>(r);
  }
  return IntrusivePtr<Request>();
}

IntrusivePtr<Request> Session::GetRunningRequest() {
  ScopedLock lock(m_mutex);
  return IntrusivePtr<Request>(m_reqlist.running.head);
}

IntrusivePtr<Request> Session::CheckFinishedRequest() {
  ScopedLock lock(m_mutex);
  if (m_reqlist.finished.head == nullptr) return IntrusivePtr<Request>();
  return m_reqlist.finished.head->Finished();
}

// Repeats until no finished request is left; callbacks run without the session mutex, and requests
// without an answer are just dropped.
void Session::ProcessFinishedRequest() {
  for (;;) {
    IntrusivePtr<Request> request = CheckFinishedRequest();
    if (!request) return;
    if (request->HasAnswer()) request->CallFinishCallback();
  }
}

int32_t Session::ProcessSendPacket(int32_t requestId) {
  IntrusivePtr<Request> request = FindRunningRequest(requestId);
  // A request already ended, for example by a time-out, is skipped and nothing is sent.
  if (!request) return 0;
  IntrusivePtr<PushPacket> packet;
  int32_t result = request->PrepareRequestPacket(&m_handle, &packet);
  if (result >= 0) result = m_conn->SendPacket(&m_handle, packet.Get());
  if (result >= 0) {
    // A request without an answer ends once sent; the others wait for their response or time-out.
    if (!request->HasAnswer()) request->Finished();
    return 0;
  }
  // On failure the request is ended too, and the error is returned so the session goes to the
  // error state.
  if (request->HasAnswer()) {
    request->SetResultError(result);
  } else {
    request->Finished();
  }
  return result;
}

void Session::PacketHandled() {
  ScopedLock lock(m_mutex);
  // Every release is counted; the waiters are woken when the held count drops to zero.
  ++m_packetsReleased;
  if (m_packetsHeld > 0 && --m_packetsHeld == 0) m_packetsHandled.SignalAll();
}

void Session::ProcessReceivePacket() {
  // Counted as handled once the packet below is released.
  struct Handled {
    Session* session;
    bool popped = false;
    ~Handled() {
      if (popped) session->PacketHandled();
    }
  } handled{this};
  IntrusivePtr<PushPacket> packet;
  {
    ScopedLock lock(m_mutex);
    packet = m_packetQueue.Pop();
  }
  if (!packet) return;
  handled.popped = true;
  if (packet->IsControlResponse()) {
    ReceiveControlResponse(packet);
  } else if (packet->IsNotificationPacket()) {
    // Both the kickout notice and any type under the consumed prefix stay inside the session.
    if (packet->IsDataType("ozm:service:pushnotification:kickout") ||
        packet->StartWithDataType(kConsumedPrefix)) {
      return;
    }
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
      (*it)->onReceiveNotificationPacket(m_id, packet);
    }
  } else if (packet->IsQueryRequest()) {
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
      (*it)->onReceiveQueryRequestPacket(m_id, packet);
    }
  } else if (packet->IsQueryResponse()) {
    ReceiveQueryResponse(packet);
  } else if (packet->IsCommunicationPacket()) {
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
      (*it)->onReceiveCommunicationPacket(m_id, packet);
    }
  }
}

void Session::ReceiveControlResponse(const IntrusivePtr<PushPacket>& packet) {
  TranId tranId;
  // Matched by transaction id to a running transaction; a response with no match, such as one
  // arriving after its time-out, is dropped.
  if (packet->GetTranId(&tranId) < 0) return;
  IntrusivePtr<Request> request = FindRunningRequest(tranId);
  if (request && request->GetType() == Request::TYPE_REQUEST_TRANSACTION) {
    request->SetResultReceivedReqTransResponse(packet);
  }
}

void Session::ReceiveQueryResponse(const IntrusivePtr<PushPacket>& packet) {
  TranId tranId;
  if (packet->GetTranId(&tranId) < 0) return;
  IntrusivePtr<Request> request = FindRunningRequest(tranId);
  if (request && request->GetType() == Request::TYPE_QUERY_REQUEST) {
    request->SetResultReceivedQueryResponse(packet);
  }
}

// ---------------------------------------------------------------------------
// Ending.

void Session::IgnoreCmd(const SessionCmd& cmd) {
  // Only a send command carries a request, which is ended with bad state.
  if (cmd.GetType() != SessionCmd::CMD_SEND_PACKET) return;
  IntrusivePtr<Request> request = FindRunningRequest(cmd.GetArg());
  if (!request) return;
  if (request->HasAnswer()) {
    request->SetResultError(kPushErrorBadState);
  } else {
    request->Finished();
  }
}

void Session::DrainCmdQueue() {
  SessionCmd cmd;
  while (m_cmdQueue->TryDequeue(&cmd) >= 0) IgnoreCmd(cmd);
}

void Session::ErrorRequestAll(int32_t code) {
  // Takes the running list's head each time, until it is empty.
  for (;;) {
    IntrusivePtr<Request> request = GetRunningRequest();
    if (!request) return;
    if (request->HasAnswer()) {
      request->SetResultError(code);
    } else {
      request->Finished();
    }
  }
}

void Session::Finalize(int32_t code) {
  // No producer may wait for room any more: the receive thread could be
  // blocked in an enqueue that only this thread would make room for, and
  // it is joined next.  What is queued stays to be drained.
  m_cmdQueue->AbortEnqueue();
  // Closing joins the receive thread, so its last commands are queued before the drain; then every
  // running request is ended with code and the results are delivered.
  CloseConnection();
  DrainCmdQueue();
  ErrorRequestAll(code);
  ProcessFinishedRequest();
}

}  // namespace vyk::ozm::push
