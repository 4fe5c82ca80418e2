// Time values: unit arithmetic, unsigned comparisons, POSIX and RFC 3339
// conversions, and the two clocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/time/ozm_time.h"
#include "platform/vyk_registry.h"
#include "support/registry_fixture.h"

namespace {

using vyk::ozm::Time;

// Builds a tick from calendar fields through vykRtcGetTick, with the time of day defaulting to
// midnight. A failed conversion is only a non-fatal expectation, so the test goes on with whatever
// tick was left.
VykRtcTick tickOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // Value-initialised, so any field not set below is zero.
  VykRtcDateTime dt{};
  dt.year = static_cast<uint16_t>(year);
  dt.month = static_cast<uint16_t>(month);
  dt.day = static_cast<uint16_t>(day);
  dt.hour = static_cast<uint16_t>(hour);
  dt.minute = static_cast<uint16_t>(minute);
  dt.second = static_cast<uint16_t>(second);
  VykRtcTick tick = 0;
  EXPECT_EQ(0, vykRtcGetTick(&dt, &tick));
  return tick;
}

// Each case applies one step to a fresh copy of the same start, then checks the resulting tick and
// that the step returned the object it was called on. The "a second" case shows one second is
// 1000000 ticks, so one tick is a microsecond, which matches AddMicroSeconds(-1) giving start - 1.
TEST(TimeTest, UnitArithmetic) {
  const VykRtcTick start = tickOf(2015, 6, 1);
  struct Case {
    const char* name;
    // A captureless lambda converts to this function pointer. It must hand back the reference the
    // Time method returned, or the address check in the loop fails.
    Time& (*step)(Time&);
    VykRtcTick expected;
  };
  const Case cases[] = {
      {"25 hours", [](Time& t) -> Time& { return t.AddHours(25); }, tickOf(2015, 6, 2, 1)},
      {"a day back", [](Time& t) -> Time& { return t.AddDays(-1); }, tickOf(2015, 5, 31)},
      {"a second", [](Time& t) -> Time& { return t.AddSeconds(1); }, start + 1000000},
      {"90 minutes", [](Time& t) -> Time& { return t.AddMinutes(90); }, tickOf(2015, 6, 1, 1, 30)},
      {"a microsecond back", [](Time& t) -> Time& { return t.AddMicroSeconds(-1); }, start - 1},
      {"ticks", [](Time& t) -> Time& { return t + VykRtcTick{5}; }, start + 5},
      {"a time", [](Time& t) -> Time& { return t + Time(7); }, start + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Time t(start);
    Time& same = c.step(t);
    EXPECT_EQ(&t, &same);  // moves the time itself
    EXPECT_EQ(c.expected, t.Tick());
  }
}

// 0x8000000000000000 has only the top bit set. Read as a signed 64-bit value it is negative and
// would sort below 1, so these checks pass only if ticks compare as unsigned, for Time and raw
// ticks on either side.
TEST(TimeTest, ComparisonsAreUnsigned) {
  const Time late(0x8000000000000000ULL);
  const Time early(1);
  EXPECT_TRUE(late > early);
  EXPECT_TRUE(early < late);
  EXPECT_TRUE(late >= early && early <= late && late != early);
  EXPECT_TRUE(late > VykRtcTick{1});
  EXPECT_TRUE(VykRtcTick{1} < late);
  EXPECT_TRUE(Time(5) == VykRtcTick{5});
  EXPECT_TRUE(VykRtcTick{5} == Time(5));
  EXPECT_FALSE(Time(5) != Time(5));
}

// The epoch plus one second gives 1, and 2015-06-01 gives 16587 days × 86400 = 1433116800. Tick 0
// is refused as an invalid value, and a day before the epoch is out of range rather than a
// negative count.
TEST(TimeTest, PosixSeconds) {
  int64_t seconds = -1;
  EXPECT_EQ(0, vykOzmRtcConvertToPosixTime(tickOf(1970, 1, 1, 0, 0, 1), &seconds));
  EXPECT_EQ(1, seconds);
  EXPECT_EQ(0, Time(tickOf(2015, 6, 1)).ConvertToPosixTime(&seconds));
  EXPECT_EQ(1433116800, seconds);
  EXPECT_EQ(vyk::ozm::kErrorInvalidValue, vykOzmRtcConvertToPosixTime(0, &seconds));
  EXPECT_EQ(kVykRtcErrOutOfRange, vykOzmRtcConvertToPosixTime(tickOf(1969, 12, 31), &seconds));
}

TEST(TimeTest, Rfc3339Text) {
  const VykRtcTick tick = tickOf(2015, 6, 1, 12, 34, 56);
  char small[127];
  // Formatting needs at least 128 bytes: 127 is refused, and so is a null buffer that claims 128.
  EXPECT_EQ(vyk::ozm::kErrorBufferTooSmall, vykOzmRtcFormatRFC3339(small, sizeof small, tick, 0));
  EXPECT_EQ(vyk::ozm::kErrorBufferTooSmall, vykOzmRtcFormatRFC3339(nullptr, 128, tick, 0));
  char text[128];
  // The 'x' fill means the final byte reads '\0' only if the formatter wrote it there.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(0, vykOzmRtcFormatRFC3339(text, sizeof text, tick, 0));
  EXPECT_EQ('\0', text[127]);
  EXPECT_EQ(0, std::strncmp("2015-06-01T12:34:56", text, 19)) << text;
  VykRtcTick parsed = 0;
  ASSERT_EQ(0, vykOzmRtcParseRFC3339(&parsed, text));
  EXPECT_EQ(tick, parsed);
  // With 60 as the last argument the text reads 13:34:56, an hour ahead, so the argument is an
  // offset in minutes. Parsing that text still gives the original tick, so the offset travels in
  // the text and the parser undoes it.
  ASSERT_EQ(0, vykOzmRtcFormatRFC3339(text, sizeof text, tick, 60));
  EXPECT_EQ(0, std::strncmp("2015-06-01T13:34:56", text, 19)) << text;
  ASSERT_EQ(0, vykOzmRtcParseRFC3339(&parsed, text));
  EXPECT_EQ(tick, parsed);
  EXPECT_LT(vykOzmRtcParseRFC3339(&parsed, "June the first"), 0);
}

TEST(TimeTest, ClockReads) {
  Time now;
  ASSERT_EQ(0, Time::GetUserClock(&now));
  EXPECT_GT(now, Time(tickOf(2020, 1, 1)));

  // No network-time offset: the network clock fails and leaves no time.
  vyk::test::loadRegistry("0x226d2dc4 int 36\n");
  // Starting from 12345 shows that the failing call clears the time to zero rather than leaving it
  // as it was.
  Time network(12345);
  int32_t ret = Time::GetNetworkClock(&network);
  EXPECT_LT(ret, 0);
  EXPECT_EQ(0u, network.Tick());
}

// A tick of 1 moved back by one second leaves the tick range, and the process must abort with the
// assertion text. The threadsafe style re-runs the binary for the child. EXPECT_DEATH matches only
// standard error, so dup2 sends standard output there too and a message printed to stdout is still
// matched.
TEST(TimeDeathTest, LeavingTheTickRangeStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Time t(1);
        t.AddSeconds(-1);
      },
      "ASSERT\\(ret == 0\\)");
}

}  // namespace
