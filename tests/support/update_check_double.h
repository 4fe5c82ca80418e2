// A scripted update service for the online-service manager's system-software
// check before every token refresh (create handler, check, destroy handler),
// installed through the manager's update-check table as the daemon installs
// the real one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "ozm/wyx_core/ozm_manager/update_check.h"
#include "updater/updater_result.h"

namespace updatedouble {

enum class Mode {
  kNoUpdate,       // every check answers "no update needed"
  kLevel2Pending,  // a check of level 2 (required) answers "needed"
  kNotBuilt,       // every entry answers the updater's not-initialised code
  kNotInstalled,   // no update service installed at all
};

struct State {
  std::atomic<Mode> mode{Mode::kNoUpdate};
  std::atomic<int> asked{0};  // handler requests, refused ones too
  std::atomic<int> checks{0};
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::mutex lock;
  std::set<void*> live;  // handlers handed out and not destroyed
};

inline State& state() {
  static State s;
  return s;
}

inline const VykOzmManagerUpdateCheck& calls();

// Installs the service (none for kNotInstalled) with the counts at zero.
inline void reset(Mode mode = Mode::kNoUpdate) {
  State& s = state();
  s.mode = mode;
  s.asked = 0;
  s.checks = 0;
  s.created = 0;
  s.destroyed = 0;
  vykOzmManagerSetUpdateCheck(mode == Mode::kNotInstalled ? nullptr : &calls());
}

inline size_t liveHandlers() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().live.size();
}

inline int32_t createHandler(UpsrvUpdateChecker** out) {
  updatedouble::State& s = updatedouble::state();
  ++s.asked;
  if (s.mode == updatedouble::Mode::kNotBuilt) return vyk::updater::kErrorNotExists;
  if (out == nullptr) return vyk::updater::kErrorNotExists;
  auto* handler = reinterpret_cast<UpsrvUpdateChecker*>(new int(0));
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.live.insert(handler);
  }
  ++s.created;
  *out = handler;
  return 0;
}

inline int32_t destroyHandler(UpsrvUpdateChecker* handler) {
  updatedouble::State& s = updatedouble::state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.live.erase(handler) == 0) return vyk::updater::kErrorNotExists;
  }
  delete reinterpret_cast<int*>(handler);
  ++s.destroyed;
  return 0;
}

inline int32_t checkSystem(UpsrvUpdateChecker* handler, int32_t level, int32_t, const char*, int32_t* answer) {
  updatedouble::State& s = updatedouble::state();
  if (s.mode == updatedouble::Mode::kNotBuilt) return vyk::updater::kErrorNotExists;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.live.count(handler) == 0) return vyk::updater::kErrorNotExists;
  }
  ++s.checks;
  *answer = s.mode == updatedouble::Mode::kLevel2Pending && level == 2 ? 1 : 0;
  return 0;
}

inline const VykOzmManagerUpdateCheck& calls() {
  static const VykOzmManagerUpdateCheck table = {createHandler, destroyHandler, checkSystem};
  return table;
}

}  // namespace updatedouble
