// The push controller: one thread, "VykOzmPushCtl", that keeps one push
// session open while the network has an address and a local user is signed
// in, reconnects by fixed timing rules, hands received packets to the
// registered event handlers and carries the presence requests.  Every input
// (network and user-state callbacks, timers, session events, request
// results, presence requests) becomes a command on its 64-command queue;
// only the controller's thread changes the connection context.
#pragma once

#include <atomic>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_list.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_context.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_request.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_user_request.h"

namespace vyk::ozm::push {

class Ctl;

// One command, copied by value through the queue.
class CtlCmd {
 public:
  enum CmdType : int32_t {
    CMD_SCHEDULE = 0,
    CMD_SESSION_EVENT = 1,
    CMD_REQUEST_RESULT = 2,
    CMD_UPDATE_USER_STATUS = 3,
    CMD_USER_REQUEST = 4,
  };

  CtlCmd() = default;
  CtlCmd(CmdType type, int32_t id = 0, int32_t value = 0, uint32_t retryIntervalSec = 0)
      : m_id(id), m_value(value), m_retryIntervalSec(retryIntervalSec), m_type(type) {}

  CmdType GetType() const { return static_cast<CmdType>(m_type); }
  // The session id of an event, the request id of a result or presence request.
  int32_t GetId() const { return m_id; }
  // The session event, the request's result, or the presence request's type.
  int32_t GetValue() const { return m_value; }
  uint32_t GetRetryIntervalSec() const { return m_retryIntervalSec; }

 private:
  int32_t m_id = 0;
  int32_t m_value = 0;
  uint32_t m_retryIntervalSec = 0;
  int32_t m_type = -1;
};

class CtlCmdQueue : public EventQueue {
 public:
  static constexpr uint32_t kItems = 64;

  CtlCmdQueue();
  ~CtlCmdQueue() override;

  int32_t Init();
  // Time-outs in microseconds, 0 without limit.
  int32_t Enqueue(const CtlCmd& cmd, uint32_t timeoutUsec);
  int32_t Dequeue(CtlCmd* cmd, uint32_t timeoutUsec);
  // 0x80559e16 when empty; takes what is queued even once aborted.
  int32_t TryDequeue(CtlCmd* cmd);
  // Every later or waiting Enqueue and Dequeue fails with 0x80559e14.
  int32_t Abort();
};

class CtlThread : public Thread {
 public:
  explicit CtlThread(Ctl* ctl) : m_ctl(ctl) {}
  ~CtlThread() override { Destroy(); }

  int32_t Init();

 protected:
  int32_t ThreadMain() override;

 private:
  Ctl* m_ctl;
};

typedef void (*PresenceChangedCallback)(const VykOzmOnlineId* onlineId, VykOzmPushUserPresence presence,
                                        void* arg);

class Ctl : public Object,
            public Session::EventHandler,
            public Request::ResultHandler,
            private UserContext::PresenceHandler,
            public Callout::Handler {
 public:
  enum State : int32_t {
    STATE_INIT = 0,
    STATE_RUNNING = 1,
    STATE_CONNECTING = 2,
    STATE_ESTABLISHED = 3,
    STATE_DISCONNECTED = 4,
    STATE_ERROR = 5,
    STATE_STOPPING = 6,
  };
  // Bit n stands for state n.
  typedef uint32_t StateSet;

  // The consumers of what the session receives (the notification dispatcher).
  class EventHandler {
   public:
    virtual void onSessionEvent(int sessionId, Session::Event event) = 0;
    virtual void onReceiveNotificationPacket(int sessionId, IntrusivePtr<PushPacket> packet) = 0;
    virtual void onReceiveCommunicationPacket(int sessionId, IntrusivePtr<PushPacket> packet) = 0;
    virtual void onReceiveQueryRequestPacket(int sessionId, IntrusivePtr<PushPacket> packet) = 0;
    virtual void onReceiveQueryResponsePacket(int requestId, QueryCallback callback, void* callbackArg,
                                              int result, IntrusivePtr<PushPacket> packet) = 0;

   protected:
    ~EventHandler() = default;
  };

  struct PresenceChagngedCbInfo {
    PresenceChangedCallback callback;
    void* arg;
    int32_t id;
  };

  // Sessions made by the context time their requests out after
  // `requestTimeoutUsec`.
  explicit Ctl(uint32_t requestTimeoutUsec = Session::kRequestTimeoutUsec);
  ~Ctl() override;

  static int32_t InitInstance();
  static void DestroyInstance();
  static Ctl* GetInstance() { return s_instance; }

  int32_t Init();
  int32_t Start();
  void Stop();
  bool IsStarted() const { return m_ctlThread != nullptr; }

  int32_t RegisterHandler(EventHandler* handler);
  void UnregisterHandler(EventHandler* handler);
  int32_t RegisterPresenceChangedCallback(PresenceChangedCallback callback, void* arg, int32_t* id);
  int32_t UnregisterPresenceChangedCallback(int32_t id);

  static void LibNetCtlCallback(int32_t prevState, int32_t newState, int32_t event, int32_t error,
                                int32_t reserved, void* arg);
  static void OzmManagerUserStateCallback(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState state,
                                          void* arg);
  // Posts the user-status command (unless stopping, at most 30 s for
  // room); the outcome is not reported.
  int32_t UpdateUserStatus();
  int32_t PostScheduleCmd();

  void onSessionEvent(int sessionId, Session::Event event) override;
  void onReceiveNotificationPacket(int sessionId, IntrusivePtr<PushPacket> packet) override;
  void onReceiveCommunicationPacket(int sessionId, IntrusivePtr<PushPacket> packet) override;
  void onReceiveQueryRequestPacket(int sessionId, IntrusivePtr<PushPacket> packet) override;
  void onRequestResult(int requestId, Request::Type type, int result, IntrusivePtr<PushPacket> response,
                       QueryCallback callback, void* callbackArg) override;
  void onCallout() override;

  int32_t SendPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type, bool flag);
  int32_t SendQueryPacket(const IntrusivePtr<PushPacket>& packet, Request::Type type, QueryCallback callback,
                          void* callbackArg, int* requestId);

  // Presence requests.
  int32_t SetPresenceOnline(const OzmOnlineId& onlineId, UserRequestCallback callback, void* arg,
                            int32_t* requestId);
  int32_t AbortRequest(int32_t requestId);

  State GetState();

  void CtlMain();

 private:
  typedef int32_t (Ctl::*StateFunc)(State* next);

  void onPresenceChanged(const OzmOnlineId& onlineId, VykOzmPushUserPresence presence) override;

  int32_t StateInit(State* next);
  int32_t StateRunning(State* next);
  int32_t StateConnecting(State* next);
  int32_t StateEstablished(State* next);
  int32_t StateDisconnected(State* next);
  int32_t StateError(State* next);
  int32_t StateStopping(State* next);
  static const StateFunc s_fsm[7];

  int32_t SendOnContext(const IntrusivePtr<PushPacket>& packet, Request::Type type, bool flag,
                        QueryCallback callback, void* callbackArg, int* requestId);
  int32_t PostCmd(const CtlCmd& cmd, const StateSet* states);
  int32_t EnqueueCmd(const CtlCmd& cmd, uint32_t limitUsec);
  int32_t PostUserRequestCmd(UserRequest* request);
  int32_t GetCmd(CtlCmd* cmd);
  int32_t ProcessUserRequest(const CtlCmd& cmd, State* next);
  int32_t ProcessUserRequestSetPresenceOnline(UserRequest* request, State* next);
  int32_t CreateContext();
  void DestroyContext(int32_t result, uint32_t* retryIntervalSec);
  // Takes the context out under the mutex, then finalizes and deletes it.
  void ReleaseContext(int32_t result, uint32_t* retryIntervalSec);
  int32_t ConnectSession(State* next, int32_t* detail);
  int32_t RetryConnect(bool afterDrop, uint32_t retryIntervalSec);
  int32_t ArmRetryTimer(uint32_t seconds);
  bool IsNetworkConnected();
  bool SignedInUserExists();
  void ChangeState(State state);
  void Finalize();
  void IgnoreCmd(const CtlCmd&) {}
  void DrainQueue();

  Mutex m_mutex;
  State m_state = STATE_INIT;
  CtlCmdQueue* m_queue = nullptr;
  CtlThread* m_ctlThread = nullptr;
  Context* m_context = nullptr;
  int32_t m_lastError = 0;
  int32_t m_userStateCbHandle = -1;
  int32_t m_netCtlCbId = -1;
  List<EventHandler*> m_handlers;
  List<PresenceChagngedCbInfo> m_presenceCallbacks;
  UserRequestList m_userRequests;
  std::atomic<bool> m_stop{false};
  uint32_t m_retryIntervalSec = 0;
  uint64_t m_retryCount = 0;
  Callout m_retryTimer;
  uint32_t m_requestTimeoutUsec;
  // Non-zero while the controller's thread waits for threads that may be
  // posting to it (it ends a session, stops a timer): their posts must not
  // wait for room meanwhile.
  std::atomic<int32_t> m_waitingOnPosters{0};
  // The queue stays aborted after Stop: a stopped controller is not started again.
  bool m_stopped = false;

  static Ctl* s_instance;
};

}  // namespace vyk::ozm::push
