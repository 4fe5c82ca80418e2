// Doubles of what the push controller asks of its neighbours: connection
// control's callback registration and address look-up, the manager's
// user-state callback and signed-in user count (the users of
// user_list_double.h in states 3 and 4), and a callout clock the test
// moves.  Include in exactly one source file of a test executable: it
// defines those entries, so the libraries' own are not linked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>

#include "net/vyk_net_ctl.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/vyk_kernel.h"
#include "user_list_double.h"

namespace ctldouble {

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

inline State& state() {
  static State s;
  return s;
}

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
  std::unique_lock<std::mutex> g(state().lock);
  return state().changed.wait_for(g, std::chrono::seconds(60), [&] { return state().addressLookups >= n; });
}

// The callout clock: the monotonic clock until frozen, then what the test sets.
inline std::atomic<uint64_t>& frozenClock() {
  static std::atomic<uint64_t> c{0};
  return c;
}

}  // namespace ctldouble

int32_t vykOzmGetSystemClockUsec(uint64_t* out) {
  const uint64_t frozen = ctldouble::frozenClock().load();
  if (frozen != 0) {
    *out = frozen;
    return 0;
  }
  struct timespec ts {};
  const int32_t ret = vykKernelClockGettime(4, &ts);
  if (ret < 0) return ret;
  *out = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
  return 0;
}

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

int32_t vykOzmManagerJaqGetUserNum(int32_t filter, int32_t* count) {
  {
    ctldouble::State& s = ctldouble::state();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.userCounts;
  }
  userlist::State& u = userlist::state();
  std::lock_guard<std::mutex> g(u.lock);
  if (filter != 3) return static_cast<int32_t>(0x80550003);
  int32_t n = 0;
  for (const userlist::User& user : u.users) n += user.activeState == 3 || user.activeState == 4;
  *count = n;
  return 0;
}

int32_t vykOzmManagerJaqAddUserStateCallback(const VykOzmOnlineId*, VykOzmManagerUserStateCallback callback,
                                             void* arg) {
  ctldouble::State& s = ctldouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.userRegisterAnswer < 0) return s.userRegisterAnswer;
  s.userCallback = callback;
  s.userArg = arg;
  return 1;
}

int32_t vykOzmManagerJaqRemoveUserStateCallback(int32_t) {
  ctldouble::State& s = ctldouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  s.userCallback = nullptr;
  ++s.userRemoved;
  return 0;
}
