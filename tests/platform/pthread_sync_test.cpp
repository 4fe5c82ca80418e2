/*
 * Tests the pthread wrappers: mutexes, condition variables, read-write locks and barriers. Each is
 * held through a handle that init allocates and destroy sets back to null. Timeouts are in
 * microseconds, and errors come back as kernel codes. Threads in a test share the handle by
 * reference and are joined before it is destroyed. The deadline helper from the internal header is
 * checked directly with worked carry cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/pthread_internal.h"
#include "platform/vyk_pthread.h"
#include "support/sanitizer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(PthreadMutex, DefaultIsErrorCheckingSoRelockIsEdeadlk) {
  // The test unlocks from a non-owner and destroys a held mutex on purpose, which ThreadSanitizer
  // would report.
  if (vyk::test::kThreadSanitizer) GTEST_SKIP() << "wrong unlocks and a held destroy on purpose";
  VykPthreadMutex m = nullptr;
  ASSERT_EQ(vykPthreadMutexInit(&m, nullptr, "VykPowerControl"), 0);
  ASSERT_NE(m, nullptr);
  // The default kind checks errors: a second lock by the owner fails with EDEADLK instead of
  // blocking, and trylock by the owner fails with EBUSY.
  EXPECT_EQ(vykPthreadMutexLock(&m), 0);
  EXPECT_EQ(vykPthreadMutexIsowned(&m), 1);
  EXPECT_EQ(vykPthreadMutexLock(&m), VYK_KERNEL_ERROR_EDEADLK);
  EXPECT_EQ(vykPthreadMutexTrylock(&m), VYK_KERNEL_ERROR_EBUSY);
  // Destroying a held mutex is refused and leaves the handle usable.
  EXPECT_EQ(vykPthreadMutexDestroy(&m), VYK_KERNEL_ERROR_EBUSY);
  ASSERT_NE(m, nullptr);
  std::thread([&] {
    // Ownership is per thread, so another thread sees the mutex as not owned and cannot unlock it.
    EXPECT_EQ(vykPthreadMutexIsowned(&m), 0);
    EXPECT_EQ(vykPthreadMutexUnlock(&m), VYK_KERNEL_ERROR_EPERM);  // not the owner
  }).join();
  EXPECT_EQ(vykPthreadMutexIsowned(&m), 1);
  EXPECT_EQ(vykPthreadMutexUnlock(&m), 0);
  EXPECT_EQ(vykPthreadMutexIsowned(&m), 0);
  // Unlocking a mutex nobody holds is EPERM as well.
  EXPECT_EQ(vykPthreadMutexUnlock(&m), VYK_KERNEL_ERROR_EPERM);
  EXPECT_EQ(vykPthreadMutexDestroy(&m), 0);
  // Destroy clears the handle, so a later lock gets EINVAL, just as a null handle does.
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(vykPthreadMutexLock(&m), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykPthreadMutexLock(nullptr), VYK_KERNEL_ERROR_EINVAL);
}

TEST(PthreadMutex, KindsFollowTheCoProcessorNumbers) {
  struct {
    int32_t kind;
    int32_t relock;
  } cases[] = {
      {VYK_PTHREAD_MUTEX_ERRORCHECK, VYK_KERNEL_ERROR_EDEADLK},
      {VYK_PTHREAD_MUTEX_RECURSIVE, 0},
  };
  for (const auto& c : cases) {
    VykPthreadMutexattr attr;
    // A fresh attribute reports the error-checking kind.
    ASSERT_EQ(vykPthreadMutexattrInit(&attr), 0);
    EXPECT_EQ(vykPthreadMutexattrGetkind(&attr), VYK_PTHREAD_MUTEX_ERRORCHECK);
    ASSERT_EQ(vykPthreadMutexattrSettype(&attr, c.kind), 0);
    int32_t type = 0;
    EXPECT_EQ(vykPthreadMutexattrGettype(&attr, &type), 0);
    EXPECT_EQ(type, c.kind);
    VykPthreadMutex m = nullptr;
    ASSERT_EQ(vykPthreadMutexInit(&m, &attr, nullptr), 0);
    EXPECT_EQ(vykPthreadMutexLock(&m), 0);
    // A recursive mutex counts its locks: the second lock succeeds and needs a second unlock
    // before the mutex is free.
    EXPECT_EQ(vykPthreadMutexLock(&m), c.relock) << "kind " << c.kind;
    if (c.relock == 0) {
      EXPECT_EQ(vykPthreadMutexUnlock(&m), 0);
      EXPECT_EQ(vykPthreadMutexIsowned(&m), 1);  // still held once
    }
    EXPECT_EQ(vykPthreadMutexUnlock(&m), 0);
    EXPECT_EQ(vykPthreadMutexIsowned(&m), 0);
    EXPECT_EQ(vykPthreadMutexDestroy(&m), 0);
    vykPthreadMutexattrDestroy(&attr);
  }
  VykPthreadMutexattr attr;
  vykPthreadMutexattrInit(&attr);
  // settype refuses type 0 while setkind accepts the normal kind, so the two setters check their
  // input differently.
  EXPECT_EQ(vykPthreadMutexattrSettype(&attr, 0), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykPthreadMutexattrSetkind(&attr, VYK_PTHREAD_MUTEX_NORMAL), 0);
  EXPECT_EQ(vykPthreadMutexattrGetkind(&attr), VYK_PTHREAD_MUTEX_NORMAL);
  vykPthreadMutexattrDestroy(&attr);
}

TEST(PthreadMutex, TimedlockExpiresWithTheMappedTimeout) {
  VykPthreadMutex m = nullptr;
  ASSERT_EQ(vykPthreadMutexInit(&m, nullptr, "m"), 0);
  ASSERT_EQ(vykPthreadMutexLock(&m), 0);
  std::thread([&] {
    auto start = Clock::now();
    // 50000 µs is 50 ms; the 45 ms floor leaves slack for clock granularity.
    EXPECT_EQ(vykPthreadMutexTimedlock(&m, 50000), VYK_KERNEL_ERROR_ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(45));
  }).join();
  vykPthreadMutexUnlock(&m);
  std::thread([&] {
    // Once the main thread unlocks, a timed lock from another thread succeeds and makes that
    // thread the owner.
    EXPECT_EQ(vykPthreadMutexTimedlock(&m, 50000), 0);
    EXPECT_EQ(vykPthreadMutexIsowned(&m), 1);
    vykPthreadMutexUnlock(&m);
  }).join();
  vykPthreadMutexDestroy(&m);
}

class PthreadCond : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykPthreadMutexInit(&mutex, nullptr, "cond_mutex"), 0);
    ASSERT_EQ(vykPthreadCondInit(&cond, nullptr, "cond"), 0);
  }
  void TearDown() override {
    // Destroy must succeed, so every test ends with the mutex unlocked and no thread waiting.
    EXPECT_EQ(vykPthreadCondDestroy(&cond), 0);
    EXPECT_EQ(vykPthreadMutexDestroy(&mutex), 0);
  }
  VykPthreadMutex mutex = nullptr;
  VykPthreadCond cond = nullptr;
};

TEST_F(PthreadCond, ZeroMicrosecondsTimesOutAtOnce) {
  vykPthreadMutexLock(&mutex);
  auto start = Clock::now();
  // Even a zero timeout returns with the mutex held again.
  EXPECT_EQ(vykPthreadCondTimedwait(&cond, &mutex, 0), VYK_KERNEL_ERROR_ETIMEDOUT);
  EXPECT_LT(Clock::now() - start, milliseconds(100));
  EXPECT_EQ(vykPthreadMutexIsowned(&mutex), 1);  // held again on return
  start = Clock::now();
  // 60000 µs is 60 ms, checked against a 55 ms floor.
  EXPECT_EQ(vykPthreadCondTimedwait(&cond, &mutex, 60000), VYK_KERNEL_ERROR_ETIMEDOUT);
  EXPECT_GE(Clock::now() - start, milliseconds(55));
  EXPECT_EQ(vykPthreadMutexUnlock(&mutex), 0);
}

TEST_F(PthreadCond, SignalWakesTheWaiter) {
  std::atomic<bool> flag{false};
  vykPthreadMutexLock(&mutex);
  std::thread signaller([&] {
    vykPthreadMutexLock(&mutex);
    flag = true;
    vykPthreadCondSignal(&cond);
    vykPthreadMutexUnlock(&mutex);
  });
  int32_t r = 0;
  while (!flag && r == 0) r = vykPthreadCondTimedwait(&cond, &mutex, 5000000);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(vykPthreadMutexIsowned(&mutex), 1);
  vykPthreadMutexUnlock(&mutex);
  signaller.join();

  vykPthreadMutexLock(&mutex);
  std::thread broadcaster([&] {
    vykPthreadMutexLock(&mutex);
    flag = false;
    vykPthreadCondBroadcast(&cond);
    vykPthreadMutexUnlock(&mutex);
  });
  while (flag) EXPECT_EQ(vykPthreadCondWait(&cond, &mutex), 0);
  vykPthreadMutexUnlock(&mutex);
  broadcaster.join();
}

TEST(PthreadCondClock, MonotonicConditionMeasuresItsDeadlineOnThatClock) {
  VykPthreadCondattr attr;
  ASSERT_EQ(vykPthreadCondattrInit(&attr), 0);
  ASSERT_EQ(vykPthreadCondattrSetclock(&attr, VYK_KERNEL_CLOCK_MONOTONIC), 0);
  int32_t clock = -1;
  EXPECT_EQ(vykPthreadCondattrGetclock(&attr, &clock), 0);
  EXPECT_EQ(clock, VYK_KERNEL_CLOCK_MONOTONIC);
  VykPthreadCond cond = nullptr;
  VykPthreadMutex mutex = nullptr;
  ASSERT_EQ(vykPthreadCondInit(&cond, &attr, nullptr), 0);
  ASSERT_EQ(vykPthreadMutexInit(&mutex, nullptr, nullptr), 0);
  vykPthreadMutexLock(&mutex);
  auto start = Clock::now();
  // 30000 µs is 30 ms; the 2 s upper bound shows the wait used the monotonic clock for its
  // deadline.
  EXPECT_EQ(vykPthreadCondTimedwait(&cond, &mutex, 30000), VYK_KERNEL_ERROR_ETIMEDOUT);
  auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(25));
  EXPECT_LT(took, milliseconds(2000));  // a wall-clock deadline on the monotonic clock would pass at once
  vykPthreadMutexUnlock(&mutex);
  vykPthreadCondDestroy(&cond);
  vykPthreadMutexDestroy(&mutex);
  vykPthreadCondattrDestroy(&attr);
}

TEST(PthreadDeadline, NanosecondsCarryIntoTheNextSecond) {
  struct {
    long nowNs;
    uint32_t us;
    time_t sec;
    long ns;
  } cases[] = {
      {999000000, 1000, 101, 0},           // exactly one second: the next whole second
      {999999999, 1, 101, 999},
      {500000000, 2500000, 103, 0},
      {0, 0, 100, 0},
      {999999000, 4294967295u, 100 + 4294 + 1, 967295000 + 999999000 - 1000000000},
  };
  // Worked rows: 100 s 999000000 ns plus 1000 µs is 101 s 0 ns. Adding 1 µs to 999999999 ns gives
  // 1000000999 ns, carried to 101 s 999 ns. The largest 32-bit count, 4294967295 µs, is 4294 s
  // 967295000 ns; with 999999000 ns it carries one more second to 4395 s 967294000 ns.
  for (const auto& c : cases) {
    struct timespec now = {100, c.nowNs};
    struct timespec d = vyk::pthread::deadlineFrom(now, c.us);
    EXPECT_EQ(d.tv_sec, c.sec) << c.nowNs << " + " << c.us;
    EXPECT_EQ(d.tv_nsec, c.ns) << c.nowNs << " + " << c.us;
    // After the carry the nanoseconds stay below one second in every row.
    EXPECT_LT(d.tv_nsec, 1000000000);
  }
}

TEST(PthreadRwlock, TimedWriterExpiresWhileAReaderHolds) {
  VykPthreadRwlock lock = nullptr;
  ASSERT_EQ(vykPthreadRwlockInit(&lock, nullptr, "rw"), 0);
  ASSERT_EQ(vykPthreadRwlockRdlock(&lock), 0);
  std::thread([&] {
    // Readers share: a second reader gets in while the first holds, but a writer cannot, neither
    // by try nor within 30 ms.
    EXPECT_EQ(vykPthreadRwlockTryrdlock(&lock), 0);
    EXPECT_EQ(vykPthreadRwlockUnlock(&lock), 0);
    EXPECT_EQ(vykPthreadRwlockTrywrlock(&lock), VYK_KERNEL_ERROR_EBUSY);
    EXPECT_EQ(vykPthreadRwlockTimedwrlock(&lock, 30000), VYK_KERNEL_ERROR_ETIMEDOUT);
  }).join();
  EXPECT_EQ(vykPthreadRwlockUnlock(&lock), 0);
  ASSERT_EQ(vykPthreadRwlockWrlock(&lock), 0);
  std::thread([&] {
    // While a writer holds, a timed reader expires after 20 ms; once the writer releases, the same
    // timed read succeeds.
    EXPECT_EQ(vykPthreadRwlockTimedrdlock(&lock, 20000), VYK_KERNEL_ERROR_ETIMEDOUT);
  }).join();
  EXPECT_EQ(vykPthreadRwlockUnlock(&lock), 0);
  EXPECT_EQ(vykPthreadRwlockTimedrdlock(&lock, 20000), 0);
  EXPECT_EQ(vykPthreadRwlockUnlock(&lock), 0);
  EXPECT_EQ(vykPthreadRwlockDestroy(&lock), 0);
  // Destroy nulls the handle, so a later lock is EINVAL.
  EXPECT_EQ(vykPthreadRwlockRdlock(&lock), VYK_KERNEL_ERROR_EINVAL);
}

TEST(PthreadBarrier, OneWaiterIsTheSerialThread) {
  VykPthreadBarrier b = nullptr;
  // A barrier of 3 releases once all three callers arrive: the two threads and the test thread.
  ASSERT_EQ(vykPthreadBarrierInit(&b, nullptr, 3, "b"), 0);
  std::atomic<int> serial{0}, zero{0};
  auto wait = [&] {
    int32_t r = vykPthreadBarrierWait(&b);
    if (r == VYK_PTHREAD_BARRIER_SERIAL_THREAD) ++serial;
    if (r == 0) ++zero;
  };
  std::thread t1(wait), t2(wait);
  wait();
  t1.join();
  t2.join();
  // Exactly one waiter gets the serial value; the other two get 0.
  EXPECT_EQ(serial.load(), 1);
  EXPECT_EQ(zero.load(), 2);
  EXPECT_EQ(vykPthreadBarrierDestroy(&b), 0);
  // A count of 0 is refused.
  EXPECT_EQ(vykPthreadBarrierInit(&b, nullptr, 0, "b"), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(b, nullptr);  // left alone on failure
}

}  // namespace
