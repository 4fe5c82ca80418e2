// A scripted double of the update-service core's system-software check
// (create handler, check, destroy handler), which the online-service manager
// runs before every token refresh.  Include this header in exactly one
// source file of a test executable: it defines the three entries, so the
// updater library's own (not-built) ones are not linked.  The daemon never
// links it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "updater/updater_result.h"
#include "updater/upsrv_update_check.h"

namespace updatedouble {

enum class Mode {
  kNoUpdate,       // every check answers "no update needed"
  kLevel2Pending,  // a check of level 2 (required) answers "needed"
  kNotBuilt,       // every entry answers the updater's not-initialised code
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

inline void reset(Mode mode = Mode::kNoUpdate) {
  State& s = state();
  s.mode = mode;
  s.asked = 0;
  s.checks = 0;
  s.created = 0;
  s.destroyed = 0;
}

inline size_t liveHandlers() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().live.size();
}

}  // namespace updatedouble

int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker** out) {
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

int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker* handler) {
  updatedouble::State& s = updatedouble::state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.live.erase(handler) == 0) return vyk::updater::kErrorNotExists;
  }
  delete reinterpret_cast<int*>(handler);
  ++s.destroyed;
  return 0;
}

int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result) {
  updatedouble::State& s = updatedouble::state();
  if (s.mode == updatedouble::Mode::kNotBuilt) return vyk::updater::kErrorNotExists;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.live.count(handler) == 0) return vyk::updater::kErrorNotExists;
  }
  ++s.checks;
  result->state = s.mode == updatedouble::Mode::kLevel2Pending && param->level == 2 ? 1 : 0;
  return 0;
}
