/*
 * Keeps a fixed array of callback slots under one mutex. AddListener fills the first free slot and
 * RemoveListener clears the first exact match. Broadcast calls every filled slot in slot order.
 * The count lets Broadcast skip the scan when nothing is registered, and callbacks run with the
 * lock held.
 */
#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {

namespace {
constexpr uint32_t kTraceCode = 0x1016;
}

EseTaskEventBroadcaster::EseTaskEventBroadcaster() : m_lock("VykVuruMutexEseListeners", 0) {}

EseTaskEventBroadcaster::~EseTaskEventBroadcaster() = default;

int32_t EseTaskEventBroadcaster::AddListener(VykVuruTaskEventCallback callback, void* arg) {
  // A null callback would look like a free slot and be lost.
  if (callback == nullptr) return kEseErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::Mutex> hold(m_lock);
  // The same pair added twice takes two slots; a full array is traced and refused.
  for (Slot& slot : m_slots) {
    if (slot.callback != nullptr) continue;
    slot.callback = callback;
    slot.arg = arg;
    ++m_count;
    return 0;
  }
  EseErrorTrace(kTraceCode, 44, "\n");
  return kEseErrRefused;
}

int32_t EseTaskEventBroadcaster::RemoveListener(VykVuruTaskEventCallback callback, void* arg) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(m_lock);
  for (Slot& slot : m_slots) {
    // Only one match is cleared per call, and an absent pair still returns 0.
    if (slot.callback == callback && slot.arg == arg && slot.callback != nullptr) {
      slot = {};
      --m_count;
      break;
    }
  }
  return 0;
}

void EseTaskEventBroadcaster::Broadcast(VykVuruTaskEventMsg event, int32_t taskId,
                                        const VykVuruTaskParam& param) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(m_lock);
  if (m_count == 0) return;
  for (const Slot& slot : m_slots) {
    if (slot.callback == nullptr) continue;
    // Built anew for each slot, so one callback's changes never reach the next.
    VykVuruTaskEventParam eventParam{taskId, param};
    slot.callback(event, &eventParam, slot.arg);
  }
}

}  // namespace ese
