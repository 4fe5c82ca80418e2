// What the controller's neighbour doubles record and answer (see
// ctl_net_double.h and ctl_user_double.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/vyk_net_ctl.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace ctldouble {

// Shared record of the neighbour doubles; the helpers below touch it only while holding lock, and
// waiters sleep on changed until a value they watch moves.
struct State {
  std::mutex lock;
  std::condition_variable changed;
  bool netUp = false;
  int addressLookups = 0;  // one per connect attempt
  int userCounts = 0;
  int32_t netRegisterAnswer = 0;
  int32_t userRegisterAnswer = 0;
  VykNetCtlCallback netCallback = nullptr;
  void* netArg = nullptr;
  VykOzmManagerUserStateCallback userCallback = nullptr;
  void* userArg = nullptr;
  int netUnregistered = 0;
  int userRemoved = 0;
};

// A function-local static, so the single record is built on first use and lasts for the rest of
// the program.
inline State& state() {
  static State s;
  return s;
}

// Puts the counts, answers and callbacks back to their starting values so that one test's calls do
// not show in the next.
inline void reset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.netUp = false;
  s.addressLookups = 0;
  s.userCounts = 0;
  s.netRegisterAnswer = 0;
  s.userRegisterAnswer = 0;
  s.netCallback = nullptr;
  s.userCallback = nullptr;
  s.netUnregistered = 0;
  s.userRemoved = 0;
}

inline void setNetUp(bool up) {
  std::lock_guard<std::mutex> g(state().lock);
  state().netUp = up;
}

inline int lookups() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().addressLookups;
}

// Bounded only to catch a hang.
inline bool waitLookups(int n) {
  // The predicate returns at once if addressLookups already reached n and ignores spurious
  // wake-ups; false means 60 s passed first.
  std::unique_lock<std::mutex> g(state().lock);
  return state().changed.wait_for(g, std::chrono::seconds(60), [&] { return state().addressLookups >= n; });
}

}  // namespace ctldouble
