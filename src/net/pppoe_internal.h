// The PPPoE client's record, shared by its entries and its worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/vyk_net_pppoe.h"

namespace vyk::net {

constexpr uint32_t kPppoeInCallback = 0x1;
constexpr uint32_t kPppoeStopRequested = 0x2;

struct PppoeClient {
  int32_t etherIf;
  int32_t pppoeIf;
  VykNetPppoeCallback callback;
  void* arg;
  VykNetPppoeSettings settings;
  VykPthread threadId;
  VykNetThreadRecord thread;
  int32_t socket;
  std::atomic<uint32_t> flags;
};

// The worker's entry; arg is the client record.
void pppoe_thread(void* arg);
// Result code for a failed link, from the engine's states.
int32_t pppoe_set_errno();

}  // namespace vyk::net
