// Wall-clock time values of the online-service libraries (RTC ticks:
// microseconds since 0001-01-01 00:00:00 UTC) and RFC 3339 / POSIX
// conversions.  A tick of 0 stands for no time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vyk_rtc.h"

// Buffers for RFC 3339 text hold at least this many bytes.
constexpr size_t kVykOzmRfc3339Size = 128;

int32_t vykOzmRtcConvertToPosixTime(VykRtcTick tick, int64_t* seconds);
int32_t vykOzmRtcFormatRFC3339(char* buffer, size_t size, VykRtcTick tick, int32_t offsetMinutes);
int32_t vykOzmRtcParseRFC3339(VykRtcTick* tick, const char* text);

namespace vyk::ozm {

class Time {
 public:
  Time() = default;
  Time(VykRtcTick tick) : m_tick(tick) {}  // NOLINT: converts freely, as a tick

  // Failed reads leave 0 and answer the RTC's code.
  static int32_t GetUserClock(Time* time);
  static int32_t GetNetworkClock(Time* time);

  int32_t ConvertToPosixTime(int64_t* seconds) const;

  // Leaving the tick range is a programming error.
  Time& AddMicroSeconds(int64_t count);
  Time& AddSeconds(int64_t count);
  Time& AddMinutes(int64_t count);
  Time& AddHours(int64_t count);
  Time& AddDays(int64_t count);
  Time& operator+(const Time& other);
  Time& operator+(VykRtcTick ticks);

  VykRtcTick Tick() const { return m_tick; }

  friend bool operator==(const Time& a, const Time& b) { return a.m_tick == b.m_tick; }
  friend bool operator!=(const Time& a, const Time& b) { return a.m_tick != b.m_tick; }
  friend bool operator<(const Time& a, const Time& b) { return a.m_tick < b.m_tick; }
  friend bool operator<=(const Time& a, const Time& b) { return a.m_tick <= b.m_tick; }
  friend bool operator>(const Time& a, const Time& b) { return a.m_tick > b.m_tick; }
  friend bool operator>=(const Time& a, const Time& b) { return a.m_tick >= b.m_tick; }

 private:
  uint64_t m_tick = 0;
};

}  // namespace vyk::ozm
