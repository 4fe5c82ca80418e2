// The controller's command queue: a ring of 64 commands over the push heap.
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"

namespace vyk::ozm::push {

namespace {
// Any non-negative result becomes 0, so callers need only test the sign.
int32_t folded(int32_t result) { return result < 0 ? result : 0; }
}  // namespace

CtlCmdQueue::CtlCmdQueue() : EventQueue(vykOzmPushMemoryGetAllocator()) {}

CtlCmdQueue::~CtlCmdQueue() {
  // Asserts that the queue is empty: its owner drains it before deleting it.
  VYK_OZM_ASSERT(EventQueue::IsEmpty());
}

int32_t CtlCmdQueue::Init() {
  // Each item is sized exactly as a CtlCmd, and the ring holds kItems of them.
  return folded(EventQueue::Init("VykOzmPushCtlCmdQueue", sizeof(CtlCmd), kItems));
}

int32_t CtlCmdQueue::Enqueue(const CtlCmd& cmd, uint32_t timeoutUsec) {
  return folded(EventQueue::Enqueue(&cmd, sizeof cmd, timeoutUsec));
}

int32_t CtlCmdQueue::Dequeue(CtlCmd* cmd, uint32_t timeoutUsec) {
  return folded(EventQueue::Dequeue(cmd, sizeof *cmd, timeoutUsec));
}

int32_t CtlCmdQueue::TryDequeue(CtlCmd* cmd) { return folded(EventQueue::TryDequeue(cmd, sizeof *cmd)); }

// Aborts both directions at once, so both posters waiting for room and a controller waiting in
// Dequeue are woken with an error.
int32_t CtlCmdQueue::Abort() { return folded(EventQueue::Abort(kAbortEnqueue | kAbortDequeue)); }

}  // namespace vyk::ozm::push
