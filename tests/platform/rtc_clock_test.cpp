// The clocks: system tick set and read on the process-local clock, local
// time from the kernel pair, and the simulated co-processor clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/coproc_clock.h"
#include "platform/vyk_rtc.h"

namespace {

// Ticks count microseconds, so one second is a million ticks; the clock reads below use two
// seconds of it as slack for time that passes during the test.
constexpr uint64_t kSecond = 1000000ULL;

// Builds a tick from calendar fields with zero seconds and microseconds; a failed conversion is
// recorded as a test failure but still returns 0.
VykRtcTick tickOf(int y, int mo, int d, int h, int mi) {
  VykRtcDateTime dt{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), 0, 0};
  VykRtcTick t = 0;
  EXPECT_EQ(0, vykRtcGetTick(&dt, &t));
  return t;
}

TEST(RtcClockTest, SetAndReadTheSystemClock) {
  const VykRtcTick target = tickOf(2031, 5, 6, 7, 8);
  ASSERT_EQ(0, vykRtcSetCurrentTick(&target));
  VykRtcTick now = 0;
  ASSERT_EQ(0, vykRtcGetCurrentTick(&now));
  EXPECT_GE(now, target);
  EXPECT_LT(now, target + 2 * kSecond);

  VykRtcDateTime clock{};
  // The offset is in minutes and is added to UTC, so 07:08 minus 90 minutes gives 05:38 on the
  // same day.
  ASSERT_EQ(0, vykRtcGetCurrentClock(&clock, -90));
  EXPECT_EQ(2031, clock.year);
  EXPECT_EQ(6, clock.day);
  EXPECT_EQ(5, clock.hour);
  EXPECT_EQ(38, clock.minute);

  // The kernel pair is a zone offset plus a daylight-saving offset, both in minutes, and local
  // time adds both: 07:08 + 540 + 60 minutes = 17:08. It is reset to 0, 0 afterwards so later
  // tests see UTC.
  ASSERT_EQ(0, sys_time_set_timezone(540, 60));
  ASSERT_EQ(0, vykRtcGetCurrentClockLocalTime(&clock));
  EXPECT_EQ(17, clock.hour);
  EXPECT_EQ(8, clock.minute);
  ASSERT_EQ(0, sys_time_set_timezone(0, 0));

  // Before 1970 the system clock cannot go.
  const VykRtcTick early = kVykRtcTick1970 - 1;
  // The refused set leaves the clock alone, so the next read is still at or after the target.
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcSetCurrentTick(&early));
  ASSERT_EQ(0, vykRtcGetCurrentTick(&now));
  EXPECT_GE(now, target);
  EXPECT_EQ(0, vykRtcInit());
  EXPECT_EQ(0, vykRtcEnd());
}

TEST(RtcClockTest, CoprocessorClockSimulation) {
  VykSimXomRtcTime t{};
  uint8_t status = 0;
  // Either output pointer being null returns 22 before the clock is read.
  EXPECT_EQ(22, vykSimXomRtcGetTime(nullptr, &status));
  EXPECT_EQ(22, vykSimXomRtcGetTime(&t, nullptr));

  VykRtcTick system = 0;
  ASSERT_EQ(0, vykRtcGetCurrentTick(&system));
  vykSimXomRtcSetOffset(-100);
  EXPECT_EQ(-100, vykSimXomRtcGetOffset());
  ASSERT_EQ(0, vykSimXomRtcGetTime(&t, &status));
  EXPECT_EQ(kVykSimXomRtcStatusValid, status);
  // Co-processor seconds count from 1970, so the system tick is shifted by kVykRtcTick1970 first;
  // with offset -100 the result must fall 100 to 98 seconds behind.
  const int64_t systemSeconds = int64_t((system - kVykRtcTick1970) / kSecond);
  EXPECT_GE(t.sec, systemSeconds - 100);
  EXPECT_LE(t.sec, systemSeconds - 100 + 2);
  EXPECT_GE(t.nsec, 0);
  EXPECT_LT(t.nsec, 1000000000);

  // A status of 0 still comes back with a success return, so callers must check the status byte as
  // well.
  vykSimXomRtcSetStatus(0);
  ASSERT_EQ(0, vykSimXomRtcGetTime(&t, &status));
  EXPECT_EQ(0, status);
  vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);

  // A forced failure code is returned as is, and the time struct is not written (sec stays 1).
  vykSimXomRtcSetFailure(35);
  t.sec = 1;
  EXPECT_EQ(35, vykSimXomRtcGetTime(&t, &status));
  EXPECT_EQ(1, t.sec);
  vykSimXomRtcSetFailure(0);
  // Resets the simulated offset so that later tests in this process see a co-processor clock that
  // matches the system clock.
  vykSimXomRtcSetOffset(0);
  EXPECT_EQ(0, vykSimXomRtcGetTime(&t, &status));
}

// A reader racing the writer sees a whole pair, old or new.
TEST(RtcClockTest, TimeZonePairIsReadWhole) {
  std::atomic<bool> stop{false};
  // The writer flips between two pairs until stopped, so the reader keeps racing against writes.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2) {
        vykSimXomSetTimezone(-480, 0);
      } else {
        vykSimXomSetTimezone(540, 60);
      }
    }
  });
  for (int i = 0; i < 100000; ++i) {
    int32_t offset = 0, dst = 0;
    ASSERT_EQ(0, sys_time_get_timezone(&offset, &dst));
    // Any other offset, such as the 0, 0 pair left by an earlier test, is accepted without a
    // check.
    if (offset == -480) {
      ASSERT_EQ(0, dst);
    } else if (offset == 540) {
      ASSERT_EQ(60, dst);
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(static_cast<int32_t>(0x80020016), sys_time_get_timezone(nullptr, nullptr));
}

}  // namespace
