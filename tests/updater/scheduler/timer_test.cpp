// The timer's thread on a clock that moves only when the test moves it.
#include "updater/scheduler/scheduler_fixture.h"

namespace vyk::test::sched {
namespace {

using vyk::Updater::Scheduler::UpdateTimer;

class Timer : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    loadRegistry("0x2f447ea1 int 388\n");
  }
  size_t systemChecks() {
    size_t n = 0;
    for (const CheckCall& c : UpsrvDouble::get().checks()) n += c.system;
    return n;
  }
};

// Renew, poll once a fake minute, check when due, then draw tomorrow's time:
// also after a failed check.
TEST_F(Timer, ChecksWhenDueThenRenewsIntoTomorrow) {
  for (int32_t result : {0, static_cast<int32_t>(0x80182260)}) {
    UpsrvDouble::get().reset();
    UpsrvDouble::get().systemResult = result;
    FakeClock clock(tickOf(2026, 3, 10, 3, 10));
    FixedDraw draw({0});
    UpdateTimer timer(env(&clock, &draw));
    ASSERT_EQ(timer.Initialize(), 0);
    ASSERT_TRUE(UpsrvDouble::get().waitEvents(1));
    EXPECT_EQ(UpsrvDouble::get().events()[0].nextCheckTick, tickOf(2026, 3, 10, 4, 0));
    ASSERT_TRUE(clock.waitForWaits(1));
    EXPECT_EQ(clock.waitMicros(0), 60 * kSec) << "polls once a minute";

    clock.advance(50 * 60 * kSec);  // 04:00:00, the drawn time itself: not yet
    ASSERT_TRUE(clock.waitForWaits(2));
    EXPECT_EQ(systemChecks(), 0u);
    clock.advance(60 * kSec);
    ASSERT_TRUE(UpsrvDouble::get().waitEvents(2));
    const auto checks = UpsrvDouble::get().checks();
    ASSERT_EQ(checks.size(), 1u) << "no title list: the system check only";
    EXPECT_TRUE(checks[0].system);
    EXPECT_EQ(checks[0].systemParam.level, 5);
    EXPECT_EQ(checks[0].systemParam.mode, 0);
    EXPECT_EQ(checks[0].systemParam.flags, 0u);
    EXPECT_EQ(UpsrvDouble::get().events()[1].nextCheckTick, tickOf(2026, 3, 11, 4, 0)) << hex(result);
    VykRtcTick next = 0;
    EXPECT_EQ(timer.GetNextUpdateCheckDateTime(&next), 0);
    EXPECT_EQ(next, tickOf(2026, 3, 11, 4, 0));
    EXPECT_EQ(hex(timer.GetNextUpdateCheckDateTime(nullptr)), hex(kMissing));
    ASSERT_TRUE(clock.waitForWaits(3));
    EXPECT_EQ(updaterHolds(), 0);
    EXPECT_EQ(UpsrvDouble::get().liveHandles(), 0);
    EXPECT_EQ(timer.Finalize(), 0);
    EXPECT_EQ(hex(timer.Finalize()), hex(kNotExists));
    EXPECT_EQ(hex(timer.GetNextUpdateCheckDateTime(&next)), hex(kNotExists));
  }
}

TEST_F(Timer, FinalizeEndsTheWait) {
  FakeClock clock(tickOf(2026, 3, 10, 3, 10));
  FixedDraw draw({0});
  UpdateTimer timer(env(&clock, &draw));
  ASSERT_EQ(timer.Initialize(), 0);
  ASSERT_TRUE(clock.waitForWaits(1));
  EXPECT_EQ(timer.Finalize(), 0);
  EXPECT_TRUE(UpsrvDouble::get().checks().empty());
}

// A check that never ends by itself is cancelled; the timer does not start
// again (its thread ran once) and checks nothing more.
TEST_F(Timer, FinalizeCancelsAStalledCheck) {
  FakeClock clock(tickOf(2026, 3, 10, 3, 10));
  FixedDraw draw({0});
  UpdateTimer timer(env(&clock, &draw));
  UpsrvDouble::get().holdIf([](const CheckCall& c) { return c.system; });
  ASSERT_EQ(timer.Initialize(), 0);
  ASSERT_TRUE(clock.waitForWaits(1));
  clock.advance(51 * 60 * kSec);
  ASSERT_TRUE(UpsrvDouble::get().waitHeld());
  EXPECT_EQ(updaterHolds(), 1) << "the disk is held while the timer checks";
  EXPECT_EQ(timer.Finalize(), 0);
  EXPECT_EQ(UpsrvDouble::get().liveHandles(), 0);
  EXPECT_EQ(updaterHolds(), 0);
  EXPECT_EQ(UpsrvDouble::get().checks().size(), 1u) << "no title check after the cancel";

  EXPECT_NE(timer.Initialize(), 0);
  EXPECT_EQ(hex(timer.Check()), hex(kNotExists));
  EXPECT_EQ(hex(timer.Finalize()), hex(kNotExists));
  EXPECT_EQ(UpsrvDouble::get().checks().size(), 1u);
}

// A clock that cannot be read is asked again at the next poll; the thread
// stays stoppable meanwhile and checks once the clock answers.
TEST_F(Timer, ClockReadFailuresAreRetried) {
  FakeClock clock(tickOf(2026, 3, 10, 3, 10));
  FixedDraw draw({0});
  UpdateTimer timer(env(&clock, &draw));
  ASSERT_EQ(timer.Initialize(), 0);
  ASSERT_TRUE(clock.waitForWaits(1));
  clock.failReads(true);
  clock.advance(51 * 60 * kSec);
  ASSERT_TRUE(clock.waitForWaits(2));
  EXPECT_EQ(systemChecks(), 0u);
  clock.failReads(false);
  clock.advance(60 * kSec);
  ASSERT_TRUE(UpsrvDouble::get().waitChecks(1));
  EXPECT_EQ(timer.Finalize(), 0);

  // Failing from the start: no time can be drawn, and Finalize still ends it.
  UpsrvDouble::get().reset();
  FakeClock broken(tickOf(2026, 3, 10, 3, 10));
  broken.failReads(true);
  UpdateTimer second(env(&broken, &draw));
  ASSERT_EQ(second.Initialize(), 0);
  ASSERT_TRUE(broken.waitForWaits(1));
  broken.advance(3 * 60 * kSec);
  ASSERT_TRUE(broken.waitForWaits(2));
  EXPECT_EQ(second.Finalize(), 0);
  EXPECT_TRUE(UpsrvDouble::get().checks().empty());
  EXPECT_TRUE(UpsrvDouble::get().events().empty());
}

// The registry's interval: one plain wait per check, in full also beyond
// what a 32-bit microsecond count holds; 0, below 0 or unreadable: daily.
TEST_F(Timer, RegistryIntervalChoosesTheMode) {
  const struct {
    const char* registry;
    uint64_t interval;  // 0: daily mode
  } cases[] = {
      {"0x5163a41d int 4295\n", 4295},
      {"0x5163a41d int 3600\n", 3600},
      {"0x5163a41d int 0\n", 0},
      {"0x5163a41d int -5\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    UpsrvDouble::get().reset();
    loadRegistry(std::string("0x2f447ea1 int 388\n") + c.registry);
    FakeClock clock(tickOf(2026, 3, 10, 3, 10));
    FixedDraw draw({0});
    UpdateTimer timer(env(&clock, &draw));
    ASSERT_EQ(timer.Initialize(), 0);
    ASSERT_TRUE(clock.waitForWaits(1));
    if (c.interval == 0) {
      ASSERT_TRUE(UpsrvDouble::get().waitEvents(1)) << c.registry;
      EXPECT_EQ(clock.waitMicros(0), 60 * kSec) << c.registry;
      EXPECT_EQ(timer.Finalize(), 0);
      continue;
    }
    EXPECT_EQ(clock.waitMicros(0), c.interval * kSec) << c.registry;
    clock.advance((c.interval - 1) * kSec);
    EXPECT_EQ(clock.waits(), 1u);
    EXPECT_TRUE(UpsrvDouble::get().checks().empty()) << c.registry;
    clock.advance(kSec);
    ASSERT_TRUE(clock.waitForWaits(2));
    EXPECT_EQ(systemChecks(), 1u) << c.registry;
    EXPECT_EQ(clock.waitMicros(1), c.interval * kSec);
    EXPECT_TRUE(UpsrvDouble::get().events().empty()) << "no next check time in interval mode";
    VykRtcTick next = 1;
    EXPECT_EQ(timer.GetNextUpdateCheckDateTime(&next), 0);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(timer.Finalize(), 0);
  }
}

}  // namespace
}  // namespace vyk::test::sched
