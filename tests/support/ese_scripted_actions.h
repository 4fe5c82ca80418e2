// Actions for tests that run tasks on real workers, installed through the
// task's action factory: a scripted action (results, retry count, a hook
// inside the run) and a gated one that blocks until the test opens its
// task's gate or the task is cancelled.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace vyk::test {

// An action whose results, retry count and cancel handling are scripted.
struct Script {
  std::vector<int32_t> results;  // one per built action, the last repeats
  int32_t retryCount = 0;
  bool clearRetryBlock = false;  // the action clears its flag before failing
  int built = 0;
  int destroyed = 0;
  std::function<void(ese::EseTask&)> during;  // runs inside mainProcess
};

class ScriptedAct : public ese::EseAct {
 public:
  ScriptedAct(ese::EseTask* task, Script& script) : EseAct(task), script_(script) {
    index_ = script_.built++;
  }
  ~ScriptedAct() override { ++script_.destroyed; }
  int32_t getRetryCount() override { return script_.retryCount; }
  static ese::EseAct* make(ese::EseTask& task, void* arg) {
    return new ScriptedAct(&task, *static_cast<Script*>(arg));
  }

 protected:
  int32_t mainProcess() override {
    if (script_.during) script_.during(*m_task);
    size_t i = static_cast<size_t>(index_);
    if (i >= script_.results.size()) i = script_.results.size() - 1;
    if (script_.clearRetryBlock) setRetryBlocked(false);
    return script_.results[i];
  }

 private:
  Script& script_;
  int index_ = 0;
};

// Each task's action blocks until the test opens its gate (the run ends
// finished) or the task is cancelled (the run ends stopped).  Stubborn
// tasks ignore cancellation.
struct Gates {
  std::mutex m;
  std::condition_variable cv;
  std::map<int32_t, int> started;
  std::map<int32_t, int> ended;
  std::set<int32_t> open;
  std::set<int32_t> stubborn;
  int running = 0;
  int maxRunning = 0;

  void release(int32_t id) {
    std::lock_guard<std::mutex> hold(m);
    open.insert(id);
    cv.notify_all();
  }
  // Waits until the task's action has started n times (bounded).
  bool waitStarted(int32_t id, int n = 1) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(20), [&] { return started[id] >= n; });
  }
  bool waitEnded(int32_t id, int n = 1) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(20), [&] { return ended[id] >= n; });
  }
  int startedCount(int32_t id) {
    std::lock_guard<std::mutex> hold(m);
    return started[id];
  }
};

class GateAct : public ese::EseAct {
 public:
  GateAct(ese::EseTask* task, Gates& gates) : EseAct(task), gates_(gates) {}
  static ese::EseAct* make(ese::EseTask& task, void* arg) {
    return new GateAct(&task, *static_cast<Gates*>(arg));
  }

 protected:
  int32_t mainProcess() override {
    int32_t id = m_task->getTaskId();
    std::unique_lock<std::mutex> hold(gates_.m);
    ++gates_.started[id];
    gates_.maxRunning = std::max(gates_.maxRunning, ++gates_.running);
    gates_.cv.notify_all();
    gates_.cv.wait(hold, [&] {
      return gates_.open.count(id) != 0 ||
             (m_cancel.IsCanceled() && gates_.stubborn.count(id) == 0);
    });
    bool opened = gates_.open.count(id) != 0;
    --gates_.running;
    ++gates_.ended[id];
    gates_.cv.notify_all();
    return opened ? 0 : -1;
  }
  void onCancelled() override {
    std::lock_guard<std::mutex> hold(gates_.m);
    gates_.cv.notify_all();
  }

 private:
  Gates& gates_;
};

}  // namespace vyk::test
