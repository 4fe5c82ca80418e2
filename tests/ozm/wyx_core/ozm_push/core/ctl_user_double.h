// A double of the manager's user-state callback and signed-in user count
// for the push controller: the users of user_list_double.h in states 3 and
// 4 (state in ctl_state_double.h).  Include in exactly one source file of
// a test executable: it defines those entries, so the manager's own are
// not linked.
#pragma once

#include "ctl_state_double.h"
#include "user_list_double.h"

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
