// State writers, events, Start/Stop/Cancel and listeners of a task.
#include <thread>

#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "task_fixture.h"

namespace vyk::test {
namespace {

using ese::EseTask;
constexpr int32_t kNotAllowed = static_cast<int32_t>(0x80990007u);

struct CountingListener : ese::IEseTaskListener {
  std::atomic<int> cancelled{0}, changed{0};
  void TaskCancelled(EseTask*) override { ++cancelled; }
  void TaskRunStateChanged(EseTask*) override { ++changed; }
};

class StateTest : public TaskTest {
 protected:
  // Each test is a new engine life, as the engine's start makes one: a
  // shutdown requested before (by a test here, or by this program's run
  // before a repeat) is forgotten.
  void SetUp() override {
    TaskTest::SetUp();
    ese::EseUT::clearShutdownRequest();
    task_ = restored<ese::EseTaskDownload>(0x20, baseRecord(1, 5, 1));
    events_.clear();
  }
  void TearDown() override {
    EseTask::Release(task_);
    TaskTest::TearDown();
  }
  EseTask* task_ = nullptr;
};

// Each writer commits the record before the broadcast; a callback reading
// the record with a one-shot reader sees the new value without blocking.
TEST_F(StateTest, WritersCommitBeforeBroadcast) {
  struct Seen { int32_t state = -1, run = -1, result = -1; int calls = 0; } seen;
  auto cb = [](VykVuruTaskEventMsg, const VykVuruTaskEventParam* p, void* arg) -> int32_t {
    auto* s = static_cast<Seen*>(arg);
    ese::EseParamExtraction::get(p->taskId, 101, s->state);
    ese::EseParamExtraction::get(p->taskId, 109, s->run);
    ese::EseParamExtraction::get(p->taskId, 104, s->result);
    ++s->calls;
    return 0;
  };
  ASSERT_EQ(broadcaster_->AddListener(cb, &seen), 0);

  ASSERT_EQ(task_->setState(2), 0);
  EXPECT_EQ(seen.state, 2);
  ASSERT_EQ(task_->setState2(0, -9), 0);
  EXPECT_EQ(seen.state, 0);
  EXPECT_EQ(seen.result, -9);
  EXPECT_NE(events().back().param & (1u << 26), 0u);
  ASSERT_EQ(task_->setRunStatus(2, nullptr, false, true), 0);
  EXPECT_EQ(seen.run, 2);
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(((events().back().param >> 14) & 7u), 2u);
  broadcaster_->RemoveListener(cb, &seen);
}

TEST_F(StateTest, SetStateWithCurrentStateWritesNothing) {
  std::string before = current(0x20);
  EXPECT_EQ(task_->setState(1), 0);
  EXPECT_EQ(current(0x20), before);
  EXPECT_TRUE(events().empty());
  // setState2 writes and broadcasts even then.
  EXPECT_EQ(task_->setState2(1, 0), 0);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(StateTest, NotificationTickStamping) {
  ASSERT_EQ(task_->setState(2), 0);
  uint64_t tick = 0;
  EXPECT_EQ(ese::EseParamExtraction::get(0x20, 118, tick), static_cast<int32_t>(0x80990020u));
  ASSERT_EQ(task_->setState(3), 0);
  ASSERT_EQ(ese::EseParamExtraction::get(0x20, 118, tick), 0);
  EXPECT_GT(tick, 0u);

  // Run state 7 of a system update stamps the tick as well.
  EseTask* other = restored<ese::EseTaskDownload>(0x21, baseRecord(1, 5, 2));
  ASSERT_EQ(other->setRunStatus(7, nullptr, false, false), 0);
  EXPECT_EQ(ese::EseParamExtraction::get(0x21, 118, tick), 0);
  EseTask::Release(other);
}

TEST_F(StateTest, FailedRecordLeavesMemoryAndListenersUntouched) {
  CountingListener listener;
  task_->AddListener(&listener);
  VykVuruTaskParam before = task_->getParam();
  breakRecord(0x20);
  EXPECT_LT(task_->setState(0), 0);
  EXPECT_LT(task_->setState2(0, -3), 0);
  EXPECT_LT(task_->setResult(-3), 0);
  EXPECT_LT(task_->setRunStatus(3, nullptr, false, true), 0);
  EXPECT_LT(task_->setStateAndRunStatus(0, 3, 0), 0);
  EXPECT_EQ(task_->getParam(), before);
  EXPECT_EQ(task_->getResult(), 0);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(listener.changed.load(), 0);
  task_->RemoveListener(&listener);
}

TEST_F(StateTest, RunStatusAndSubTypeChangeMemoryFirst) {
  // Key 109 present but the later write fails: memory has moved on.
  int32_t place = -1;
  CountingListener listener;
  task_->AddListener(&listener);
  ASSERT_EQ(task_->setRunStatus(3, &place, false, false), 0);
  EXPECT_EQ(place, 3);
  EXPECT_EQ(listener.changed.load(), 1);
  EXPECT_TRUE(events().empty());  // no broadcast asked
  EXPECT_EQ(task_->setSubType(8), 0);
  EXPECT_EQ(task_->getSubType(), 8);
  EXPECT_EQ(readI32(0x20, 107), 8);
  breakRecord(0x20);
  EXPECT_LT(task_->setSubType(6), 0);
  EXPECT_EQ(task_->getSubType(), 6);
  task_->RemoveListener(&listener);
}

// A non-zero value is the failure the installer reports: it stays as the
// task's error, so the stop reads as a failure and not as success.
TEST_F(StateTest, NotifyEventTable) {
  constexpr int32_t kInstallFailed = static_cast<int32_t>(0x80B10023u);
  struct Case { int32_t run, event, flag, result, state, runAfter, broadcasts, error; };
  const Case cases[] = {
      {3, 1, 0, 0, 1, 7, 1, 0},
      {2, 1, 0, kNotAllowed, 1, 2, 0, 0},
      {3, 1, kInstallFailed, 0, 0, 3, 1, kInstallFailed},
      {7, 0, 0, 0, 3, 4, 1, 0},
      {3, 0, 0, kNotAllowed, 1, 3, 0, 0},
      {7, 0, kInstallFailed, 0, 0, 7, 1, kInstallFailed},
      {3, 5, 0, 0, 1, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "run " << c.run << " event " << c.event << " flag " << c.flag);
    Record r = baseRecord(1, 6, 1);
    r[109] = RecordValue::i32(c.run);
    EseTask* t = restored<ese::EseTaskDownload>(0x22, r);
    events_.clear();
    EXPECT_EQ(t->notifyEvent(c.event, c.flag), c.result);
    EXPECT_EQ(t->getState(), c.state);
    EXPECT_EQ(t->getRunStatus(), c.runAfter);
    EXPECT_EQ(readI32(0x22, 109), c.runAfter);
    EXPECT_EQ(static_cast<int>(events().size()), c.broadcasts);
    EXPECT_EQ(t->getErrorResult(), c.error);
    EXPECT_EQ(readI32(0x22, 104), c.error);
    if (c.broadcasts > 0) {
      // The broadcast word carries the error flag the history reads.
      EXPECT_EQ((events().back().param & (1u << 26)) != 0, c.error < 0);
    }
    EseTask::Release(t);
  }
}

TEST_F(StateTest, StartStop) {
  // A stopped task with an error starts waiting with result 0.
  Record r = baseRecord(1, 6, 0);
  r[104] = RecordValue::i32(-4);
  EseTask* t = restored<ese::EseTaskDownload>(0x23, r);
  t->Cancel();
  ASSERT_EQ(t->Start(), 0);
  EXPECT_EQ(t->getState(), 1);
  EXPECT_EQ(t->getResult(), 0);
  EXPECT_EQ(readI32(0x23, 104), 0);
  EXPECT_FALSE(t->isCanceled());
  EXPECT_EQ(t->Stop(true), 0);
  EXPECT_EQ(t->getState(), 1);
  EXPECT_EQ(t->Stop(false), 0);
  EXPECT_EQ(t->getState(), 0);
  // A record that says finished is only re-read.
  ASSERT_EQ(writeRecord(0x23, {{101, RecordValue::i32(3)}}), 0);
  EXPECT_EQ(t->Start(), 0);
  EXPECT_EQ(t->getState(), 3);
  EXPECT_EQ(readI32(0x23, 101), 3);
  EseTask::Release(t);
}

TEST_F(StateTest, CancelNotifiesOnceAndHonoursProhibition) {
  CountingListener a, b;
  task_->AddListener(&a);
  task_->AddListener(&b);
  ASSERT_EQ(task_->setState(2), 0);
  task_->ProhibitCancel();
  EXPECT_FALSE(task_->CanCancel());
  EXPECT_EQ(task_->Stop(false), kNotAllowed);
  EXPECT_EQ(task_->Cancel(), kNotAllowed);
  EXPECT_FALSE(task_->isCanceled());
  EXPECT_EQ(a.cancelled.load(), 0);
  task_->AllowCancel();
  EXPECT_EQ(task_->Cancel(), 0);
  EXPECT_EQ(task_->Cancel(), 0);
  EXPECT_EQ(a.cancelled.load(), 1);
  EXPECT_EQ(b.cancelled.load(), 1);
  task_->RemoveListener(&a);
  task_->RemoveListener(&b);
}

TEST_F(StateTest, IgnoredAndAutoDeleteFlags) {
  EXPECT_EQ(task_->SetIgnored(true), 0);
  EXPECT_EQ(task_->SetAutoDelete(true), 0);
  EXPECT_EQ(readI32(0x20, 128), 1);
  EXPECT_EQ(readI32(0x20, 130), 1);
}

// A shutdown lets even a prohibited cancel through.
TEST_F(StateTest, ShutdownAllowsProhibitedCancel) {
  task_->ProhibitCancel();
  EXPECT_EQ(task_->Cancel(), kNotAllowed);
  ese::EseUT::requestShutdown();
  EXPECT_TRUE(task_->CanCancel());
  EXPECT_TRUE(task_->CanPostpone());
  EXPECT_EQ(task_->Cancel(), 0);
  // No tick is stamped once a shutdown was requested.
  ASSERT_EQ(task_->setState(0), 0);
  uint64_t tick = 0;
  EXPECT_EQ(ese::EseParamExtraction::get(0x20, 118, tick), static_cast<int32_t>(0x80990020u));
}

}  // namespace
}  // namespace vyk::test
