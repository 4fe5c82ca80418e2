// Locks, conditions, semaphores and threads of the framework.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/qib_result.h"
#include "common_lib/qib/semaphore.h"
#include "common_lib/qib/thread.h"
#include "support/sanitizer.h"

namespace {

using qib::thread::Cond;
using qib::thread::Mutex;
using qib::thread::RMutex;
using qib::thread::Semaphore;
using Clock = std::chrono::steady_clock;

// True when another thread can take the lock right now (it releases it again).
template <class M>
bool otherThreadCanTake(M& m) {
  // TryLock here answers true when the lock is busy and false when it took it, so a successful
  // take is released again at once.
  bool busy = true;
  std::thread t([&] {
    busy = m.TryLock();
    if (!busy) m.Unlock();
  });
  t.join();
  return !busy;
}

TEST(MutexTest, OwnerRelockReturnsAndOneUnlockFrees) {
  Mutex m("m", 0);
  m.Lock();
  // The owner's second Lock returns at once without nesting, so a single Unlock frees the lock.
  m.Lock();  // error-checking: returns at once, no nesting
  EXPECT_FALSE(otherThreadCanTake(m));
  m.Unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
}

TEST(MutexTest, UnlockByNonOwnerChangesNothing) {
  if (vyk::test::kThreadSanitizer) GTEST_SKIP() << "a wrong unlock on purpose";
  Mutex m("m", 0);
  m.Lock();
  // An Unlock from a thread that does not own the lock is ignored; the owner still holds it.
  std::thread([&] { m.Unlock(); }).join();
  EXPECT_FALSE(otherThreadCanTake(m));
  m.Unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
}

TEST(MutexTest, TryLockAnswersTrueWhenBusy) {
  Mutex m("m", 0);
  // False means the caller now holds the lock.
  EXPECT_FALSE(m.TryLock());  // taken by the caller
  bool busy = false;
  std::thread([&] { busy = m.TryLock(); }).join();
  EXPECT_TRUE(busy);
  m.Unlock();
}

TEST(RMutexTest, NeedsMatchingUnlocks) {
  RMutex m("r", 0);
  m.Lock();
  m.Lock();
  // On the recursive mutex the owner's TryLock succeeds and adds a third level, so three Unlocks
  // are needed; after two the lock is still held.
  EXPECT_FALSE(m.TryLock());  // a third level, taken
  m.Unlock();
  m.Unlock();
  EXPECT_FALSE(otherThreadCanTake(m));
  m.Unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
}

TEST(CondTest, NonPositiveWaitsUntilNotified) {
  // A timeout of 0 or below waits with no time limit.
  for (int32_t ms : {0, -5}) {
    Mutex m;
    Cond c(m);
    std::atomic<bool> notified{false};
    m.Lock();
    std::thread t([&] {
      // The delay lets the main thread be waiting before the notification.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      m.Lock();
      notified = true;
      c.Notify();
      m.Unlock();
    });
    bool timedOut = false;
    while (!notified) timedOut = c.Wait(ms);
    m.Unlock();
    t.join();
    EXPECT_FALSE(timedOut) << ms;
  }
}

TEST(CondTest, TimedWaitTimesOutWithTrue) {
  Mutex m;
  Cond c(m);
  m.Lock();
  auto start = Clock::now();
  bool timedOut = c.Wait(50);
  auto waited = Clock::now() - start;
  m.Unlock();
  EXPECT_TRUE(timedOut);
  // At least 45 ms, a little slack under the 50 ms asked, and a loose upper bound.
  EXPECT_GE(waited, std::chrono::milliseconds(45));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(CondTest, TimedWaitWokenEarlyAnswersFalse) {
  Mutex m;
  Cond c(m);
  bool ready = false;
  m.Lock();
  std::thread t([&] {
    m.Lock();
    ready = true;
    c.NotifyAll();
    m.Unlock();
  });
  bool timedOut = false;
  while (!ready) timedOut = c.Wait(10000);
  m.Unlock();
  t.join();
  EXPECT_FALSE(timedOut);
}

TEST(SemaphoreTest, AtZeroBlocksUntilRelease) {
  // With a starting count of 0, Acquire blocks until a Release.
  Semaphore s("s", 0, 1, 0);
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    s.Acquire();
    acquired = true;
  });
  // 100 ms gives the thread time to block in Acquire.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired);
  s.Release();
  t.join();
  EXPECT_TRUE(acquired);
}

TEST(SemaphoreTest, InitialCountIsTakenWithoutWaiting) {
  Semaphore s("s", 2, 2, 0);
  // The two Acquires use up the starting count of 2 without waiting, so a third one blocks.
  s.Acquire();
  s.Acquire();
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    s.Acquire();
    acquired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  s.Release();
  t.join();
}

// Counts entries into Run and then spins until release is set, so the test decides when Run ends.
class CountingThread : public qib::thread::Thread {
 public:
  CountingThread(int32_t priority, uint32_t stack) : Thread(priority, stack, "t", nullptr) {}
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};

 protected:
  void Run() override {
    ++runs;
    while (!release) qib::thread::Sleep(1);
  }
};

TEST(ThreadTest, SecondStartIsRefusedWithoutANewThread) {
  CountingThread t(0, 16384);
  ASSERT_EQ(0, t.Start());
  // A second Start is refused while the first thread runs, and runs stays 1, so no second thread
  // ran.
  EXPECT_EQ(qib::kResultThreadAlreadyStarted, t.Start());
  t.release = true;
  t.Join();
  EXPECT_EQ(1, t.runs.load());
}

TEST(ThreadTest, AliveOnlyWhileRunRuns) {
  CountingThread t(0, 16384);
  // Not alive before Start, alive while Run spins, and not alive once Join returns.
  EXPECT_FALSE(t.IsAlive());
  ASSERT_EQ(0, t.Start());
  EXPECT_TRUE(t.IsAlive());
  t.release = true;
  t.Join();
  EXPECT_FALSE(t.IsAlive());
}

// Run loops until IsCanceled, so Cancel ends it only when Run next checks the flag.
class PollingThread : public qib::thread::Thread {
 public:
  PollingThread() : Thread(700, 16384, "poll", nullptr) {}
  std::atomic<int> loops{0};

 protected:
  void Run() override {
    while (!IsCanceled()) {
      ++loops;
      qib::thread::Sleep(5);
    }
  }
};

TEST(ThreadTest, CancelAndJoinEndAPollingRun) {
  PollingThread t;
  EXPECT_FALSE(t.IsCanceled());
  ASSERT_EQ(0, t.Start());
  while (t.loops < 2) qib::thread::Sleep(1);
  t.Cancel();
  EXPECT_TRUE(t.IsCanceled());
  t.Join();
  EXPECT_FALSE(t.IsAlive());
}

// Priorities the host refuses and small stacks still give a running thread.
TEST(ThreadTest, SystemPrioritiesAndStacksRun) {
  struct Case {
    int32_t priority;
    uint32_t stack;
  };
  for (Case c : {Case{700, 16384}, Case{700, 32768}, Case{767, 16384}, Case{767, 32768},
                 Case{767, 65536}}) {
    CountingThread t(c.priority, c.stack);
    ASSERT_EQ(0, t.Start()) << c.priority << "/" << c.stack;
    // Setting the same priority on the running thread must still leave it running to its end.
    t.ChangePriority(c.priority);
    t.release = true;
    t.Join();
    EXPECT_EQ(1, t.runs.load()) << c.priority << "/" << c.stack;
  }
}

TEST(SleepTest, SleepsAtLeastTheGivenTime) {
  auto start = Clock::now();
  qib::thread::Sleep(30);
  // steady_clock is used so that wall-clock changes cannot shorten the measured time.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
