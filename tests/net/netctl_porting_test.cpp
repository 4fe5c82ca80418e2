// The control libraries' porting layer: event flags sharing one table's
// wake-ups, the timed semaphore wait and the monotonic clock.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net/vyk_net_ctl.h"
#include "platform/vyk_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, which settimeofday does not move, so the elapsed times checked
// below stay valid even while a test steps the wall clock.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each test initialises the porting layer in SetUp and ends it in TearDown, so every test starts
// from an empty flag table and its first create hands out id 1.
class NetCtlEventFlags : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(_vyk_net_ctl_porting_init(), 0); }
  void TearDown() override { _vyk_net_ctl_porting_term(); }
};

// A create answers 1 and writes the new id; a failed create answers -1.
TEST_F(NetCtlEventFlags, CreateHandsOutTwoFlagsAndNeverReusesADeletedOne) {
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(vykNcCreateEventFlag(&a, "first"), 1);
  EXPECT_EQ(vykNcCreateEventFlag(&b, "second"), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The third create is refused while two flags exist, so these expectations treat two as the
  // table's room.
  EXPECT_EQ(vykNcCreateEventFlag(&c, "third"), -1);
  EXPECT_EQ(vykNcDeleteEventFlag(a), 0);
  EXPECT_EQ(vykNcDeleteEventFlag(b), 0);
  // Both flags are gone, yet the create is still refused: a deleted slot is not handed out again.
  EXPECT_EQ(vykNcCreateEventFlag(&c, "again"), -1);
  // Unknown ids: delete accepts, the others refuse.
  EXPECT_EQ(vykNcDeleteEventFlag(7), 0);
  EXPECT_EQ(vykNcClearEventFlag(7, 0), -1);
  EXPECT_EQ(vykNcSetEventFlag(7, 1), -1);
}

// The clear call takes the bits to keep, not the bits to remove: 0x1F0 & ~0x140 leaves 0xB0, which
// is bits 0x80, 0x20 and 0x10.
TEST_F(NetCtlEventFlags, ClearWithAComplementRemovesOnlyThoseBits) {
  int32_t id = 0;
  ASSERT_EQ(vykNcCreateEventFlag(&id, "f"), 1);
  ASSERT_EQ(vykNcSetEventFlag(id, 0x1F0), 0);
  ASSERT_EQ(vykNcClearEventFlag(id, ~uint64_t{0x140}), 0);
  uint64_t bits = 0;
  // An all-ones pattern makes the poll report every bit that is set, without waiting.
  ASSERT_EQ(vykNcPollEventFlag(id, ~uint64_t{0}, &bits), 0);
  EXPECT_EQ(bits, 0xB0u);
}

// Mode 0 with the pattern 0x100000001 against the set 0x100000005: the wait returns just the
// matched bits, including the one above bit 31, and clears them, while 0x4 stays set.
TEST_F(NetCtlEventFlags, WaitReturnsSetBitsAtOnceAndClearsThem) {
  int32_t id = 0;
  ASSERT_EQ(vykNcCreateEventFlag(&id, "f"), 1);
  ASSERT_EQ(vykNcSetEventFlag(id, 0x100000005ull), 0);
  uint64_t bits = 0;
  // Time-outs are in microseconds: 2000000 is 2 s, so a return within 0.5 s shows the wait found
  // its bits at once.
  const uint32_t timeout = 2000000;
  auto start = Clock::now();
  ASSERT_EQ(vykNcWaitEventFlag(id, 0, 0x100000001ull, &bits, &timeout), 0);
  EXPECT_LT(secondsSince(start), 0.5);
  EXPECT_EQ(bits, 0x100000001ull);  // both words; the unmatched bit stays
  // A poll answers -1 when none of its pattern's bits is set, here because the wait cleared them.
  EXPECT_EQ(vykNcPollEventFlag(id, 0x100000001ull, &bits), -1);
  EXPECT_EQ(vykNcPollEventFlag(id, 0x4, &bits), 0);
  EXPECT_EQ(bits, 0x4u);
}

// A timed wait that expires is not an error. It answers 0 and writes 0 to the bits, after the full
// 100000 µs (0.1 s); the 0.09 s lower bound leaves room for clock granularity.
TEST_F(NetCtlEventFlags, TimedWaitWithNothingSetAnswersZeroWithNoBits) {
  int32_t id = 0;
  ASSERT_EQ(vykNcCreateEventFlag(&id, "f"), 1);
  // Starts non-zero so the check below shows the wait wrote 0 rather than leaving the value
  // untouched.
  uint64_t bits = 0xdead;
  const uint32_t timeout = 100000;
  auto start = Clock::now();
  EXPECT_EQ(vykNcWaitEventFlag(id, 0, 0xFF, &bits, &timeout), 0);
  EXPECT_EQ(bits, 0u);
  EXPECT_GE(secondsSince(start), 0.09);
}

// Flags of one table share their wake-ups. A set on other wakes the waiter on mine, which answers
// 0 with no bits instead of running to its time-out.
TEST_F(NetCtlEventFlags, PostToAnotherFlagWakesTheWaiterWithNoBits) {
  int32_t mine = 0, other = 0;
  ASSERT_EQ(vykNcCreateEventFlag(&mine, "mine"), 1);
  ASSERT_EQ(vykNcCreateEventFlag(&other, "other"), 1);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vykNcSetEventFlag(other, 0x1);
  });
  uint64_t bits = 0xdead;
  const uint32_t timeout = 5000000;
  auto start = Clock::now();
  EXPECT_EQ(vykNcWaitEventFlag(mine, 0, 0x1, &bits, &timeout), 0);
  const double waited = secondsSince(start);
  poster.join();
  EXPECT_EQ(bits, 0u);
  // With a 5 s time-out, ending in under 2 s can only come from the wake-up of the set on other,
  // made after 100 ms.
  EXPECT_LT(waited, 2.0);
  // The other flag keeps its bit.
  EXPECT_EQ(vykNcPollEventFlag(other, 0x1, &bits), 0);
}

// A null time-out gives no deadline. The set on other at 50 ms wakes the waiter, it finds nothing
// of its own and waits again, until the set of 0x8 on mine at 100 ms.
TEST_F(NetCtlEventFlags, UntimedWaitTestsAgainAfterEveryPost) {
  int32_t mine = 0, other = 0;
  ASSERT_EQ(vykNcCreateEventFlag(&mine, "mine"), 1);
  ASSERT_EQ(vykNcCreateEventFlag(&other, "other"), 1);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vykNcSetEventFlag(other, 0x1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vykNcSetEventFlag(mine, 0x8);
  });
  uint64_t bits = 0;
  // Getting 0x8 back, rather than an empty return after the first wake-up, shows the untimed wait
  // tests its pattern again after each post.
  EXPECT_EQ(vykNcWaitEventFlag(mine, 1, 0x8, &bits, nullptr), 0);
  poster.join();
  EXPECT_EQ(bits, 0x8u);
}

// Two threads of one table waiting without a time-out, as the control
// threads idle: every set must reach its own waiter, whichever thread the
// wake-up reaches first, and leave the other waiting.
TEST_F(NetCtlEventFlags, UntimedWaitersOfOneTableEachGetTheirOwnSet) {
  // Each waiter owns one flag and counts every 0x1 it takes; 0x20 tells it to stop.
  int32_t ids[2] = {};
  ASSERT_EQ(vykNcCreateEventFlag(&ids[0], "a"), 1);
  ASSERT_EQ(vykNcCreateEventFlag(&ids[1], "b"), 1);
  constexpr int kRounds = 200;
  std::atomic<int> got[2] = {0, 0};
  std::atomic<bool> wrong{false};
  auto waiter = [&](int which) {
    for (int i = 0; i < kRounds; ++i) {
      uint64_t bits = 0;
      // An untimed wait has no time-out to report, so a non-zero answer or a return with no bits
      // means the waiter was woken without its own set.
      if (vykNcWaitEventFlag(ids[which], 0, 0x1 | 0x20, &bits, nullptr) != 0 || bits == 0) wrong = true;
      if (bits & 0x20) return;
      ++got[which];
    }
  };
  std::thread a(waiter, 0), b(waiter, 1);
  for (int i = 0; i < kRounds; ++i) {
    // Only b's flag for a while: a must stay asleep without taking b's sets.
    const int which = i < kRounds / 2 ? 1 : i % 2;
    // Snapshot taken before the set, so the loop below can tell when this round's set has been
    // taken.
    const int before = got[which].load();
    EXPECT_EQ(vykNcSetEventFlag(ids[which], 0x1), 0);
    // The next set only after this one was taken, so none merge.
    // The bound only catches a waiter that never wakes.
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (got[which].load() == before && Clock::now() < give_up) std::this_thread::yield();
    // A round that timed out stops the rounds. The quitter below still ends both waiters, so the
    // test can finish.
    if (got[which].load() == before) {
      ADD_FAILURE() << "round " << i << ": a set to flag " << which << " was never taken";
      break;
    }
  }
  // Quit both, again and again until they are gone (a lost wake-up must
  // not hang the test).
  std::atomic<bool> joined{false};
  // Sets the quit bit on both flags over and over until both joins have returned. A waiter that
  // misses one wake-up then gets another. joined is raised only after both joins.
  std::thread quitter([&] {
    while (!joined.load()) {
      vykNcSetEventFlag(ids[0], 0x20);
      vykNcSetEventFlag(ids[1], 0x20);
      std::this_thread::yield();
    }
  });
  a.join();
  b.join();
  joined = true;
  quitter.join();
  // After a failure the counts are incomplete, so the checks on them are skipped.
  if (HasFailure()) return;
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(got[0].load() + got[1].load(), kRounds);
  // By the split above, flag 0 gets 50 sets, which is kRounds / 4, and flag 1 gets 150; together
  // they make the 200 rounds.
  EXPECT_EQ(got[0].load(), kRounds / 4);
}

// No fixture runs here, so nothing initialises the table behind the vykNac functions. The
// expectations pin their answers in that state: set and poll report 0, while create, wait and
// clear report -1.
TEST(NetCtlPorting, TablesNotStartedAnswerAsDocumented) {
  int32_t id = 0;
  uint64_t bits = 0;
  const uint32_t timeout = 1000;
  EXPECT_EQ(vykNacCreateEventFlag(&id, "x"), -1);
  EXPECT_EQ(vykNacSetEventFlag(1, 1), 0);
  EXPECT_EQ(vykNacPollEventFlag(1, 1, &bits), 0);
  EXPECT_EQ(vykNacWaitEventFlag(1, 0, 1, &bits, &timeout), -1);
  EXPECT_EQ(vykNacClearEventFlag(1, 0), -1);
}

// 1500000 µs is 1.5 s; the window from 1.45 s to 2.5 s allows for scheduling delay. As with flags,
// an expired wait answers 0.
TEST(NetCtlPorting, TimedSemaphoreWaitEndsAtTheDeadline) {
  VykNcSema sema = nullptr;
  ASSERT_EQ(vykNcCreateSema(&sema), 0);
  const uint32_t timeout = 1500000;
  auto start = Clock::now();
  EXPECT_EQ(vykNcWaitSema(&sema, &timeout), 0);
  const double waited = secondsSince(start);
  EXPECT_GE(waited, 1.45);
  EXPECT_LT(waited, 2.5);
  // The expired wait left the count at zero, so this poll fails. The signal below makes the next
  // poll succeed, and that poll takes the count back to zero before the untimed wait.
  EXPECT_EQ(vykNcPollSema(&sema), -1);
  ASSERT_EQ(vykNcSignalSema(&sema), 0);
  EXPECT_EQ(vykNcPollSema(&sema), 0);
  // A time-out of 0 waits until posted.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vykNcSignalSema(&sema);
  });
  const uint32_t zero = 0;
  EXPECT_EQ(vykNcWaitSema(&sema, &zero), 0);
  poster.join();
  EXPECT_EQ(vykNcDeleteSema(&sema), 0);
  // After delete, the handle is refused with -1, even by an untimed wait that would otherwise
  // block.
  EXPECT_EQ(vykNcWaitSema(&sema, nullptr), -1);
}

// Moves this process's wall clock by a number of seconds.
void stepWallClock(int seconds) {
  timeval now{};
  ASSERT_EQ(vykKernelGettimeofday(&now), 0);
  now.tv_sec += seconds;
  ASSERT_EQ(vykKernelSettimeofday(&now, nullptr), 0);
}

// Sets the wall clock back 60 s every 20 ms, at most 100 times (100 minutes), while a 0.3 s wait
// runs. A wait measured on a monotonic clock still ends after about 0.3 s.
TEST(NetCtlPorting, TimedWaitIsNotStretchedByTheWallClockGoingBack) {
  VykNcSema sema = nullptr;
  ASSERT_EQ(vykNcCreateSema(&sema), 0);
  const uint32_t timeout = 300000;
  auto done = std::async(std::launch::async, [&] { return vykNcWaitSema(&sema, &timeout); });
  // A minute back again and again until the wait ends: a deadline on the
  // wall clock would move away with every step.
  int steps = 0;
  // The 100-step bound limits how far the clock moves if the wait never ends.
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && steps < 100) {
    stepWallClock(-60);
    ++steps;
  }
  // The clock is restored by the total of the steps before any expectation is checked. The extra 5
  // s of waiting gives a slow wait time to finish once the stepping stops.
  const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  stepWallClock(60 * steps);
  EXPECT_TRUE(ended) << "the wait outlived " << steps << " steps of the wall clock";
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(vykNcDeleteSema(&sema), 0);
}

// The two readers are expected to share one microsecond counter. A 20 ms sleep must show at least
// 19000, allowing 1 ms of slack, and less than 2000000; a counter in nanoseconds would pass that
// upper bound.
TEST(NetCtlPorting, ClockIsMonotonicMicroseconds) {
  const uint64_t a = vykNcGetSystemTimeWide();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t b = vykNcRtcGetAccumulativeTime();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b - a, 19000u);
  EXPECT_LT(b - a, 2000000u);
}

// A second lock by the same thread returns 0 instead of blocking, so both mutex families are
// recursive; each lock needs its own unlock before destroy.
TEST(NetCtlPorting, RecursiveMutexesOfBothCopiesAndTheGlue) {
  VykPthreadMutex m = nullptr;
  ASSERT_EQ(vykNcPthreadMutexInit(&m, "m"), 0);
  EXPECT_EQ(vykNcPthreadMutexLock(&m), 0);
  EXPECT_EQ(vykNcPthreadMutexLock(&m), 0);
  EXPECT_EQ(vykNcPthreadMutexUnlock(&m), 0);
  EXPECT_EQ(vykNcPthreadMutexUnlock(&m), 0);
  EXPECT_EQ(vykNcPthreadMutexDestroy(&m), 0);
  VykPthreadMutex g = nullptr;
  ASSERT_EQ(vykNetPthreadMutexInit(&g, "ignored name"), 0);
  EXPECT_EQ(vykNetPthreadMutexLock(&g), 0);
  EXPECT_EQ(vykNetPthreadMutexLock(&g), 0);
  EXPECT_EQ(vykNetPthreadMutexUnlock(&g), 0);
  EXPECT_EQ(vykNetPthreadMutexUnlock(&g), 0);
  EXPECT_EQ(vykNetPthreadMutexDestroy(&g), 0);
  // A null handle pointer is refused with -1.
  EXPECT_EQ(vykNetPthreadMutexInit(nullptr), -1);
}

}  // namespace
