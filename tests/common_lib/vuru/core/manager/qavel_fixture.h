// Play-while-installing tasks for the task manager's tests: a game
// download and the Qavel task the game action makes of it, models to
// attach (the engine's own, filled with chunks, and one that answers
// what a test tells it), and a listener of the task's suspension.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"
#include "manager_fixture.h"

namespace vyk::test {

constexpr int32_t kQNoTask = kVykQavelErrNoSuchTask;
constexpr int32_t kQNoModel = kVykQavelErrNoEngine;
constexpr int32_t kQInvalid = kVykQavelErrInvalidArgument;
constexpr int32_t kQLocus = kVykQavelErrLocus;
constexpr int32_t kQSpeed = kVykQavelErrInstallSpeed;
constexpr int32_t kQListSize = kVykQavelErrListSize;
constexpr int32_t kQChunkId = kVykQavelErrChunkId;

// The engine's model over `count` chunks of language 1, none installed.
inline void fill(ese::EseQavel& model, uint16_t count) {
  ese::EseQavelChunkList chunks(count);
  for (uint16_t i = 0; i < count; ++i) {
    chunks[i].id = i;
    chunks[i].language = 1;
    chunks[i].valid = true;
  }
  ASSERT_EQ(model.setLanguageMask(1), 0);
  ASSERT_EQ(model.setChunkList(chunks), 0);
  ASSERT_EQ(model.assignChunkStatus(static_cast<uint32_t>(count)), 0);
}

// A model that answers `answer` to everything and counts the calls.
struct AnsweringModel : ese::EseQavel {
  int32_t answer = 0;
  std::atomic<int> calls{0};
  int32_t lastSpeed = -100;
  int8_t lastLocus = -100;
  int32_t count() { return ++calls, answer; }
  int32_t getLocus(const ese::EseQavelChunkIds& c, ese::EseQavelLocusList& l) override {
    l.assign(c.size(), 3);
    return count();
  }
  int32_t setTodoList(const ese::EseQavelToDoList&) override { return count(); }
  int32_t getTodoList(ese::EseQavelToDoList&, uint32_t) override { return count(); }
  int32_t prefetch(const ese::EseQavelChunkIds&, int8_t locus) override {
    lastLocus = locus;
    return count();
  }
  int32_t getEta(const ese::EseQavelChunkIds&, int64_t& eta) override {
    eta = 77;
    return count();
  }
  int32_t GetTransferStatus(const ese::EseQavelChunkIds&, uint64_t& done, uint64_t& total) override {
    done = 5;
    total = 9;
    return count();
  }
  int32_t setLanguageMask(uint64_t) override { return count(); }
  int32_t getLanguageMask(uint64_t& mask) override {
    mask = 0x30;
    return count();
  }
  int32_t setInstallSpeed(int32_t speed) override {
    lastSpeed = speed;
    return count();
  }
  int32_t getInstallSpeed(int32_t& speed) override {
    speed = 2;
    return count();
  }
  int32_t requestNextChunk() override { return count(); }
  int32_t RequestNextChunks(uint32_t, uint32_t& queued) override {
    queued = 4;
    return count();
  }
  int32_t snapshot(const char*) override { return count(); }
  int32_t snapshotByFilename(const char*) override { return count(); }
};

// Hears a task's suspension and resumption.
struct SuspendListener : ese::IEseTaskQavelListener {
  std::mutex m;
  std::vector<std::string> heard;
  void TaskQavelSuspended() override { add("suspended"); }
  void TaskQavelResumed() override { add("resumed"); }
  void TaskQavelReset() override { add("reset"); }
  void add(const char* what) {
    std::lock_guard<std::mutex> hold(m);
    heard.push_back(what);
  }
};

class QavelTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_EQ(ese::EseAppUT::Initialize(), 0);
  }
  void TearDown() override {
    // The tasks are gone with the manager when a test ended it.
    if (EseTaskManager::getInstance() != nullptr)
      for (ese::EseTaskQavel* t : attached_) t->setQavel(nullptr);
    EseTaskManager::shutdown();
    // Its titles live on the engine heap.
    ese::EseAppUT::Terminate();
    ManagerTest::TearDown();
  }

  // Stores a game download at `gameId`, starts the manager and makes the
  // game's Qavel task as the game action does; its id.
  int32_t qavelOfGame(int32_t gameId = 1) {
    store(gameId, gameForQavel(kWaiting));
    start();
    return made(gameId);
  }
  // The Qavel task made of a stored game download.
  int32_t made(int32_t gameId) {
    EXPECT_EQ(EseTaskManager::callLocked([&](EseTaskManager& m) { return m.createQavelTask(gameId); }), 0);
    // The newest Qavel task is the one with the highest id.
    int32_t id = -1;
    VykVuruQavelQueryTaskResult rows[16] = {};
    uint32_t n = 0;
    EXPECT_EQ(EseTaskManager::qavel_query_task(16, rows, &n), 0);
    for (uint32_t i = 0; i < n; ++i)
      if (rows[i].taskId > id) id = rows[i].taskId;
    return id;
  }
  ese::EseTaskQavel* qavel(int32_t taskId) {
    ese::EseTaskQavel* t = nullptr;
    return manager().findQavelTask(taskId, t) ? t : nullptr;
  }
  void attach(int32_t taskId, ese::EseQavel& model) {
    ese::EseTaskQavel* t = qavel(taskId);
    ASSERT_NE(t, nullptr);
    t->setQavel(&model);
    attached_.push_back(t);
  }
  void detach(int32_t taskId) {
    ese::EseTaskQavel* t = qavel(taskId);
    if (t != nullptr) t->setQavel(nullptr);
  }

  std::vector<ese::EseTaskQavel*> attached_;
};

}  // namespace vyk::test
