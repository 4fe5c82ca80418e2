// The network trigger against a double of connection control.
#include "updater/scheduler/scheduler_fixture.h"

namespace vyk::test::sched {
namespace {

using vyk::Updater::Scheduler::UpdateNetTrigger;

constexpr const char* kAppDb =
    "[{\"TITLE_ID\":\"NPXX00001_00\",\"CONTENT_ID\":\"XX0000-NPXX00001_00-0000000000000001\",\"TITLE\":\"One\","
    "\"APP_VER\":\"01.00\",\"LAST_ACCESS_TIME\":\"2026-03-01 10:00:00.000\"}]";

class NetTrigger : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    writeAppDb(kAppDb);
  }
  static size_t count(bool system) {
    size_t n = 0;
    for (const CheckCall& c : UpsrvDouble::get().checks()) n += c.system == system;
    return n;
  }
  FakeClock clock_{tickOf(2026, 3, 10, 12, 0)};
};

TEST_F(NetTrigger, StartOnAConnectedConsoleChecksSystemAndTitles) {
  NetCtlDouble::get().reset(VYK_NET_CTL_STATE_IPOBTAINED);
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  ASSERT_EQ(trigger.Initialize(), 0);
  ASSERT_TRUE(UpsrvDouble::get().waitChecks(2));
  const auto checks = UpsrvDouble::get().checks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(checks[0].system);
  EXPECT_EQ(checks[1].titleId(), "NPXX00001_00");
  EXPECT_EQ(checks[1].gameParam.flags, 1u) << "the first check is an automatic one (type 3)";
  EXPECT_EQ(trigger.Finalize(), 0);
  EXPECT_EQ(updaterHolds(), 0);
}

// Only the new state "address obtained" asks for a check; after the first
// (full) check every event gives a system check alone.
TEST_F(NetTrigger, EventsWithTheNewStateObtainedCheckTheSystem) {
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  ASSERT_EQ(trigger.Initialize(), 0);
  // Registered once the watcher runs; the state was not connected: no check.
  const struct {
    int32_t prev, next, event;
    size_t systemChecks, gameChecks;  // in all, after the event
  } steps[] = {
      {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_STATE_CONNECTING, VYK_NET_CTL_EVENT_LINK_UP, 0, 0},
      {VYK_NET_CTL_STATE_CONNECTING, VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_EVENT_LINK_UP, 0, 0},
      {VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_IP_OBTAINED, 1, 1},
      {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_EVENT_LINK_LOST, 1, 1},
      // Event code 3 with another new state is not an address.
      {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_STATE_IPOBTAINING, 3, 1, 1},
      {VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_IP_OBTAINED, 2, 1},
      {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_IP_OBTAINED, 3, 1},
  };
  ASSERT_TRUE(NetCtlDouble::get().waitRegistered());
  for (const auto& s : steps) {
    // Each event's check has ended before the next event comes.
    EXPECT_EQ(NetCtlDouble::get().fire(s.prev, s.next, s.event), 1);
    const size_t want = s.systemChecks + s.gameChecks;
    ASSERT_TRUE(UpsrvDouble::get().waitChecks(want));
    EXPECT_EQ(count(true), s.systemChecks) << s.prev << "->" << s.next;
    EXPECT_EQ(count(false), s.gameChecks) << s.prev << "->" << s.next;
  }
  EXPECT_EQ(trigger.Finalize(), 0);
  EXPECT_EQ(NetCtlDouble::get().registered(), 0u) << "the callback is withdrawn when the watcher ends";
  EXPECT_EQ(NetCtlDouble::get().fire(VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED, 4), 0);
  EXPECT_EQ(count(true), 3u);
}

// Events during a running check are kept: three of them give exactly one
// more check, a system check of type 2.
TEST_F(NetTrigger, EventsDuringACheckGiveOneMoreCheck) {
  NetCtlDouble::get().reset(VYK_NET_CTL_STATE_IPOBTAINED);
  UpsrvDouble::get().holdIf([](const CheckCall& c) { return !c.system; });
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  ASSERT_EQ(trigger.Initialize(), 0);
  ASSERT_TRUE(UpsrvDouble::get().waitHeld());  // the first check's title
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(NetCtlDouble::get().fire(VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED, 4), 1);
  }
  // A second check on the same trigger while one runs is refused at once.
  EXPECT_EQ(hex(trigger.checkSystemSoftwareUpdate(2)), hex(kCheckInProgress));
  UpsrvDouble::get().release();
  ASSERT_TRUE(UpsrvDouble::get().waitChecks(3));
  EXPECT_EQ(trigger.Finalize(), 0);
  EXPECT_EQ(count(true), 2u);
  EXPECT_EQ(count(false), 1u) << "the later check is of type 2: system only";
  EXPECT_EQ(UpsrvDouble::get().liveHandles(), 0);
}

TEST_F(NetTrigger, FailedRegistrationSkipsTheFirstCheckAndStillStops) {
  NetCtlDouble::get().reset(VYK_NET_CTL_STATE_IPOBTAINED);
  NetCtlDouble::get().failRegister = true;
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  ASSERT_EQ(trigger.Initialize(), 0);
  EXPECT_EQ(hex(trigger.Initialize()), hex(0x80182501));
  EXPECT_EQ(trigger.Finalize(), 0);
  EXPECT_TRUE(UpsrvDouble::get().checks().empty());
  EXPECT_EQ(hex(trigger.Finalize()), hex(kNotExists));
}

// Finalize during a check that never ends by itself cancels it; the trigger
// then refuses checks.
TEST_F(NetTrigger, FinalizeCancelsTheRunningCheck) {
  NetCtlDouble::get().reset(VYK_NET_CTL_STATE_IPOBTAINED);
  UpsrvDouble::get().holdIf([](const CheckCall& c) { return c.system; });
  UpdateNetTrigger trigger(env(&clock_, nullptr));
  ASSERT_EQ(trigger.Initialize(), 0);
  ASSERT_TRUE(UpsrvDouble::get().waitHeld());
  EXPECT_EQ(trigger.Finalize(), 0);
  EXPECT_EQ(count(false), 0u);
  EXPECT_EQ(hex(trigger.Check(0)), hex(kCancelled));
  EXPECT_EQ(hex(trigger.checkGamePatchForRecentlyPlayedGame(0)), hex(kCancelled));
  EXPECT_EQ(UpsrvDouble::get().checks().size(), 1u);
  EXPECT_EQ(updaterHolds(), 0);
}

}  // namespace
}  // namespace vyk::test::sched
