// Daylight saving: whether a zone's rule is in force at a local time, the
// refresh that keeps the kernel's time-zone pair current, setting the
// clock from a local time, and the refresher thread.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/kernel_internal.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"

std::atomic<int32_t> g_is_summer_time{-1};

namespace {

constexpr uint64_t kHour = 3600000000ULL;
constexpr uint32_t kRefreshMicroseconds = 500000;

std::mutex gThreadLock;
bool gThreadRunning = false;
VykPthread gThread;

// The zone's record, or null for an index outside the table (such a zone
// has offset 0 and no rule).
const VykRtcTimeZoneDstInfo* zoneInfo(int32_t zone) {
  if (zone < 0 || zone >= rtcUtilGetCountTimeZoneDstInfo()) return nullptr;
  return &g_timeZoneDstInfo[zone];
}

// 0: the period lies in one year; 1: it began this year and ends next;
// 2: it began last year.
int isAcrossYear(const VykRtcDateRule& start, const VykRtcDateRule& end, int month) {
  if (end.month >= start.month) return 0;
  return (month < start.month || month > 12) ? 2 : 1;
}

// The rule's date in the given year.
int32_t getDateTime(const VykRtcDateRule& rule, int year, VykRtcTick* tick) {
  VykRtcDateTime dt = {};
  dt.year = uint16_t(rule.year != 0 ? rule.year : year);
  dt.month = rule.month;
  if (rule.day != 0) {
    dt.day = rule.day;
  } else if (rule.week > 0) {
    int first = vykRtcGetDayOfWeek(dt.year, dt.month, 1);
    if (first < 0) return first;
    dt.day = uint16_t(1 + (rule.dayOfWeek - first + 7) % 7 + 7 * (rule.week - 1));
  } else {
    int lastDay = vykRtcGetDaysInMonth(dt.year, dt.month);
    if (lastDay < 0) return lastDay;
    int dow = vykRtcGetDayOfWeek(dt.year, dt.month, lastDay);
    dt.day = uint16_t(lastDay - (dow - rule.dayOfWeek + 7) % 7);
  }
  dt.hour = rule.hour;
  dt.minute = rule.minute;
  return vykRtcGetTick(&dt, tick);
}

// 1 inside [start, end), 0 outside, or a negative code.  Adjustment 1 moves
// the start an hour later, 2 the end an hour earlier, 3 the end an hour
// later, 4 the start an hour earlier.
int32_t isDuringDate(const VykRtcDateTime& t, const VykRtcDateRule& start,
                     const VykRtcDateRule& end, int adjustment) {
  int startYear = t.year, endYear = t.year;
  switch (isAcrossYear(start, end, t.month)) {
    case 1: endYear = t.year + 1; break;
    case 2: startYear = t.year - 1; break;
    default: break;
  }
  VykRtcTick now, from, to;
  int32_t r = vykRtcGetTick(&t, &now);
  if (r == 0) r = getDateTime(start, startYear, &from);
  if (r == 0) r = getDateTime(end, endYear, &to);
  if (r != 0) return r;
  switch (adjustment) {
    case 1: from += kHour; break;
    case 2: to -= kHour; break;
    case 3: to += kHour; break;
    case 4: from -= kHour; break;
    default: break;
  }
  return (from <= now && now < to) ? 1 : 0;
}

int32_t isDuringDst(int32_t zone, const VykRtcDateTime& t, int adjustment) {
  const VykRtcTimeZoneDstInfo* info = zoneInfo(zone);
  if (info == nullptr || info->dst == 0) return 0;
  int32_t in = isDuringDate(t, info->start, info->end, adjustment);
  if (in != 1) return in;
  int exclusionAdjustment = adjustment == 1 ? 3 : adjustment == 2 ? 4 : 0;
  for (int i = 0; i < rtcUtilGetCountDstExclusiveInfo(); ++i) {
    const VykRtcDstExclusiveInfo& ex = g_dstExclusiveInfo[i];
    if (ex.zone != zone) continue;
    int32_t excluded = isDuringDate(t, ex.start, ex.end, exclusionAdjustment);
    if (excluded < 0) return excluded;
    if (excluded == 1) return 0;
  }
  return 1;
}

// 1 when t lies in the hour skipped as clocks go forward: after the zone's
// start, or after the end of one of its exclusions.
int32_t inSkippedHour(const VykRtcDateTime& t, const VykRtcDateRule& rule) {
  VykRtcTick now, from;
  int32_t r = vykRtcGetTick(&t, &now);
  if (r == 0) r = getDateTime(rule, t.year, &from);
  if (r != 0) return r;
  return (from <= now && now < from + kHour) ? 1 : 0;
}

int32_t isDuringDstNotExistTime(int32_t zone, const VykRtcDateTime& t) {
  const VykRtcTimeZoneDstInfo* info = zoneInfo(zone);
  if (info == nullptr) return 0;
  int32_t r = inSkippedHour(t, info->start);
  if (r != 0) return r;
  for (int i = 0; i < rtcUtilGetCountDstExclusiveInfo(); ++i) {
    const VykRtcDstExclusiveInfo& ex = g_dstExclusiveInfo[i];
    if (ex.zone != zone) continue;
    r = inSkippedHour(t, ex.end);
    if (r != 0) return r;
  }
  return 0;
}

int32_t readSettings(int32_t* zone, int32_t* automatic) {
  int32_t r = vykRegMgrGetInt(vyk::regkey::kTimeZone, zone);
  if (r != 0) return r;
  return vykRegMgrGetInt(vyk::regkey::kSummerTimeAuto, automatic);
}

bool hasRule(int32_t zone) {
  const VykRtcTimeZoneDstInfo* info = zoneInfo(zone);
  return info != nullptr && info->dst == 1;
}

// Local ticks at which the answer of a refresh can change: the zone's rule
// dates and those of its exclusions, each an hour either side (the
// adjustments), in the years around `year`, and the next month's start
// (where a period across New Year changes its years).
template <typename Fn>
void forEachChangePoint(int32_t zone, const VykRtcDateTime& t, Fn fn) {
  const VykRtcTimeZoneDstInfo* info = zoneInfo(zone);
  auto around = [&](const VykRtcDateRule& rule, int year) {
    VykRtcTick at;
    if (getDateTime(rule, year, &at) != 0) return;
    fn(at - kHour);
    fn(at);
    fn(at + kHour);
  };
  for (int year = t.year - 1; year <= t.year + 1; ++year) {
    around(info->start, year);
    around(info->end, year);
  }
  for (int i = 0; i < rtcUtilGetCountDstExclusiveInfo(); ++i) {
    const VykRtcDstExclusiveInfo& ex = g_dstExclusiveInfo[i];
    if (ex.zone != zone) continue;
    around(ex.start, t.year);
    around(ex.end, t.year);
  }
  VykRtcDateTime month = {};
  month.year = uint16_t(t.month == 12 ? t.year + 1 : t.year);
  month.month = uint16_t(t.month == 12 ? 1 : t.month + 1);
  month.day = 1;
  VykRtcTick at;
  if (vykRtcGetTick(&month, &at) == 0) fn(at);
}

// Microseconds until the next refresh can give another answer; a change of
// the clock, the time-zone pair or the registry ends the wait earlier.
// Where that cannot be worked out, the refresh comes again after the step.
uint64_t untilNextChange() {
  int32_t zone = 0, automatic = 0;
  if (readSettings(&zone, &automatic) != 0) return kRefreshMicroseconds;
  if (automatic != 1 || !hasRule(zone)) return UINT64_MAX;
  VykRtcDateTime local;
  VykRtcTick now;
  if (vykRtcGetCurrentClockLocalTime(&local) != 0 || vykRtcGetTick(&local, &now) != 0)
    return kRefreshMicroseconds;
  VykRtcTick next = UINT64_MAX;
  forEachChangePoint(zone, local, [&](VykRtcTick at) {
    if (at > now && at < next) next = at;
  });
  return next == UINT64_MAX ? kRefreshMicroseconds : next - now;
}

void noticeOfLoad(void*) { vyk::kernel::clockNoticePost(); }

void* rtcUtilThread(void*) {
  for (;;) {
    // A refresh is never cut short: the pair and the state change together.
    int32_t old;
    vykPthreadSetcancelstate(VYK_PTHREAD_CANCEL_DISABLE, &old);
    vykRtcUtilUpdateConf();
    const uint64_t wait = untilNextChange();
    vykPthreadSetcancelstate(VYK_PTHREAD_CANCEL_ENABLE, &old);
    // Sleeps until then rather than refreshing every step, so an idle
    // daemon does not wake for nothing; the answer is the same.
    vyk::kernel::clockNoticeWait(wait);
    vykPthreadTestcancel();
  }
  return nullptr;
}

}  // namespace

extern "C" int32_t vykRtcUtilUpdateConf() {
  int32_t zone = 0, automatic = 0;
  int32_t r = readSettings(&zone, &automatic);
  if (r != 0) return r;
  int32_t previous = g_is_summer_time.load();
  bool change = previous == -1;
  int32_t current = previous == -1 ? 0 : previous;
  if (automatic == 1 && hasRule(zone)) {
    VykRtcDateTime local;
    if (vykRtcGetCurrentClockLocalTime(&local) != 0) return -1;
    int32_t in = isDuringDst(zone, local, current == 1 ? 1 : 2);
    if (in < 0) return -1;
    if (current == 0 && in == 1) {
      current = 1;
      change = true;
    } else if (current == 1 && in == 0) {
      current = 0;
      change = true;
    }
  }
  if (change) {
    g_is_summer_time.store(current);
    sys_time_set_timezone(vykRtcUtilGetTimeZoneOffsetTime(zone), current * 60);
  }
  return 0;
}

extern "C" int32_t vykRtcUtilSetConf(int32_t, int32_t, int32_t offsetMinutes) {
  sys_time_set_timezone(offsetMinutes, 0);
  g_is_summer_time.store(0);
  vykRtcUtilUpdateConf();
  return 0;
}

extern "C" int32_t vykRtcUtilSetCurrentClockLocalTime(const VykRtcDateTime* local) {
  if (local == nullptr) return -1;
  int32_t zone = 0, automatic = 0;
  int32_t r = readSettings(&zone, &automatic);
  if (r != 0) return r;
  VykRtcTick tick;
  if (vykRtcGetTick(local, &tick) != 0) return -1;
  int32_t in = 0, skipped = 0;
  if (automatic == 1 && hasRule(zone)) {
    in = isDuringDst(zone, *local, 0);
    if (in < 0) return -1;
    if (in == 1) {
      skipped = isDuringDstNotExistTime(zone, *local);
      if (skipped < 0) return -1;
    }
  }
  // A time inside the skipped hour is taken as standard time.
  int64_t correction = vykRtcUtilGetTimeZoneOffsetTime(zone) + (in == 1 && skipped == 0 ? 60 : 0);
  VykRtcTick utc = tick - uint64_t(correction * 60000000LL);
  g_is_summer_time.store(in);
  sys_time_set_timezone(vykRtcUtilGetTimeZoneOffsetTime(zone), in * 60);
  return vykRtcSetCurrentTick(&utc) != 0 ? -1 : 0;
}

extern "C" int32_t vykRtcUtilInitialize() {
  std::lock_guard<std::mutex> lock(gThreadLock);
  if (gThreadRunning) return VYK_KERNEL_ERROR_EBUSY;
  // Registry loads wake the refresher as clock changes do; watched once.
  static const int32_t watch = vykRegMgrWatchLoad(noticeOfLoad, nullptr);
  (void)watch;
  int32_t r = vykPthreadCreate(&gThread, nullptr, rtcUtilThread, nullptr, "VykRtcUtilThread");
  if (r == 0) gThreadRunning = true;
  return r;
}

extern "C" int32_t vykRtcUtilTerminate() {
  std::lock_guard<std::mutex> lock(gThreadLock);
  if (!gThreadRunning) return VYK_KERNEL_ERROR_ESRCH;
  int32_t r = vykPthreadCancel(gThread);
  // Wait for it so nothing touches the pair after we return.
  if (r == 0) vykPthreadJoin(gThread, nullptr);
  gThreadRunning = false;
  return r;
}
