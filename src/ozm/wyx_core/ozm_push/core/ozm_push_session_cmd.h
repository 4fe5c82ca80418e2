// Commands for the push session's thread, the queue that carries them and
// the thread itself.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm::push {

class Session;

// Copied by value through the queue.
class SessionCmd {
 public:
  enum CmdType : int32_t {
    CMD_SCHEDULE = 0,
    CMD_CONNECT = 1,
    CMD_SHUTDOWN = 2,
    CMD_SEND_PACKET = 3,
    CMD_RECEIVE_PACKET = 4,
    CMD_RECEIVE_END = 5,
  };

  SessionCmd() = default;
  explicit SessionCmd(CmdType type, int32_t arg = 0) : m_arg(arg), m_type(type) {}

  CmdType GetType() const { return static_cast<CmdType>(m_type); }
  // The request id of a send, the receive thread's code of a receive end.
  int32_t GetArg() const { return m_arg; }

 private:
  int32_t m_arg = 0;
  int32_t m_type = -1;
};

class SessionCmdQueue : public EventQueue {
 public:
  SessionCmdQueue();
  ~SessionCmdQueue() override = default;

  int32_t Init();
  // Producers and consumers alike: every later Enqueue and Dequeue fails
  // with 0x80559e14, waiting ones wake with it.
  int32_t Abort();
  // Producers only: a blocked or later Enqueue gives up with 0x80559e14,
  // while what is queued can still be taken.
  int32_t AbortEnqueue();
  int32_t Enqueue(const SessionCmd& cmd, uint32_t timeoutUsec);
  int32_t Dequeue(SessionCmd* cmd, uint32_t timeoutUsec);
  // 0x80559e16 when empty; never waits.
  int32_t TryDequeue(SessionCmd* cmd);
};

class SessionThread : public Thread {
 public:
  explicit SessionThread(Session* session) : m_session(session) {}
  ~SessionThread() override { Destroy(); }

  int32_t Init();

 protected:
  int32_t ThreadMain() override;

 private:
  Session* m_session;
};

}  // namespace vyk::ozm::push
