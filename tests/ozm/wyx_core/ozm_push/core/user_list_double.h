// A double of the manager's signed-in user list and online-id look-up for
// the push session and context.  Include in exactly one source file of a
// test executable: it defines the manager's entries, so the manager's own
// are not linked.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace userlist {

struct User {
  int32_t userId;
  std::string onlineId;
  int32_t activeState;  // 3 active, 4 background, 1/2 signed out
};

struct State {
  std::mutex lock;
  int32_t answer = 0;  // the list's code; 0: the users below
  std::vector<User> users;
  std::vector<User> local;  // local users by online id, signed in or not
  int listCalls = 0;
};

inline State& state() {
  static State s;
  return s;
}

inline void set(std::vector<User> users, int32_t answer = 0) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.users = std::move(users);
  s.answer = answer;
}

inline void setLocal(std::vector<User> users) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.local = std::move(users);
}

}  // namespace userlist

int32_t vykOzmManagerJaqGetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max,
                                    int32_t* count) {
  userlist::State& s = userlist::state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.listCalls;
  if (s.answer < 0) return s.answer;
  if (filter != 3 || list == nullptr || count == nullptr || max <= 0) {
    return vyk::ozm::kManagerErrorInvalidArgument;
  }
  int32_t n = 0;
  for (const userlist::User& u : s.users) {
    if (n == max) break;
    VykOzmManagerUserInfo info{};
    std::strncpy(info.ozmId.onlineId.data, u.onlineId.c_str(), 16);
    info.ozmId.marker = 1;
    info.activeState = u.activeState;
    info.userId = u.userId;
    info.loggedIn = 1;
    list[n++] = info;
  }
  *count = n;
  return 0;
}

int32_t vykOzmManagerJaqOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId) {
  userlist::State& s = userlist::state();
  std::lock_guard<std::mutex> g(s.lock);
  for (const auto* list : {&s.users, &s.local}) {
    for (const userlist::User& u : *list) {
      if (u.onlineId == onlineId->data) {
        *userId = u.userId;
        return 0;
      }
    }
  }
  return static_cast<int32_t>(0x80550007);
}
