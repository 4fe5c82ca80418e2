// Time zones and daylight saving: the zone table, the kernel pair across
// transitions (one refresh per instant, on the process-local clock), the
// clock setter, and the refresher thread itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"
#include "support/registry_fixture.h"

namespace {

using namespace std::chrono;

// A tick is one microsecond: a minute is 60 × 1,000,000 ticks and a day is 86,400 × 1,000,000.
constexpr uint64_t kMinute = 60000000ULL;
constexpr uint64_t kDay = 86400000000ULL;

// Turns a civil date and time into a tick by shifting the sys_days count (days since 1970-01-01)
// by 719162 days. For example, 1970-01-01 00:00 gives 719162 × kDay.
VykRtcTick at(sys_days d, int hour, int minute) {
  return uint64_t(d.time_since_epoch().count() + 719162) * kDay + uint64_t(hour) * 60 * kMinute +
         uint64_t(minute) * kMinute;
}
// n counts from 1, so nth(2026, 3, 2) is the second Sunday of March 2026, which is 8 March.
sys_days nth(int y, unsigned m, unsigned n) {
  return sys_days{year{y} / month{m} / Sunday[n]};
}
sys_days lastSun(int y, unsigned m) { return sys_days{year{y} / month{m} / Sunday[last]}; }
sys_days date(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

// UTC tick of a local wall time with the given total offset in minutes.
VykRtcTick utc(sys_days d, int hour, int minute, int offsetMinutes) {
  // Subtracting the offset turns a local wall time into UTC, and a negative offset wraps through
  // uint64_t so the subtraction becomes an addition. For example, 02:00 at -480 is at(d, 2, 0)
  // plus eight hours, which is 10:00 UTC.
  return at(d, hour, minute) - uint64_t(int64_t(offsetMinutes) * 60000000LL);
}

// Loads a registry of two int keys: the zone index after the first key and the automatic flag
// after the second. The loader's stdout is captured and thrown away so it stays out of the test
// log.
void useRegistry(int zone, int automatic) {
  testing::internal::CaptureStdout();
  vyk::test::loadRegistry("0x226d2dc4 int " + std::to_string(zone) + "\n0x56e7241d int " +
                          std::to_string(automatic) + "\n");
  testing::internal::GetCapturedStdout();
}

std::pair<int32_t, int32_t> pair() {
  // Both outputs start at -1, so an output the call never writes shows up in the comparison;
  // EXPECT rather than ASSERT lets the helper still return a value.
  int32_t offset = -1, dst = -1;
  EXPECT_EQ(0, sys_time_get_timezone(&offset, &dst));
  return {offset, dst};
}

// An ASSERT inside a void helper only leaves the helper; the calling test goes on after a failed
// set.
void setClock(VykRtcTick t) { ASSERT_EQ(0, vykRtcSetCurrentTick(&t)); }

// As at start-up: nothing known, the pair at {zone offset, 0}.
void freshState(int32_t offset) {
  g_is_summer_time = -1;
  sys_time_set_timezone(offset, 0);
}

// Only used to label failures. The 40-byte buffer holds the fixed-width date text.
std::string show(VykRtcTick t) {
  VykRtcDateTime d{};
  vykRtcSetTick(&d, &t);
  char b[40];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u UTC", d.year, d.month, d.day, d.hour,
                d.minute);
  return b;
}

TEST(RtcZoneTest, TableOffsetsAndRuleFlags) {
  // Zones 0..37 in table order; the inserts and the loop below add the rest.
  std::vector<int> offsets = {-660, -660, -600, -540, -480, -480, -420, -420, -420, -360,
                              -360, -360, -360, -360, -300, -300, -300, -300, -300, -270,
                              -240, -240, -240, -240, -240, -240, -210, -180, -180, -180,
                              -120, -120, -60,  0,    0,    0,    0,    0};
  // Zones 38..67 are +60 and zones 68..81 are +120; the loop then fills zones 82..119.
  offsets.insert(offsets.end(), 30, 60);
  offsets.insert(offsets.end(), 14, 120);
  for (int o : {180, 120, 120, 180, 180, 180, 180, 210, 240, 240, 240, 240, 240,
                240, 270, 300, 300, 330, 345, 360, 360, 360, 420, 480, 480, 480,
                480, 480, 480, 540, 540, 570, 570, 600, 600, 720, 720, 780}) {
    offsets.push_back(o);
  }
  // Guards the mapping from position to zone index before the loop relies on it.
  ASSERT_EQ(120U, offsets.size());
  // The 69 zones expected to carry a daylight-saving rule, in no particular order since lookup is
  // by std::find. Zone 50 is the one gap between the ranges added below.
  std::vector<int> ruled = {3,  4,  5,  6,  10, 15, 22, 26, 8,  11, 12, 13, 30, 20, 27,
                            28, 32, 69, 33, 34, 35, 37, 38, 40, 41, 42, 68, 70, 73, 74,
                            84, 71, 75, 89, 94, 113, 115, 118, 119};
  for (int z = 43; z <= 49; ++z) ruled.push_back(z);
  for (int z = 51; z <= 67; ++z) ruled.push_back(z);
  for (int z = 76; z <= 81; ++z) ruled.push_back(z);
  for (int z = 0; z < 120; ++z) {
    EXPECT_EQ(offsets[size_t(z)], vykRtcUtilGetTimeZoneOffsetTime(z)) << "zone " << z;
    bool hasRule = std::find(ruled.begin(), ruled.end(), z) != ruled.end();
    EXPECT_EQ(hasRule ? 1 : 0, vykRtcUtilGetDst(z)) << "zone " << z;
  }
  // Indices past either end of the table read as offset 0 and no rule.
  for (int z : {-1, 120, 1000}) {
    EXPECT_EQ(0, vykRtcUtilGetTimeZoneOffsetTime(z));
    EXPECT_EQ(0, vykRtcUtilGetDst(z));
  }
  EXPECT_EQ(120, rtcUtilGetCountTimeZoneDstInfo());
  // Besides the 120 zone rows there are five exclusion entries, the periods in which a rule is
  // suspended.
  EXPECT_EQ(5, rtcUtilGetCountDstExclusiveInfo());
}

struct Step {
  VykRtcTick utc;
  // The offset is not stored, because runSteps expects the zone's standard offset at every step.
  int32_t dst;  // daylight-saving minutes expected after the refresh
};

// One refresh per instant, the state carried from step to step.
void runSteps(int zone, const std::vector<Step>& steps) {
  useRegistry(zone, 1);
  const int32_t offset = vykRtcUtilGetTimeZoneOffsetTime(zone);
  // The state is reset only once, before the loop, so each refresh starts from what the previous
  // one left; this is what exposes a switch that flips back and forth.
  freshState(offset);
  for (const Step& s : steps) {
    setClock(s.utc);
    ASSERT_EQ(0, vykRtcUtilUpdateConf());
    EXPECT_EQ(std::make_pair(offset, s.dst), pair()) << "zone " << zone << " at " << show(s.utc);
  }
}

// The transition instant itself already expects the new value.
std::vector<Step> around(VykRtcTick transition, int32_t before, int32_t after) {
  return {{transition - kMinute, before}, {transition, after}, {transition + kMinute, after}};
}

std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(RtcZoneTest, UsTransitionsWithoutFlipFlop) {
  // Zone 4: UTC-8; 2nd Sunday of March 02:00 standard, 1st Sunday of
  // November 02:00 daylight time.
  const VykRtcTick start = utc(nth(2026, 3, 2), 2, 0, -480);
  const VykRtcTick end = utc(nth(2026, 11, 1), 2, 0, -420);
  runSteps(4, concat({
                  {{start - kDay, 0}},
                  around(start, 0, 60),
                  {{start + 30 * kMinute, 60}},
                  around(end, 60, 0),
                  // The repeated hour 01:00-02:00 standard time stays standard.
                  {{end + 30 * kMinute, 0}, {end + 59 * kMinute, 0}, {end + 61 * kMinute, 0}},
                  {{end + kDay, 0}},
              }));
}

TEST(RtcZoneTest, Zone33ThroughTheYearWithItsExclusion) {
  // UTC+0; last Sunday of April 02:00 to last Sunday of September 03:00,
  // suspended from 2015-06-18 03:00 to 2015-07-16 02:00.
  const VykRtcTick start = utc(lastSun(2015, 4), 2, 0, 0);
  // All four instants fall at 02:00 UTC. The suspend and end instants are written with offset 60
  // because the local clock is then an hour ahead.
  const VykRtcTick suspend = utc(date(2015, 6, 18), 3, 0, 60);
  const VykRtcTick resume = utc(date(2015, 7, 16), 2, 0, 0);
  const VykRtcTick end = utc(lastSun(2015, 9), 3, 0, 60);
  // suspend + 50 minutes is a standard wall time inside the hour that was daylight time just
  // before; it must not switch daylight saving back on. The second call starts cold each time:
  // 2013 and 2017 stay at 0 as exclusion years, and 2018 gets 60.
  runSteps(33, concat({
                   {{utc(date(2015, 1, 1), 12, 0, 0), 0}},
                   around(start, 0, 60),
                   around(suspend, 60, 0),
                   {{suspend + 50 * kMinute, 0}},
                   around(resume, 0, 60),
                   around(end, 60, 0),
                   {{end + 30 * kMinute, 0}, {utc(date(2015, 12, 31), 12, 0, 0), 0}},
               }));
  // Other years with exclusions suspend too; a year without one does not.
  runSteps(33, {{utc(date(2013, 7, 20), 12, 0, 60), 0},
                {utc(date(2017, 6, 1), 12, 0, 60), 0},
                {utc(date(2018, 6, 20), 12, 0, 60), 60}});
}

TEST(RtcZoneTest, SouthernZonesAcrossNewYear) {
  struct Zone {
    int zone;
    VykRtcTick start;  // the October or September start before New Year
    VykRtcTick end;    // the end after New Year
  } zones[] = {
      {113, utc(nth(2026, 10, 1), 2, 0, 570), utc(nth(2027, 4, 1), 3, 0, 630)},
      {118, utc(nth(2026, 10, 3), 2, 0, 720), utc(nth(2027, 1, 3), 3, 0, 780)},
      {119, utc(lastSun(2026, 9), 3, 0, 780), utc(nth(2027, 4, 1), 4, 0, 840)},
  };
  for (const Zone& z : zones) {
    const int32_t offset = vykRtcUtilGetTimeZoneOffsetTime(z.zone);
    // The New Year steps use local summer wall time, so they cross the local year change, not the
    // UTC one. For zone 118, 780 minutes puts local 2027-01-01 00:00 at 11:00 UTC on 31 December.
    const int32_t summer = offset + 60;
    runSteps(z.zone, concat({
                         {{z.start - kDay, 0}},
                         around(z.start, 0, 60),
                         {{utc(date(2026, 12, 31), 23, 59, summer), 60},
                          {utc(date(2027, 1, 1), 0, 0, summer), 60},
                          {utc(date(2027, 1, 1), 0, 1, summer), 60}},
                         around(z.end, 60, 0),
                         {{z.end + kDay, 0}},
                     }));
    // Starting cold on either side of New Year finds daylight saving.
    for (VykRtcTick t : {utc(date(2026, 12, 31), 23, 59, summer),
                         utc(date(2027, 1, 1), 0, 1, summer)}) {
      // Each call resets the state, so both sides of midnight are checked from a cold start.
      runSteps(z.zone, {{t, 60}});
    }
  }
}

TEST(RtcZoneTest, PairWrittenOnceWithoutAutomaticSaving) {
  // Zone 4 has a rule but automatic saving is off. Zone 36 has automatic saving on but no rule.
  // 120 and -3 lie outside the table.
  for (auto [zone, automatic] : {std::pair{4, 0}, std::pair{36, 1}, std::pair{120, 1},
                                 std::pair{-3, 1}}) {
    SCOPED_TRACE("zone " + std::to_string(zone) + " automatic " + std::to_string(automatic));
    useRegistry(zone, automatic);
    g_is_summer_time = -1;
    // A made-up pair shows that the first refresh writes {offset, 0} over it.
    sys_time_set_timezone(123, 45);
    // This is 19:00 UTC on 1 July, inside zone 4's rule period, yet daylight saving must stay 0 in
    // every case.
    setClock(utc(date(2026, 7, 1), 12, 0, -420));
    ASSERT_EQ(0, vykRtcUtilUpdateConf());
    // A zone outside the table has offset 0 and no rule.
    EXPECT_EQ(std::make_pair(vykRtcUtilGetTimeZoneOffsetTime(zone), 0), pair());
    EXPECT_EQ(0, g_is_summer_time.load());
    // A second made-up pair must survive every later refresh, including the steps around next
    // March's start and one 200 days later.
    sys_time_set_timezone(7, 7);
    const VykRtcTick start = utc(nth(2027, 3, 2), 2, 0, -480);
    for (VykRtcTick t : {start - kMinute, start, start + kMinute, start + 200 * kDay}) {
      setClock(t);
      ASSERT_EQ(0, vykRtcUtilUpdateConf());
      EXPECT_EQ(std::make_pair(7, 7), pair()) << show(t);
    }
  }
}

TEST(RtcZoneTest, RegistryErrorsAreReturned) {
  testing::internal::CaptureStdout();
  // Without the registry file, a restarted registry module fails every read. Both calls' output is
  // captured to keep it out of the log.
  vyk::test::removeRegistryFile();
  vykRegMgrModuleStart();
  testing::internal::GetCapturedStdout();
  sys_time_set_timezone(5, 0);
  testing::internal::CaptureStdout();
  int32_t r = vykRtcUtilUpdateConf();
  VykRtcDateTime d{2026, 1, 1, 0, 0, 0, 0};
  int32_t s = vykRtcUtilSetCurrentClockLocalTime(&d);
  testing::internal::GetCapturedStdout();
  EXPECT_LT(r, 0);
  // Only the upper 16 bits of the error are fixed; the local-time setter must pass the same code
  // through.
  EXPECT_EQ(0x800d0000, uint32_t(r) & 0xffff0000U);
  EXPECT_EQ(r, s);
  // A failed refresh leaves the pair as it was.
  EXPECT_EQ(std::make_pair(5, 0), pair());
  EXPECT_EQ(-1, vykRtcUtilSetCurrentClockLocalTime(nullptr));
}

TEST(RtcZoneTest, SetClockFromLocalTime) {
  useRegistry(4, 1);
  struct Case {
    VykRtcDateTime local;
    VykRtcTick wantUtc;
    int32_t dst;
  } cases[] = {
      // Inside the skipped hour: taken as standard time.
      {{2026, 3, 8, 2, 30, 0, 0}, utc(date(2026, 3, 8), 2, 30, -480), 60},
      {{2026, 3, 8, 1, 59, 0, 0}, utc(date(2026, 3, 8), 1, 59, -480), 0},
      {{2026, 3, 8, 3, 30, 0, 0}, utc(date(2026, 3, 8), 3, 30, -420), 60},
      {{2026, 7, 1, 12, 0, 0, 0}, utc(date(2026, 7, 1), 12, 0, -420), 60},
      {{2026, 1, 15, 12, 0, 0, 0}, utc(date(2026, 1, 15), 12, 0, -480), 0},
  };
  // The skipped 02:30 is taken as standard time, giving 10:30 UTC, the same instant as 03:30
  // daylight time. It lies past the 10:00 UTC start, so daylight saving is 60, while 01:59 maps to
  // 09:59 UTC and gets 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.wantUtc));
    ASSERT_EQ(0, vykRtcUtilSetCurrentClockLocalTime(&c.local));
    VykRtcTick now = 0;
    ASSERT_EQ(0, vykRtcGetCurrentTick(&now));
    EXPECT_GE(now, c.wantUtc);
    // The clock keeps running after the set, so up to five seconds (5,000,000 ticks) of lag is
    // allowed.
    EXPECT_LT(now, c.wantUtc + 5000000ULL);
    EXPECT_EQ(std::make_pair(-480, c.dst), pair());
    // The summer flag is 1 or 0, the daylight minutes divided by 60.
    EXPECT_EQ(c.dst / 60, g_is_summer_time.load());
  }
  // A local time with no tick is refused.
  VykRtcDateTime bad{2026, 13, 1, 0, 0, 0, 0};
  EXPECT_EQ(-1, vykRtcUtilSetCurrentClockLocalTime(&bad));
}

TEST(RtcZoneTest, SetConfEntries) {
  useRegistry(36, 1);
  // vykRtcSetConf writes both halves of the pair as given.
  ASSERT_EQ(0, vykRtcSetConf(0, 0, 60, 60));
  EXPECT_EQ(std::make_pair(60, 60), pair());
  g_is_summer_time = 1;
  // vykRtcUtilSetConf writes the offset with dst 0 and also clears a summer flag that was 1.
  ASSERT_EQ(0, vykRtcUtilSetConf(0, 0, 540));
  EXPECT_EQ(std::make_pair(540, 0), pair());
  EXPECT_EQ(0, g_is_summer_time.load());
  VykRtcTick u = 1000 * kMinute, local = 0;
  // With the pair at {540, 0}, local time is UTC plus 540 minutes, and the reverse conversion must
  // return the original tick.
  ASSERT_EQ(0, vykRtcConvertUtcToLocalTime(&u, &local));
  EXPECT_EQ(u + 540 * kMinute, local);
  ASSERT_EQ(0, vykRtcConvertLocalTimeToUtc(&local, &u));
  EXPECT_EQ(1000 * kMinute, u);
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  // Linux lists each thread of the process under /proc/self/task. Its comm file holds the name cut
  // to 15 characters, hence "VykRtcUtilThrea".
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string n;
    std::getline(f, n);
    names.push_back(n);
  }
  return names;
}

TEST(RtcZoneTest, RefresherThreadFlipsThePairInTime) {
  useRegistry(4, 1);
  freshState(-480);
  const VykRtcTick start = utc(nth(2026, 3, 2), 2, 0, -480);
  // The clock is set two seconds (2,000,000 ticks) before 10:00 UTC on 8 March, when zone 4's
  // daylight saving starts.
  setClock(start - 2000000ULL);
  ASSERT_EQ(0, vykRtcUtilInitialize());
  // A second initialise is refused with its own code while the thread runs.
  EXPECT_EQ(static_cast<int32_t>(0x80020010), vykRtcUtilInitialize());
  EXPECT_THAT(threadNames(), testing::Contains("VykRtcUtilThrea"));

  VykRtcTick seen = 0;
  // The loop polls every 20 ms for up to two seconds and stops as soon as dst turns non-zero. Any
  // sample taken before the transition must still read 0.
  for (int i = 0; i < 100 && pair().second == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(0, vykRtcGetCurrentTick(&seen));
    if (seen < start) {
      EXPECT_EQ(0, pair().second) << "flipped before the transition";
    }
  }
  EXPECT_EQ(std::make_pair(-480, 60), pair());
  // seen is the last tick sampled before the check that found the flip, so the flip must come
  // within 1.2 s after the start.
  EXPECT_LT(seen, start + 1200000ULL) << "flipped late";

  ASSERT_EQ(0, vykRtcUtilTerminate());
  EXPECT_EQ(static_cast<int32_t>(0x80020003), vykRtcUtilTerminate());
  // The test expects the thread to be gone from the task list as soon as Terminate returns.
  EXPECT_THAT(threadNames(), testing::Not(testing::Contains("VykRtcUtilThrea")));
  // Stopped: nothing changes the pair any more.
  sys_time_set_timezone(1, 2);
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(std::make_pair(1, 2), pair());
}

}  // namespace
