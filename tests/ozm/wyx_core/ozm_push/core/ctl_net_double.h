// A double of connection control as the push controller sees it: its
// callback registration and the address look-up (state in
// ctl_state_double.h).  Include in exactly one source file of a test
// executable: it defines every connection-control entry that executable
// reaches, so none of the library's own is linked beside them.
#pragma once

#include <cstring>

#include "ctl_state_double.h"
#include "net/vyk_net_ctl.h"

int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback callback, void* arg, int32_t* id) {
  ctldouble::State& s = ctldouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.netRegisterAnswer < 0) return s.netRegisterAnswer;
  s.netCallback = callback;
  s.netArg = arg;
  *id = 0;
  return 0;
}

int32_t vykNetCtlUnregisterCallbackJaq(int32_t) {
  ctldouble::State& s = ctldouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  s.netCallback = nullptr;
  ++s.netUnregistered;
  return 0;
}

int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  ctldouble::State& s = ctldouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  if (code != VYK_NET_CTL_INFO_IP_ADDRESS) return static_cast<int32_t>(0x80412103);
  ++s.addressLookups;
  s.changed.notify_all();
  if (!s.netUp) return static_cast<int32_t>(0x80412105);
  std::strcpy(static_cast<char*>(buffer), "10.1.2.3");
  return 0;
}

