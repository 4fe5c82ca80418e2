// Test doubles of the online-service manager's user look-ups and the push
// client's dispatcher, for tests of the parts that call them.  Include this
// header in exactly one source file of a test executable: it defines the
// entries, so the libraries' own (not-initialised) ones are not linked.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace ozmdouble {

// A code the manager answers for a user or online id it does not know.
constexpr int32_t kUnknown = static_cast<int32_t>(0x80559b01);

struct Registration {
  std::string dataType;
  int32_t mode;
  VykOzmPushNotificationPacketCallback callback;
  void* arg;
  int32_t id;
};

struct State {
  std::recursive_mutex dispatcher;  // held while callbacks run, as the client does
  bool managerUp = true;
  std::map<int32_t, std::string> onlineIdOfUser;     // local user -> online id
  std::map<std::string, std::string> accountOfOnlineId;  // online id -> account id text
  int32_t registerAnswer = 0;
  int32_t unregisterAnswer = 0;
  int32_t nextId = 7;
  std::vector<Registration> registrations;
  std::vector<int32_t> unregistered;
};

inline State& state() {
  static State s;
  return s;
}

inline void reset() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> g(s.dispatcher);
  s.managerUp = true;
  s.onlineIdOfUser.clear();
  s.accountOfOnlineId.clear();
  s.registerAnswer = 0;
  s.unregisterAnswer = 0;
  s.registrations.clear();
  s.unregistered.clear();
}

inline std::string idText(const char* data) { return std::string(data, strnlen(data, 20)); }

inline VykOzmPushAddress address(const std::string& onlineId) {
  VykOzmPushAddress a;
  std::memset(&a, 0xee, sizeof a);  // the bytes around the id are not ours to read
  std::memset(a.onlineId, 0, sizeof a.onlineId);
  std::memcpy(a.onlineId, onlineId.data(), std::min(onlineId.size(), sizeof a.onlineId));
  return a;
}

// Hands a notification to every matching registration, as the dispatcher
// does; answers the number of callbacks called.
inline int deliver(const VykOzmPushAddress* to, const char* dataType) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> g(s.dispatcher);
  const std::vector<Registration> regs = s.registrations;
  int called = 0;
  for (const Registration& r : regs) {
    const bool match = r.mode == kVykOzmPushMatchExact
                           ? r.dataType == dataType
                           : std::strncmp(dataType, r.dataType.c_str(), r.dataType.size()) == 0;
    if (!match) continue;
    r.callback(to, nullptr, dataType, "", 0, r.arg);
    ++called;
  }
  return called;
}

inline bool registered(const std::string& dataType, int32_t mode) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> g(s.dispatcher);
  for (const Registration& r : s.registrations)
    if (r.dataType == dataType && r.mode == mode) return true;
  return false;
}

}  // namespace ozmdouble

int32_t vykOzmManagerJaqGetOnlineIdInternal(int32_t userId, VykOzmOnlineId* onlineId) {
  ozmdouble::State& s = ozmdouble::state();
  if (!s.managerUp) return vyk::ozm::kManagerErrorNotInitialized;
  auto it = s.onlineIdOfUser.find(userId);
  if (it == s.onlineIdOfUser.end()) return ozmdouble::kUnknown;
  std::memset(onlineId, 0, sizeof *onlineId);
  std::memcpy(onlineId->data, it->second.data(), std::min(it->second.size(), sizeof onlineId->data));
  return 0;
}

int32_t vykOzmManagerJaqGetMAccountId(const VykOzmOnlineId* onlineId, char* accountId) {
  ozmdouble::State& s = ozmdouble::state();
  if (!s.managerUp) return vyk::ozm::kManagerErrorNotInitialized;
  if (onlineId == nullptr || accountId == nullptr) return vyk::ozm::kManagerErrorInvalidArgument;
  auto it = s.accountOfOnlineId.find(ozmdouble::idText(onlineId->data));
  if (it == s.accountOfOnlineId.end()) return ozmdouble::kUnknown;
  std::memset(accountId, 0, 65);
  std::memcpy(accountId, it->second.data(), std::min<size_t>(it->second.size(), 64));
  return 0;
}

int32_t vykOzmManagerJaqOnlineId2UserId(const VykOzmOnlineId* onlineId, int32_t* userId) {
  ozmdouble::State& s = ozmdouble::state();
  if (!s.managerUp) return vyk::ozm::kManagerErrorNotInitialized;
  if (onlineId == nullptr || userId == nullptr) return vyk::ozm::kManagerErrorInvalidArgument;
  for (const auto& [user, id] : s.onlineIdOfUser) {
    if (id == ozmdouble::idText(onlineId->data)) {
      *userId = user;
      return 0;
    }
  }
  return ozmdouble::kUnknown;
}

int32_t vykOzmPushJaqRegisterNotificationPacketCallback(const char* dataType, int32_t matchMode,
                                                        VykOzmPushNotificationPacketCallback callback,
                                                        void* arg, int32_t* id) {
  ozmdouble::State& s = ozmdouble::state();
  std::lock_guard<std::recursive_mutex> g(s.dispatcher);
  if (s.registerAnswer != 0) return s.registerAnswer;
  const int32_t newId = s.nextId++;
  s.registrations.push_back({dataType, matchMode, callback, arg, newId});
  *id = newId;
  return 0;
}

int32_t vykOzmPushJaqUnregisterNotificationPacketCallback(int32_t id) {
  ozmdouble::State& s = ozmdouble::state();
  std::lock_guard<std::recursive_mutex> g(s.dispatcher);
  s.unregistered.push_back(id);
  if (s.unregisterAnswer != 0) return s.unregisterAnswer;
  for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
    if (it->id == id) {
      s.registrations.erase(it);
      return 0;
    }
  }
  return vyk::ozm::kPushErrorNotStarted;
}
