// The execute loop with scripted actions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "common_lib/qib/cond.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "task_fixture.h"
#include "support/wait.h"

namespace vyk::test {
namespace {

using ese::EseTask;
constexpr int32_t kUnfinished = static_cast<int32_t>(0x80990081u);
constexpr int32_t kRebuild = static_cast<int32_t>(0x80990082u);
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr int32_t kNoAction = static_cast<int32_t>(0x80990050u);
constexpr int32_t kFail = static_cast<int32_t>(0x80990027u);

class ExecuteTest : public TaskTest {
 protected:
  // Each test is a new engine life, as the engine's start makes one: a
  // shutdown requested before (by a test here, or by this program's run
  // before a repeat) is forgotten.
  void SetUp() override {
    TaskTest::SetUp();
    ese::EseUT::clearShutdownRequest();
  }
  // Restores a running task, runs it and returns the printed lines with
  // the times blanked.
  std::string run(Script* script, int32_t subType = 6) {
    Record r = baseRecord(1, subType, 2);
    r[104] = RecordValue::i32(-2);
    task_ = restored<ese::EseTaskDownload>(0x30, r);
    ese::EseTask::setActorFactory(script ? &ScriptedAct::make : nullptr, script);
    qib::thread::Mutex lock("test", 0);
    qib::thread::Cond cond(lock, "test", 0);
    testing::internal::CaptureStdout();
    task_->Run(lock, cond);
    std::string out = testing::internal::GetCapturedStdout();
    return std::regex_replace(out, std::regex(" : [0-9]{16}(\\([0-9]+ msec\\))? "), " : T ");
  }
  void TearDown() override {
    EseTask::Release(task_);
    TaskTest::TearDown();
  }
  EseTask* task_ = nullptr;
};

constexpr const char* kStarted = "Task 00000030 : T [type=1,subtype=6] : started (retry=%d)\n";

std::string fmt(const char* f, int v) {
  char b[200];
  std::snprintf(b, sizeof(b), f, v);
  return b;
}

TEST_F(ExecuteTest, SettlesStateFromResult) {
  struct Case {
    const char* name;
    std::vector<int32_t> results;
    bool clearFlag;
    int32_t state, result, built;
  };
  const Case cases[] = {
      {"success", {0}, false, 3, -2, 1},
      {"positive", {5}, false, 3, -2, 1},
      {"unfinished", {kUnfinished}, false, 0, 0, 1},
      {"cancelled", {kCancelled}, true, 0, 0, 1},
      {"retry blocked", {kFail}, false, 1, -2, 1},
      {"no retries", {kFail}, true, 0, kFail, 1},
      {"rebuild then success", {kRebuild, kRebuild, 0}, false, 3, -2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.results = c.results;
    s.clearRetryBlock = c.clearFlag;
    run(&s);
    EXPECT_EQ(task_->getState(), c.state);
    EXPECT_EQ(task_->getResult(), c.result);
    EXPECT_EQ(readI32(0x30, 101), c.state);
    EXPECT_EQ(s.built, c.built);
    EXPECT_EQ(s.destroyed, c.built);
    EseTask::Release(task_);
    task_ = nullptr;
  }
}

TEST_F(ExecuteTest, RetriesAreCountedAndLogged) {
  Script s;
  s.results = {kFail, kFail - 1, kFail - 2};
  s.retryCount = 2;
  s.clearRetryBlock = true;
  std::string out = run(&s);
  EXPECT_EQ(task_->getState(), 0);
  EXPECT_EQ(task_->getResult(), kFail - 2);
  EXPECT_EQ(s.built, 3);
  std::string expected = fmt(kStarted, -1) +
                         "Task 00000030 : T [type=1,subtype=6] : try again (error=0x80990027,retry=1)\n" +
                         fmt(kStarted, 1) +
                         "Task 00000030 : T [type=1,subtype=6] : try again (error=0x80990026,retry=0)\n" +
                         fmt(kStarted, 0) +
                         "Task 00000030 : T [type=1,subtype=6] : ended (state=0,runstate=0,error=0x80990025)\n";
  EXPECT_EQ(out, expected);
}

TEST_F(ExecuteTest, RebuildUsesNoRetry) {
  Script s;
  s.results = {kRebuild, kFail};
  s.retryCount = 1;
  s.clearRetryBlock = true;
  std::string out = run(&s);
  EXPECT_EQ(s.built, 3);  // rebuild, fail (retry 1 -> 0), fail
  EXPECT_NE(out.find("rebooted (retry=1)"), std::string::npos);
  EXPECT_NE(out.find("try again (error=0x80990027,retry=0)"), std::string::npos);
  EXPECT_EQ(task_->getResult(), kFail);
}

TEST_F(ExecuteTest, CancelWhileWaitingForRebuildStops) {
  Script s;
  s.results = {kRebuild};
  s.during = [](EseTask& t) { t.Cancel(); };
  std::string out = run(&s);
  EXPECT_EQ(s.built, 1);
  EXPECT_EQ(task_->getState(), 0);
  EXPECT_EQ(task_->getResult(), 0);
  EXPECT_NE(out.find("ended (state=0,runstate=0,error=0x0)"), std::string::npos);
}

// A stop that arrives while no action runs (the pause before a retry, or
// before the first action) only sets the flag; it must still stop the task
// instead of letting the next attempt run to its end.
TEST_F(ExecuteTest, StopWhileNoActionRunsStopsTheTask) {
  static EseTask* s_target;
  struct Case {
    const char* name;
    bool beforeFirst;
    int built;
  };
  const Case cases[] = {{"pause before a retry", false, 1}, {"before the first action", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.results = {kFail, 0};
    s.retryCount = 1;
    s.clearRetryBlock = true;
    task_ = restored<ese::EseTaskDownload>(0x30, baseRecord(1, 6, 2));
    s_target = task_;
    if (c.beforeFirst) {
      ASSERT_EQ(task_->Stop(false), 0);
    }
    ese::EseProgressClock::sleep = [](uint32_t) { EXPECT_EQ(s_target->Stop(false), 0); };
    ese::EseTask::setActorFactory(&ScriptedAct::make, &s);
    qib::thread::Mutex lock("test", 0);
    qib::thread::Cond cond(lock, "test", 0);
    testing::internal::CaptureStdout();
    task_->Run(lock, cond);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.built, c.built);
    EXPECT_EQ(task_->getState(), 0);
    EXPECT_EQ(task_->getResult(), 0);
    EXPECT_EQ(readI32(0x30, 101), 0);
    EXPECT_NE(out.find("ended (state=0,runstate=0,error=0x0)"), std::string::npos) << out;
    EseTask::Release(task_);
    task_ = nullptr;
  }
}

// A cancel from another thread while the loop builds an action or tears
// the finished one down must not reach the half-made action; one that came
// during the build still stops the task before the action runs.
TEST_F(ExecuteTest, CancelNeverReachesAHalfMadeAction) {
  struct Gate {
    bool inBuild;  // which end of the action's life waits for the cancel
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    bool cancelReturned = false;
    bool heardHalfMade = false;
    bool ran = false;
    void waitForCancel() {
      std::unique_lock<std::mutex> hold(m);
      waiting = true;
      cv.notify_all();
      cv.wait_for(hold, std::chrono::seconds(20), [&] { return cancelReturned; });
      waiting = false;
    }
  };
  class HalfAct : public ese::EseAct {
   public:
    HalfAct(EseTask* task, Gate& g) : EseAct(task), g_(g) {
      if (g_.inBuild) g_.waitForCancel();
    }
    ~HalfAct() override {
      if (!g_.inBuild) g_.waitForCancel();
    }
    static ese::EseAct* make(EseTask& task, void* arg) {
      return new HalfAct(&task, *static_cast<Gate*>(arg));
    }

   protected:
    int32_t mainProcess() override {
      std::lock_guard<std::mutex> hold(g_.m);
      g_.ran = true;
      return 0;
    }
    void onCancelled() override {
      std::lock_guard<std::mutex> hold(g_.m);
      if (g_.waiting) g_.heardHalfMade = true;
    }

   private:
    Gate& g_;
  };

  struct Case {
    const char* name;
    bool inBuild;
    bool ran;
    int32_t state;
  };
  const Case cases[] = {{"being built", true, false, 0}, {"being destroyed", false, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    g.inBuild = c.inBuild;
    task_ = restored<ese::EseTaskDownload>(0x30, baseRecord(1, 6, 2));
    ese::EseTask::setActorFactory(&HalfAct::make, &g);
    std::thread canceller([&] {
      {
        std::unique_lock<std::mutex> hold(g.m);
        g.cv.wait_for(hold, std::chrono::seconds(20), [&] { return g.waiting; });
      }
      task_->Cancel();
      std::lock_guard<std::mutex> hold(g.m);
      g.cancelReturned = true;
      g.cv.notify_all();
    });
    qib::thread::Mutex lock("test", 0);
    qib::thread::Cond cond(lock, "test", 0);
    testing::internal::CaptureStdout();
    task_->Run(lock, cond);
    testing::internal::GetCapturedStdout();
    canceller.join();
    EXPECT_TRUE(g.cancelReturned);
    EXPECT_FALSE(g.heardHalfMade);
    EXPECT_EQ(g.ran, c.ran);
    EXPECT_EQ(task_->getState(), c.state);
    EXPECT_EQ(task_->getResult(), 0);
    EseTask::Release(task_);
    task_ = nullptr;
  }
}

// Actions come and go on the worker while another thread cancels them: no
// cancel may arrive once an action's teardown began, and every run ends
// finished or stopped without error.
TEST_F(ExecuteTest, CancelsRacingActionTeardownsStayOutside) {
  struct Tally {
    std::atomic<bool> live{false};  // an action exists: time to cancel
    std::atomic<int> heard{0};
    std::atomic<int> late{0};
  };
  class TrackedAct : public ese::EseAct {
   public:
    TrackedAct(EseTask* task, Tally& t) : EseAct(task), t_(t) { t_.live = true; }
    ~TrackedAct() override {
      ending_ = true;
      // Widens the window in which a stray cancel would land.
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
      t_.live = false;
    }
    static ese::EseAct* make(EseTask& task, void* arg) {
      return new TrackedAct(&task, *static_cast<Tally*>(arg));
    }

   protected:
    int32_t mainProcess() override {
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
      return 0;
    }
    void onCancelled() override {
      ++t_.heard;
      if (ending_) ++t_.late;
    }

   private:
    Tally& t_;
    std::atomic<bool> ending_{false};
  };

  Tally tally;
  task_ = restored<ese::EseTaskDownload>(0x30, baseRecord(1, 6, 2));
  ese::EseTask::setActorFactory(&TrackedAct::make, &tally);
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    while (!stop) {
      if (tally.live) {
        task_->Cancel();
      } else {
        std::this_thread::yield();
      }
    }
  });
  qib::thread::Mutex lock("test", 0);
  qib::thread::Cond cond(lock, "test", 0);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 500; ++i) {
    task_->ClearCancel();
    task_->Run(lock, cond);
    int32_t state = task_->getState();
    EXPECT_TRUE(state == 3 || state == 0) << state;
    EXPECT_EQ(task_->getResult(), 0);
  }
  stop = true;
  canceller.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tally.late.load(), 0) << "of " << tally.heard.load() << " cancels heard";
}

TEST_F(ExecuteTest, CancelledMainProcessAnswersCancelled) {
  Script s;
  s.results = {kFail};
  s.during = [](EseTask& t) { t.Cancel(); };
  run(&s);
  EXPECT_EQ(task_->getState(), 0);
  EXPECT_EQ(task_->getResult(), 0);
}

TEST_F(ExecuteTest, NoActionStopsWithTrace) {
  std::string out = run(nullptr, 9);  // a download sub type without action
  EXPECT_EQ(task_->getState(), 0);
  EXPECT_EQ(task_->getResult(), kNoAction);
  EXPECT_EQ(out, fmt("Task 00000030 : T [type=1,subtype=9] : started (retry=%d)\n", -1) +
                     "[VURU] ERROR [1013][180]\n\n"
                     "Task 00000030 : T [type=1,subtype=9] : ended (state=0,runstate=0,error=0x80990050)\n");
}

TEST_F(ExecuteTest, AnActionThatCannotEngageLeavesTheTaskWaiting) {
  run(nullptr, 6);
  // The game action cannot read its data source (the record has none): it
  // keeps its retry-blocking flag, so the task waits again.
  EXPECT_EQ(task_->getState(), 1);
}

TEST_F(ExecuteTest, ActionFollowsTaskWhileRunning) {
  Script s;
  s.results = {0};
  s.during = [](EseTask& t) {
    // The action's run state reaches the record and the listeners.
    EXPECT_EQ(t.setRunStatus(2, nullptr, false, true), 0);
  };
  run(&s);
  EXPECT_EQ(task_->getRunStatus(), 2);
  EXPECT_EQ(task_->getState(), 3);
}

TEST_F(ExecuteTest, SynchronizerWaitsForTheRunningLoop) {
  task_ = restored<ese::EseTaskDownload>(0x31, baseRecord(1, 6, 2));
  Script s;
  s.results = {0};
  std::atomic<bool> inside{false};
  s.during = [&](ese::EseTask&) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  ese::EseTask::setActorFactory(&ScriptedAct::make, &s);
  task_->Synchronize(100);  // not on a worker: returns at once
  qib::thread::Mutex lock("test", 0);
  qib::thread::Cond cond(lock, "test", 0);
  testing::internal::CaptureStdout();
  std::thread worker([&] { task_->Run(lock, cond); });
  EXPECT_TRUE(waitUntil([&] { return inside.load(); }));
  // A bound far past the loop's 50 ms, so the wait shows on a busy machine.
  task_->Synchronize(60000);
  EXPECT_EQ(task_->getState(), 3);
  worker.join();
  testing::internal::GetCapturedStdout();
}

// The shutdown request stays for the rest of the engine's life.
TEST_F(ExecuteTest, ShutdownEndsLoopWithoutStateChange) {
  Script s;
  s.results = {kRebuild};
  s.during = [](EseTask&) { ese::EseUT::requestShutdown(); };
  std::string out = run(&s);
  EXPECT_EQ(task_->getState(), 2);
  EXPECT_EQ(out.find("ended"), std::string::npos);
  EseTask::Release(task_);
  task_ = nullptr;
  Script s2;
  s2.results = {0};
  out = run(&s2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(s2.built, 0);
  EXPECT_EQ(task_->getState(), 2);
}

}  // namespace
}  // namespace vyk::test
