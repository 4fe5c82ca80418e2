// The play-while-installing actions' flags, pacing and listener duties:
// the condition the serving loop waits on, the pause setting, the emulated
// action, and the network action leaving its task's listener sets while it
// still lives, with events racing its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../task/task_fixture.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_install_speed_handler.h"

namespace vyk::test {
namespace {

using ese::EseActQavel;
using Condition = ese::EseActQavel::Condition;

constexpr int32_t kRefused = static_cast<int32_t>(0x80990008u);
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr int32_t kSuspendedCode = static_cast<int32_t>(0x80990082u);

// Every wait returns once another thread sets what ends it.
TEST(QavelCondition, WaitsEndWhenAnotherThreadSetsTheirFlag) {
  struct Case {
    const char* name;
    std::function<void(Condition&)> prepare;  // before the wait starts
    std::function<void(Condition&)> wait;
    std::function<void(Condition&)> release;  // from the other thread
  };
  auto clearModified = [](Condition& c) { c.ClearModified(); };
  const Case cases[] = {
      {"Wait ends on cancel", clearModified, [](Condition& c) { c.Wait(); }, [](Condition& c) { c.Cancel(); }},
      {"Wait ends on suspend", clearModified, [](Condition& c) { c.Wait(); }, [](Condition& c) { c.Suspend(); }},
      {"Wait ends on modification", clearModified, [](Condition& c) { c.Wait(); },
       [](Condition& c) { c.SetModified(); }},
      {"WaitForResume ends on resume", [](Condition& c) { c.ClearModified(); c.Suspend(); },
       [](Condition& c) { c.WaitForResume(); }, [](Condition& c) { c.Resume(); }},
      {"WaitForResume ends on cancel", [](Condition& c) { c.ClearModified(); c.Suspend(); },
       [](Condition& c) { c.WaitForResume(); }, [](Condition& c) { c.Cancel(); }},
      {"WaitForGameStop ends on game stop", [](Condition& c) { c.ClearModified(); c.GameStarted(); },
       [](Condition& c) { c.WaitForGameStop(); }, [](Condition& c) { c.GameStopped(); }},
      {"WaitForGameStop ends on suspend", [](Condition& c) { c.ClearModified(); c.GameStarted(); },
       [](Condition& c) { c.WaitForGameStop(); }, [](Condition& c) { c.Suspend(); }},
      {"a long pause ends on modification", clearModified, [](Condition& c) { c.Pause(600000); },
       [](Condition& c) { c.SetModified(); }},
      {"a long bounded wait ends on cancel", [](Condition& c) { c.ClearModified(); c.GameStarted(); },
       [](Condition& c) { c.Wait(600000u); }, [](Condition& c) { c.Cancel(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Condition c;
    k.prepare(c);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      k.wait(c);
      done = true;
    });
    k.release(c);
    waiter.join();  // a missed wake-up hangs here
    EXPECT_TRUE(done);
  }
}

TEST(QavelCondition, WaitsThatHaveNothingToWaitForReturnAtOnce) {
  Condition c;  // modified from the start
  EXPECT_TRUE(c.IsModified());
  EXPECT_TRUE(c.ShouldBreak());
  c.Wait();
  c.WaitForGameStop();
  c.Pause(600000);
  c.ClearModified();
  EXPECT_FALSE(c.ShouldBreak());
  c.Wait(600000u);     // no game runs: no wait at all
  c.WaitForGameStop();  // likewise
  c.WaitForResume();    // not suspended
  c.Suspend();
  EXPECT_TRUE(c.ShouldBreak());
  EXPECT_TRUE(c.IsSuspended());
  c.Resume();
  EXPECT_FALSE(c.IsSuspended());
}

TEST(QavelPauseSetting, DecimalMillisecondsElseTheDefault) {
  const char* saved = std::getenv("VYK_QAVEL_PAUSE_MS");
  std::string keep = saved != nullptr ? saved : "";
  struct Case {
    const char* text;  // nullptr: unset
    uint32_t pause;
  } cases[] = {{nullptr, 1000}, {"", 1000}, {"0", 0},       {"25", 25},   {"1000", 1000},
               {"abc", 1000},   {"-5", 1000}, {"12x", 1000}, {" 7", 1000}, {"99999999999", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    if (c.text == nullptr) {
      unsetenv("VYK_QAVEL_PAUSE_MS");
    } else {
      setenv("VYK_QAVEL_PAUSE_MS", c.text, 1);
    }
    EXPECT_EQ(ese::EseQavelInstallSpeedHandler::PauseMs(), c.pause);
  }
  if (saved != nullptr) {
    setenv("VYK_QAVEL_PAUSE_MS", keep.c_str(), 1);
  } else {
    unsetenv("VYK_QAVEL_PAUSE_MS");
  }
}

class QavelActionTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    setenv("VYK_QAVEL_PAUSE_MS", "5", 1);
  }
  void TearDown() override {
    unsetenv("VYK_QAVEL_PAUSE_MS");
    TaskTest::TearDown();
  }
  ese::EseTaskQavel* task(int32_t id, int32_t kind, Record extra = {}) {
    Record r = baseRecord(3, 0);
    r[410] = RecordValue::i32(kind);
    for (auto& [k, v] : extra) r[k] = v;
    return restored<ese::EseTaskQavel>(id, r);
  }
};

// Hears the model's notifications.
struct ModelListener : ese::IEseQavelListener {
  std::atomic<int> masks{0};
  void onChunkStatusChanged(const ese::EseQavelLocusList&) override {}
  void onToDoListChanged() override {}
  void onLanguageMaskChanged() override { ++masks; }
  void onInstallSpeedChanged(int32_t) override {}
};

TEST_F(QavelActionTest, EmulatedActionWithoutModelFailsWithItsTraceAndStillEnds) {
  ese::EseTaskQavel* t = task(0x61, 3, {{403, RecordValue::u64(4)}});
  ese::EseAct* act = t->createNewActor();
  ASSERT_NE(dynamic_cast<ese::EseActQavelEmu*>(act), nullptr);
  testing::internal::CaptureStdout();
  int32_t rc = act->execute();  // postProcess runs after the failed preProcess
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, kRefused);
  EXPECT_NE(out.find("[VURU] ERROR [1006][34]\n\n"), std::string::npos) << out;
  delete act;
  ese::EseTask::Release(t);
}

TEST_F(QavelActionTest, EmulatedActionAppliesTheStoredMaskAndIdlesUntilCancelled) {
  ese::EseTaskQavel* t = task(0x62, 3, {{403, RecordValue::u64(0x8000000000000001ull)}});
  ese::EseQavel model;
  t->setQavel(&model);
  ese::EseAct* act = t->createNewActor();
  ASSERT_NE(act, nullptr);
  std::atomic<int32_t> rc{1};
  std::thread runner([&] { rc = act->execute(); });
  // The cancel lands before, during or between pauses; each way the loop
  // ends after the pause it is in.
  act->cancel();
  runner.join();
  EXPECT_EQ(rc.load(), kCancelled);
  EXPECT_EQ(model.getLanguageMask(), 0x8000000000000001ull);
  // The action no longer listens: a change after its end reaches only a
  // listener of the test.
  ModelListener other;
  model.addListener(&other);
  delete act;
  ASSERT_EQ(model.setLanguageMask(3), 0);
  EXPECT_EQ(other.masks.load(), 1);
  model.removeListener(&other);
  t->setQavel(nullptr);
  ese::EseTask::Release(t);
}

TEST_F(QavelActionTest, EmulatedActionHearsSpeedChangesWithoutHarm) {
  ese::EseTaskQavel* t = task(0x63, 3, {{403, RecordValue::u64(1)}});
  ese::EseQavel model;
  t->setQavel(&model);
  ese::EseAct* act = t->createNewActor();
  auto* emu = dynamic_cast<ese::EseActQavelEmu*>(act);
  ASSERT_NE(emu, nullptr);
  for (int speed : {0, 1, 2, 3, 5, -1}) emu->onInstallSpeedChanged(speed);
  delete act;
  t->setQavel(nullptr);
  ese::EseTask::Release(t);
}

// Records what the emulated action asks of its handler; its pause is the
// production one (the setting), so the idle loop does not spin.
class RecordingHandler : public ese::EseQavelInstallSpeedHandler {
 public:
  RecordingHandler() : EseQavelInstallSpeedHandler(nullptr) {}
  int32_t Suspend() override { return note("Suspend"); }
  int32_t Resume() override { return note("Resume"); }
  int32_t DoSuspend() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++pauses_;
    }
    paused_.notify_all();
    return EseQavelInstallSpeedHandler::DoSuspend();
  }
  // Until the idle loop has paused once; bounded only to catch a hang.
  bool waitForPause() {
    std::unique_lock<std::mutex> hold(lock_);
    return paused_.wait_for(hold, std::chrono::seconds(60), [&] { return pauses_ > 0; });
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(calls_, {});
  }

 private:
  int32_t note(const char* call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    return 0;
  }
  std::mutex lock_;
  std::condition_variable paused_;
  int pauses_ = 0;
  std::vector<std::string> calls_;
};

// A speed change the model announces reaches the emulated action's
// handler while the action runs, and no longer once it has ended; each
// speed asks for its own call.
TEST_F(QavelActionTest, EmulatedActionTurnsSpeedChangesIntoResumeAndSuspend) {
  ese::EseTaskQavel* t = task(0x67, 3, {{403, RecordValue::u64(1)}});
  ese::EseQavel model;
  t->setQavel(&model);
  RecordingHandler handler;
  using Calls = std::vector<std::string>;
  {
    ese::EseActQavelEmu emu(t, handler);
    std::atomic<int32_t> rc{1};
    std::thread runner([&] { rc = emu.execute(); });
    ASSERT_TRUE(handler.waitForPause());
    struct Case {
      int32_t speed;
      Calls calls;
    };
    const Case cases[] = {
        {2, {"Resume"}}, {1, {"Resume"}}, {0, {"Suspend"}}, {3, {}}, {5, {}}, {-1, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.speed);
      // The model refuses what is not a speed; the action hears only what
      // it announces, and is also told directly what it never would be.
      if (t->setInstallSpeed(c.speed) != 0) emu.onInstallSpeedChanged(c.speed);
      EXPECT_EQ(handler.take(), c.calls);
    }
    emu.cancel();
    runner.join();
    EXPECT_EQ(rc.load(), kCancelled);
  }
  ASSERT_EQ(t->setInstallSpeed(0), 0);
  EXPECT_EQ(handler.take(), Calls{});
  t->setQavel(nullptr);
  ese::EseTask::Release(t);
}

TEST_F(QavelActionTest, NetworkActionFollowsTaskEventsUntilItsEnd) {
  ese::EseTaskQavel* t = task(0x64, 2);
  auto* act = dynamic_cast<EseActQavel*>(t->createNewActor());
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(act->TrySuspend(), 0);
  t->Suspend();
  EXPECT_EQ(act->TrySuspend(), kSuspendedCode);
  EXPECT_TRUE(act->IsCanceled());
  t->Resume();
  EXPECT_EQ(act->TrySuspend(), 0);
  ese::esestring title = kTitleId;
  t->GameWillStart(title);
  EXPECT_TRUE(act->getCondition().IsGameRunning());
  t->GameStopped(title);
  EXPECT_FALSE(act->getCondition().IsGameRunning());
  ese::esestring other = "XYZW99999";
  t->GameWillStart(other);  // another game
  EXPECT_FALSE(act->getCondition().IsGameRunning());

  act->execute();  // ends with postProcess, which withdraws
  EXPECT_FALSE(t->hasQavel());
  t->Suspend();
  t->GameWillStart(title);
  EXPECT_EQ(act->TrySuspend(), 0);
  EXPECT_FALSE(act->getCondition().IsGameRunning());
  delete act;
  ese::EseTask::Release(t);
}

TEST_F(QavelActionTest, StoredSuspensionAndARunningGameAreTakenAtStart) {
  ese::EseTaskQavel* t = task(0x65, 4, {{411, RecordValue::i32(1)}});
  auto* act = dynamic_cast<EseActQavel*>(t->createNewActor());
  ASSERT_NE(act, nullptr);
  act->execute();
  EXPECT_EQ(act->TrySuspend(), kSuspendedCode);
  delete act;
  ese::EseTask::Release(t);
}

// Suspend, resume, reset, game events and cancels from three threads while
// the action runs its whole life and is destroyed: no event reaches it
// once it is gone (ASan and ThreadSanitizer watch).
TEST_F(QavelActionTest, EventsRacingTheActionsEnd) {
  ese::EseTaskQavel* t = task(0x66, 4);
  ese::esestring title = kTitleId;
  for (int round = 0; round < 20; ++round) {
    ese::EseAct* act = t->createNewActor();
    ASSERT_NE(act, nullptr);
    t->AddListener(act);
    std::atomic<bool> stop{false};
    std::vector<std::thread> hammers;
    hammers.emplace_back([&] {
      while (!stop) {
        t->Suspend();
        t->Resume();
        t->Reset();
      }
    });
    hammers.emplace_back([&] {
      while (!stop) {
        t->GameWillStart(title);
        t->GameStopped(title);
      }
    });
    hammers.emplace_back([&] {
      while (!stop) {
        uint64_t mask = 0;
        t->getLanguageMask(mask);
        t->setInstallSpeed(2);
      }
    });
    act->execute();
    t->RemoveListener(act);
    delete act;
    stop = true;
    for (auto& h : hammers) h.join();
    EXPECT_FALSE(t->hasQavel());
  }
  ese::EseTask::Release(t);
}

}  // namespace
}  // namespace vyk::test
