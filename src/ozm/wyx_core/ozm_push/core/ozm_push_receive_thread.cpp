// The receive thread: blocks in the connection's receive for the session.
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"

namespace vyk::ozm::push {

ReceiveThread::~ReceiveThread() { Destroy(); }

int32_t ReceiveThread::Init() { return Thread::Init("VykOzmPushReceive", 0, 0x10000, 0); }

int32_t ReceiveThread::ThreadMain() {
  m_session->ReceiveMain();
  return 0;
}

}  // namespace vyk::ozm::push
