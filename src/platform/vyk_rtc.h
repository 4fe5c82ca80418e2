// RTC services: the daemon's one model of time.
//
// A point in time is a VykRtcTick, microseconds since 0001-01-01 00:00:00
// of the proleptic Gregorian calendar (UTC unless a function says local);
// VykRtcDateTime is its broken-down form.  Local time comes from the
// kernel's time-zone pair {zone minutes east of UTC, daylight-saving
// minutes}, which the refresher thread keeps current.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Result codes of the RTC facility.
constexpr int32_t kVykRtcErrInvalidPointer = static_cast<int32_t>(0x80b50002);
constexpr int32_t kVykRtcErrOutOfRange = static_cast<int32_t>(0x80b50003);
constexpr int32_t kVykRtcErrInvalidArgument = static_cast<int32_t>(0x80b50004);  // year below 1, month outside 1..12, null parser argument
constexpr int32_t kVykRtcErrInvalidFormat = static_cast<int32_t>(0x80b50007);    // text in no accepted form, unknown zone
constexpr int32_t kVykRtcErrInvalidYear = static_cast<int32_t>(0x80b50008);
constexpr int32_t kVykRtcErrInvalidMonth = static_cast<int32_t>(0x80b50009);
constexpr int32_t kVykRtcErrInvalidDay = static_cast<int32_t>(0x80b5000a);
constexpr int32_t kVykRtcErrInvalidHour = static_cast<int32_t>(0x80b5000b);
constexpr int32_t kVykRtcErrInvalidMinute = static_cast<int32_t>(0x80b5000c);
constexpr int32_t kVykRtcErrInvalidSecond = static_cast<int32_t>(0x80b5000d);
constexpr int32_t kVykRtcErrInvalidMicrosecond = static_cast<int32_t>(0x80b5000e);
// The network tick answers kernel-layer codes: 0x80020002 clock not valid,
// 0x80020005 offset marked invalid, 0x80020006 offset unreadable,
// 0x80020016 null output; a failing co-processor clock call n gives
// 0x80020000 + n.

typedef uint64_t VykRtcTick;

struct VykRtcDateTime {
  uint16_t year;    // 1..9999
  uint16_t month;   // 1..12
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t microsecond;  // 0..999999
};

constexpr uint32_t kVykRtcTicksPerSecond = 1000000;
constexpr VykRtcTick kVykRtcTick1970 = 62135596800000000ULL;  // system clock, time_t
constexpr VykRtcTick kVykRtcTick1601 = 50491123200000000ULL;  // Windows file time
constexpr VykRtcTick kVykRtcTick2000 = 63082281600000000ULL;  // system time
// The registry's mark for "no valid network-time offset".
constexpr int64_t kVykRtcNetworkOffsetInvalid = 0x7FFFFFFFFFFFFFFFLL;

// ---------------------------------------------------------------------------
// Ticks, clocks and calendar arithmetic.  Every function answers 0 or a code;
// the output tick may be the input tick.
int32_t vykRtcInit();
int32_t vykRtcEnd();
uint32_t vykRtcGetTickResolution();
int32_t vykRtcGetCurrentTick(VykRtcTick* tick);
int32_t vykRtcSetCurrentTick(const VykRtcTick* tick);
int32_t vykRtcGetCurrentClock(VykRtcDateTime* clock, int32_t offsetMinutes);
int32_t vykRtcGetCurrentClockLocalTime(VykRtcDateTime* clock);
int32_t vykRtcConvertUtcToLocalTime(const VykRtcTick* utc, VykRtcTick* local);
int32_t vykRtcConvertLocalTimeToUtc(const VykRtcTick* local, VykRtcTick* utc);
int32_t vykRtcGetCurrentNetworkTick(VykRtcTick* tick);
int32_t vykRtcGetRegDateNetworkOffset(int64_t* offsetSeconds);
int32_t vykRtcSetTick(VykRtcDateTime* dateTime, const VykRtcTick* tick);
int32_t vykRtcGetTick(const VykRtcDateTime* dateTime, VykRtcTick* tick);
int32_t vykRtcCheckValid(const VykRtcDateTime* dateTime);
int32_t vykRtcIsLeapYear(int32_t year);
int32_t vykRtcGetDaysInMonth(int32_t year, int32_t month);
int32_t vykRtcGetDayOfWeek(int32_t year, int32_t month, int32_t day);
int32_t vykRtcSetTime_t(VykRtcDateTime* dateTime, int64_t seconds);
int32_t vykRtcGetTime_t(const VykRtcDateTime* dateTime, int64_t* seconds);
int32_t vykRtcSetSystemTime(VykRtcDateTime* dateTime, uint64_t seconds);
int32_t vykRtcGetSystemTime(const VykRtcDateTime* dateTime, uint64_t* seconds);
int32_t vykRtcSetWin32FileTime(VykRtcDateTime* dateTime, uint64_t fileTime);
int32_t vykRtcGetWin32FileTime(const VykRtcDateTime* dateTime, uint64_t* fileTime);
int32_t vykRtcSetDosTime(VykRtcDateTime* dateTime, uint32_t dosTime);
int32_t vykRtcGetDosTime(const VykRtcDateTime* dateTime, uint32_t* dosTime);
int32_t vykRtcTickAddTicks(VykRtcTick* out, const VykRtcTick* in, int64_t count);
int32_t vykRtcTickAddMicroseconds(VykRtcTick* out, const VykRtcTick* in, int64_t count);
int32_t vykRtcTickAddSeconds(VykRtcTick* out, const VykRtcTick* in, int64_t count);
int32_t vykRtcTickAddMinutes(VykRtcTick* out, const VykRtcTick* in, int64_t count);
int32_t vykRtcTickAddHours(VykRtcTick* out, const VykRtcTick* in, int32_t count);
int32_t vykRtcTickAddDays(VykRtcTick* out, const VykRtcTick* in, int32_t count);
int32_t vykRtcTickAddWeeks(VykRtcTick* out, const VykRtcTick* in, int32_t count);
int32_t vykRtcTickAddMonths(VykRtcTick* out, const VykRtcTick* in, int32_t count);
int32_t vykRtcTickAddYears(VykRtcTick* out, const VykRtcTick* in, int32_t count);
// -1, 0 or 1; ticks compare as unsigned numbers.
int32_t vykRtcCompareTick(const VykRtcTick* a, const VykRtcTick* b);

// ---------------------------------------------------------------------------
// Text formats.  The RFC 2822 buffer holds at least 32 bytes, the RFC 3339
// buffer at least 29.
int32_t vykRtcFormatRFC2822(char* buffer, const VykRtcTick* tick, int32_t offsetMinutes);
int32_t vykRtcFormatRFC2822LocalTime(char* buffer, const VykRtcTick* tick);
int32_t vykRtcFormatRFC3339(char* buffer, const VykRtcTick* tick, int32_t offsetMinutes);
int32_t vykRtcFormatRFC3339LocalTime(char* buffer, const VykRtcTick* tick);
// RFC 3339, RFC 1123, RFC 850 or asctime text to a UTC tick.
int32_t vykRtcParseDateTime(VykRtcTick* tick, const char* text);
int32_t vykRtcParseRFC3339(VykRtcTick* tick, const char* text);

// ---------------------------------------------------------------------------
// Time zones, daylight saving and the refresher thread.

// A date rule: year 0 means every year; day 0 means chosen by weekday: the
// week-th dayOfWeek of the month, or its last one when week is 0.
struct VykRtcDateRule {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t week;
  uint16_t dayOfWeek;  // 0 Sunday .. 6 Saturday
};

struct VykRtcTimeZoneDstInfo {
  int16_t offset;  // minutes east of UTC
  uint16_t dst;    // 1 when the zone has a daylight-saving rule
  VykRtcDateRule start;
  VykRtcDateRule end;
};

// A period inside which daylight saving is suspended for one zone.
struct VykRtcDstExclusiveInfo {
  int32_t zone;
  VykRtcDateRule start;
  VykRtcDateRule end;
};

extern const VykRtcTimeZoneDstInfo g_timeZoneDstInfo[120];
extern const VykRtcDstExclusiveInfo g_dstExclusiveInfo[5];

int32_t vykRtcUtilInitialize();
int32_t vykRtcUtilTerminate();
int32_t vykRtcUtilUpdateConf();
int32_t vykRtcUtilSetConf(int32_t unused1, int32_t unused2, int32_t offsetMinutes);
int32_t vykRtcUtilSetCurrentClockLocalTime(const VykRtcDateTime* local);
int32_t vykRtcUtilGetTimeZoneOffsetTime(int32_t zone);
int32_t vykRtcUtilGetDst(int32_t zone);
int32_t rtcUtilGetCountTimeZoneDstInfo();
int32_t rtcUtilGetCountDstExclusiveInfo();
int32_t vykRtcSetConf(int32_t unused1, int32_t unused2, int32_t offsetMinutes, int32_t dstMinutes);
int32_t sys_time_get_timezone(int32_t* offsetMinutes, int32_t* dstMinutes);
int32_t sys_time_set_timezone(int32_t offsetMinutes, int32_t dstMinutes);

}  // extern "C"

// -1 unknown (until the first refresh), 0 standard time, 1 daylight saving.
extern std::atomic<int32_t> g_is_summer_time;
