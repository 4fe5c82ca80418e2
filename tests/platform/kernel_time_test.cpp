/*
 * Tests the kernel time calls, which keep a wall-clock offset for this process only and number
 * clocks as the co-processor does. They also read an uptime that the simulator counts from its own
 * start and can advance. Each test resets the simulator, and teardown writes the host time back
 * through settimeofday so a moved clock never reaches other tests.
 */
#include <sys/time.h>

#include <gtest/gtest.h>

#include <ctime>

#include "platform/coproc_sim.h"
#include "platform/vyk_kernel.h"

namespace {

// Reads the host clock directly, bypassing the process offset, as the value to compare against.
int64_t hostRealtimeSec() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

class KernelTime : public ::testing::Test {
 protected:
  void SetUp() override { vyk::coproc::reset(); }
  void TearDown() override {
    // Back to the host's time for the other tests of this process.
    struct timeval now;
    gettimeofday(&now, nullptr);
    vykKernelSettimeofday(&now, nullptr);
    vyk::coproc::reset();
  }
};

TEST_F(KernelTime, GettimeofdayWithoutARecordAnswersEfault) {
  EXPECT_EQ(vykKernelGettimeofday(nullptr), VYK_KERNEL_ERROR_EFAULT);
  EXPECT_EQ(vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, nullptr), VYK_KERNEL_ERROR_EFAULT);
  EXPECT_EQ(vykKernelGettimezone(nullptr), VYK_KERNEL_ERROR_EFAULT);
}

TEST_F(KernelTime, ClockIdsAreTheCoProcessors) {
  struct timespec ts;
  struct {
    int32_t id;
    int32_t result;
  } cases[] = {
      {VYK_KERNEL_CLOCK_REALTIME, 0},        {VYK_KERNEL_CLOCK_MONOTONIC, 0},
      {VYK_KERNEL_CLOCK_UPTIME, 0},          {VYK_KERNEL_CLOCK_UPTIME_FAST, 0},
      {VYK_KERNEL_CLOCK_REALTIME_FAST, 0},   {VYK_KERNEL_CLOCK_SECOND, 0},
      {VYK_KERNEL_CLOCK_THREAD_CPUTIME_ID, 0}, {3, VYK_KERNEL_ERROR_EINVAL},
      {6, VYK_KERNEL_ERROR_EINVAL},          {99, VYK_KERNEL_ERROR_EINVAL},
  };
  // Valid ids succeed for both gettime and getres; 3, 6 and 99 are refused by both.
  for (const auto& c : cases) {
    EXPECT_EQ(vykKernelClockGettime(c.id, &ts), c.result) << "clock " << c.id;
    EXPECT_EQ(vykKernelClockGetres(c.id, &ts), c.result) << "clock " << c.id;
  }
  ASSERT_EQ(vykKernelClockGettime(VYK_KERNEL_CLOCK_REALTIME, &ts), 0);
  // Two seconds of slack for the time between the two reads.
  EXPECT_NEAR(ts.tv_sec, hostRealtimeSec(), 2);
}

TEST_F(KernelTime, UptimeCountsFromTheCoProcessorsStartAndCanJump) {
  struct timespec up;
  ASSERT_EQ(vykKernelClockGettime(VYK_KERNEL_CLOCK_UPTIME, &up), 0);
  // A test process is seconds old, not as old as the host.
  EXPECT_LT(up.tv_sec, 120);
  // Jumps the simulated uptime 31 seconds ahead; the upper bound of 33 leaves room for real time
  // passing between the reads.
  vyk::coproc::advanceUptime(31);
  struct timespec later;
  ASSERT_EQ(vykKernelClockGettime(VYK_KERNEL_CLOCK_UPTIME, &later), 0);
  EXPECT_GE(later.tv_sec - up.tv_sec, 31);
  EXPECT_LT(later.tv_sec - up.tv_sec, 33);
}

TEST_F(KernelTime, SettimeofdayMovesOnlyThisProcesssWallClock) {
  struct timeval want = {1000000000, 250000};  // 2001-09-09
  ASSERT_EQ(vykKernelSettimeofday(&want, nullptr), 0);
  struct timeval tv;
  ASSERT_EQ(vykKernelGettimeofday(&tv), 0);
  // gettimeofday and the realtime clock both see the moved time, within two seconds.
  EXPECT_NEAR(static_cast<double>(tv.tv_sec), 1000000000.0, 2.0);
  struct timespec ts;
  ASSERT_EQ(vykKernelClockGettime(VYK_KERNEL_CLOCK_REALTIME, &ts), 0);
  EXPECT_NEAR(static_cast<double>(ts.tv_sec), 1000000000.0, 2.0);
  // The host clock is untouched.
  EXPECT_GT(hostRealtimeSec(), 1700000000);

  // A microsecond field of one million is out of range and refused.
  struct timeval bad = {0, 1000000};
  EXPECT_EQ(vykKernelSettimeofday(&bad, nullptr), VYK_KERNEL_ERROR_EINVAL);
}

TEST_F(KernelTime, TimeZonePairRoundTrips) {
  struct timezone tz = {540, 60};
  // A null time with a zone sets only the zone, and both fields come back as stored.
  ASSERT_EQ(vykKernelSettimeofday(nullptr, &tz), 0);
  struct timezone out = {0, 0};
  ASSERT_EQ(vykKernelGettimezone(&out), 0);
  EXPECT_EQ(out.tz_minuteswest, 540);
  EXPECT_EQ(out.tz_dsttime, 60);
  tz = {0, 0};
  // Resets the zone so later tests start from zero.
  vykKernelSettimeofday(nullptr, &tz);
}

TEST_F(KernelTime, SleepsLastAboutTheirTime) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(vykKernelUsleep(20000), 0);
  struct timespec req = {0, 10000000};
  EXPECT_EQ(vykKernelNanosleep(&req, nullptr), 0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The 20 ms and 10 ms sleeps must together take at least 30 ms on the host's monotonic clock.
  int64_t ms = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
  EXPECT_GE(ms, 30);
  EXPECT_EQ(vykKernelNanosleep(nullptr, nullptr), VYK_KERNEL_ERROR_EFAULT);
  // Sleep returns the seconds left unslept, 0 here.
  EXPECT_EQ(vykKernelSleep(0), 0u);
}

}  // namespace
