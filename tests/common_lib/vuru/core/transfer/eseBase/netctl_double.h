// Connection control as the engine's HTTP layer sees it: the connection
// state the IP wait polls (scripted; "IP obtained" unless a test says
// otherwise) and the system proxy items, which say "no proxy".
//
// Include in exactly one source file of a test program: it defines the
// program's own vykNetCtlGetStateJaq and vykNetCtlGetInfoJaq in place of
// the network library's.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "net/vyk_net_ctl.h"

namespace vyk::test::netctl {

inline std::mutex g_mutex;
inline std::deque<int32_t> g_states{3};  // the last one repeats
inline int32_t g_error = 0;
inline std::atomic<int> g_reads{0};

inline void script(std::deque<int32_t> states, int32_t error = 0) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_states = std::move(states);
  g_error = error;
  g_reads = 0;
}

}  // namespace vyk::test::netctl

int32_t vykNetCtlGetStateJaq(int32_t* state) {
  namespace n = vyk::test::netctl;
  std::lock_guard<std::mutex> lock(n::g_mutex);
  ++n::g_reads;
  if (n::g_error != 0) return n::g_error;
  *state = n::g_states.front();
  if (n::g_states.size() > 1) n::g_states.pop_front();
  return 0;
}

int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG) {
    uint32_t inUse = 0;
    std::memcpy(buffer, &inUse, sizeof inUse);
  }
  return 0;
}

// Connection events (the push controller and the update scheduler register
// for them): nothing is started here to register with.
int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback, void*, int32_t*) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }
int32_t vykNetCtlUnregisterCallbackJaq(int32_t) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }
