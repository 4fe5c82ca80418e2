// The task manager on a fresh data root: stored tasks are written as
// records before initialize, events are recorded through the manager's
// own listener entry, and workers (when a test starts them) run scripted
// or gated actions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/task_fixture.h"
#include "support/ese_scripted_actions.h"

namespace vyk::test {

using ese::EseTaskManager;

constexpr int32_t kStopped = 0, kWaiting = 1, kRunning = 2, kFinished = 3;
constexpr int32_t kDownload = 1, kUpload = 2, kQavel = 3;

// The record builders of the task tests, for tables outside a fixture.
struct Records : TaskTest {
  using TaskTest::baseRecord;
};

inline Record with(Record r, std::initializer_list<std::pair<const int32_t, RecordValue>> extra) {
  for (const auto& [k, v] : extra) r[k] = v;
  return r;
}
// A stored download, upload or Qavel task.
inline Record dl(int32_t sub, int32_t state, int32_t runState = 0, int32_t result = 0) {
  Record r = Records::baseRecord(kDownload, sub, state);
  r[109] = RecordValue::i32(runState);
  r[104] = RecordValue::i32(result);
  r[108] = RecordValue::u64(0);
  return r;
}
inline Record up(int32_t state, int32_t runState = 0, int32_t sub = 10) {
  Record r = Records::baseRecord(kUpload, sub, state);
  r[109] = RecordValue::i32(runState);
  r[300] = RecordValue::i32(1);
  r[108] = RecordValue::u64(0);
  return r;
}
inline Record qv(int32_t qavelType, int32_t state = kWaiting) {
  Record r = Records::baseRecord(kQavel, 6, state);
  r[410] = RecordValue::i32(qavelType);
  r[108] = RecordValue::u64(0);
  return r;
}
inline Record zub(int32_t source, int32_t state, int32_t runState) {
  Record r = dl(5, state, runState);
  r[112] = RecordValue::i32(source);
  return r;
}
// A game download a Qavel task can be made from.
inline Record gameForQavel(int32_t state) {
  Record r = dl(6, state);
  r[112] = RecordValue::i32(0);
  r[117] = RecordValue::i32(1);
  r[403] = RecordValue::u64(1);
  r[405] = RecordValue::str("");
  r[500] = RecordValue::i32(0);
  return r;
}

class ManagerTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    ASSERT_EQ(ese::EseBdCopy::Initialize(), 0);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> hold(gates_.m);
      for (int32_t id = 0; id < 0x400; ++id) gates_.open.insert(id);
      gates_.cv.notify_all();
    }
    EseTaskManager::shutdown();
    ese::EseBdCopy::Terminate();
    TaskTest::TearDown();
  }

  void store(int32_t taskId, const Record& r) { ASSERT_EQ(writeRecord(taskId, r), 0); }

  // Creates the manager over what is stored and listens to its events.
  void start() {
    ASSERT_EQ(EseTaskManager::initialize(false), 0);
    ASSERT_EQ(EseTaskManager::register_listener(&ManagerTest::heard, this), 0);
  }
  // As start, then the workers with gated actions.
  void startWorkers() {
    ese::EseTask::setActorFactory(&GateAct::make, &gates_);
    start();
    ASSERT_EQ(EseTaskManager::startup(), 0);
  }

  static EseTaskManager& manager() { return *EseTaskManager::getInstance(); }
  static ese::EseTask* task(int32_t taskId) {
    ese::EseTask* t = nullptr;
    return manager().findTask(taskId, t) ? t : nullptr;
  }

  // The download list (download queue, then Qavel queue) or the upload
  // list, as ids.
  static std::vector<int32_t> listed(bool downloads, int32_t subType = 0, int32_t order = 0,
                                     int32_t filter = 0, uint32_t offset = 0,
                                     uint32_t limit = 200) {
    std::vector<VykVuruQueryTaskResult> out(200);
    uint32_t count = 0;
    int32_t rc = downloads ? EseTaskManager::query_download_task(offset, limit, out.data(), &count,
                                                                 subType, order, filter)
                           : EseTaskManager::query_upload_task(offset, limit, out.data(), &count,
                                                               subType, order, filter);
    EXPECT_EQ(rc, 0);
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < count; ++i) ids.push_back(out[i].taskId);
    return ids;
  }

  static int32_t heard(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
    auto* self = static_cast<ManagerTest*>(arg);
    std::lock_guard<std::mutex> hold(self->heardLock_);
    self->heard_.push_back({msg, p->taskId, p->param});
    return 0;
  }
  std::vector<Event> heardEvents() {
    std::lock_guard<std::mutex> hold(heardLock_);
    return heard_;
  }
  std::vector<int32_t> heardIds(VykVuruTaskEventMsg msg) {
    std::vector<int32_t> ids;
    for (const Event& e : heardEvents())
      if (e.msg == msg) ids.push_back(e.taskId);
    return ids;
  }

  static uint64_t storedPriority(int32_t taskId) {
    uint64_t v = 0;
    ese::EseParamExtraction::get(taskId, 108, v);
    return v;
  }

  // Polls the task's own state (bounded, only to catch a hang).
  static bool waitState(ese::EseTask* t, int32_t state) {
    for (int i = 0; i < 4000 && t->getState() != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return t->getState() == state;
  }

  Gates gates_;
  // The scripted actions' script: a member, so that it outlives the
  // workers TearDown joins.
  Script script_;
  std::mutex heardLock_;
  std::vector<Event> heard_;
};

}  // namespace vyk::test
