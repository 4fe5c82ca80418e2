// The registered-callback table both control libraries keep: 16 slots,
// each library guarding its table with its own callback mutex.
#pragma once

#include <cstdint>

#include "net/vyk_net_ctl.h"

struct VykNetControlCallbackSlot {
  int32_t id;
  VykNetCtlCallback function;
  void* arg;
};

constexpr int32_t kVykNetControlCallbackSlots = 16;

using VykNetControlCallbackTable = VykNetControlCallbackSlot[kVykNetControlCallbackSlots];

// Takes the first free slot: its id, or -1 when all are taken.
inline int32_t _vyk_net_control_callback_add(VykNetControlCallbackTable& table, VykNetCtlCallback function,
                                             void* arg) {
  for (int32_t i = 0; i < kVykNetControlCallbackSlots; ++i) {
    if (table[i].function != nullptr) continue;
    table[i] = {i, function, arg};
    return i;
  }
  return -1;
}

inline void _vyk_net_control_callback_remove(VykNetControlCallbackTable& table, int32_t id) {
  table[id].function = nullptr;
}

inline void _vyk_net_control_callback_call(const VykNetControlCallbackTable& table, int32_t prev, int32_t next,
                                           int32_t event, int32_t error) {
  for (const VykNetControlCallbackSlot& slot : table) {
    if (slot.function != nullptr) slot.function(prev, next, event, error, 0, slot.arg);
  }
}
