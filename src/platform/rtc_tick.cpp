// Ticks <-> date-time fields, foreign time formats and calendar arithmetic.
#include <cstring>

#include "platform/vyk_rtc.h"

namespace {

// Ticks are microseconds from 0001-01-01 00:00:00, which is tick 0 in both toFields and
// fromFields.
constexpr uint64_t kTicksPerDay = 86400000000ULL;
constexpr uint64_t kTicksPerHour = 3600000000ULL;
constexpr uint64_t kTicksPerMinute = 60000000ULL;
// February has 28 days here; daysIn adds the leap day.
constexpr int kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// 9999-12-31 23:59:59.999999 is the last tick with a four-digit year.
constexpr VykRtcTick kLastTick = 3652059ULL * kTicksPerDay - 1;
// 2100-01-01 00:00:00.999999: system time stops short of it.
constexpr VykRtcTick kTick2100 = kVykRtcTick2000 + 3155760000ULL * 1000000ULL + 999999ULL;
constexpr uint32_t kSystemTimeMax = 3155759999U;  // 2099-12-31 23:59:59
constexpr uint32_t kDosTimeMax = 0xFF9FBF7DU;      // 2107-12-31 23:59:58

// Gregorian rule: 1900 is not a leap year, and 2000 is.
bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1..12, because it indexes kDaysPerMonth.
int daysIn(int64_t year, int month) {
  return month == 2 && leap(year) ? 29 : kDaysPerMonth[month - 1];
}

void toFields(VykRtcDateTime* dt, VykRtcTick tick) {
  // Splits the day count into 400-, 100-, 4- and 1-year spans of 146097, 36524, 1461 and 365 days.
  // For day 365, n1 = 1 and d = 0, giving 0002-01-01.
  uint64_t days = tick / kTicksPerDay;
  uint64_t rest = tick % kTicksPerDay;
  uint64_t n400 = days / 146097;
  uint64_t d = days % 146097;
  uint64_t n100 = d / 36524;
  if (n100 == 4) n100 = 3;  // the last day of a 400-year cycle
  d -= n100 * 36524;
  uint64_t n4 = d / 1461;
  d %= 1461;
  uint64_t n1 = d / 365;
  if (n1 == 4) n1 = 3;  // the last day of a leap year
  d -= n1 * 365;
  int64_t year = int64_t(400 * n400 + 100 * n100 + 4 * n4 + n1 + 1);
  int month = 1;
  // Subtracts whole months from the day within the year until the remainder fits, which leaves a
  // 0-based day.
  while (d >= uint64_t(daysIn(year, month))) {
    d -= uint64_t(daysIn(year, month));
    ++month;
  }
  dt->year = uint16_t(year);
  dt->month = uint16_t(month);
  dt->day = uint16_t(d + 1);
  dt->hour = uint16_t(rest / kTicksPerHour);
  rest %= kTicksPerHour;
  dt->minute = uint16_t(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  dt->second = uint16_t(rest / 1000000);
  dt->microsecond = uint32_t(rest % 1000000);
}

// Tick of a date-time with year and month in range (checked by the caller);
// the other fields are used as given.
VykRtcTick fromFields(const VykRtcDateTime& dt) {
  int64_t y = dt.year;
  // Days before 1 January of year y: the quotients count the leap years from year 0 to y-1, and
  // 366 removes year 0 itself. Year 1 gives 0, year 2 gives 365, and year 5 gives 1461.
  int64_t days = 365 * y + (y + 3) / 4 + (y + 399) / 400 - (y + 99) / 100 - 366;
  for (int m = 1; m < dt.month; ++m) days += daysIn(y, m);
  days += int64_t(dt.day) - 1;
  int64_t t = ((days * 24 + dt.hour) * 60 + dt.minute) * 60 + dt.second;
  return VykRtcTick(t) * 1000000ULL + dt.microsecond;
}

int32_t addTicks(VykRtcTick* out, const VykRtcTick* in, int64_t count, uint64_t unit) {
  if (out == nullptr || in == nullptr) return kVykRtcErrInvalidPointer;
  // A step that wraps around the tick's 64 bits leaves the range.
  int64_t delta = 0;
  if (__builtin_mul_overflow(count, int64_t(unit), &delta)) return kVykRtcErrOutOfRange;
  // Negating delta + 1 and then adding 1 gives the magnitude even for INT64_MIN, whose direct
  // negation would overflow.
  uint64_t magnitude = delta < 0 ? uint64_t(-(delta + 1)) + 1 : uint64_t(delta);
  // For example, a tick of 5 plus -10 ticks would go below 0, so it is out of range.
  if (delta < 0 ? magnitude > *in : magnitude > UINT64_MAX - *in) return kVykRtcErrOutOfRange;
  *out = delta < 0 ? *in - magnitude : *in + magnitude;
  return 0;
}

}  // namespace

extern "C" int32_t vykRtcInit() { return 0; }
extern "C" int32_t vykRtcEnd() { return 0; }
extern "C" uint32_t vykRtcGetTickResolution() { return kVykRtcTicksPerSecond; }

extern "C" int32_t vykRtcSetTick(VykRtcDateTime* dateTime, const VykRtcTick* tick) {
  if (dateTime == nullptr || tick == nullptr) return kVykRtcErrInvalidPointer;
  // Beyond year 9999 the year no longer fits its field.
  if (*tick > kLastTick) return kVykRtcErrOutOfRange;
  toFields(dateTime, *tick);
  return 0;
}

extern "C" int32_t vykRtcGetTick(const VykRtcDateTime* dateTime, VykRtcTick* tick) {
  if (dateTime == nullptr || tick == nullptr) return kVykRtcErrInvalidPointer;
  // Unlike vykRtcCheckValid, the day and time fields are not checked, so hour 24 carries into the
  // next day.
  if (dateTime->year < 1 || dateTime->year > 9999) return kVykRtcErrOutOfRange;
  // The month indexes the month lengths: DOS words and parsed text can
  // carry 0 or 13 and above.
  if (dateTime->month < 1 || dateTime->month > 12) return kVykRtcErrInvalidMonth;
  *tick = fromFields(*dateTime);
  return 0;
}

// Checks run in field order and return the first failure's code: 2023-02-29 gives
// kVykRtcErrInvalidDay, while 2024-02-29 passes that check.
extern "C" int32_t vykRtcCheckValid(const VykRtcDateTime* dt) {
  if (dt == nullptr) return kVykRtcErrInvalidPointer;
  if (dt->year < 1 || dt->year > 9999) return kVykRtcErrInvalidYear;
  if (dt->month < 1 || dt->month > 12) return kVykRtcErrInvalidMonth;
  if (dt->day < 1 || dt->day > daysIn(dt->year, dt->month)) return kVykRtcErrInvalidDay;
  if (dt->hour > 23) return kVykRtcErrInvalidHour;
  if (dt->minute > 59) return kVykRtcErrInvalidMinute;
  if (dt->second > 59) return kVykRtcErrInvalidSecond;
  if (dt->microsecond >= 1000000) return kVykRtcErrInvalidMicrosecond;
  return 0;
}

extern "C" int32_t vykRtcIsLeapYear(int32_t year) {
  if (year < 1) return kVykRtcErrInvalidArgument;
  return leap(year) ? 1 : 0;
}

extern "C" int32_t vykRtcGetDaysInMonth(int32_t year, int32_t month) {
  if (year < 1 || month < 1 || month > 12) return kVykRtcErrInvalidArgument;
  return daysIn(year, month);
}

extern "C" int32_t vykRtcGetDayOfWeek(int32_t year, int32_t month, int32_t day) {
  if (year < 1 || month < 1 || month > 12) return kVykRtcErrInvalidArgument;
  int64_t y = year, m = month;
  // January and February count as months 13 and 14 of the year before, and the result runs from 0
  // for Sunday to 6 for Saturday. For 2000-01-01, y = 1999 and m = 13, the sum is 2519, and 2519 %
  // 7 = 6, a Saturday.
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  return int32_t((y + day + y / 4 - y / 100 + y / 400 + (13 * m + 8) / 5) % 7);
}

extern "C" int32_t vykRtcSetTime_t(VykRtcDateTime* dateTime, int64_t seconds) {
  if (dateTime == nullptr) return kVykRtcErrInvalidPointer;
  // Negative seconds wrap in the unsigned product and still land before kVykRtcTick1970, so -1
  // gives one second before 1970. A result before year 1 wraps to a huge tick, which vykRtcSetTick
  // refuses.
  VykRtcTick tick = uint64_t(seconds) * 1000000ULL + kVykRtcTick1970;
  return vykRtcSetTick(dateTime, &tick);
}

extern "C" int32_t vykRtcGetTime_t(const VykRtcDateTime* dateTime, int64_t* seconds) {
  if (dateTime == nullptr || seconds == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcTick tick;
  int32_t r = vykRtcGetTick(dateTime, &tick);
  if (r != 0) return r;
  // Earlier ticks have no such count, so the result is 0 with out of range. Partial seconds are
  // dropped.
  if (tick < kVykRtcTick1970) {
    *seconds = 0;
    return kVykRtcErrOutOfRange;
  }
  *seconds = int64_t((tick - kVykRtcTick1970) / 1000000ULL);
  return 0;
}

extern "C" int32_t vykRtcSetSystemTime(VykRtcDateTime* dateTime, uint64_t seconds) {
  if (dateTime == nullptr) return kVykRtcErrInvalidPointer;
  // System time counts seconds from 2000, not from 1970.
  VykRtcTick tick = seconds * 1000000ULL + kVykRtcTick2000;
  return vykRtcSetTick(dateTime, &tick);
}

extern "C" int32_t vykRtcGetSystemTime(const VykRtcDateTime* dateTime, uint64_t* seconds) {
  if (dateTime == nullptr || seconds == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcTick tick;
  int32_t r = vykRtcGetTick(dateTime, &tick);
  if (r != 0) return r;
  // Outside that span the result is clamped: 0 below it, and kSystemTimeMax at or after kTick2100,
  // each with out of range.
  if (tick < kVykRtcTick2000) {
    *seconds = 0;
    return kVykRtcErrOutOfRange;
  }
  if (tick >= kTick2100) {
    *seconds = kSystemTimeMax;
    return kVykRtcErrOutOfRange;
  }
  *seconds = (tick - kVykRtcTick2000) / 1000000ULL;
  return 0;
}

extern "C" int32_t vykRtcSetWin32FileTime(VykRtcDateTime* dateTime, uint64_t fileTime) {
  if (dateTime == nullptr) return kVykRtcErrInvalidPointer;
  // File time counts 100-nanosecond units from 1601; dividing by 10 gives microseconds and drops
  // the rest, so 15 gives 1 tick.
  VykRtcTick tick = fileTime / 10 + kVykRtcTick1601;
  return vykRtcSetTick(dateTime, &tick);
}

extern "C" int32_t vykRtcGetWin32FileTime(const VykRtcDateTime* dateTime, uint64_t* fileTime) {
  if (dateTime == nullptr || fileTime == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcTick tick;
  int32_t r = vykRtcGetTick(dateTime, &tick);
  if (r != 0) return r;
  if (tick < kVykRtcTick1601) {
    *fileTime = 0;
    return kVykRtcErrOutOfRange;
  }
  *fileTime = (tick - kVykRtcTick1601) * 10;
  return 0;
}

extern "C" int32_t vykRtcSetDosTime(VykRtcDateTime* dateTime, uint32_t dosTime) {
  if (dateTime == nullptr) return kVykRtcErrInvalidPointer;
  // Bits 25..31 hold the year after 1980, 21..24 the month, 16..20 the day, 11..15 the hour, 5..10
  // the minute, and 0..4 the seconds halved; 0x00210000 is 1980-01-01 00:00:00.
  dateTime->year = uint16_t((dosTime >> 25) + 1980);
  dateTime->month = uint16_t((dosTime >> 21) & 0x0f);
  dateTime->day = uint16_t((dosTime >> 16) & 0x1f);
  dateTime->hour = uint16_t((dosTime >> 11) & 0x1f);
  dateTime->minute = uint16_t((dosTime >> 5) & 0x3f);
  dateTime->second = uint16_t((dosTime & 0x1f) * 2);
  dateTime->microsecond = 0;
  return 0;
}

// Odd seconds lose one: 37 is stored as 18 and read back as 36.
extern "C" int32_t vykRtcGetDosTime(const VykRtcDateTime* dateTime, uint32_t* dosTime) {
  if (dateTime == nullptr || dosTime == nullptr) return kVykRtcErrInvalidPointer;
  // Seven bits reach 1980 + 127 = 2107, so later years clamp to kDosTimeMax and years before 1980
  // clamp to 0; both cases return -1.
  if (dateTime->year >= 2108) {
    *dosTime = kDosTimeMax;
    return -1;
  }
  if (dateTime->year < 1980) {
    *dosTime = 0;
    return -1;
  }
  *dosTime = (uint32_t(dateTime->year - 1980) << 25) | (uint32_t(dateTime->month & 0x0f) << 21) |
             (uint32_t(dateTime->day & 0x1f) << 16) | (uint32_t(dateTime->hour & 0x1f) << 11) |
             (uint32_t(dateTime->minute & 0x3f) << 5) | (uint32_t(dateTime->second / 2) & 0x1f);
  return 0;
}

extern "C" int32_t vykRtcTickAddTicks(VykRtcTick* out, const VykRtcTick* in, int64_t count) {
  // Ticks and microseconds are the same unit, so both add one per count.
  return addTicks(out, in, count, 1);
}
extern "C" int32_t vykRtcTickAddMicroseconds(VykRtcTick* out, const VykRtcTick* in,
                                             int64_t count) {
  return addTicks(out, in, count, 1);
}
extern "C" int32_t vykRtcTickAddSeconds(VykRtcTick* out, const VykRtcTick* in, int64_t count) {
  return addTicks(out, in, count, 1000000ULL);
}
extern "C" int32_t vykRtcTickAddMinutes(VykRtcTick* out, const VykRtcTick* in, int64_t count) {
  return addTicks(out, in, count, kTicksPerMinute);
}
extern "C" int32_t vykRtcTickAddHours(VykRtcTick* out, const VykRtcTick* in, int32_t count) {
  return addTicks(out, in, count, kTicksPerHour);
}
extern "C" int32_t vykRtcTickAddDays(VykRtcTick* out, const VykRtcTick* in, int32_t count) {
  return addTicks(out, in, count, kTicksPerDay);
}
extern "C" int32_t vykRtcTickAddWeeks(VykRtcTick* out, const VykRtcTick* in, int32_t count) {
  return addTicks(out, in, count, 7 * kTicksPerDay);
}

extern "C" int32_t vykRtcTickAddMonths(VykRtcTick* out, const VykRtcTick* in, int32_t count) {
  if (out == nullptr || in == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcDateTime dt;
  int32_t r = vykRtcSetTick(&dt, in);
  if (r != 0) return r;
  // Counts months from year 0 as year * 12 + month - 1 + count, where n below 12 would be year 0.
  // For example, 2024-01-31 plus 1 gives February 2024, and the day is cut to 29.
  int64_t n = int64_t(dt.year) * 12 + (dt.month - 1) + count;
  if (n < 12 || n / 12 > 9999) return kVykRtcErrOutOfRange;
  dt.year = uint16_t(n / 12);
  dt.month = uint16_t(n % 12 + 1);
  int last = daysIn(dt.year, dt.month);
  // The time of day is kept; only the day is clamped to the new month's length.
  if (dt.day > last) dt.day = uint16_t(last);
  *out = fromFields(dt);
  return 0;
}

extern "C" int32_t vykRtcTickAddYears(VykRtcTick* out, const VykRtcTick* in, int32_t count) {
  if (out == nullptr || in == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcDateTime dt;
  int32_t r = vykRtcSetTick(&dt, in);
  if (r != 0) return r;
  // Only February 29 can need clamping: 2024-02-29 plus 1 year gives 2025-02-28.
  int64_t year = int64_t(dt.year) + count;
  if (year < 1 || year > 9999) return kVykRtcErrOutOfRange;
  dt.year = uint16_t(year);
  int last = daysIn(dt.year, dt.month);
  if (dt.day > last) dt.day = uint16_t(last);
  *out = fromFields(dt);
  return 0;
}

// Returns -1, 0 or 1 as a is before, equal to or after b.
extern "C" int32_t vykRtcCompareTick(const VykRtcTick* a, const VykRtcTick* b) {
  if (*a < *b) return -1;
  return *a > *b ? 1 : 0;
}
