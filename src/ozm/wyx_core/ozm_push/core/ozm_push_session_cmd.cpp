/*
 * Carries the session thread's commands through a generic EventQueue as fixed-size SessionCmd
 * copies, and runs Session::SessionMain on the thread it starts. Each queue wrapper passes the
 * queue's result through folded, so callers see 0 or a negative error and never a positive value.
 */
#include "ozm/wyx_core/ozm_push/core/ozm_push_session_cmd.h"

#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"

namespace vyk::ozm::push {

namespace {
// Capacity given to EventQueue::Init, counted in SessionCmd-sized items.
constexpr uint32_t kQueueItems = 64;
constexpr uint32_t kThreadStack = 0x10000;

// Negative results are errors and pass through unchanged; any non-negative result, e.g. 1 or 64,
// becomes 0.
int32_t folded(int32_t result) { return result < 0 ? result : 0; }
}  // namespace

SessionCmdQueue::SessionCmdQueue() : EventQueue(vykOzmPushMemoryGetAllocator()) {}

int32_t SessionCmdQueue::Init() {
  return folded(EventQueue::Init("VykOzmPushSessionCmdQueue", sizeof(SessionCmd), kQueueItems));
}

int32_t SessionCmdQueue::Abort() {
  return folded(EventQueue::Abort(kAbortEnqueue | kAbortDequeue));
}

int32_t SessionCmdQueue::AbortEnqueue() { return folded(EventQueue::Abort(kAbortEnqueue)); }

int32_t SessionCmdQueue::Enqueue(const SessionCmd& cmd, uint32_t timeoutUsec) {
  return folded(EventQueue::Enqueue(&cmd, sizeof cmd, timeoutUsec));
}

int32_t SessionCmdQueue::Dequeue(SessionCmd* cmd, uint32_t timeoutUsec) {
  return folded(EventQueue::Dequeue(cmd, sizeof *cmd, timeoutUsec));
}

int32_t SessionCmdQueue::TryDequeue(SessionCmd* cmd) {
  return folded(EventQueue::TryDequeue(cmd, sizeof *cmd));
}

int32_t SessionThread::Init() { return Thread::Init("VykOzmPushSession", 0, kThreadStack, 0); }

int32_t SessionThread::ThreadMain() { return m_session->SessionMain(); }

}  // namespace vyk::ozm::push
