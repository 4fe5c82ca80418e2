// The engine's job queue and the truncate job: order, limits, cancelling,
// abort and stop, and the truncate job's results and file handling.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_truncate_job.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "support/data_root.h"
#include "support/free_space_double.h"
#include "support/wait.h"

namespace {

using ese::EseJob;
using ese::EseJobManager;
using ese::EseJobTruncate;
using JobPtr = EseJobManager::JobPtr;
using namespace std::chrono_literals;

// What the jobs did, in order, across threads.
class Log {
 public:
  // Appends under the lock and wakes every waiter, so a waitFor on any thread sees the line as
  // soon as a job logs it.
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // Returns a copy taken under the lock, so the caller can compare it while jobs keep logging.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(m_);
    return lines_;
  }
  // Looks for an exact line anywhere in the log, not only the newest one, and returns false after
  // kWaitBound so callers can ASSERT instead of hanging.
  bool waitFor(const std::string& line) {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, vyk::test::kWaitBound, [&] {
      for (const auto& l : lines_)
        if (l == line) return true;
      return false;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A gate a job's Run waits at until the test opens it.
class Gate {
 public:
  // The flag is set under the lock before the notify, so a wait that starts after open returns at
  // once.
  void open() {
    std::lock_guard<std::mutex> hold(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns once the gate is open or after kWaitBound, whichever comes first, so a test that never
  // opens it holds its job only for a bounded time.
  void wait() {
    std::unique_lock<std::mutex> hold(m_);
    cv_.wait_for(hold, vyk::test::kWaitBound, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Logs each hook the queue calls (run, cancel, finished with its result, and release from the
// destructor), so the log shows the order of calls and the moment the last JobPtr reference goes.
class TestJob : public EseJob {
 public:
  TestJob(std::string name, Log& log, Gate* gate = nullptr, int32_t result = 0)
      : EseJob(name.c_str()), name_(std::move(name)), log_(log), gate_(gate), result_(result) {}
  ~TestJob() override { log_.add(name_ + " released"); }

  // Logs first and then leaves the cancel state to EseJob::Cancel, which IsCanceled reports.
  void Cancel() override {
    log_.add(name_ + " cancel");
    EseJob::Cancel();
  }
  // Blocks at the gate if one was given, runs onRun, then returns the fixed result that the queue
  // passes on to Finished.
  int32_t Run() override {
    log_.add(name_ + " run");
    if (gate_ != nullptr) gate_->wait();
    if (onRun) onRun();
    return result_;
  }
  void Finished(int32_t result) override {
    char text[16];
    // The result is printed as eight uppercase hex digits, so the cancel code shows as 8099000B
    // and 7 shows as 00000007.
    std::snprintf(text, sizeof(text), "%08X", static_cast<uint32_t>(result));
    log_.add(name_ + " finished " + text);
  }

  // Set before Enqueue; it is called from Run on the job thread.
  std::function<void()> onRun;

 private:
  std::string name_;
  Log& log_;
  Gate* gate_;
  int32_t result_;
};

JobPtr job(const std::string& name, Log& log, Gate* gate = nullptr, int32_t result = 0) {
  // The JobPtr owns the new TestJob, so its "released" line appears when the last holder lets go.
  return JobPtr(new TestJob(name, log, gate, result));
}

class JobQueue : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    // The queue comes up after the heap, and TearDown terms it before the heap.
    ASSERT_EQ(EseJobManager::init(), 0);
  }
  void TearDown() override {
    EseJobManager::term();
    ese::EseHeap::term();
  }
  // Outlives the job thread, which logs until term has joined it.
  Log log;
  // Lets the worker pick up a blocking job so that later ones queue.
  JobPtr startBlocker(Log& log, Gate& gate) {
    // The blocker returns 7 so its Finished line can be told apart. Waiting for its run line
    // ensures the worker has taken it, so every later Enqueue stays queued until the gate opens.
    JobPtr blocker = job("blocker", log, &gate, 7);
    EXPECT_EQ(EseJobManager::Enqueue(blocker), 0);
    EXPECT_TRUE(log.waitFor("blocker run"));
    return blocker;
  }
};

TEST_F(JobQueue, JobsRunInOrderOnTheOneJobThread) {
  std::mutex m;
  std::vector<std::thread::id> threads;
  std::string threadName;
  for (const char* name : {"a", "b", "c"}) {
    JobPtr j = job(name, log, nullptr, 1);
    // Records the running thread's id and name under a mutex, since the hook runs on the job
    // thread.
    static_cast<TestJob*>(j.get())->onRun = [&] {
      std::lock_guard<std::mutex> hold(m);
      threads.push_back(std::this_thread::get_id());
      char name[32] = {};
      // Reads the calling thread's name, which ends in a newline; if the file cannot be opened or
      // read, the name stays empty.
      if (FILE* f = std::fopen("/proc/thread-self/comm", "r")) {
        if (std::fgets(name, sizeof(name), f) == nullptr) name[0] = '\0';
        std::fclose(f);
      }
      threadName = name;
    };
    ASSERT_EQ(EseJobManager::Enqueue(j), 0);
  }
  // Waiting for c's release checks the full sequence: each job runs, finishes and is released
  // before the next one runs.
  ASSERT_TRUE(log.waitFor("c released"));
  std::vector<std::string> expected = {"a run", "a finished 00000001", "a released",
                                       "b run", "b finished 00000001", "b released",
                                       "c run", "c finished 00000001", "c released"};
  EXPECT_EQ(log.lines(), expected);
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[1], threads[2]);
  // All three jobs ran on one thread, and it is not the test thread.
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threadName, "VykVuruJobThrea\n");  // the host's 15 characters
}

TEST_F(JobQueue, TheEleventhJobWhileBusyIsRefusedWithItsTrace) {
  Gate gate;
  JobPtr blocker = startBlocker(log, gate);
  std::vector<JobPtr> queued;
  // With the blocker running, ten waiting jobs are accepted.
  for (int i = 0; i < 10; ++i) {
    queued.push_back(job("q" + std::to_string(i), log));
    ASSERT_EQ(EseJobManager::Enqueue(queued.back()), 0) << i;
  }
  JobPtr eleventh = job("eleventh", log);
  // Stdout is captured to check the refusal trace; the fflush pushes buffered output into the
  // capture before it is read.
  testing::internal::CaptureStdout();
  EXPECT_EQ(EseJobManager::Enqueue(eleventh), ese::kEseErrRefused);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VURU] ERROR [1009][170]\n\n");
  // Only the test's own pointer remains, so the refused job was not kept.
  EXPECT_EQ(eleventh.use_count(), 1);  // not kept
  gate.open();
  ASSERT_TRUE(log.waitFor("q9 finished 00000000"));
  // After q9 finishes, no line mentions the eleventh job: it was never run, cancelled or finished.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("eleventh"), std::string::npos) << line;
}

TEST_F(JobQueue, CancellingAQueuedJobFinishesItAtOnceAndItNeverRuns) {
  Gate gate;
  JobPtr blocker = startBlocker(log, gate);
  JobPtr queued = job("queued", log);
  ASSERT_EQ(EseJobManager::Enqueue(queued), 0);
  // The queued job's Cancel and Finished (with the cancel code) have both run by the time Cancel
  // returns, since the log is checked without any wait.
  EXPECT_EQ(EseJobManager::Cancel(queued), 0);
  std::vector<std::string> expected = {"blocker run", "queued cancel", "queued finished 8099000B"};
  EXPECT_EQ(log.lines(), expected);
  // A second cancel, a null job and a job never queued: nothing is called.
  EXPECT_EQ(EseJobManager::Cancel(queued), 0);
  EXPECT_EQ(EseJobManager::Cancel(JobPtr()), 0);
  // Enqueueing a null JobPtr also returns 0 and calls nothing.
  EXPECT_EQ(EseJobManager::Enqueue(JobPtr()), 0);
  JobPtr stranger = job("stranger", log);
  EXPECT_EQ(EseJobManager::Cancel(stranger), 0);
  EXPECT_EQ(log.lines(), expected);
  // The job behind them runs only once the worker has let go of the
  // blocker; in first-in-first-out order the cancelled job would run first.
  JobPtr marker = job("marker", log);
  ASSERT_EQ(EseJobManager::Enqueue(marker), 0);
  gate.open();
  ASSERT_TRUE(log.waitFor("marker finished 00000000"));
  // A finished job is no longer the queue's: its cancel reaches nothing.
  EXPECT_EQ(EseJobManager::Cancel(blocker), 0);
  // The finished blocker's Cancel was never called, so its cancel flag stays clear.
  EXPECT_FALSE(blocker->IsCanceled());
  for (const auto& line : log.lines()) {
    EXPECT_NE(line, "queued run");
    EXPECT_NE(line, "blocker cancel");
  }
  // The queue kept no reference to the cancelled job.
  queued.reset();
  EXPECT_EQ(log.lines().back(), "queued released");
}

// Cancelling the running job calls its Cancel and sets the flag but does not interrupt Run;
// Finished still gets Run's result of 7, not the cancel code.
TEST_F(JobQueue, CancellingTheRunningJobOnlyCancelsItAndFinishedGetsRunsResult) {
  Gate gate;
  JobPtr blocker = startBlocker(log, gate);
  EXPECT_EQ(EseJobManager::Cancel(blocker), 0);
  EXPECT_TRUE(blocker->IsCanceled());
  gate.open();
  ASSERT_TRUE(log.waitFor("blocker finished 00000007"));
  std::vector<std::string> expected = {"blocker run", "blocker cancel", "blocker finished 00000007"};
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(JobQueue, AbortFinishesQueuedJobsInOrderThenCancelsTheRunningOne) {
  Gate gate;
  JobPtr blocker = startBlocker(log, gate);
  for (const char* name : {"x", "y", "z"}) ASSERT_EQ(EseJobManager::Enqueue(job(name, log)), 0);
  // Abort returns with the queued jobs already cancelled and finished in queue order, each before
  // the next; the running blocker is cancelled last and keeps running.
  EXPECT_EQ(EseJobManager::abort(), 0);
  std::vector<std::string> expected = {
      "blocker run",
      "x cancel", "x finished 8099000B", "y cancel", "y finished 8099000B",
      "z cancel", "z finished 8099000B",
  };
  // The queued jobs are released once abort let go of them.
  auto lines = log.lines();
  std::vector<std::string> calls;
  // Release lines are filtered out because when the queue lets go of each job may interleave with
  // the other lines.
  for (const auto& l : lines)
    if (l.find("released") == std::string::npos) calls.push_back(l);
  expected.push_back("blocker cancel");
  EXPECT_EQ(calls, expected);
  // The queue goes on taking jobs after an abort.
  gate.open();
  // The gate is already open, so "after" runs once the blocker's Run returns.
  ASSERT_EQ(EseJobManager::Enqueue(job("after", log)), 0);
  EXPECT_TRUE(log.waitFor("after finished 00000000"));
}

// The engine's abort of all tasks requests the shutdown before it aborts
// the queue: the woken worker then ends its loop.  The request cannot be
// taken back, so this runs in a child.
TEST(JobQueueShutdown, AnAbortAfterTheShutdownRequestEndsTheWorker) {
  // The fork keeps the shutdown request out of the test process. The parent reads the child's exit
  // code: each nonzero _exit marks the step that failed, and 7 means the log differed, printed to
  // stderr.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0) _exit(1);
    if (EseJobManager::init() != 0) _exit(1);
    Log log;
    Gate gate;
    if (EseJobManager::Enqueue(job("running", log, &gate)) != 0) _exit(2);
    if (!log.waitFor("running run")) _exit(3);
    if (EseJobManager::Enqueue(job("queued", log)) != 0) _exit(4);
    ese::EseUT::requestShutdown();
    EseJobManager::abort();
    gate.open();
    if (!log.waitFor("running released")) _exit(5);
    // The job is still accepted after the worker has ended, but it never runs; its only line is
    // the release at term.
    if (EseJobManager::Enqueue(job("late", log)) != 0) _exit(6);
    // The pause gives a worker that is still alive the chance to run "late" before term, which
    // would show up in the log.
    std::this_thread::sleep_for(100ms);
    EseJobManager::term();
    // The queued job is released while the running one still waits at the gate; the running job
    // then finishes with its own result of 0.
    std::vector<std::string> expected = {"running run",      "queued cancel",
                                         "queued finished 8099000B", "running cancel",
                                         "queued released", "running finished 00000000",
                                         "running released", "late released"};
    if (log.lines() == expected) _exit(0);
    for (const auto& line : log.lines()) std::fprintf(stderr, "%s\n", line.c_str());
    _exit(7);
  }
  int status = 0;
  // The child must exit normally with status 0.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(JobQueue, TermWaitsForTheRunningJobAndReleasesQueuedOnesQuietly) {
  Gate gate;
  JobPtr blocker = startBlocker(log, gate);
  ASSERT_EQ(EseJobManager::Enqueue(job("left", log)), 0);
  std::atomic<bool> termDone{false};
  // Term runs on its own thread because it blocks until the running job has returned.
  std::thread stopper([&] {
    EseJobManager::term();
    termDone = true;
  });
  // Term has begun once the instance is gone (its stop flag follows within a
  // few instructions); it then waits for the job.  A fixed pause let a slow
  // stopper start only after the gate opened, so "left" ran.
  EXPECT_TRUE(vyk::test::waitUntil([] { return EseJobManager::getInstance() == nullptr; }));
  // While the gate is closed, term is still waiting for the blocker.
  EXPECT_FALSE(termDone.load());
  gate.open();
  stopper.join();
  EXPECT_EQ(EseJobManager::getInstance(), nullptr);
  // "left" gets no run, cancel or finished line: term releases queued jobs without calling them.
  std::vector<std::string> expected = {"blocker run", "blocker finished 00000007", "left released"};
  EXPECT_EQ(log.lines(), expected);
  // After term the entries answer not initialised; a second term is harmless.
  EXPECT_EQ(EseJobManager::Enqueue(job("late", log)), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseJobManager::Cancel(blocker), ese::kEseErrNotInitialized);
  // With no instance, a second term and an abort both return 0.
  EXPECT_EQ(EseJobManager::term(), 0);
  EXPECT_EQ(EseJobManager::abort(), 0);
}

TEST_F(JobQueue, InitTwiceKeepsTheRunningQueue) {
  EseJobManager* first = EseJobManager::getInstance();
  // A second init is refused with kEseErrAlreadyInitialized; the first instance stays and keeps
  // running jobs.
  EXPECT_EQ(EseJobManager::init(), ese::kEseErrAlreadyInitialized);
  EXPECT_EQ(EseJobManager::getInstance(), first);
  ASSERT_EQ(EseJobManager::Enqueue(job("still", log)), 0);
  EXPECT_TRUE(log.waitFor("still finished 00000000"));
}

TEST_F(JobQueue, AJobsRunMayEnqueue) {
  JobPtr parent = job("parent", log);
  static_cast<TestJob*>(parent.get())->onRun = [&] {
    // Enqueue called from Run on the job thread is accepted; the child runs after its parent.
    EXPECT_EQ(EseJobManager::Enqueue(job("child", log)), 0);
  };
  ASSERT_EQ(EseJobManager::Enqueue(parent), 0);
  ASSERT_TRUE(log.waitFor("child finished 00000000"));
}

// Without init, Enqueue and Cancel answer kEseErrNotInitialized, while abort and term return 0,
// and no job hook is called.
TEST(JobQueueWithoutInstance, EntriesAnswerNotInitialised) {
  Log log;
  JobPtr j = job("j", log);
  EXPECT_EQ(EseJobManager::getInstance(), nullptr);
  EXPECT_EQ(EseJobManager::Enqueue(j), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseJobManager::Cancel(j), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseJobManager::abort(), 0);
  EXPECT_EQ(EseJobManager::term(), 0);
  EXPECT_TRUE(log.lines().empty());
}

// ---- Truncate job ----

struct Outcome {
  // Collects each result the completion callback receives, under the mutex because the callback
  // may run on another thread.
  std::mutex m;
  std::vector<int32_t> results;
};

void record(int32_t result, void* arg) {
  // The callback's arg is the Outcome that the test passed into the job.
  auto* outcome = static_cast<Outcome*>(arg);
  std::lock_guard<std::mutex> hold(outcome->m);
  outcome->results.push_back(result);
}

// What fakeFreeSpace reports; each case sets it before running the job.
uint64_t g_freeBytes = 0;
int32_t fakeFreeSpace(const char*, uint64_t* freeBytes) {
  *freeBytes = g_freeBytes;
  return 0;
}
// Fails with a fixed negative code and leaves the out value unset; the job has to pass that code
// on.
int32_t failingFreeSpace(const char*, uint64_t*) { return static_cast<int32_t>(0x80020005u); }

class TruncateJob : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    root_.mkdirs("/user/vuru");
    // Every truncate test starts with the fake free-space source; TearDown switches it back with
    // nullptr.
    vyk::test::free_space::use(&fakeFreeSpace);
  }
  void TearDown() override {
    vyk::test::free_space::use(nullptr);
    ese::EseHeap::term();
  }
  // Builds, runs and finishes one job as the worker does.
  int32_t runOnce(const char* path, uint64_t size, Outcome& outcome, bool cancel = false) {
    // The job gets its callback, callback argument, path and size. Cancel before Run stands in for
    // a job cancelled while queued, and Finished(rc) is called as the worker would call it, which
    // reports through the callback.
    EseJobTruncate j({&record, &outcome, path, size});
    if (cancel) j.Cancel();
    int32_t rc = j.Run();
    j.Finished(rc);
    return rc;
  }
  vyk::test::TempRoot root_;
};

TEST_F(TruncateJob, ResultsFollowCreationFreeSpaceAndTheTruncation) {
  // The reserve is subtracted from the reported free space: with reserve + 100 free, a size of 100
  // fits and 101 is refused; with reserve - 1 free, even size 1 is refused.
  const uint64_t reserve = ese::EseFileUT::kFreeSpaceReserve;
  struct Case {
    const char* name;
    const char* path;
    uint64_t free;  // before the reserve is taken off
    uint64_t size;
    int32_t (*source)(const char*, uint64_t*);
    int32_t expected;  // 1: the creation error (negative)
  } cases[] = {
      {"folder missing", "/user/vuru/none/f.bin", reserve + 100, 10, &fakeFreeSpace, 1},
      {"above the free space", "/user/vuru/a.bin", reserve + 100, 101, &fakeFreeSpace,
       ese::kEseErrNoFreeSpace},
      {"all below the reserve", "/user/vuru/b.bin", reserve - 1, 1, &fakeFreeSpace,
       ese::kEseErrNoFreeSpace},
      {"free space unreadable", "/user/vuru/c.bin", 0, 1, &failingFreeSpace,
       static_cast<int32_t>(0x80020005u)},
      {"fits: truncation not supported", "/user/vuru/d.bin", reserve + 100, 100, &fakeFreeSpace,
       ese::kEseErrNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_freeBytes = c.free;
    vyk::test::free_space::use(c.source);
    Outcome outcome;
    int32_t rc = runOnce(c.path, c.size, outcome);
    // A creation failure has no fixed code here; it only has to be negative and differ from
    // kEseErrNoFreeSpace.
    if (c.expected == 1) {
      EXPECT_LT(rc, 0);
      EXPECT_NE(rc, ese::kEseErrNoFreeSpace);
    } else {
      EXPECT_EQ(rc, c.expected);
    }
    // The callback runs exactly once, with Run's own result.
    EXPECT_EQ(outcome.results, std::vector<int32_t>{rc});
  }
}

TEST_F(TruncateJob, CreatesAMissingFileAndLeavesAnExistingOneAsItWas) {
  g_freeBytes = ese::EseFileUT::kFreeSpaceReserve + 10;
  root_.write("/user/vuru/kept.bin", "precious bytes");
  Outcome outcome;
  // The job opens the existing file without truncating it, whether it then fails for space or
  // reaches the unsupported truncation.
  EXPECT_EQ(runOnce("/user/vuru/kept.bin", 1000, outcome), ese::kEseErrNoFreeSpace);
  EXPECT_EQ(runOnce("/user/vuru/kept.bin", 5, outcome), ese::kEseErrNotSupported);
  EXPECT_EQ(root_.read("/user/vuru/kept.bin"), "precious bytes");

  EXPECT_EQ(runOnce("/user/vuru/new.bin", 5, outcome), ese::kEseErrNotSupported);
  ASSERT_TRUE(root_.exists("/user/vuru/new.bin"));
  struct stat st {};
  ASSERT_EQ(stat(root_.host("/user/vuru/new.bin").c_str(), &st), 0);
  // A missing file is created empty, with mode 0770 & ~umask.
  EXPECT_EQ(st.st_size, 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0770 & ~mask);
}

TEST_F(TruncateJob, ACancelledJobAlwaysReportsCancelled) {
  g_freeBytes = ese::EseFileUT::kFreeSpaceReserve + 10;
  struct Case {
    const char* name;
    const char* path;
    uint64_t size;
  } cases[] = {
      {"would be refused for space", "/user/vuru/e.bin", 1000},
      {"would reach the truncation", "/user/vuru/f.bin", 1},
      {"could not be created", "/user/vuru/none/g.bin", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    // The return code is ignored; whatever Run returns, the callback reports kEseErrCancelled,
    // even when the folder is missing.
    runOnce(c.path, c.size, outcome, true);
    EXPECT_EQ(outcome.results, std::vector<int32_t>{ese::kEseErrCancelled});
  }
}

TEST_F(TruncateJob, ThroughTheQueueACancelledQueuedJobReportsOnce) {
  ASSERT_EQ(EseJobManager::init(), 0);
  Log log;
  Gate gate;
  JobPtr blocker = job("blocker", log, &gate);
  ASSERT_EQ(EseJobManager::Enqueue(blocker), 0);
  ASSERT_TRUE(log.waitFor("blocker run"));
  Outcome outcome;
  // The deleter destroys the job as an EseJobTruncate, the type it was created as.
  JobPtr truncate(new EseJobTruncate({&record, &outcome, "/user/vuru/q.bin", 1}),
                  &JobPtr::DeleteAs<EseJobTruncate>);
  ASSERT_EQ(EseJobManager::Enqueue(truncate), 0);
  // Two cancels of the queued job still give a single callback report.
  EXPECT_EQ(EseJobManager::Cancel(truncate), 0);
  EXPECT_EQ(EseJobManager::Cancel(truncate), 0);
  gate.open();
  // Term waits for the blocker after the gate opens, so the outcome is complete when it is
  // checked.
  EseJobManager::term();
  EXPECT_EQ(outcome.results, std::vector<int32_t>{ese::kEseErrCancelled});
}

TEST_F(TruncateJob, CancelWaitsWhileACompletionCallbackRuns) {
  struct Shared {
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackDone{false};
    std::atomic<bool> cancelSawDone{false};
  } shared;
  // The callback takes 150 ms, long enough for Cancel on the test thread to begin while it is
  // still running.
  auto slow = [](int32_t, void* arg) {
    auto* s = static_cast<Shared*>(arg);
    s->inCallback = true;
    std::this_thread::sleep_for(150ms);
    s->callbackDone = true;
  };
  EseJobTruncate first({slow, &shared, "/user/vuru/h.bin", 1});
  EseJobTruncate second({slow, &shared, "/user/vuru/i.bin", 1});
  std::thread finisher([&] { first.Finished(0); });
  while (!shared.inCallback) std::this_thread::yield();
  second.Cancel();  // another job: the lock is shared by all truncate jobs
  // Taken right after Cancel returns, so true means Cancel waited for the other job's callback to
  // end.
  shared.cancelSawDone = shared.callbackDone.load();
  finisher.join();
  EXPECT_TRUE(shared.cancelSawDone.load());
}

}  // namespace
