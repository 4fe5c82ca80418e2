// The built-in time-zone table, its daylight-saving rules and exclusions,
// and the kernel's time-zone pair.
#include <sys/time.h>

#include "platform/vyk_kernel.h"
#include "platform/vyk_rtc.h"

namespace {

// One daylight-saving rule as a start and an end date rule; the two-argument zone() copies both
// into a table entry.
struct RulePair {
  VykRtcDateRule start;
  VykRtcDateRule end;
};

// The dayOfWeek values count from Sunday as 0, which makes Friday 5.
constexpr uint16_t kSun = 0;
constexpr uint16_t kFri = 5;

// The week-th (0: last) given weekday of a month, every year.
constexpr VykRtcDateRule weekday(uint16_t week, uint16_t dayOfWeek, uint16_t month, uint16_t hour) {
  // The fields run year, month, day, hour, an unnamed fifth field left at 0, week, dayOfWeek. So
  // weekday(2, kSun, 3, 2) gives the second Sunday of month 3 at hour 2, and year 0 repeats it
  // every year.
  return VykRtcDateRule{0, month, 0, hour, 0, week, dayOfWeek};
}
constexpr VykRtcDateRule last(uint16_t dayOfWeek, uint16_t month, uint16_t hour) {
  // Week 0 picks the last occurrence: last(kSun, 10, 2) is the last Sunday of month 10 at hour 2.
  return weekday(0, dayOfWeek, month, hour);
}
constexpr VykRtcDateRule fixedDay(uint16_t month, uint16_t day, uint16_t hour) {
  // Leaves week and dayOfWeek at 0 and puts the calendar day in the day field instead, as
  // kMar22Sep22 uses it.
  return VykRtcDateRule{0, month, day, hour, 0, 0, 0};
}
constexpr VykRtcDateRule exact(uint16_t year, uint16_t month, uint16_t day, uint16_t hour) {
  // The only helper that sets a year, so its rule names one single date; the exclusion periods are
  // built from it.
  return VykRtcDateRule{year, month, day, hour, 0, 0, 0};
}

// Each pair reads start then end; kUs starts on the second Sunday of month 3 and ends on the first
// Sunday of month 11, both at hour 2. Pairs such as kSepApr, kOctApr and kOctJan end in an earlier
// month than they start.
constexpr RulePair kUs = {weekday(2, kSun, 3, 2), weekday(1, kSun, 11, 2)};
constexpr RulePair kAprOct = {weekday(1, kSun, 4, 2), last(kSun, 10, 2)};
constexpr RulePair kSepApr = {weekday(2, kSun, 9, 0), weekday(4, kSun, 4, 0)};
constexpr RulePair kFebOct = {weekday(3, kSun, 2, 0), weekday(3, kSun, 10, 0)};
constexpr RulePair kMarOct0 = {last(kSun, 3, 0), last(kSun, 10, 1)};
constexpr RulePair kAprSep = {last(kSun, 4, 2), last(kSun, 9, 3)};
constexpr RulePair kMarOct1 = {last(kSun, 3, 1), last(kSun, 10, 2)};
constexpr RulePair kMarOct2 = {last(kSun, 3, 2), last(kSun, 10, 3)};
constexpr RulePair kAprSepFirst = {weekday(1, kSun, 4, 2), weekday(1, kSun, 9, 2)};
constexpr RulePair kMarOct3 = {last(kSun, 3, 3), last(kSun, 10, 4)};
constexpr RulePair kFriMarSunOct = {last(kFri, 3, 2), weekday(1, kSun, 10, 2)};
constexpr RulePair kFriMarFriOct = {last(kFri, 3, 0), last(kFri, 10, 0)};
constexpr RulePair kMar22Sep22 = {fixedDay(3, 22, 0), fixedDay(9, 22, 0)};
constexpr RulePair kMarOct4 = {last(kSun, 3, 4), last(kSun, 10, 5)};
constexpr RulePair kOctApr = {weekday(1, kSun, 10, 2), weekday(1, kSun, 4, 3)};
constexpr RulePair kOctJan = {weekday(3, kSun, 10, 2), weekday(3, kSun, 1, 3)};
constexpr RulePair kSepAprLast = {last(kSun, 9, 3), weekday(1, kSun, 4, 4)};

// With dst 0 the two date rules are value-initialised and carry no dates.
constexpr VykRtcTimeZoneDstInfo zone(int16_t offset) {
  return VykRtcTimeZoneDstInfo{offset, 0, {}, {}};
}
constexpr VykRtcTimeZoneDstInfo zone(int16_t offset, const RulePair& rule) {
  return VykRtcTimeZoneDstInfo{offset, 1, rule.start, rule.end};
}

}  // namespace

// Indexed by zone number, as the trailing comments show. Many indices share the same offset and
// rule pair, so an offset or rule never singles out a zone; the length 120 is what
// rtcUtilGetCountTimeZoneDstInfo reports.
extern "C" const VykRtcTimeZoneDstInfo g_timeZoneDstInfo[120] = {
    zone(-660),  // 0
    zone(-660),  // 1
    zone(-600),  // 2
    zone(-540, kUs),  // 3
    zone(-480, kUs),  // 4
    zone(-480, kUs),  // 5
    zone(-420, kUs),  // 6
    zone(-420),  // 7
    zone(-420, kAprOct),  // 8
    zone(-360),  // 9
    zone(-360, kUs),  // 10
    zone(-360, kAprOct),  // 11
    zone(-360, kAprOct),  // 12
    zone(-360, kAprOct),  // 13
    zone(-300),  // 14
    zone(-300, kUs),  // 15
    zone(-300),  // 16
    zone(-300),  // 17
    zone(-300),  // 18
    zone(-270),  // 19
    zone(-240, kSepApr),  // 20
    zone(-240),  // 21
    zone(-240, kUs),  // 22
    zone(-240),  // 23
    zone(-240),  // 24
    zone(-240),  // 25
    zone(-210, kUs),  // 26
    zone(-180, kFebOct),  // 27
    zone(-180, kFebOct),  // 28
    zone(-180),  // 29
    zone(-120, kAprOct),  // 30
    zone(-120),  // 31
    zone(-60, kMarOct0),  // 32
    zone(0, kAprSep),  // 33
    zone(0, kMarOct1),  // 34
    zone(0, kMarOct1),  // 35
    zone(0),  // 36
    zone(0, kMarOct1),  // 37
    zone(60, kMarOct2),  // 38
    zone(60),  // 39
    zone(60, kMarOct2),  // 40
    zone(60, kMarOct2),  // 41
    zone(60, kAprSepFirst),  // 42
    zone(60, kMarOct2),  // 43
    zone(60, kMarOct2),  // 44
    zone(60, kMarOct2),  // 45
    zone(60, kMarOct2),  // 46
    zone(60, kMarOct2),  // 47
    zone(60, kMarOct2),  // 48
    zone(60, kMarOct2),  // 49
    zone(60),  // 50
    zone(60, kMarOct2),  // 51
    zone(60, kMarOct2),  // 52
    zone(60, kMarOct2),  // 53
    zone(60, kMarOct2),  // 54
    zone(60, kMarOct2),  // 55
    zone(60, kMarOct2),  // 56
    zone(60, kMarOct2),  // 57
    zone(60, kMarOct2),  // 58
    zone(60, kMarOct2),  // 59
    zone(60, kMarOct2),  // 60
    zone(60, kMarOct2),  // 61
    zone(60, kMarOct2),  // 62
    zone(60, kMarOct2),  // 63
    zone(60, kMarOct2),  // 64
    zone(60, kMarOct2),  // 65
    zone(60, kMarOct2),  // 66
    zone(60, kMarOct2),  // 67
    zone(120, kMarOct3),  // 68
    zone(120, kMarOct0),  // 69
    zone(120, kMarOct3),  // 70
    zone(120, kFriMarSunOct),  // 71
    zone(120),  // 72
    zone(120, kMarOct3),  // 73
    zone(120, kMarOct3),  // 74
    zone(120, kFriMarFriOct),  // 75
    zone(120, kMarOct3),  // 76
    zone(120, kMarOct3),  // 77
    zone(120, kMarOct3),  // 78
    zone(120, kMarOct3),  // 79
    zone(120, kMarOct3),  // 80
    zone(120, kMarOct3),  // 81
    zone(180),  // 82
    zone(120),  // 83
    zone(120, kMarOct3),  // 84
    zone(180),  // 85
    zone(180),  // 86
    zone(180),  // 87
    zone(180),  // 88
    zone(210, kMar22Sep22),  // 89
    zone(240),  // 90
    zone(240),  // 91
    zone(240),  // 92
    zone(240),  // 93
    zone(240, kMarOct4),  // 94
    zone(240),  // 95
    zone(270),  // 96
    zone(300),  // 97
    zone(300),  // 98
    zone(330),  // 99
    zone(345),  // 100
    zone(360),  // 101
    zone(360),  // 102
    zone(360),  // 103
    zone(420),  // 104
    zone(480),  // 105
    zone(480),  // 106
    zone(480),  // 107
    zone(480),  // 108
    zone(480),  // 109
    zone(480),  // 110
    zone(540),  // 111
    zone(540),  // 112
    zone(570, kOctApr),  // 113
    zone(570),  // 114
    zone(600, kOctApr),  // 115
    zone(600),  // 116
    zone(720),  // 117
    zone(720, kOctJan),  // 118
    zone(780, kSepAprLast),  // 119

};

// Daylight saving suspended in zone 33 for these periods.
extern "C" const VykRtcDstExclusiveInfo g_dstExclusiveInfo[5] = {
    {33, exact(2013, 7, 9, 3), exact(2013, 8, 7, 2)},
    {33, exact(2014, 6, 28, 3), exact(2014, 7, 27, 2)},
    {33, exact(2015, 6, 18, 3), exact(2015, 7, 16, 2)},
    {33, exact(2016, 6, 6, 3), exact(2016, 7, 5, 2)},
    {33, exact(2017, 5, 27, 3), exact(2017, 6, 25, 2)},
};

extern "C" int32_t rtcUtilGetCountTimeZoneDstInfo() {
  // Taken from the array's size, so the range checks below follow any change to the table length.
  return int32_t(sizeof g_timeZoneDstInfo / sizeof g_timeZoneDstInfo[0]);
}

extern "C" int32_t rtcUtilGetCountDstExclusiveInfo() {
  // All five exclusion entries name zone 33; each runs from hour 3 on its start day to hour 2 on
  // its end day, the reverse of that zone's kAprSep hours.
  return int32_t(sizeof g_dstExclusiveInfo / sizeof g_dstExclusiveInfo[0]);
}

extern "C" int32_t vykRtcUtilGetTimeZoneOffsetTime(int32_t zone) {
  // An out-of-range index gives 0, the same as a zone whose offset is 0 such as 36, so a caller
  // cannot tell the two apart.
  if (zone < 0 || zone >= rtcUtilGetCountTimeZoneDstInfo()) return 0;
  return g_timeZoneDstInfo[zone].offset;
}

extern "C" int32_t vykRtcUtilGetDst(int32_t zone) {
  // Gives 1 for entries built with a rule pair and 0 for the rest, and 0 again for an index out of
  // range.
  if (zone < 0 || zone >= rtcUtilGetCountTimeZoneDstInfo()) return 0;
  return g_timeZoneDstInfo[zone].dst;
}

// The co-processor's kernel keeps the pair in its time-zone record as is:
// minutes east of UTC in the first field, daylight-saving minutes in the
// second.
extern "C" int32_t sys_time_get_timezone(int32_t* offsetMinutes, int32_t* dstMinutes) {
  // Both outputs are required; a null pointer fails before the kernel is asked.
  if (offsetMinutes == nullptr || dstMinutes == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  struct timezone tz = {0, 0};
  int32_t r = vykKernelGettimezone(&tz);
  // A kernel failure is returned unchanged and leaves both outputs untouched.
  if (r != 0) return r;
  *offsetMinutes = tz.tz_minuteswest;
  *dstMinutes = tz.tz_dsttime;
  return 0;
}

extern "C" int32_t sys_time_set_timezone(int32_t offsetMinutes, int32_t dstMinutes) {
  struct timezone tz;
  tz.tz_minuteswest = offsetMinutes;
  tz.tz_dsttime = dstMinutes;
  // Only the time-zone argument is given; no time value is passed.
  return vykKernelSettimeofday(nullptr, &tz);
}

extern "C" int32_t vykRtcSetConf(int32_t, int32_t, int32_t offsetMinutes, int32_t dstMinutes) {
  // The first two arguments are ignored; only the offset and daylight-saving minutes reach the
  // kernel.
  return sys_time_set_timezone(offsetMinutes, dstMinutes);
}
