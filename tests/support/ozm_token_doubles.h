// Test doubles of the online-service manager's request and token entries
// that the HTTP client calls.  Include this header in exactly one source
// file of a test executable: it defines the entries, so the manager's own
// (not-initialised) ones are not linked.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace tokendouble {

struct State {
  std::mutex lock;
  std::condition_variable changed;
  bool managerUp = true;
  int32_t nextId = 3;
  std::string token = "token";  // written into the record, cut at its size
  int32_t tokenAnswer = 0;      // 0: the token; else this code
  bool blockUntilAbort = false; // the token call waits for an abort
  bool waiting = false;         // a token call is waiting now
  std::map<int32_t, bool> aborted;
  std::vector<std::string> calls;  // "create 3", "get 3 <online id>", "abort 3", "delete 3"
  std::map<int32_t, std::string> onlineIdOfUser;
};

inline State& state() {
  static State s;
  return s;
}

inline void reset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.managerUp = true;
  s.token = "token";
  s.tokenAnswer = 0;
  s.blockUntilAbort = false;
  s.waiting = false;
  s.aborted.clear();
  s.calls.clear();
  s.onlineIdOfUser.clear();
}

inline std::vector<std::string> calls() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.calls;
}

// Waits (bounded) until a token call is blocked in the manager.
inline bool waitBlocked() {
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  return s.changed.wait_for(g, std::chrono::seconds(30), [&] { return s.waiting; });
}

}  // namespace tokendouble

int32_t vykOzmManagerIntCreateRequest() {
  tokendouble::State& s = tokendouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.managerUp) return vyk::ozm::kManagerErrorNotInitialized;
  const int32_t id = s.nextId++;
  s.aborted[id] = false;
  s.calls.push_back("create " + std::to_string(id));
  return id;
}

int32_t vykOzmManagerIntDeleteRequest(int32_t requestId) {
  tokendouble::State& s = tokendouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.push_back("delete " + std::to_string(requestId));
  return s.aborted.erase(requestId) == 1 ? 0 : vyk::ozm::kManagerErrorInvalidArgument;
}

int32_t vykOzmManagerIntAbortRequest(int32_t requestId) {
  tokendouble::State& s = tokendouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.push_back("abort " + std::to_string(requestId));
  auto it = s.aborted.find(requestId);
  if (it == s.aborted.end()) return vyk::ozm::kManagerErrorInvalidArgument;
  it->second = true;
  s.changed.notify_all();
  return 0;
}

int32_t vykOzmManagerIntGetJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                    VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  tokendouble::State& s = tokendouble::state();
  std::unique_lock<std::mutex> g(s.lock);
  if (onlineId == nullptr || accessToken == nullptr || idToken == nullptr)
    return vyk::ozm::kManagerErrorInvalidArgument;
  s.calls.push_back("get " + std::to_string(requestId) + " " +
                    std::string(onlineId->data, strnlen(onlineId->data, 16)));
  if (s.blockUntilAbort) {
    s.waiting = true;
    s.changed.notify_all();
    s.changed.wait(g, [&] { return s.aborted[requestId]; });
    s.waiting = false;
  }
  if (s.aborted[requestId]) return vyk::ozm::kRequestErrorAborted;
  if (s.tokenAnswer != 0) return s.tokenAnswer;
  std::memset(accessToken, 0, sizeof *accessToken);
  std::memcpy(accessToken->token, s.token.data(), std::min(s.token.size(), sizeof accessToken->token));
  std::memset(idToken, 'i', sizeof *idToken);
  return 0;
}

int32_t vykOzmManagerIntGetOnlineId(int32_t userId, VykOzmOnlineId* onlineId) {
  tokendouble::State& s = tokendouble::state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.managerUp) return vyk::ozm::kManagerErrorNotInitialized;
  auto it = s.onlineIdOfUser.find(userId);
  if (it == s.onlineIdOfUser.end()) return static_cast<int32_t>(0x80559b01);
  std::memset(onlineId, 0, sizeof *onlineId);
  std::memcpy(onlineId->data, it->second.data(), std::min<size_t>(it->second.size(), 16));
  return 0;
}
