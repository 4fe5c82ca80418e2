// Ticks and calendar arithmetic against the standard library's calendar,
// the foreign time formats at and beyond their ranges, and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "platform/vyk_rtc.h"

namespace {

using namespace std::chrono;

// Microseconds in one day.
constexpr uint64_t kDay = 86400000000ULL;
// 719162 days of 86400 seconds gives 62135596800 seconds, the 1970 tick divided by a million.
constexpr int64_t kDaysTo1970 = 719162;  // 0001-01-01 .. 1970-01-01

// Builds fields in the order year, month, day, hour, minute, second, microsecond, with the time
// defaulting to zero; values are cut to the struct's field widths.
VykRtcDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t us = 0) {
  return VykRtcDateTime{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h),
                        uint16_t(mi), uint16_t(s), us};
}

// Converts fields to a tick; a failure is recorded and 0 is returned.
VykRtcTick tickOf(const VykRtcDateTime& d) {
  VykRtcTick t = 0;
  EXPECT_EQ(0, vykRtcGetTick(&d, &t));
  return t;
}

// The fixed-width text lets one string comparison check all seven fields and show them on failure.
std::string text(const VykRtcDateTime& d) {
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%06u", d.year, d.month, d.day, d.hour,
                d.minute, d.second, d.microsecond);
  return b;
}

// The same tick as the standard calendar sees it.
VykRtcDateTime reference(VykRtcTick tick) {
  // tick / kDay counts days since 0001-01-01, and subtracting kDaysTo1970 moves the count to the
  // epoch of sys_days. Tick 0 gives day -719162, which is 0001-01-01.
  int64_t days = int64_t(tick / kDay) - kDaysTo1970;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  uint64_t rest = tick % kDay;
  return dt(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
            int(rest / 3600000000ULL), int(rest / 60000000ULL % 60), int(rest / 1000000 % 60),
            uint32_t(rest % 1000000));
}

// Checks a tick on every path: split into fields, rebuilt into the same tick, field validity, and
// weekday, leap year and month length for its date, each against std::chrono.
void expectAgrees(VykRtcTick tick) {
  VykRtcDateTime got{};
  ASSERT_EQ(0, vykRtcSetTick(&got, &tick)) << tick;
  VykRtcDateTime want = reference(tick);
  ASSERT_EQ(text(want), text(got)) << "tick " << tick;
  EXPECT_EQ(tick, tickOf(got));
  EXPECT_EQ(0, vykRtcCheckValid(&got));
  year_month_day ymd{year{want.year}, month{want.month}, day{want.day}};
  // c_encoding counts Sunday as 0, so the library's weekday must use the same numbering, in which
  // 2024-01-01 is 1.
  EXPECT_EQ(int(weekday{sys_days{ymd}}.c_encoding()),
            vykRtcGetDayOfWeek(want.year, want.month, want.day))
      << text(want);
  EXPECT_EQ(year{want.year}.is_leap() ? 1 : 0, vykRtcIsLeapYear(want.year));
  EXPECT_EQ(int(unsigned(year_month_day_last{year{want.year}, month_day_last{month{want.month}}}
                             .day())),
            vykRtcGetDaysInMonth(want.year, want.month));
}

TEST(RtcTickTest, AgreesWithStandardCalendar) {
  // The fixed ticks cover both ends of the range, the epochs, century and 400-year boundaries, and
  // leap days.
  const VykRtcTick fixed[] = {
      0,
      kVykRtcTick1970,
      kVykRtcTick1601,
      kVykRtcTick2000,
      tickOf(dt(1900, 12, 31, 23, 59, 59, 999999)),  // last day of a century
      tickOf(dt(2100, 12, 31)),
      tickOf(dt(2000, 12, 31, 12)),  // last day of a 400-year cycle
      tickOf(dt(1600, 12, 31)),
      tickOf(dt(2000, 2, 29)),
      tickOf(dt(2400, 2, 29, 6)),
      tickOf(dt(2001, 1, 1)) - kDay,
      tickOf(dt(9999, 12, 31, 23, 59, 59, 999999)),
  };
  for (VykRtcTick t : fixed) expectAgrees(t);

  std::mt19937_64 rng(0x5eed1234);
  const VykRtcTick last = tickOf(dt(9999, 12, 31, 23, 59, 59, 999999));
  // The distribution is inclusive, so the last representable microsecond can also be drawn.
  std::uniform_int_distribution<VykRtcTick> any(0, last);
  for (int i = 0; i < 20000; ++i) expectAgrees(any(rng));
}

TEST(RtcTickTest, FixedPointsAndEdges) {
  // Each tick is one microsecond counted from 0001-01-01.
  EXPECT_EQ(62135596800000000ULL, tickOf(dt(1970, 1, 1)));
  EXPECT_EQ(50491123200000000ULL, tickOf(dt(1601, 1, 1)));
  EXPECT_EQ(63082281600000000ULL, tickOf(dt(2000, 1, 1)));
  VykRtcTick zero = 0;
  VykRtcDateTime d{};
  ASSERT_EQ(0, vykRtcSetTick(&d, &zero));
  EXPECT_EQ("0001-01-01 00:00:00.000000", text(d));
  VykRtcTick eve = tickOf(dt(2001, 1, 1)) - kDay;
  ASSERT_EQ(0, vykRtcSetTick(&d, &eve));
  EXPECT_EQ("2000-12-31 00:00:00.000000", text(d));
  EXPECT_EQ(1, vykRtcGetDayOfWeek(2024, 1, 1));
  // Ticks per second.
  EXPECT_EQ(1000000U, vykRtcGetTickResolution());

  // Beyond 9999 the year has no field to go in.
  VykRtcTick beyond = tickOf(dt(9999, 12, 31, 23, 59, 59, 999999)) + 1;
  // Preset fields let the next check show that a refused tick writes nothing.
  d = dt(1, 2, 3);
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcSetTick(&d, &beyond));
  EXPECT_EQ("0001-02-03 00:00:00.000000", text(d));
}

// Only year and month are range-checked here. Year 0 or 10000 is out of range, and months 0 or
// above 12 are invalid months. The output tick keeps 77 on refusal.
TEST(RtcTickTest, FieldsToTickRefusesYearAndMonthOutOfRange) {
  struct Case {
    VykRtcDateTime in;
    int32_t want;
  } cases[] = {
      {dt(0, 1, 1), kVykRtcErrOutOfRange},
      {dt(10000, 1, 1), kVykRtcErrOutOfRange},
      {dt(2000, 0, 1), kVykRtcErrInvalidMonth},
      {dt(2000, 13, 1), kVykRtcErrInvalidMonth},
      {dt(2000, 15, 1), kVykRtcErrInvalidMonth},
      {dt(2000, 99, 1), kVykRtcErrInvalidMonth},
  };
  for (const Case& c : cases) {
    VykRtcTick t = 77;
    EXPECT_EQ(c.want, vykRtcGetTick(&c.in, &t)) << text(c.in);
    EXPECT_EQ(77U, t);
  }
  // Day, hour and the rest are taken as given: hour 24 is the next day.
  EXPECT_EQ(tickOf(dt(2000, 1, 2)), tickOf(dt(2000, 1, 1, 24)));
}

// Fields are checked in order year, month, day, hour, minute, second, microsecond, and the first
// bad one is reported: year 0 with every other field bad still gives InvalidYear. Day limits
// follow leap years, so 2023-02-29 is refused and 2024-02-29 accepted, and hour 24 is refused.
TEST(RtcTickTest, CheckValidReportsFirstBadField) {
  struct Case {
    VykRtcDateTime in;
    int32_t want;
  } cases[] = {
      {dt(2024, 2, 29, 23, 59, 59, 999999), 0},
      {dt(0, 13, 40, 30, 70, 70, 2000000), kVykRtcErrInvalidYear},
      {dt(10000, 1, 1), kVykRtcErrInvalidYear},
      {dt(2024, 0, 40, 30), kVykRtcErrInvalidMonth},
      {dt(2024, 13, 1), kVykRtcErrInvalidMonth},
      {dt(2023, 2, 29), kVykRtcErrInvalidDay},
      {dt(2024, 4, 31), kVykRtcErrInvalidDay},
      {dt(2024, 4, 0), kVykRtcErrInvalidDay},
      {dt(2024, 4, 30, 24, 60), kVykRtcErrInvalidHour},
      {dt(2024, 4, 30, 23, 60, 60), kVykRtcErrInvalidMinute},
      {dt(2024, 4, 30, 23, 59, 60), kVykRtcErrInvalidSecond},
      {dt(2024, 4, 30, 23, 59, 59, 1000000), kVykRtcErrInvalidMicrosecond},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, vykRtcCheckValid(&c.in)) << text(c.in);
}

TEST(RtcTickTest, CalendarQueriesRefuseBadYearOrMonth) {
  // Year 0 is refused. 2000 is leap (divisible by 400) while 1900 is not (divisible by 100 only).
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcIsLeapYear(0));
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcGetDaysInMonth(0, 1));
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcGetDaysInMonth(2000, 0));
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcGetDaysInMonth(2000, 13));
  EXPECT_EQ(29, vykRtcGetDaysInMonth(2000, 2));
  EXPECT_EQ(28, vykRtcGetDaysInMonth(1900, 2));
}

TEST(RtcTickTest, ForeignFormatsRoundTripInsideTheirRanges) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; ++i) {
    VykRtcDateTime d{};
    // 253402300800 is the number of seconds from 1970 to 10000-01-01, so every draw falls on or
    // before 9999-12-31.
    int64_t t = int64_t(rng() % 253402300800LL);  // up to 9999-12-31
    ASSERT_EQ(0, vykRtcSetTime_t(&d, t));
    int64_t back = -1;
    ASSERT_EQ(0, vykRtcGetTime_t(&d, &back));
    EXPECT_EQ(t, back);

    // System time counts seconds from 2000-01-01. 36525 days times 86400 gives 3155760000, so
    // draws stay within 2000 to 2099.
    uint64_t s = rng() % 3155760000ULL;
    ASSERT_EQ(0, vykRtcSetSystemTime(&d, s));
    uint64_t sback = 0;
    ASSERT_EQ(0, vykRtcGetSystemTime(&d, &sback));
    EXPECT_EQ(s, sback);

    // File time counts 100-ns units; multiplying by 10 keeps whole microseconds, the finest a tick
    // can hold, so the round trip is exact.
    uint64_t ft = (rng() % 2650467743999999ULL) * 10;  // 100-ns units, whole microseconds
    ASSERT_EQ(0, vykRtcSetWin32FileTime(&d, ft));
    uint64_t fback = 0;
    ASSERT_EQ(0, vykRtcGetWin32FileTime(&d, &fback));
    EXPECT_EQ(ft, fback);

    // A valid DOS word: year 0..127, month 1..12, day 1..28, time in range.
    uint32_t dos = uint32_t(rng() % 128) << 25 | uint32_t(1 + rng() % 12) << 21 |
                   uint32_t(1 + rng() % 28) << 16 | uint32_t(rng() % 24) << 11 |
                   uint32_t(rng() % 60) << 5 | uint32_t(rng() % 30);
    // The DOS word packs the year from 1980 in bits 25 and up, then the month, the day, the hour,
    // the minute, and seconds halved in the low five bits. Days up to 28 are valid in any month.
    ASSERT_EQ(0, vykRtcSetDosTime(&d, dos));
    uint32_t dback = 0;
    ASSERT_EQ(0, vykRtcGetDosTime(&d, &dback));
    EXPECT_EQ(dos, dback);
  }
}

TEST(RtcTickTest, ForeignFormatsOutsideTheirRanges) {
  VykRtcDateTime d{};
  // Seconds from 1970 may be negative when setting, but reading a pre-1970 date back is refused
  // and writes 0.
  ASSERT_EQ(0, vykRtcSetTime_t(&d, 0));
  EXPECT_EQ("1970-01-01 00:00:00.000000", text(d));
  ASSERT_EQ(0, vykRtcSetTime_t(&d, -86400));
  EXPECT_EQ("1969-12-31 00:00:00.000000", text(d));
  int64_t t = 5;
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcGetTime_t(&d, &t));
  EXPECT_EQ(0, t);

  uint64_t s = 5;
  VykRtcDateTime before = dt(1999, 12, 31, 23, 59, 59, 999999);
  // Dates before 2000 are refused and the output is set to 0.
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcGetSystemTime(&before, &s));
  EXPECT_EQ(0U, s);
  VykRtcDateTime lastSecond = dt(2099, 12, 31, 23, 59, 59, 999999);
  ASSERT_EQ(0, vykRtcGetSystemTime(&lastSecond, &s));
  EXPECT_EQ(3155759999U, s);
  // Any instant after the last second of 2099, even by microseconds, is refused. The output is set
  // to 0xBC19137F, which is 3155759999, the last representable second.
  for (VykRtcDateTime late : {dt(2100, 1, 1, 0, 0, 0, 999999), dt(2100, 1, 1, 0, 0, 1),
                              dt(9999, 1, 1)}) {
    s = 5;
    EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcGetSystemTime(&late, &s)) << text(late);
    EXPECT_EQ(0xBC19137FULL, s);
  }

  uint64_t ft = 5;
  VykRtcDateTime early = dt(1600, 12, 31, 23, 59, 59);
  // Dates before 1601 are refused with 0 written, and 1601-01-01 itself is file time 0.
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcGetWin32FileTime(&early, &ft));
  EXPECT_EQ(0U, ft);
  VykRtcDateTime start1601 = dt(1601, 1, 1);
  EXPECT_EQ(0, vykRtcGetWin32FileTime(&start1601, &ft));
  EXPECT_EQ(0U, ft);

  uint32_t dos = 5;
  VykRtcDateTime late = dt(2110, 1, 1);
  // Past the DOS range the call returns -1 and writes the top word, the same one 2107-12-31
  // 23:59:58 encodes to. Before 1980 it returns -1 and writes 0.
  EXPECT_EQ(-1, vykRtcGetDosTime(&late, &dos));
  EXPECT_EQ(0xFF9FBF7DU, dos);
  VykRtcDateTime lastDos = dt(2107, 12, 31, 23, 59, 58);
  EXPECT_EQ(0, vykRtcGetDosTime(&lastDos, &dos));
  EXPECT_EQ(0xFF9FBF7DU, dos);
  VykRtcDateTime old = dt(1979, 12, 31, 23, 59, 59);
  dos = 5;
  EXPECT_EQ(-1, vykRtcGetDosTime(&old, &dos));
  EXPECT_EQ(0U, dos);

  // DOS words can carry month 0 or 13..15: fields come out as stored, but
  // turning them into a tick is refused instead of reading past the table.
  for (uint32_t month : {0U, 13U, 15U}) {
    // Year field 40 is 2020, with day 1 and midnight; the month field takes the raw value under
    // test.
    ASSERT_EQ(0, vykRtcSetDosTime(&d, (40U << 25) | (month << 21) | (1U << 16)));
    EXPECT_EQ(month, d.month);
    VykRtcTick tick = 9;
    EXPECT_EQ(kVykRtcErrInvalidMonth, vykRtcGetTick(&d, &tick));
    EXPECT_EQ(9U, tick);
    int64_t secs = 9;
    EXPECT_EQ(kVykRtcErrInvalidMonth, vykRtcGetTime_t(&d, &secs));
  }
}

// Month and year steps keep the time of day and clamp the day to the end of the target month: Jan
// 31 + 1 month is Feb 28 in 2013, and Feb 29 + 4 years stays Feb 29.
TEST(RtcTickTest, CalendarAdditionClampsToMonthEnd) {
  struct Case {
    const char* what;
    VykRtcDateTime from;
    bool months;
    int32_t count;
    VykRtcDateTime want;
  } cases[] = {
      {"Jan 31 + 1 month", dt(2013, 1, 31, 10, 20, 30, 5), true, 1, dt(2013, 2, 28, 10, 20, 30, 5)},
      {"Feb 29 + 1 year", dt(2012, 2, 29, 1), false, 1, dt(2013, 2, 28, 1)},
      {"Mar 31 - 1 month", dt(2013, 3, 31), true, -1, dt(2013, 2, 28)},
      {"leap Mar 31 - 1 month", dt(2024, 3, 31), true, -1, dt(2024, 2, 29)},
      {"Feb 29 - 1 year", dt(2012, 2, 29), false, -1, dt(2011, 2, 28)},
      {"Feb 29 - 4 years", dt(2012, 2, 29), false, -4, dt(2008, 2, 29)},
      {"across years", dt(2013, 11, 30), true, 3, dt(2014, 2, 28)},
      {"back across years", dt(2013, 1, 15), true, -13, dt(2011, 12, 15)},
      {"to year 1", dt(2, 1, 31), true, -12, dt(1, 1, 31)},
      {"to year 9999", dt(9998, 12, 31), false, 1, dt(9999, 12, 31)},
  };
  for (const Case& c : cases) {
    VykRtcTick in = tickOf(c.from), out = 0;
    int32_t r = c.months ? vykRtcTickAddMonths(&out, &in, c.count)
                         : vykRtcTickAddYears(&out, &in, c.count);
    ASSERT_EQ(0, r) << c.what;
    EXPECT_EQ(tickOf(c.want), out) << c.what;
    // In place too.
    r = c.months ? vykRtcTickAddMonths(&in, &in, c.count) : vykRtcTickAddYears(&in, &in, c.count);
    EXPECT_EQ(tickOf(c.want), in) << c.what;
  }

  // Leaving years 1..9999 is refused and the output left alone.
  struct Bad {
    VykRtcDateTime from;
    bool months;
    int32_t count;
  } bad[] = {
      {dt(9999, 12, 1), true, 1},
      {dt(1, 1, 15), true, -1},
      {dt(9999, 1, 1), false, 1},
      {dt(1, 6, 1), false, -1},
      {dt(2000, 1, 1), true, 2147483647},
      {dt(2000, 1, 1), false, -2147483647 - 1},
  };
  // Each case leaves years 1 to 9999. The extreme int32 counts are reported as out of range rather
  // than overflowing.
  for (const Bad& b : bad) {
    VykRtcTick in = tickOf(b.from), out = 42;
    int32_t r = b.months ? vykRtcTickAddMonths(&out, &in, b.count)
                         : vykRtcTickAddYears(&out, &in, b.count);
    EXPECT_EQ(kVykRtcErrOutOfRange, r) << text(b.from) << " " << b.count;
    EXPECT_EQ(42U, out);
  }
}

TEST(RtcTickTest, FixedIntervalsAndComparison) {
  // 2020 is a leap year, so two hours after Feb 28 23:00 is Feb 29 01:00, and two days later is
  // Mar 1.
  VykRtcTick base = tickOf(dt(2020, 2, 28, 23)), out = 0;
  struct Case {
    int32_t (*add)(VykRtcTick*, const VykRtcTick*, int32_t);
    int32_t count;
    VykRtcDateTime want;
  } small[] = {
      {vykRtcTickAddHours, 2, dt(2020, 2, 29, 1)},
      {vykRtcTickAddDays, 2, dt(2020, 3, 1, 23)},
      {vykRtcTickAddWeeks, -1, dt(2020, 2, 21, 23)},
  };
  for (const Case& c : small) {
    ASSERT_EQ(0, c.add(&out, &base, c.count));
    EXPECT_EQ(tickOf(c.want), out);
  }
  // 61 minutes past 23:00 is 00:01 on the next day.
  ASSERT_EQ(0, vykRtcTickAddMinutes(&out, &base, 61));
  EXPECT_EQ(tickOf(dt(2020, 2, 29, 0, 1)), out);
  ASSERT_EQ(0, vykRtcTickAddSeconds(&out, &base, -3600));
  EXPECT_EQ(tickOf(dt(2020, 2, 28, 22)), out);
  ASSERT_EQ(0, vykRtcTickAddMicroseconds(&out, &base, 1));
  EXPECT_EQ(base + 1, out);
  ASSERT_EQ(0, vykRtcTickAddTicks(&out, &base, -1));
  EXPECT_EQ(base - 1, out);

  // Steps that would wrap the tick around its 64 bits fail and write nothing.
  VykRtcTick one = 1, top = UINT64_MAX;
  out = 7;
  // The four calls each leave the range a different way: below zero, past UINT64_MAX, too many
  // days, and the most negative microsecond count. The same preset output survives all four.
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcTickAddSeconds(&out, &one, -1));
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcTickAddTicks(&out, &top, 1));
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcTickAddDays(&out, &base, INT32_MAX));
  EXPECT_EQ(kVykRtcErrOutOfRange, vykRtcTickAddMicroseconds(&out, &one, INT64_MIN));
  EXPECT_EQ(7u, out);
  // Reaching exactly 0 is allowed.
  ASSERT_EQ(0, vykRtcTickAddTicks(&out, &one, -1));
  EXPECT_EQ(0u, out);

  // Ticks compare as unsigned, so 0x8000000000000000 ranks above 1; the result is -1, 0 or 1.
  VykRtcTick a = 1, b = 0x8000000000000000ULL, c = 0x8000000000000000ULL;
  EXPECT_EQ(-1, vykRtcCompareTick(&a, &b));
  EXPECT_EQ(1, vykRtcCompareTick(&b, &a));
  EXPECT_EQ(0, vykRtcCompareTick(&b, &c));
}

TEST(RtcTickTest, NullPointers) {
  VykRtcTick t = 0;
  VykRtcDateTime d = dt(2000, 1, 1);
  uint64_t u64;
  uint32_t u32;
  // Each call gets a null in one pointer argument and must return InvalidPointer.
  const int32_t got[] = {
      vykRtcSetTick(nullptr, &t),         vykRtcSetTick(&d, nullptr),
      vykRtcGetTick(nullptr, &t),         vykRtcGetTick(&d, nullptr),
      vykRtcCheckValid(nullptr),          vykRtcGetCurrentTick(nullptr),
      vykRtcSetCurrentTick(nullptr),      vykRtcGetCurrentClock(nullptr, 0),
      vykRtcGetCurrentClockLocalTime(nullptr),
      vykRtcConvertUtcToLocalTime(nullptr, &t), vykRtcConvertLocalTimeToUtc(&t, nullptr),
      vykRtcGetRegDateNetworkOffset(nullptr),
      vykRtcSetTime_t(nullptr, 0),        vykRtcGetTime_t(&d, nullptr),
      vykRtcSetSystemTime(nullptr, 0),    vykRtcGetSystemTime(nullptr, &u64),
      vykRtcSetWin32FileTime(nullptr, 0), vykRtcGetWin32FileTime(&d, nullptr),
      vykRtcSetDosTime(nullptr, 0),       vykRtcGetDosTime(nullptr, &u32),
      vykRtcTickAddTicks(nullptr, &t, 1), vykRtcTickAddSeconds(&t, nullptr, 1),
      vykRtcTickAddDays(nullptr, &t, 1),  vykRtcTickAddMonths(&t, nullptr, 1),
      vykRtcTickAddYears(nullptr, &t, 1),
  };
  for (size_t i = 0; i < sizeof got / sizeof got[0]; ++i) {
    EXPECT_EQ(kVykRtcErrInvalidPointer, got[i]) << "entry " << i;
  }
}

}  // namespace
