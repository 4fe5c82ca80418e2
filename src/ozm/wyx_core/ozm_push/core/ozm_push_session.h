// One authenticated WebSocket session with the push server, used once: a
// thread runs a seven-state machine that connects, sends requests as
// transactions, routes what the receive thread queues, and on its way to
// an end state closes the connection and ends every request it still has.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_list.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_request.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session_cmd.h"

namespace vyk::ozm::push {

class Session : public RefObject {
 public:
  enum State : int32_t {
    STATE_INIT = 0,
    STATE_RUNNING = 1,
    STATE_CONNECTING = 2,
    STATE_ESTABLISHED = 3,
    STATE_DISCONNECTING = 4,
    STATE_DISCONNECTED = 5,
    STATE_ERROR = 6,
  };
  enum Event : int32_t {
    EVENT_CONNECTING = 0,
    EVENT_CONNECTED = 1,
    EVENT_DISCONNECTING = 2,
    EVENT_DISCONNECTED = 3,
  };
  typedef uint32_t StateSet;

  class EventHandler {
   public:
    virtual void onSessionEvent(int sessionId, Session::Event event) = 0;
    virtual void onReceiveNotificationPacket(int sessionId, IntrusivePtr<PushPacket> packet) = 0;
    virtual void onReceiveCommunicationPacket(int sessionId, IntrusivePtr<PushPacket> packet) = 0;
    virtual void onReceiveQueryRequestPacket(int sessionId, IntrusivePtr<PushPacket> packet) = 0;

   protected:
    ~EventHandler() = default;
  };

  struct RequestChain {
    Request* head = nullptr;
    Request* tail = nullptr;
  };
  struct RequestLists {
    explicit RequestLists(const VykOzmAllocator* allocator) : registered(allocator) {}
    List<IntrusivePtr<Request>> registered;
    RequestChain running;
    RequestChain finished;
  };

  static constexpr uint32_t kRequestTimeoutUsec = 60000000;

  // Requests time out `requestTimeoutUsec` after they start.
  explicit Session(uint32_t requestTimeoutUsec = kRequestTimeoutUsec);
  ~Session() override;

  int32_t Init();
  int32_t RegisterHandler(EventHandler* handler);
  void UnregisterHandler(EventHandler* handler);
  int32_t Start();
  int32_t Connect();
  void Stop();
  bool IsStarted() const { return m_thread != nullptr; }
  State GetState();

  int32_t BindUser(const OzmOnlineId& onlineId, bool guest, Request::ResultHandler* handler,
                   int* requestId);
  int32_t UnbindUser(const OzmOnlineId& onlineId, Request::ResultHandler* handler, int* requestId);
  int32_t ChangeUserStatus(const OzmOnlineId& onlineId, VykOzmPushUserStatus status,
                           const Time* loginTime, Request::ResultHandler* handler, int* requestId);
  int32_t SendPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type, bool accessToken,
                     Request::ResultHandler* handler, QueryCallback callback, void* callbackArg,
                     int* requestId);

  int32_t PostCmd(const SessionCmd& cmd, const StateSet* states);
  int32_t Schedule();
  int32_t ReceiveMain();
  int32_t SessionMain();

  static bool IsDisconnectedState(int32_t state) {
    return state == STATE_DISCONNECTED || state == STATE_ERROR;
  }
  static int32_t AssignSessionId();

  // The users the server listed when it accepted the connection; false
  // when no connection is open (the session thread may close it meanwhile).
  bool CopyBindUserInfo(Connection::BindUserInfo* info);

  // Read by the push context under its own lock.
  int32_t m_id;
  uint32_t m_retryIntervalSec = 0;

 private:
  friend class Request;
  typedef int32_t (Session::*StateFunc)(State* next);

  int32_t StateInit(State* next);
  int32_t StateRunning(State* next);
  int32_t StateConnecting(State* next);
  int32_t StateEstablished(State* next);
  int32_t StateDisconnecting(State* next);
  int32_t StateDisconnected(State* next);
  int32_t StateError(State* next);
  static const StateFunc s_fsm[7];

  int32_t GetCmd(SessionCmd* cmd);
  void ChangeState(State state, int32_t code);
  void NotifyEvent(Event event);
  int32_t OpenConnection();
  void CloseConnection();
  int32_t ShutdownConnection();
  int32_t SendPacketCmd(Request* request);
  int32_t StartUserRequest(IntrusivePtr<PushPacket> packet, const OzmOnlineId& onlineId,
                           bool accessToken, Request::ResultHandler* handler, int* requestId);
  int32_t ProcessSendPacket(int32_t requestId);
  void ProcessReceivePacket();
  void PacketHandled();
  // The receive thread's wait for memory (Connection::MemoryWait): until no
  // packet is held; true when one was finished with since the mark.
  static bool WaitForHeldPackets(void* session);
  void ReceiveControlResponse(const IntrusivePtr<PushPacket>& packet);
  void ReceiveQueryResponse(const IntrusivePtr<PushPacket>& packet);
  IntrusivePtr<Request> FindRunningRequest(int32_t requestId);
  IntrusivePtr<Request> FindRunningRequest(const TranId& tranId);
  IntrusivePtr<Request> GetRunningRequest();
  IntrusivePtr<Request> CheckFinishedRequest();
  void ProcessFinishedRequest();
  void IgnoreCmd(const SessionCmd& cmd);
  void DrainCmdQueue();
  void ErrorRequestAll(int32_t code);
  void Finalize(int32_t code);

  Mutex m_mutex;
  State m_state;
  // Freed by the session thread under m_mutex: other threads copy it.
  Connection::BindUserInfo* m_bindUserInfo = nullptr;
  SessionCmdQueue* m_cmdQueue = nullptr;
  RequestLists m_reqlist;
  PacketQueue m_packetQueue;
  // Packets the receive thread queued that the session thread has not
  // finished with, and a count of those it has finished with: a parse or
  // queueing that found no memory waits for the held ones, and tries again
  // when one was finished since m_releasedMark, taken by the receive thread
  // before each receive and at each wait.
  uint32_t m_packetsHeld = 0;
  uint32_t m_packetsReleased = 0;
  uint32_t m_releasedMark = 0;
  Cond m_packetsHandled;
  SessionThread* m_thread = nullptr;
  ReceiveThread* m_recvThread = nullptr;
  Handle m_handle;
  Handle m_recvHandle;
  ServerAddr m_serverAddr;
  Connection* m_conn = nullptr;
  List<EventHandler*> m_handlers;
  uint32_t m_requestTimeoutUsec;
};

}  // namespace vyk::ozm::push
