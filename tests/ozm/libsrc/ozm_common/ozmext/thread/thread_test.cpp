// Mutexes, conditions and threads of the online-service libraries.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace {

using namespace vyk::ozm;
using Clock = std::chrono::steady_clock;

// ThreadSanitizer reports an unlock of a mutex not held before the call
// can answer, so the misuse cases run only without it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderTsan = true;
#else
// A constant rather than separate builds keeps the misuse branches compiled in either case.
constexpr bool kUnderTsan = false;
#endif

// The lock is tried from a new thread, since the owner itself could take a recursive mutex again.
// ret is read only after join, and a successful lock is released to leave the mutex as it was.
bool otherThreadCanLock(Mutex& m) {
  int32_t ret = -1;
  std::thread([&] {
    ret = vykOzmMutexTryLock(m.Native());
    if (ret == 0) vykOzmMutexUnlock(m.Native());
  }).join();
  return ret == 0;
}

TEST(MutexTest, InitOnceThenLockExcludesOthers) {
  Mutex m;
  EXPECT_FALSE(m.IsInit());
  ASSERT_EQ(0, m.Init("VykOzmTest", 0));
  EXPECT_EQ(kObjectErrorAlreadyInitialized, m.Init("VykOzmTest", 0));
  EXPECT_EQ(0, m.Lock());
  EXPECT_FALSE(otherThreadCanLock(m));
  EXPECT_EQ(0, m.Unlock());
  EXPECT_TRUE(otherThreadCanLock(m));
  EXPECT_EQ(0, m.Destroy());
  EXPECT_FALSE(m.IsInit());
  // Destroy of an already destroyed mutex still returns 0.
  EXPECT_EQ(0, m.Destroy());
  EXPECT_EQ(0, m.Init("VykOzmTest", 0));  // created again after Destroy
}

TEST(MutexTest, FlagBitZeroMakesItRecursive) {
  Mutex m;
  // Recursion follows the recursive flag even with another bit set alongside. After two locks, one
  // unlock leaves the mutex still held.
  ASSERT_EQ(0, m.Init("VykOzmTest", kVykOzmMutexRecursive | 0x10));
  m.Lock();
  m.Lock();
  m.Unlock();
  EXPECT_FALSE(otherThreadCanLock(m));
  m.Unlock();
  EXPECT_TRUE(otherThreadCanLock(m));

  // Without it the owner cannot take it twice.
  VykOzmMutex plain = nullptr;
  ASSERT_EQ(0, vykOzmMutexInit(&plain, "VykOzmPlain", 0));
  ASSERT_EQ(0, vykOzmMutexLock(&plain));
  EXPECT_LT(vykOzmMutexTryLock(&plain), 0);
  EXPECT_EQ(0, vykOzmMutexUnlock(&plain));
  if (!kUnderTsan) {
    EXPECT_LT(vykOzmMutexUnlock(&plain), 0);  // not held
  }
  EXPECT_EQ(0, vykOzmMutexDestroy(&plain));
}

TEST(MutexDeathTest, UnlockOfAMutexNotHeldStopsTheProcess) {
  if (kUnderTsan) GTEST_SKIP() << "misuse that ThreadSanitizer reports first";
  // The threadsafe style runs the death statement in a fresh run of the test binary. dup2 sends
  // stdout to stderr so that text printed on stdout is also matched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mutex m;
  ASSERT_EQ(0, m.Init("VykOzmTest", 0));
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        m.Unlock();
      },
      "Mutex unlock failed\\. ret=8002[0-9a-f]+\nAssertion in Unlock\\(.*\\): ASSERT\\(ret == 0\\)");
}

TEST(CondTest, TimedWaitTimesOutWithTheLibrarysCode) {
  Mutex m;
  Cond c;
  ASSERT_EQ(0, m.Init("VykOzmTest", 0));
  // The Cond is bound to m at Init, while the plain C call below must be given the mutex on each
  // wait.
  ASSERT_EQ(0, c.Init("VykOzmTest", &m));
  EXPECT_EQ(kObjectErrorAlreadyInitialized, c.Init("VykOzmTest", &m));
  m.Lock();
  auto t0 = Clock::now();
  // The mutex is held and nobody signals, so a 1000 µs wait must time out after at least 1 ms.
  EXPECT_EQ(kErrorTimeout, c.Wait(1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  m.Unlock();

  VykOzmCond plain = nullptr;
  ASSERT_EQ(0, vykOzmCondInit(&plain, "VykOzmPlain", 0));
  m.Lock();
  t0 = Clock::now();
  EXPECT_EQ(kErrorTimeout, vykOzmCondTimedwait(&plain, m.Native(), 1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  m.Unlock();
  EXPECT_EQ(0, vykOzmCondDestroy(&plain));
  EXPECT_EQ(0, c.Destroy());
  EXPECT_FALSE(c.IsInit());
}

// A wait without limit returns when signalled, with the mutex held again.
TEST(CondTest, ZeroWaitsUntilSignalled) {
  // Runs once with Signal and once with SignalAll.
  for (bool all : {false, true}) {
    Mutex m;
    Cond c;
    ASSERT_EQ(0, m.Init("VykOzmTest", 0));
    ASSERT_EQ(0, c.Init("VykOzmTest", &m));
    bool ready = false;
    std::thread signaller([&] {
      m.Lock();
      ready = true;
      m.Unlock();
      EXPECT_EQ(0, all ? c.SignalAll() : c.Signal());
    });
    m.Lock();
    while (!ready) ASSERT_EQ(0, c.Wait(0));
    // Another thread cannot lock the mutex, showing that Wait returned with it held.
    EXPECT_FALSE(otherThreadCanLock(m));
    m.Unlock();
    signaller.join();
  }
}

struct Recorder : Thread {
  // Destroy runs before the members go away, so a still-running thread does not touch freed
  // fields.
  ~Recorder() override { Destroy(); }
  int32_t ThreadMain() override {
    ++runs;
    std::ifstream in("/proc/thread-self/comm");
    std::getline(in, comm);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    cpus = CPU_COUNT(&set);
    onCpu0 = CPU_ISSET(0, &set);
    // The result grows with each run, 0x1235 the first time and 0x1236 the second, so each Join
    // can be told apart.
    return 0x1234 + runs;
  }
  std::atomic<int> runs{0};
  std::string comm;
  int cpus = 0;
  bool onCpu0 = false;
};

TEST(ThreadTest, NameIsCutForTheObjectAndForTheSystem) {
  const std::string name = "VykOzmThreadWithAVeryLongNameOf40Chars__";
  ASSERT_EQ(40u, name.size());
  Recorder t;
  ASSERT_EQ(0, t.Init(name.c_str(), 0, 64 * 1024, 0));
  // A 40-character name is kept as 31 characters by the object and cut to 15 for the system thread
  // name.
  EXPECT_EQ(name.substr(0, 31), t.Name());
  ASSERT_EQ(0, t.Start());
  ASSERT_EQ(0, t.Join(nullptr));
  EXPECT_EQ(name.substr(0, 15), t.comm);
}

TEST(ThreadTest, RunsAgainAfterJoinAndKeepsEachResult) {
  Recorder t;
  EXPECT_FALSE(t.IsInit());
  Thread::Param param{"VykOzmRerun", 0, 0, 0, 0};
  ASSERT_EQ(0, t.Init(param));
  EXPECT_EQ(kObjectErrorAlreadyInitialized, t.Init(param));
  // Before any run there is no result, so the generic error code is reported.
  EXPECT_EQ(kObjectErrorGeneric, t.GetResult());
  int32_t result = 0;
  ASSERT_EQ(0, t.Start());
  EXPECT_TRUE(t.IsRunning());
  ASSERT_EQ(0, t.Join(&result));
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(0x1235, result);
  // A joined thread can be started again, and GetResult keeps the latest run's value.
  ASSERT_EQ(0, t.Start());
  ASSERT_EQ(0, t.Join(&result));
  EXPECT_EQ(0x1236, result);
  EXPECT_EQ(0x1236, t.GetResult());
  EXPECT_EQ(2, t.runs.load());
  EXPECT_EQ(0, t.Destroy());
  EXPECT_FALSE(t.IsInit());
  EXPECT_EQ(0, t.Init(param));  // usable again after Destroy
}

TEST(ThreadTest, AffinityPinsAndZeroLeavesTheParentsSet) {
  cpu_set_t parent;
  CPU_ZERO(&parent);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof parent, &parent));
  // Pinning targets CPU 0, so the test is skipped when this process may not run there.
  if (!CPU_ISSET(0, &parent)) GTEST_SKIP() << "CPU 0 is not ours to run on";

  Recorder pinned;
  // A last argument of 1 gives a thread that may run on CPU 0 alone, while 0 keeps the full set
  // inherited from the parent.
  ASSERT_EQ(0, pinned.Init("VykOzmPinned", 0, 0, 1));
  ASSERT_EQ(0, pinned.Start());
  ASSERT_EQ(0, pinned.Join(nullptr));
  EXPECT_EQ(1, pinned.cpus);
  EXPECT_TRUE(pinned.onCpu0);

  Recorder free;
  ASSERT_EQ(0, free.Init("VykOzmFree", 0, 0, 0));
  ASSERT_EQ(0, free.Start());
  ASSERT_EQ(0, free.Join(nullptr));
  EXPECT_EQ(CPU_COUNT(&parent), free.cpus);
}

TEST(ThreadTest, PlainFunctions) {
  VykOzmThread self{};
  // A null output is rejected with an invalid-value code.
  EXPECT_EQ(kErrorInvalidValue, vykOzmThreadGetId(nullptr));
  ASSERT_EQ(0, vykOzmThreadGetId(&self));
  EXPECT_TRUE(pthread_equal(self, pthread_self()));

  std::atomic<int> ran{0};
  VykOzmThread t{};
  auto entry = [](void* arg) -> void* {
    ++*static_cast<std::atomic<int>*>(arg);
    return arg;
  };
  // A priority the host refuses is ignored, not an error.
  ASSERT_EQ(0, vykOzmCreateThread(&t, entry, &ran, 700, 16 * 1024, 0, 0, "VykOzmPlain"));
  void* result = nullptr;
  // Join hands back the entry's return value, here the argument pointer itself.
  ASSERT_EQ(0, vykOzmJoinThread(t, &result));
  EXPECT_EQ(&ran, result);
  EXPECT_EQ(1, ran.load());
}

struct Blocking : Thread {
  ~Blocking() override { Destroy(); }
  int32_t ThreadMain() override {
    while (!release.load()) std::this_thread::yield();
    return 7;
  }
  std::atomic<bool> release{false};
};

TEST(ThreadDeathTest, StartingARunningThreadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second Start comes while the thread is still spinning, so the state assertion ends the
  // process before release is ever set.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Blocking t;
        t.Init("VykOzmTwice", 0, 0, 0);
        t.Start();
        t.Start();
      },
      "ASSERT\\(m_state == STATE_INIT \\|\\| m_state == STATE_JOINED\\)");
}

TEST(ThreadTest, DestroyJoinsARunningThread) {
  Blocking t;
  ASSERT_EQ(0, t.Init("VykOzmDestroy", 0, 0, 0));
  ASSERT_EQ(0, t.Start());
  // release is set before Destroy, so the join inside Destroy can finish. The result of 7 is still
  // readable afterwards.
  t.release = true;
  EXPECT_EQ(0, t.Destroy());
  EXPECT_FALSE(t.IsInit());
  EXPECT_EQ(7, t.GetResult());
}

}  // namespace
