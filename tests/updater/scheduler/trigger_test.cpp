// The checks a trigger runs, called on a trigger whose thread is not started.
#include <thread>

#include "updater/scheduler/scheduler_fixture.h"

namespace vyk::test::sched {
namespace {

using vyk::Updater::Scheduler::UpdateNetTrigger;
using vyk::Updater::Scheduler::UpdateTimer;

// Builds one app-database entry in JSON; the title is "T " followed by the id, and the version is
// always "01.02".
std::string record(const std::string& id, const std::string& content, const std::string& when) {
  return "{\"TITLE_ID\":\"" + id + "\",\"CONTENT_ID\":\"" + content + "\",\"TITLE\":\"T " + id +
         "\",\"APP_VER\":\"01.02\",\"LAST_ACCESS_TIME\":\"" + when + "\"}";
}

class Triggers : public SchedulerTest {
 protected:
  // Noon, which the window tests show lies outside the daily 04:00–06:00 window.
  FakeClock clock_{tickOf(2026, 3, 10, 12, 0)};
};

TEST_F(Triggers, PatchRequestsCarryTheRecordAndTheAutomaticFlagByType) {
  writeAppDb("[" + record("NPXX00001_00", "XX0000-NPXX00001_00-0000000000000001", "2026-03-01 10:00:00.000") + "]");
  const struct {
    int32_t type;
    uint32_t flags;
  } cases[] = {{0, 1}, {3, 1}, {2, 0}, {1, 0}};
  // No draw source is passed because these calls are made directly on a trigger whose thread is
  // never started.
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  for (const auto& c : cases) {
    UpsrvDouble::get().reset();
    EXPECT_EQ(trigger.checkGamePatchForRecentlyPlayedGame(c.type), 0);
    const auto checks = UpsrvDouble::get().checks();
    ASSERT_EQ(checks.size(), 1u);
    const VykUpsrvUpdateCheckGameUpdateParam& p = checks[0].gameParam;
    EXPECT_EQ(p.flags, c.flags) << "type " << c.type;
    EXPECT_EQ(p.origin, 1);
    EXPECT_EQ(p.mode, 0);
    EXPECT_STREQ(p.titleId, "NPXX00001_00");
    EXPECT_STREQ(p.appVersion, "01.02");
    EXPECT_STREQ(p.contentId, "XX0000-NPXX00001_00-0000000000000001");
    // The second title-id field has to stay empty for a patch request.
    EXPECT_EQ(p.titleId2[0], '\0');
  }
  UpsrvDouble::get().reset();
  EXPECT_EQ(trigger.checkGamePatch(0, "NPXX00001_00"), 0);
  // An id that is not in the app database yields `kMissing` before any request, so the service
  // still sees only one check.
  EXPECT_EQ(hex(trigger.checkGamePatch(0, "NPXX09999_00")), hex(kMissing));
  EXPECT_EQ(UpsrvDouble::get().checks().size(), 1u);
}

// Cancelled from another thread while the second of three titles is
// checked: the third is never asked for, and no check follows.
TEST_F(Triggers, CancelDuringTheSecondTitleStopsTheList) {
  // All three records share one access time, so any title can be the one held.
  writeAppDb("[" + record("NPXX00001_00", "A", "2026-03-01 10:00:00.000") + "," +
             record("NPXX00002_00", "B", "2026-03-01 10:00:00.000") + "," +
             record("NPXX00003_00", "C", "2026-03-01 10:00:00.000") + "]");
  UpsrvDouble::get().holdIf([](const CheckCall& c) { return c.titleId() == "NPXX00002_00"; });
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  int32_t result = 0;
  std::thread checker([&] { result = trigger.checkGamePatchForRecentlyPlayedGame(0); });
  // Waiting until the second check is held ensures the cancel lands during that check rather than
  // before or after it.
  ASSERT_TRUE(UpsrvDouble::get().waitHeld());
  EXPECT_EQ(trigger.cancelCheck(), 0);
  checker.join();
  // The trigger reports its own cancel code, not the handle code that the double returned.
  EXPECT_EQ(hex(result), hex(kCancelled));
  const auto checks = UpsrvDouble::get().checks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].titleId(), "NPXX00002_00");
  EXPECT_EQ(UpsrvDouble::get().liveHandles(), 0);
  // Once cancelled, later checks on this trigger fail at once and never reach the service.
  EXPECT_EQ(hex(trigger.checkSystemSoftwareUpdate(0)), hex(kCancelled));
  EXPECT_EQ(hex(trigger.checkUpdate(0)), hex(kCancelled));
  EXPECT_EQ(UpsrvDouble::get().checks().size(), 2u);
}

// Each trigger holds the disk as "Updater" while it checks; both at once
// make two references, and every one is given back.
TEST_F(Triggers, BothTriggersHoldTheDiskWhileTheyCheck) {
  loadRegistry("0x2f447ea1 int 388\n");
  UpsrvDouble::get().holdIf([](const CheckCall& c) { return c.system; });
  FakeClock clock(tickOf(2026, 3, 10, 3, 10));
  FixedDraw draw({0});
  UpdateTimer timer(env(&clock, &draw));
  ASSERT_EQ(timer.Initialize(), 0);
  ASSERT_TRUE(clock.waitForWaits(1));
  clock.advance(51 * 60 * kSec);
  ASSERT_TRUE(UpsrvDouble::get().waitHeld(1));
  // The connected state has to be set before `Initialize`, because the net trigger starts checking
  // from the state it reads.
  NetCtlDouble::get().reset(VYK_NET_CTL_STATE_IPOBTAINED);
  UpdateNetTrigger net(env(&clock, nullptr));
  ASSERT_EQ(net.Initialize(), 0);
  // Both checks are held at the same moment, so the disk count can be seen at two.
  ASSERT_TRUE(UpsrvDouble::get().waitHeld(2));
  EXPECT_EQ(updaterHolds(), 2);
  UpsrvDouble::get().release();
  // Waits until both released checks have finished, since `waitChecks` also requires that none is
  // still running.
  ASSERT_TRUE(UpsrvDouble::get().waitChecks(2));
  ASSERT_TRUE(UpsrvDouble::get().waitEvents(2));  // the timer's renewal after its check
  EXPECT_EQ(net.Finalize(), 0);
  EXPECT_EQ(timer.Finalize(), 0);
  EXPECT_EQ(updaterHolds(), 0);
}

}  // namespace
}  // namespace vyk::test::sched
