// Starting and stopping tasks: by id with the top priority, all of an
// executor, making room among busy workers, and starts from two threads.
#include <set>
#include <thread>

#include "manager_fixture.h"

namespace vyk::test {
namespace {

class Control : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    store(1, dl(6, kWaiting));
    store(2, dl(6, kStopped, 2, -5));  // failed earlier
    store(3, qv(2, kStopped));
    store(4, dl(6, kFinished, 4));
    store(5, up(kStopped));
    store(6, dl(7, kStopped));
    // A record that can no longer be written or read.
    store(7, dl(6, kWaiting));
  }
};

TEST_F(Control, StartAndStopWithoutWorkers) {
  start();
  breakRecord(7);
  using Entry = int32_t (*)(int32_t);
  const struct {
    const char* what;
    Entry entry;
    int32_t taskId;
    int32_t rc;
    int32_t state;       // afterwards; -1 no such task
    bool priorityRaised;
  } cases[] = {
      {"start, unknown id", &EseTaskManager::start_task, 77, ese::kEseErrNoSuchTask, -1, false},
      {"start a failed download", &EseTaskManager::start_task, 2, 0, kWaiting, true},
      {"start a Qavel task as a download", &EseTaskManager::start_download_task, 3, 0, kWaiting, true},
      {"start a finished task", &EseTaskManager::start_task, 4, 0, kFinished, true},
      {"start an upload through either", &EseTaskManager::start_task, 5, 0, kWaiting, true},
      {"start a download as an upload", &EseTaskManager::start_upload_task, 6, ese::kEseErrNoSuchTask,
       kStopped, false},
      {"stop a waiting task", &EseTaskManager::stop_task, 1, 0, kStopped, false},
      {"stop it again", &EseTaskManager::stop_task, 1, 0, kStopped, false},
      {"stop an upload as a download", &EseTaskManager::stop_download_task, 5,
       ese::kEseErrNoSuchTask, kWaiting, false},
      {"stop an upload through either", &EseTaskManager::stop_task, 5, 0, kStopped, false},
      {"stop a finished task", &EseTaskManager::stop_task, 4, 0, kFinished, false},
      {"stop, unknown id", &EseTaskManager::stop_task, 77, ese::kEseErrNoSuchTask, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t highest = manager().getHighestPriority();
    EXPECT_EQ(c.entry(c.taskId), c.rc);
    if (c.state < 0) {
      EXPECT_EQ(task(c.taskId), nullptr);
    } else {
      EXPECT_EQ(task(c.taskId)->getState(), c.state);
      EXPECT_EQ(readI32(c.taskId, 101), c.state);
    }
    if (c.priorityRaised) {
      EXPECT_EQ(manager().getHighestPriority(), highest + 1);
      EXPECT_EQ(task(c.taskId)->getPriority(), highest + 1);
      EXPECT_EQ(storedPriority(c.taskId), highest + 1);
    } else {
      EXPECT_EQ(manager().getHighestPriority(), highest);
    }
  }
  // The failed download started clean: no error left anywhere.
  EXPECT_EQ(task(2)->getErrorResult(), 0);
  EXPECT_EQ(task(2)->getParam() & (1u << 26), 0u);
  EXPECT_EQ(readI32(2, 104), 0);
  // A stop records when it happened.
  uint64_t tick = 0;
  EXPECT_EQ(ese::EseParamExtraction::get(1, 118, tick), 0);
  EXPECT_NE(tick, 0u);
}

// A download whose own start or stop fails says why; the upload executor
// is asked only about ids the download executor does not know.
TEST_F(Control, ADownloadFailureIsNotReportedAsNoSuchTask) {
  start();
  breakRecord(7);
  int32_t rc = EseTaskManager::start_task(7);
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, ese::kEseErrNoSuchTask);
  rc = EseTaskManager::stop_task(7);
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, ese::kEseErrNoSuchTask);
  EXPECT_EQ(task(7)->getState(), kWaiting);
}

TEST_F(Control, StartAllAndStopAll) {
  start();
  EXPECT_EQ(EseTaskManager::stop_all_task(), 0);
  for (int32_t id : {1, 7}) EXPECT_EQ(task(id)->getState(), kStopped);
  uint64_t highest = manager().getHighestPriority();
  EXPECT_EQ(EseTaskManager::start_all_download_task(), 0);
  for (int32_t id : {1, 2, 3, 6, 7}) EXPECT_EQ(task(id)->getState(), kWaiting) << id;
  EXPECT_EQ(task(4)->getState(), kFinished);
  EXPECT_EQ(task(5)->getState(), kStopped);
  EXPECT_EQ(EseTaskManager::start_all_upload_task(), 0);
  EXPECT_EQ(task(5)->getState(), kWaiting);
  EXPECT_EQ(manager().getHighestPriority(), highest);
  EXPECT_EQ(EseTaskManager::stop_all_upload_task(), 0);
  EXPECT_EQ(task(5)->getState(), kStopped);
  EXPECT_EQ(task(1)->getState(), kWaiting);
  EXPECT_EQ(EseTaskManager::stop_all_download_task(), 0);
  EXPECT_EQ(task(1)->getState(), kStopped);
  EXPECT_EQ(EseTaskManager::start_all_task(), 0);
  EXPECT_EQ(task(5)->getState(), kWaiting);
  EXPECT_EQ(task(1)->getState(), kWaiting);
}

TEST_F(Control, AnEmptyEngineStartsAndStopsAll) {
  removeTree(root_.host("/user/vuru/task"));
  start();
  EXPECT_EQ(EseTaskManager::start_all_task(), 0);
  EXPECT_EQ(EseTaskManager::stop_all_task(), 0);
}

// ---- With workers ---------------------------------------------------------------

class Busy : public ManagerTest {
 protected:
  // Five downloads fill the five download workers; task 6 waits.
  void fill() {
    for (int32_t id = 1; id <= 5; ++id)
      store(id, with(dl(6, kWaiting), {{108, RecordValue::u64(10 + id)}}));
    store(6, with(dl(6, kWaiting), {{108, RecordValue::u64(1)}}));
    startWorkers();
    for (int32_t id = 1; id <= 5; ++id) ASSERT_TRUE(gates_.waitStarted(id));
    ASSERT_EQ(gates_.startedCount(6), 0);
  }
};

TEST_F(Busy, StartingAWaitingTaskPushesBackTheLowestRun) {
  fill();
  ASSERT_EQ(EseTaskManager::start_download_task(6), 0);
  EXPECT_EQ(task(6)->getPriority(), 16u);
  // The pushed-back task waits with its old priority; the started one
  // takes the freed worker.
  ASSERT_TRUE(gates_.waitStarted(6));
  ASSERT_TRUE(gates_.waitEnded(1));
  EXPECT_TRUE(waitState(task(1), kWaiting));
  EXPECT_EQ(task(1)->getPriority(), 11u);
  EXPECT_EQ(storedPriority(1), 11u);
  EXPECT_EQ(gates_.startedCount(1), 1);
  for (int32_t id = 2; id <= 5; ++id) EXPECT_EQ(task(id)->getState(), kRunning);
}

TEST_F(Busy, StartingARunningTaskOnlyRaisesItsPriority) {
  fill();
  ASSERT_EQ(EseTaskManager::start_task(2), 0);
  EXPECT_EQ(task(2)->getState(), kRunning);
  EXPECT_EQ(task(2)->getPriority(), 16u);
  for (int32_t id = 1; id <= 5; ++id) EXPECT_EQ(task(id)->getState(), kRunning);
  EXPECT_EQ(gates_.startedCount(6), 0);
}

// Every worker busy and none of the runs may be cancelled: the start
// still succeeds, and the task waits for a worker.
TEST_F(Busy, NothingToPushBackStillStarts) {
  fill();
  for (int32_t id = 1; id <= 5; ++id) task(id)->ProhibitCancel();
  EXPECT_EQ(EseTaskManager::start_download_task(6), 0);
  EXPECT_EQ(task(6)->getState(), kWaiting);
  for (int32_t id = 1; id <= 5; ++id) EXPECT_EQ(task(id)->getState(), kRunning);
  // A run that may not be cancelled is not stopped either.
  EXPECT_EQ(EseTaskManager::stop_task(3), ese::kEseErrNotAllowed);
  EXPECT_EQ(task(3)->getState(), kRunning);
  // Once one ends, task 6 gets its worker.
  gates_.release(4);
  EXPECT_TRUE(gates_.waitStarted(6));
}

TEST_F(Busy, StoppingARunningTaskCancelsIt) {
  fill();
  EXPECT_EQ(EseTaskManager::stop_task(2), 0);
  ASSERT_TRUE(gates_.waitEnded(2));
  EXPECT_TRUE(waitState(task(2), kStopped));
  EXPECT_EQ(task(2)->getErrorResult(), 0);
  EXPECT_EQ(readI32(2, 104), 0);
  // The freed worker takes the waiting task.
  EXPECT_TRUE(gates_.waitStarted(6));
}

// The patch step of a worker starts tasks without the global lock: two
// threads starting at once never get the same priority.
TEST_F(Busy, StartsFromTwoThreadsNeverSharePriorities) {
  for (int32_t id = 1; id <= 8; ++id) store(id, dl(6, kStopped));
  start();
  std::vector<uint64_t> seen[2];
  auto starter = [&](int side) {
    for (int round = 0; round < 40; ++round) {
      int32_t id = 1 + side * 4 + round % 4;
      ASSERT_EQ(manager().startDownloadTask(id), 0);
      seen[side].push_back(task(id)->getPriority());
      ASSERT_EQ(manager().stopDownloadTask(id), 0);
    }
  };
  std::thread a(starter, 0), b(starter, 1);
  a.join();
  b.join();
  std::set<uint64_t> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), 80u);
  EXPECT_EQ(manager().getHighestPriority(), 80u);
}

}  // namespace
}  // namespace vyk::test
