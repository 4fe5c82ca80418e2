// Tells up to 16 registered callbacks about task events.  Callbacks run
// with the broadcaster's lock held, so they never overlap one another or a
// registration; a callback must not register, remove or cause an event.
#pragma once

#include <cstdint>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"

namespace ese {

class EseTaskEventBroadcaster : public EseHeapObj {
 public:
  static constexpr int32_t kSlotCount = 16;

  EseTaskEventBroadcaster();
  virtual ~EseTaskEventBroadcaster();
  EseTaskEventBroadcaster(const EseTaskEventBroadcaster&) = delete;
  EseTaskEventBroadcaster& operator=(const EseTaskEventBroadcaster&) = delete;

  // 0, or kEseErrRefused when every slot is taken.  A pair may be
  // registered twice and is then called twice.
  int32_t AddListener(VykVuruTaskEventCallback callback, void* arg);
  // Frees the first slot holding exactly that pair; always 0.
  int32_t RemoveListener(VykVuruTaskEventCallback callback, void* arg);
  void Broadcast(VykVuruTaskEventMsg event, int32_t taskId, const VykVuruTaskParam& param);

 private:
  struct Slot {
    VykVuruTaskEventCallback callback;
    void* arg;
  };
  qib::thread::Mutex m_lock;
  Slot m_slots[kSlotCount] = {};
  int32_t m_count = 0;
};

}  // namespace ese
