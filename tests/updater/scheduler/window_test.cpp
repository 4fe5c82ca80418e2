// The daily check's window and draw, and the time each renewal reports.
#include "updater/scheduler/scheduler_fixture.h"

namespace vyk::test::sched {
namespace {

using vyk::Updater::Scheduler::UpdateScheduler;
using vyk::Updater::Scheduler::UpdateTimer;

// Uses the same conversion as `tickOf`, with no zone applied, so expected and actual ticks are
// compared in the same local frame.
VykRtcTick localTick(const VykRtcDateTime& dt) {
  VykRtcTick t = 0;
  EXPECT_EQ(vykRtcGetTick(&dt, &t), 0);
  return t;
}

// The window is 04:00 to 06:00 local time. A check already made inside today's window moves it to
// tomorrow; if there is no such check and now lies inside the window, the window starts at now.
TEST(Window, RangeForNowAndTheLastCheck) {
  // A last-check tick of 0 stands for no check yet.
  const VykRtcTick never = 0;
  const struct {
    const char* name;
    VykRtcTick now, last, start, end;
  } cases[] = {
      {"before the window, no check yet", tickOf(2026, 3, 10, 3, 10), never, tickOf(2026, 3, 10, 4, 0),
       tickOf(2026, 3, 10, 6, 0)},
      {"checked in today's window", tickOf(2026, 3, 10, 5, 20), tickOf(2026, 3, 10, 4, 47), tickOf(2026, 3, 11, 4, 0),
       tickOf(2026, 3, 11, 6, 0)},
      {"checked yesterday", tickOf(2026, 3, 10, 5, 20), tickOf(2026, 3, 9, 4, 30), tickOf(2026, 3, 10, 5, 20),
       tickOf(2026, 3, 10, 6, 0)},
      {"end of the window is excluded", tickOf(2026, 3, 10, 6, 0), never, tickOf(2026, 3, 11, 4, 0),
       tickOf(2026, 3, 11, 6, 0)},
      {"start of the window is included", tickOf(2026, 3, 10, 4, 0), never, tickOf(2026, 3, 10, 4, 0),
       tickOf(2026, 3, 10, 6, 0)},
      {"last check at the window's first microsecond", tickOf(2026, 3, 10, 5, 0), tickOf(2026, 3, 10, 4, 0),
       tickOf(2026, 3, 11, 4, 0), tickOf(2026, 3, 11, 6, 0)},
      {"last check a microsecond before the window", tickOf(2026, 3, 10, 5, 0), tickOf(2026, 3, 10, 3, 59, 59, 999999),
       tickOf(2026, 3, 10, 5, 0), tickOf(2026, 3, 10, 6, 0)},
      {"after the window at the month's end", tickOf(2026, 5, 31, 6, 30), never, tickOf(2026, 6, 1, 4, 0),
       tickOf(2026, 6, 1, 6, 0)},
      {"after the window at the year's end", tickOf(2026, 12, 31, 23, 59), never, tickOf(2027, 1, 1, 4, 0),
       tickOf(2027, 1, 1, 6, 0)},
  };
  for (const auto& c : cases) {
    const VykRtcDateTime now = dateOf(c.now);
    VykRtcDateTime start{}, end{};
    ASSERT_EQ(UpdateTimer::dateTimeRange(&now, c.last, &start, &end), 0) << c.name;
    EXPECT_EQ(localTick(start), c.start) << c.name;
    EXPECT_EQ(localTick(end), c.end) << c.name;
  }
}

TEST(Window, DrawCoversStartUpToJustBeforeEnd) {
  const VykRtcDateTime start = dateOf(tickOf(2026, 3, 10, 4, 0));
  const VykRtcDateTime end = dateOf(tickOf(2026, 3, 10, 6, 0));
  const struct {
    uint32_t draw;
    VykRtcTick low, high;  // the drawn tick lies in [low, high]
  } cases[] = {
      {0, tickOf(2026, 3, 10, 4, 0), tickOf(2026, 3, 10, 4, 0)},
      {0x80000000u, tickOf(2026, 3, 10, 5, 0) - 1000, tickOf(2026, 3, 10, 5, 0) + 1000},
      {0xffffffffu, tickOf(2026, 3, 10, 5, 59, 59), tickOf(2026, 3, 10, 6, 0) - 1},
  };
  for (const auto& c : cases) {
    FixedDraw draw({c.draw});
    // Only a draw source is set, since picking a time within given bounds needs neither the clock
    // nor the service.
    SchedulerEnv e;
    e.draw = &draw;
    UpdateTimer timer(e);
    VykRtcTick out = 0;
    ASSERT_EQ(timer.getRandomDateTime(&start, &end, &out), 0);
    EXPECT_GE(out, c.low) << c.draw;
    EXPECT_LE(out, c.high) << c.draw;
  }
  SchedulerEnv e;
  UpdateTimer timer(e);
  VykRtcTick out = 0;
  // A null bound is rejected with an error code before any draw is taken.
  EXPECT_EQ(hex(timer.getRandomDateTime(nullptr, &end, &out)), hex(0x80182602));
  EXPECT_EQ(hex(UpdateTimer::delayDateTime(nullptr)), hex(0x80182602));
}

using Renewal = SchedulerTest;

// Each renewal reports the next check as a UTC tick; the scheduler gives it
// back as local fields.
TEST_F(Renewal, ReportsTheNextCheckInUtcForZonesEastAndWest) {
  // One zone east of UTC and one west, at +9 h and −5 h.
  for (int32_t zone : {9 * 60, -5 * 60}) {
    UpsrvDouble::get().reset();
    setZone(zone);
    // Local 03:10 on 10 March.
    const VykRtcTick local = tickOf(2026, 3, 10, 3, 10);
    // The clock runs in UTC: for +9 h, local 03:10 on 10 March is 18:10 UTC on 9 March, so 540
    // minutes are taken off the local tick.
    FakeClock clock(local - uint64_t(int64_t(zone) * 60 * int64_t(kSec)));
    // Worked number: 0x40000000 is a quarter of 2^32, and a quarter of the 2-hour window is 30
    // minutes after 04:00.
    FixedDraw draw({0x40000000u});  // a quarter into the window: 04:30 local
    UpdateScheduler scheduler(env(&clock, &draw));
    ASSERT_EQ(scheduler.Initialize(), 0);
    ASSERT_TRUE(UpsrvDouble::get().waitEvents(1));
    const auto events = UpsrvDouble::get().events();
    ASSERT_EQ(events.size(), 1u) << zone;
    EXPECT_EQ(events[0].type, 1u);
    const VykRtcTick nextLocal = tickOf(2026, 3, 10, 4, 30);
    EXPECT_EQ(events[0].nextCheckTick, nextLocal - uint64_t(int64_t(zone) * 60 * int64_t(kSec))) << zone;
    VykRtcDateTime fields{};
    // The same instant is handed back as local fields, so day, hour and minute match 04:30 local
    // in both zones.
    ASSERT_EQ(scheduler.GetNextUpdateCheckDateTime(&fields), 0);
    EXPECT_EQ(fields.day, 10);
    EXPECT_EQ(fields.hour, 4);
    EXPECT_EQ(fields.minute, 30);
    EXPECT_EQ(hex(scheduler.GetNextUpdateCheckDateTime(nullptr)), hex(0x80182602));
    EXPECT_EQ(hex(scheduler.UpdateAppdbForXom()), hex(0x80182615));
    EXPECT_EQ(scheduler.Finalize(), 0);
    // A second `Finalize`, and every call after it, reports `kNotExists`.
    EXPECT_EQ(hex(scheduler.Finalize()), hex(kNotExists));
    EXPECT_EQ(hex(scheduler.GetNextUpdateCheckDateTime(&fields)), hex(kNotExists));
    EXPECT_EQ(hex(scheduler.UpdateAppdbForXom()), hex(kNotExists));
    EXPECT_TRUE(UpsrvDouble::get().checks().empty()) << "nothing was due";
  }
}

}  // namespace
}  // namespace vyk::test::sched
