// Starting and stopping tasks: by id with the top priority, all of an
// executor, making room among busy workers, starts from two threads, and
// stops that land while a worker is taking the task.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "manager_fixture.h"
#include "support/wait.h"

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

// ---- A stop just after a worker took the task ------------------------------

// Holds a task's record lock, as a reader or a writer, until released, on
// a thread of its own that takes no other lock (the test's thread goes on
// calling the engine, which takes its locks before a record's).
class RecordLockHolder {
 public:
  RecordLockHolder(int32_t taskId, bool writer)
      : thread_([this, taskId, writer] {
          std::unique_ptr<ese::EseParamBase> held;
          if (writer) {
            held = std::make_unique<ese::EseParamTransaction>(taskId);
          } else {
            held = std::make_unique<ese::EseParamExtraction>(taskId);
          }
          held_.set_value();
          release_.wait();
        }) {
    held_.get_future().wait();
  }
  ~RecordLockHolder() { release(); }
  RecordLockHolder(const RecordLockHolder&) = delete;
  RecordLockHolder& operator=(const RecordLockHolder&) = delete;

  void release() {
    if (!thread_.joinable()) return;
    letGo_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_;
  std::promise<void> letGo_;
  std::shared_future<void> release_{letGo_.get_future()};
  std::thread thread_;
};

// A worker takes a waiting task under its pool's lock and only then marks it
// running.  The test holds the task's record lock as a reader, so the worker
// that has taken the task waits in the write of that running state: the
// window stays open until the test lets go, and a stop is sent into it.
class TakenTask : public ManagerTest {
 protected:
  static constexpr int32_t kId = 1;

  // The objects that hold or wait for the task's record lock.
  static int32_t recordLockHolders(int32_t taskId) {
    qib::thread::ScopedLock<qib::thread::Mutex> guard(ese::EseParamBase::m_rw_lock_map_mutex);
    auto found = ese::EseParamBase::m_rw_lock_map->find(taskId);
    return found == ese::EseParamBase::m_rw_lock_map->end() ? 0 : found->second->count;
  }
  // True while the thread sleeps (waits for a lock, say).
  static bool sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
  }
  bool actionRunning() {
    std::lock_guard<std::mutex> hold(gates_.m);
    return gates_.started[kId] > gates_.ended[kId];
  }
  // The states the task's change events carried, in order.
  std::vector<int32_t> heardStates() {
    namespace p = vyk::vuru::param;
    std::vector<int32_t> states;
    for (const Event& e : heardEvents())
      if (e.taskId == kId && e.msg == VYK_VURU_TASK_EVENT_CHANGED)
        states.push_back(static_cast<int32_t>(p::get(e.param, p::kStateShift, p::kStateMask)));
    return states;
  }

  // Task kId waits; the workers start and one takes it, then waits to mark
  // it running; `stop` is sent from another thread into that window, and
  // its answer is returned once the window has closed.
  int32_t stopWhileTaken(const std::function<int32_t()>& stop) {
    store(kId, dl(6, kStopped));
    ese::EseTask::setActorFactory(&GateAct::make, &gates_);
    start();
    EXPECT_EQ(EseTaskManager::start_download_task(kId), 0);
    EXPECT_EQ(task(kId)->getState(), kWaiting);
    RecordLockHolder reader(kId, false);
    EXPECT_EQ(EseTaskManager::startup(), 0);
    // The worker waits for the record lock: it has taken the task.
    EXPECT_TRUE(waitUntil([] { return recordLockHolders(kId) == 2; }));
    ese::EseTask* t = task(kId);
    EXPECT_EQ(t->getState(), kWaiting);
    EXPECT_FALSE(actionRunning());

    std::atomic<pid_t> tid{0};
    std::atomic<bool> answered{false};
    std::atomic<int32_t> rc{1};
    std::thread stopper([&] {
      tid.store(gettid());
      rc.store(stop());
      answered.store(true);
    });
    // The stop has answered, or waits for a lock the worker's side holds.
    EXPECT_TRUE(waitUntil([&] {
      return answered.load() || recordLockHolders(kId) > 2 ||
             (tid.load() != 0 && sleeping(tid.load()));
    }));
    reader.release();
    stopper.join();
    return rc.load();
  }

  // The worker has let the task go (its fetch hold is gone) and the action
  // is not running.
  bool letGo() {
    return ese::EseTaskQueue::fetchLockCount(task(kId)) == 0 && !actionRunning();
  }

  // After the stop answered: the task does not run on (its action never
  // ran or saw the cancel, and the worker lets the task go), and no event
  // says it ran after it stopped.  Should it run on, its state must still
  // not read stopped, and a later `again` must cancel it.
  void expectNoRunOn(int32_t stateAfter, const std::function<void()>& again) {
    ese::EseTask* t = task(kId);
    bool settled = waitUntil([&] { return letGo() && t->getState() == stateAfter; });
    EXPECT_TRUE(settled) << "state " << t->getState() << ", action running " << actionRunning();
    std::vector<int32_t> states = heardStates();
    for (size_t i = 1; i < states.size(); ++i)
      EXPECT_FALSE(states[i - 1] == kStopped && states[i] == kRunning) << "event " << i;
    if (actionRunning()) {
      EXPECT_NE(t->getState(), kStopped) << "the task runs";
      again();
      EXPECT_TRUE(waitUntil([&] { return !actionRunning(); })) << "a later stop left the run going";
    }
  }
};

TEST_F(TakenTask, AStopThenKeepsTheTaskFromRunningOrCancelsIt) {
  ASSERT_EQ(stopWhileTaken([] { return EseTaskManager::stop_download_task(kId); }), 0);
  expectNoRunOn(kStopped, [] { EXPECT_EQ(EseTaskManager::stop_download_task(kId), 0); });
  EXPECT_EQ(task(kId)->getErrorResult(), 0);
  EXPECT_EQ(readI32(kId, 101), kStopped);
  if (HasFailure()) return;

  // The task is not left half-run: a new start runs it, and a stop, then
  // an abort, of that run cancel it.
  ASSERT_EQ(EseTaskManager::start_download_task(kId), 0);
  ASSERT_TRUE(waitUntil([&] { return actionRunning(); }));
  EXPECT_EQ(task(kId)->getState(), kRunning);
  ASSERT_EQ(EseTaskManager::stop_download_task(kId), 0);
  EXPECT_TRUE(waitUntil([&] { return task(kId)->getState() == kStopped && !actionRunning(); }));

  ASSERT_EQ(EseTaskManager::start_download_task(kId), 0);
  ASSERT_TRUE(waitUntil([&] { return actionRunning(); }));
  EseTaskManager::abort_all_task();
  EXPECT_TRUE(waitUntil([&] { return task(kId)->getState() == kStopped && !actionRunning(); }));
}

TEST_F(TakenTask, AStopOfAllThenKeepsTheTaskFromRunningOrCancelsIt) {
  ASSERT_EQ(stopWhileTaken([] { return EseTaskManager::stop_all_download_task(); }), 0);
  expectNoRunOn(kStopped, [] { EXPECT_EQ(EseTaskManager::stop_all_download_task(), 0); });
}

// The other order: the stop has read the task waiting and is writing its
// stopped state (the test holds the record lock as a writer) when a worker
// takes the task, still waiting in memory.  The worker must not run it.
TEST_F(TakenTask, AStopAheadOfTheRunningStateKeepsTheTakenTaskFromRunning) {
  store(kId, dl(6, kStopped));
  ese::EseTask::setActorFactory(&GateAct::make, &gates_);
  start();
  ASSERT_EQ(EseTaskManager::start_download_task(kId), 0);
  ese::EseTask* t = task(kId);
  ASSERT_EQ(t->getState(), kWaiting);
  RecordLockHolder writer(kId, true);
  std::atomic<int32_t> rc{1};
  // On the task itself, as the engine's end stops tasks: no pool lock
  // keeps the worker from taking the task meanwhile.
  std::thread stopper([&] { rc.store(t->Stop(false)); });
  EXPECT_TRUE(waitUntil([] { return recordLockHolders(kId) == 2; }));
  EXPECT_EQ(EseTaskManager::startup(), 0);
  EXPECT_TRUE(waitUntil([&] { return ese::EseTaskQueue::fetchLockCount(t) == 1; }));
  writer.release();
  stopper.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_TRUE(waitUntil([&] { return letGo(); }))
      << "state " << t->getState() << ", action running " << actionRunning();
  EXPECT_EQ(t->getState(), kStopped);
  EXPECT_EQ(gates_.startedCount(kId), 0);
  for (int32_t state : heardStates()) EXPECT_NE(state, kRunning);
}

// An abort keeps waiting tasks waiting but must not let the taken one run
// on: it is cancelled, or not run at all.
TEST_F(TakenTask, AnAbortThenKeepsTheTaskFromRunningOrCancelsIt) {
  stopWhileTaken([] {
    EseTaskManager::abort_all_task();
    return 0;
  });
  ese::EseTask* t = task(kId);
  EXPECT_TRUE(waitUntil([&] { return letGo(); }))
      << "state " << t->getState() << ", action running " << actionRunning();
  EXPECT_NE(t->getState(), kRunning);
  if (actionRunning()) {
    EseTaskManager::abort_all_task();
    EXPECT_TRUE(waitUntil([&] { return !actionRunning(); })) << "a later abort left the run going";
  }
}

}  // namespace
}  // namespace vyk::test
