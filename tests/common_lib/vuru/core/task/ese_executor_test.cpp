// Pooled executors, the download and upload executors and the dispatcher,
// with tasks whose actions block on per-task gates.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/task/ese_result.h"
#include "executor_wiring.h"
#include "task_fixture.h"
#include "support/wait.h"

namespace vyk::test {
namespace {

using ese::EseTask;
// These task state values are compared with getState. kWaiting is also the state written into the
// records that make() builds.
constexpr int32_t kStopped = 0, kWaiting = 1, kRunning = 2, kFinished = 3;
constexpr int32_t kNoSuchTask = ese::kEseErrNoSuchTask;

// Every task's action is a GateAct that blocks until the test opens that task's gate in gates_, so
// the tests decide exactly when each run ends.
class ExecutorTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    // The actor factory is installed before the wiring exists, so every task any executor runs
    // uses the gates.
    EseTask::setActorFactory(&GateAct::make, &gates_);
    // reserveWaitMs_ is read only here, so a subclass has to change it before it calls this SetUp.
    wiring_ = new ExecutorWiring(*broadcaster_, reserveWaitMs_);
  }
  void TearDown() override {
    {
      // Every owned task's gate is opened under the gates lock before the wiring is deleted.
      // Without this, shutting down the executors would wait on actions that are still blocked.
      std::lock_guard<std::mutex> hold(gates_.m);
      for (EseTask* t : owned_) gates_.open.insert(t->getTaskId());
      gates_.cv.notify_all();
    }
    delete wiring_;
    // Tasks are released only after the wiring is gone, so no worker still holds one.
    for (EseTask* t : owned_) EseTask::Release(t);
    TaskTest::TearDown();
  }

  template <class T>
  T* make(int32_t id, int32_t subType = 6, uint64_t priority = 0, int32_t state = kWaiting) {
    // Record type 1 is a download, 2 an upload and 3 any other kind. This type, with the sub type,
    // is what the restored record carries.
    int32_t type = std::is_same_v<T, ese::EseTaskDownload> ? 1
                   : std::is_same_v<T, ese::EseTaskUpload> ? 2 : 3;
    T* t = restored<T>(id, baseRecord(type, subType, state));
    t->setPriority(priority);
    owned_.push_back(t);
    return t;
  }
  // Each download is handed to the dispatcher. Before Startup it only waits in the queue.
  ese::EseTaskDownload* download(int32_t id, uint64_t priority = 0, int32_t subType = 6) {
    auto* t = make<ese::EseTaskDownload>(id, subType, priority);
    EXPECT_EQ(wiring_->dispatcher.Invoke(*t), 0);
    return t;
  }
  // Fills every download worker with a running task, ids from `first`.
  void fillDownloadWorkers(int32_t first, int count = 5) {
    // The default of five matches the number of download workers that the active-count test
    // observes.
    for (int i = 0; i < count; ++i) download(first + i);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(gates_.waitStarted(first + i));
  }
  // Polls until the task reaches the state or waitUntil gives up, and returns which of the two
  // happened.
  bool waitState(EseTask* t, int32_t state) {
    return vyk::test::waitUntil([&] { return t->getState() == state; });
  }

  Gates gates_;
  uint32_t reserveWaitMs_ = ese::EseTaskPooledExecutor::kReserveWaitMs;
  ExecutorWiring* wiring_ = nullptr;
  std::vector<EseTask*> owned_;
};

// Before Startup, both uploads only wait. Afterwards, while the first is gated, the second has not
// started and one upload is active; releasing the first lets a worker fetch the second.
// m_fetch_lock_count is back to 0 once the second finishes.
TEST_F(ExecutorTest, WorkersRunOnlyAfterStartupAndFetchAgain) {
  auto* first = make<ese::EseTaskUpload>(1, 10);
  auto* second = make<ese::EseTaskUpload>(2, 10);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*first), 0);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*second), 0);
  EXPECT_EQ(wiring_->uploadExecutor.GetActiveTaskCount(), 0);
  EXPECT_EQ(first->getState(), kWaiting);

  ASSERT_EQ(wiring_->Startup(), 0);
  ASSERT_TRUE(gates_.waitStarted(1));
  EXPECT_EQ(gates_.startedCount(2), 0);
  EXPECT_EQ(wiring_->uploadExecutor.GetActiveTaskCount(), 1);
  gates_.release(1);
  ASSERT_TRUE(gates_.waitStarted(2));
  EXPECT_TRUE(waitState(first, kFinished));
  gates_.release(2);
  EXPECT_EQ(wiring_->dispatcher.WaitForNotRunning(*second), 0);
  EXPECT_EQ(second->getState(), kFinished);
  EXPECT_EQ(second->m_fetch_lock_count, 0);
}

// Seven downloads share five workers. Tasks 6 and 7 start only after tasks 1 to 5 are released,
// and maxRunning, recorded by the gates, never goes above five.
TEST_F(ExecutorTest, ActiveCountNeverExceedsWorkersAndAddWakesOne) {
  ASSERT_EQ(wiring_->Startup(), 0);
  for (int32_t id = 1; id <= 7; ++id) download(id);
  for (int32_t id = 1; id <= 5; ++id) ASSERT_TRUE(gates_.waitStarted(id));
  EXPECT_EQ(wiring_->downloadExecutor.GetActiveTaskCount(), 5);
  EXPECT_EQ(gates_.startedCount(6) + gates_.startedCount(7), 0);
  for (int32_t id = 1; id <= 7; ++id) {
    if (id <= 5) gates_.release(id);
  }
  ASSERT_TRUE(gates_.waitStarted(6));
  ASSERT_TRUE(gates_.waitStarted(7));
  gates_.release(6);
  gates_.release(7);
  ASSERT_TRUE(gates_.waitEnded(7));
  std::lock_guard<std::mutex> hold(gates_.m);
  EXPECT_LE(gates_.maxRunning, 5);
}

// With a download at priority 7, a play-while-installing task at 7 loses the tie and one at 8
// wins.
TEST_F(ExecutorTest, DownloadWinsEqualPriorityQavelWinsHigher) {
  ASSERT_EQ(wiring_->Startup(), 0);
  struct Case {
    uint64_t qavelPriority;
    bool qavelFirst;
  } cases[] = {{7, false}, {8, true}};
  int32_t id = 100;
  for (const Case& c : cases) {
    // Every worker busy while both wait, so the choice is made by one fetch
    // and not by which task a waking worker happens to see first.
    fillDownloadWorkers(id, 5);
    auto* qavel = make<ese::EseTaskQavel>(id + 10, 6, c.qavelPriority);
    auto* dl = make<ese::EseTaskDownload>(id + 11, 6, 7);
    ASSERT_EQ(wiring_->dispatcher.Invoke(*qavel), 0);
    ASSERT_EQ(wiring_->dispatcher.Invoke(*dl), 0);
    // Releasing only the last filler frees exactly one worker, and that worker chooses between the
    // two waiting tasks.
    gates_.release(id + 4);
    int32_t winner = c.qavelFirst ? qavel->getTaskId() : dl->getTaskId();
    int32_t loser = c.qavelFirst ? dl->getTaskId() : qavel->getTaskId();
    ASSERT_TRUE(gates_.waitStarted(winner)) << c.qavelPriority;
    EXPECT_EQ(gates_.startedCount(loser), 0) << c.qavelPriority;
    // Each filler started exactly once, so no filler was run again in place of the waiting pair.
    for (int32_t i = id; i < id + 5; ++i) EXPECT_EQ(gates_.startedCount(i), 1);
    gates_.release(winner);
    ASSERT_TRUE(gates_.waitStarted(loser));
    gates_.release(loser);
    // Fillers id to id+3 are still gated. id+4 was released above.
    for (int32_t i = id; i < id + 4; ++i) gates_.release(i);
    ASSERT_TRUE(gates_.waitEnded(loser));
    // The next case uses new ids, so the counts of the earlier case cannot match.
    id += 100;
  }
}

TEST_F(ExecutorTest, StopLowestTaskPostponesVictimWhichRunsLater) {
  ASSERT_EQ(wiring_->Startup(), 0);
  // Four downloads of equal priority and one play-while-installing task:
  // the latter is the victim; without it, the download with the greatest id.
  for (int32_t id = 1; id <= 4; ++id) download(id, 3);
  auto* qavel = make<ese::EseTaskQavel>(9, 6, 100);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*qavel), 0);
  for (int32_t id : {1, 2, 3, 4, 9}) ASSERT_TRUE(gates_.waitStarted(id));

  // All five workers are busy, with downloads 1 to 4 and task 9, so task 20 runs only once
  // StopLowestTask frees a worker.
  auto* urgent = download(20, 1000);
  ASSERT_EQ(wiring_->downloadExecutor.StopLowestTask(), 0);
  ASSERT_TRUE(gates_.waitStarted(20));
  // The play-while-installing task is postponed even though its priority of 100 is above the
  // downloads' 3. The downloads each started only once.
  EXPECT_TRUE(waitState(qavel, kWaiting));
  for (int32_t id : {1, 2, 3, 4}) EXPECT_EQ(gates_.startedCount(id), 1);

  auto* next = download(21, 2000);
  ASSERT_EQ(wiring_->downloadExecutor.StopLowestTask(), 0);
  ASSERT_TRUE(gates_.waitStarted(21));
  // Downloads 1..4 (priority 3) and 20 (1000): 4 has the lowest priority
  // and the greatest id among its peers.
  EXPECT_TRUE(waitState(owned_[3], kWaiting));
  EXPECT_EQ(owned_[3]->getTaskId(), 4);

  gates_.release(20);
  gates_.release(21);
  // Freed workers take the postponed tasks again, by priority.
  ASSERT_TRUE(gates_.waitStarted(9, 2));
  ASSERT_TRUE(gates_.waitStarted(4, 2));
  EXPECT_TRUE(waitState(urgent, kFinished));
  EXPECT_TRUE(waitState(next, kFinished));
}

// ProhibitCancel leaves no task that can be postponed, so both calls return kEseErrNoSuchTask and
// every task keeps running, uncancelled.
TEST_F(ExecutorTest, NoPostponableTaskMeansNoSuchTask) {
  ASSERT_EQ(wiring_->Startup(), 0);
  fillDownloadWorkers(1);
  for (EseTask* t : owned_) t->ProhibitCancel();
  EXPECT_EQ(wiring_->downloadExecutor.StopLowestTask(), kNoSuchTask);
  EXPECT_EQ(wiring_->downloadExecutor.ReserveWorker(), kNoSuchTask);
  for (EseTask* t : owned_) {
    EXPECT_EQ(t->getState(), kRunning);
    EXPECT_FALSE(t->isCanceled());
  }
}

// The five equal-priority downloads make download 5, the one with the greatest id, the victim.
// ReserveWorker returns only after the victim's single run has ended, and the freed worker then
// takes task 30.
TEST_F(ExecutorTest, ReserveWorkerWaitsForVictimThenRequeuesIt) {
  ASSERT_EQ(wiring_->Startup(), 0);
  fillDownloadWorkers(1);
  auto* qavel = make<ese::EseTaskQavel>(30, 6, 1000);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*qavel), 0);
  ASSERT_EQ(wiring_->downloadExecutor.ReserveWorker(), 0);
  // The victim's run has ended and it waits again; the freed worker runs
  // the new task.
  EXPECT_EQ(gates_.startedCount(5), 1);
  ASSERT_TRUE(gates_.waitEnded(5));
  ASSERT_TRUE(gates_.waitStarted(30));
  // owned_[4] is download 5, now waiting to run again.
  EXPECT_TRUE(waitState(owned_[4], kWaiting));
}

// The executors built with a short reserve wait, as their creator passes it.
class ShortReserveExecutorTest : public ExecutorTest {
 protected:
  void SetUp() override {
    // This is set before the base SetUp, which reads it when it builds the wiring.
    reserveWaitMs_ = 300;
    ExecutorTest::SetUp();
  }
};

// Tasks 1 to 5 are marked stubborn in the gates. No victim ends within the 300 ms wait, so
// ReserveWorker returns kEseErrNotAllowed. Task 1, released by the helper, finishes during that
// wait, and afterwards a new download still gets a worker.
TEST_F(ShortReserveExecutorTest, ReserveWorkerWaitIsBoundedAndLeavesPoolUsable) {
  ASSERT_EQ(wiring_->Startup(), 0);
  {
    std::lock_guard<std::mutex> hold(gates_.m);
    for (int32_t id = 1; id <= 5; ++id) gates_.stubborn.insert(id);
  }
  fillDownloadWorkers(1);
  // Another worker finishing meanwhile needs the pool lock: the wait must
  // not hold it.
  std::thread helper([&] {
    gates_.release(1);
    gates_.waitEnded(1);
  });
  EXPECT_EQ(wiring_->downloadExecutor.ReserveWorker(), ese::kEseErrNotAllowed);
  helper.join();
  EXPECT_TRUE(waitState(owned_[0], kFinished));
  download(40);
  ASSERT_TRUE(gates_.waitStarted(40));
}

// Stop with an id that the executor does not hold returns kEseErrNoSuchTask, including an id that
// is held by another executor.
TEST_F(ExecutorTest, StopAndStopAll) {
  auto* a = download(1);
  auto* b = download(2);
  EXPECT_EQ(wiring_->downloadExecutor.Stop(77), kNoSuchTask);
  EXPECT_EQ(wiring_->uploadExecutor.Stop(1), kNoSuchTask);

  // Before Startup nothing is running, so StopAll(true) leaves both tasks waiting.
  EXPECT_EQ(wiring_->downloadExecutor.StopAll(true), 0);
  EXPECT_EQ(a->getState(), kWaiting);
  EXPECT_EQ(b->getState(), kWaiting);

  ASSERT_EQ(wiring_->Startup(), 0);
  ASSERT_TRUE(gates_.waitStarted(1));
  ASSERT_TRUE(gates_.waitStarted(2));
  auto* c = download(3, 0, 6);
  ASSERT_TRUE(gates_.waitStarted(3));
  gates_.release(3);
  ASSERT_TRUE(waitState(c, kFinished));
  // Stopping a task that has already finished returns 0 and keeps it finished.
  EXPECT_EQ(wiring_->downloadExecutor.Stop(3), 0);
  EXPECT_EQ(c->getState(), kFinished);

  // Keep-waiting: running tasks are cancelled.
  EXPECT_EQ(wiring_->downloadExecutor.StopAll(true), 0);
  EXPECT_TRUE(waitState(a, kStopped));
  EXPECT_TRUE(waitState(b, kStopped));

  // After Shutdown, a new download only waits, and StopAll(false) moves the waiting task to
  // stopped.
  wiring_->downloadExecutor.Shutdown();
  auto* d = download(4);
  EXPECT_EQ(d->getState(), kWaiting);
  EXPECT_EQ(wiring_->downloadExecutor.StopAll(false), 0);
  EXPECT_EQ(d->getState(), kStopped);
}

TEST_F(ExecutorTest, ShutdownWaitsForRunningTaskAndLeavesNoWorkers) {
  ASSERT_EQ(wiring_->Startup(), 0);
  auto* t = download(1);
  ASSERT_TRUE(gates_.waitStarted(1));
  // Shutdown waits for the running task, so another thread has to open its gate for Shutdown to
  // return.
  std::thread opener([&] { gates_.release(1); });
  wiring_->downloadExecutor.Shutdown();
  opener.join();
  EXPECT_EQ(t->getState(), kFinished);
  EXPECT_EQ(wiring_->downloadExecutor.GetActiveTaskCount(), 0);
  EXPECT_FALSE(wiring_->downloadExecutor.IsActive(1));
  // With no workers left, no task can be postponed or reserved against.
  EXPECT_EQ(wiring_->downloadExecutor.StopLowestTask(), kNoSuchTask);
  EXPECT_EQ(wiring_->downloadExecutor.ReserveWorker(), kNoSuchTask);
  // Startup returns 0 again, but at the moment of the check the later download is still waiting
  // and has not started.
  EXPECT_EQ(wiring_->downloadExecutor.Startup(), 0);
  auto* later = download(2);
  EXPECT_EQ(later->getState(), kWaiting);
  EXPECT_EQ(gates_.startedCount(2), 0);
}

// The dispatcher puts each kind in its own queue. The download executor's FindIf also sees the
// play-while-installing task, while the upload executor's does not and leaves `found` as it was.
TEST_F(ExecutorTest, DispatcherRoutesByKindAndWaits) {
  auto* dl = download(1);
  auto* up = make<ese::EseTaskUpload>(2, 10);
  auto* qv = make<ese::EseTaskQavel>(3);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*up), 0);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*qv), 0);
  ASSERT_EQ(wiring_->downloads.tasks().size(), 1u);
  EXPECT_EQ(wiring_->downloads.tasks().front(), dl);
  ASSERT_EQ(wiring_->uploads.tasks().size(), 1u);
  EXPECT_EQ(wiring_->uploads.tasks().front(), up);
  ASSERT_EQ(wiring_->qavels.tasks().size(), 1u);
  EXPECT_EQ(wiring_->qavels.tasks().front(), qv);
  EseTask* found = nullptr;
  EXPECT_TRUE(wiring_->downloadExecutor.FindIf(found, [](EseTask* t) { return t->getTaskId() == 3; }));
  EXPECT_EQ(found, qv);
  EXPECT_FALSE(wiring_->uploadExecutor.FindIf(found, [](EseTask* t) { return t->getTaskId() == 3; }));
  EXPECT_EQ(found, qv);

  // Only waiting: returns at once.
  for (EseTask* t : {static_cast<EseTask*>(dl), static_cast<EseTask*>(up), static_cast<EseTask*>(qv)})
    EXPECT_EQ(wiring_->dispatcher.WaitForNotRunning(*t), 0);

  ASSERT_EQ(wiring_->Startup(), 0);
  for (int32_t id : {1, 2, 3}) ASSERT_TRUE(gates_.waitStarted(id));
  // Gates are opened on another thread while the main thread is blocked in WaitForNotRunning, so
  // each wait returns only when its task has finished.
  std::thread opener([&] {
    for (int32_t id : {1, 2, 3}) gates_.release(id);
  });
  for (EseTask* t : {static_cast<EseTask*>(dl), static_cast<EseTask*>(up), static_cast<EseTask*>(qv)}) {
    EXPECT_EQ(wiring_->dispatcher.WaitForNotRunning(*t), 0);
    EXPECT_EQ(t->getState(), kFinished);
  }
  opener.join();
}

// PrioritizeDownloadGameAc(kTitleId, 77) raises only sub types 7 and 12 of that title to 77. Sub
// types 6 and 8, the other title's task, and the play-while-installing task keep 5. The stored
// priority is not written, so the sentinel 12345 comes back unchanged.
TEST_F(ExecutorTest, PrioritizeAddOnsOfTitleInMemoryOnly) {
  Record other = baseRecord(1, 7);
  other[116] = RecordValue::str("AB1234-WXYZ99999_00-0123456789ABCDEF");
  other[124] = RecordValue::str("WXYZ99999");
  auto* foreign = restored<ese::EseTaskDownload>(9, other);
  owned_.push_back(foreign);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*foreign), 0);
  struct Case {
    int32_t id, subType;
    uint64_t after;
  } cases[] = {{1, 6, 5}, {2, 7, 77}, {3, 8, 5}, {4, 12, 77}};
  for (const Case& c : cases) download(c.id, 5, c.subType);
  auto* qv = make<ese::EseTaskQavel>(5, 6, 5);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*qv), 0);
  // The foreign task's priority is set after Invoke, so that every candidate starts at 5.
  foreign->setPriority(5);

  wiring_->downloadExecutor.PrioritizeDownloadGameAc(kTitleId, 77);
  for (const Case& c : cases) {
    EseTask* t = nullptr;
    ASSERT_TRUE(wiring_->downloadExecutor.FindIf(t, [&](EseTask* x) { return x->getTaskId() == c.id; }));
    EXPECT_EQ(t->getPriority(), c.after) << "sub type " << c.subType;
    uint64_t stored = 12345;
    ese::EseParamExtraction::get(c.id, ese::ESE_PARAM_KEY_PRIORITY, stored);
    EXPECT_EQ(stored, 12345u) << "record untouched";
  }
  EXPECT_EQ(foreign->getPriority(), 5u);
  EXPECT_EQ(qv->getPriority(), 5u);
}

// Records each event as "event:title", in the order the events arrive.
class GameRecorder : public ese::IEseGameListener {
 public:
  void GameDiscInserted(const ese::esestring& t) override { add("inserted", t); }
  void GameDiscEjected(const ese::esestring& t) override { add("ejected", t); }
  void GameWillStart(const ese::esestring& t) override { add("start", t); }
  void GameStopped(const ese::esestring& t) override { add("stopped", t); }
  void GameSuspended(const ese::esestring& t) override { add("suspended", t); }
  void GameWillResume(const ese::esestring& t) override { add("resume", t); }
  std::vector<std::string> seen;

 private:
  void add(const char* what, const ese::esestring& t) { seen.push_back(std::string(what) + ":" + t.c_str()); }
};

// Each of the six events reaches both play-while-installing tasks, the waiting one and the stopped
// one, in the order they were sent.
TEST_F(ExecutorTest, GameEventsReachEveryQavelTask) {
  wiring_->downloadExecutor.GameWillStart(kTitleId);  // no task: nothing happens
  GameRecorder waiting, stopped;
  auto* a = make<ese::EseTaskQavel>(1);
  auto* b = make<ese::EseTaskQavel>(2, 6, 0, kStopped);
  a->SetGameListener(&waiting);
  b->SetGameListener(&stopped);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*a), 0);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*b), 0);
  ese::esestring title = kTitleId;
  auto& ex = wiring_->downloadExecutor;
  ex.GameDiscInserted(title);
  ex.GameDiscEjected(title);
  ex.GameWillStart(title);
  ex.GameStopped(title);
  ex.GameSuspended(title);
  ex.GameWillResume(title);
  std::string t = std::string(":") + kTitleId;
  std::vector<std::string> all{"inserted" + t, "ejected" + t, "start" + t,
                               "stopped" + t,  "suspended" + t, "resume" + t};
  EXPECT_EQ(waiting.seen, all);
  EXPECT_EQ(stopped.seen, all);
  // The listeners are detached because the recorders are locals, while the tasks live on until
  // TearDown releases them.
  a->ResetGameListener();
  b->ResetGameListener();
}

// noCdnQuery is set to 1 in the context. The finished state is checked both on the task and in its
// stored record.
TEST_F(ExecutorTest, CreatedTaskIsDispatchedAndRuns) {
  ese::EseTaskContextPkg c;
  c.contentId = kContentId;
  c.userId = 1;
  c.url = "http://example.invalid/app.pkg";
  c.noCdnQuery = 1;
  EseTask* t = nullptr;
  ASSERT_EQ(wiring_->factory.CreateNewTaskDownloadPkg(c, t), 0);
  owned_.push_back(t);
  ASSERT_EQ(wiring_->dispatcher.Invoke(*t), 0);
  ASSERT_EQ(wiring_->Startup(), 0);
  ASSERT_TRUE(gates_.waitStarted(t->getTaskId()));
  gates_.release(t->getTaskId());
  EXPECT_EQ(wiring_->dispatcher.WaitForNotRunning(*t), 0);
  EXPECT_EQ(t->getState(), kFinished);
  EXPECT_EQ(readI32(t->getTaskId(), ese::ESE_PARAM_KEY_TASK_STATE), kFinished);
}

// RemoveIf hands the task back in `out` without freeing it, and the queue raises added,
// will-delete and deleted events. The task stays in owned_, so TearDown still releases it.
TEST_F(ExecutorTest, QueueChangesBecomeTaskEvents) {
  auto* t = download(1);
  ese::EseTaskList out;
  wiring_->downloadExecutor.RemoveIf(out, [](EseTask* x) { return x->getTaskId() == 1; });
  ASSERT_EQ(out.size(), 1u);
  std::vector<VykVuruTaskEventMsg> msgs;
  for (const auto& e : events())
    if (e.taskId == 1) msgs.push_back(e.msg);
  EXPECT_EQ(msgs, (std::vector<VykVuruTaskEventMsg>{VYK_VURU_TASK_EVENT_ADDED,
                                                    VYK_VURU_TASK_EVENT_WILL_DELETE,
                                                    VYK_VURU_TASK_EVENT_DELETED}));
  EXPECT_EQ(t->getState(), kWaiting);
}

// An action that finishes at once but whose teardown waits for the test:
// the task is finished while its worker still holds it.
struct Teardown {
  std::mutex m;
  std::condition_variable cv;
  // Set by the action's destructor once it has begun waiting for `go`.
  bool entered = false;
  bool go = false;
};

// The destructor runs the action's teardown. It signals `entered`, then waits for `go`, for at
// most 20 s, so the task can be finished while its worker has not let go of it.
class LingeringAct : public ese::EseAct {
 public:
  LingeringAct(EseTask* task, Teardown& t) : EseAct(task), t_(t) {}
  ~LingeringAct() override {
    std::unique_lock<std::mutex> hold(t_.m);
    t_.entered = true;
    t_.cv.notify_all();
    t_.cv.wait_for(hold, std::chrono::seconds(20), [&] { return t_.go; });
  }
  // Matches the actor factory signature. `arg` is the Teardown that the test passes to
  // setActorFactory.
  static ese::EseAct* make(EseTask& task, void* arg) {
    return new LingeringAct(&task, *static_cast<Teardown*>(arg));
  }

 protected:
  int32_t mainProcess() override { return 0; }

 private:
  Teardown& t_;
};

// A full queue evicting while a worker still tears down the finished
// task's action must pass that task over, not free it under the worker.
TEST_F(TaskTest, EvictionSparesTheTaskAWorkerStillHolds) {
  Teardown teardown;
  EseTask::setActorFactory(&LingeringAct::make, &teardown);
  // With two tasks held, this queue reports the third add as full.
  ese::EseTaskQueue uploads(2, 10);
  auto* exec = new ese::EseTaskUploadExecutor(uploads);
  auto* running = restored<ese::EseTaskUpload>(1, baseRecord(2, 1, kWaiting));
  auto* stopped = restored<ese::EseTaskUpload>(2, baseRecord(2, 1, kStopped));
  auto* third = restored<ese::EseTaskUpload>(3, baseRecord(2, 1, kWaiting));
  ASSERT_EQ(exec->AddTask(running), 0);
  ASSERT_EQ(exec->AddTask(stopped), 0);
  ASSERT_EQ(exec->Startup(), 0);
  {
    std::unique_lock<std::mutex> hold(teardown.m);
    // Once the destructor has been entered, task 1 is finished but its worker is still inside the
    // teardown.
    ASSERT_TRUE(teardown.cv.wait_for(hold, std::chrono::seconds(20), [&] { return teardown.entered; }));
  }
  EXPECT_EQ(running->getState(), kFinished);
  // The queue is full, and the only finished task is still held by a worker, so adding fails
  // instead of freeing that task.
  EXPECT_EQ(exec->AddTask(third), ese::kEseErrQueueFull);
  {
    std::lock_guard<std::mutex> hold(teardown.m);
    teardown.go = true;
    teardown.cv.notify_all();
  }
  // Waiting until task 1 is no longer running guarantees the worker has let go of it before the
  // add is retried.
  EXPECT_EQ(exec->WaitForNotRunning(1), 0);
  // Let go of, the finished task makes room and the queue releases it.
  ASSERT_EQ(exec->AddTask(third), 0);
  exec->Shutdown();
  ese::EseTaskList left;
  exec->Remove(left);
  // Only the stopped task and the third one are left, so the queue itself released the finished
  // task 1. The test releases just these two.
  EXPECT_EQ(left, (ese::EseTaskList{stopped, third}));
  delete exec;
  EseTask::Release(stopped);
  EseTask::Release(third);
}

}  // namespace
}  // namespace vyk::test
