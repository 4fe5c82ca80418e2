/*
 * Wraps the platform RTC for the online-service code. The C functions turn a tick into POSIX
 * seconds and convert it to and from RFC 3339 text. Time holds one tick, reads it from the user or
 * network clock, and changes it in place. Every Add step and operator+ call the RTC's tick
 * arithmetic on m_tick and assert that it succeeded. operator+ returns the changed left operand
 * itself, not a new value.
 */
#include "ozm/libsrc/ozm_common/ozmext/time/ozm_time.h"

#include <cstring>
#include <limits>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

int32_t vykOzmRtcConvertToPosixTime(VykRtcTick tick, int64_t* seconds) {
  // A tick of 0 stands for no time, so it has no POSIX value.
  if (tick == 0) return vyk::ozm::kErrorInvalidValue;
  VykRtcDateTime dateTime{};
  // The RTC converts to time_t from a date-time, so the tick is expanded first.
  int32_t ret = vykRtcSetTick(&dateTime, &tick);
  if (ret < 0) return ret;
  ret = vykRtcGetTime_t(&dateTime, seconds);
  return ret < 0 ? ret : 0;
}

int32_t vykOzmRtcFormatRFC3339(char* buffer, size_t size, VykRtcTick tick, int32_t offsetMinutes) {
  // The RTC formatter takes no size, so the room is checked before it writes.
  if (buffer == nullptr || size < kVykOzmRfc3339Size) return vyk::ozm::kErrorBufferTooSmall;
  int32_t ret = vykRtcFormatRFC3339(buffer, &tick, offsetMinutes);
  if (ret < 0) return ret;
  // Forces a terminator inside the caller's buffer.
  buffer[size - 1] = '\0';
  return ret;
}

int32_t vykOzmRtcParseRFC3339(VykRtcTick* tick, const char* text) {
  return vykRtcParseRFC3339(tick, text);
}

namespace vyk::ozm {

namespace {

// A failed read leaves the zero tick, meaning no time, rather than stale contents.
int32_t readClock(Time* time, int32_t (*read)(VykRtcTick*)) {
  if (time == nullptr) return kErrorInvalidValue;
  VykRtcTick tick = 0;
  int32_t ret = read(&tick);
  if (ret < 0) {
    *time = Time();
    return ret;
  }
  *time = Time(tick);
  return 0;
}

// The RTC's hour and day steps take 32-bit counts.
int32_t narrow(int64_t count) {
  // Counts outside 32 bits are asserted against instead of being cut silently.
  VYK_OZM_ASSERT(count >= std::numeric_limits<int32_t>::min() &&
                 count <= std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(count);
}

}  // namespace

int32_t Time::GetUserClock(Time* time) { return readClock(time, vykRtcGetCurrentTick); }

int32_t Time::GetNetworkClock(Time* time) { return readClock(time, vykRtcGetCurrentNetworkTick); }

int32_t Time::ConvertToPosixTime(int64_t* seconds) const {
  return vykOzmRtcConvertToPosixTime(m_tick, seconds);
}

Time& Time::AddMicroSeconds(int64_t count) {
  int32_t ret = vykRtcTickAddMicroseconds(&m_tick, &m_tick, count);
  VYK_OZM_ASSERT(ret == 0);
  return *this;
}

Time& Time::AddSeconds(int64_t count) {
  int32_t ret = vykRtcTickAddSeconds(&m_tick, &m_tick, count);
  VYK_OZM_ASSERT(ret == 0);
  return *this;
}

Time& Time::AddMinutes(int64_t count) {
  int32_t ret = vykRtcTickAddMinutes(&m_tick, &m_tick, count);
  VYK_OZM_ASSERT(ret == 0);
  return *this;
}

Time& Time::AddHours(int64_t count) {
  int32_t ret = vykRtcTickAddHours(&m_tick, &m_tick, narrow(count));
  VYK_OZM_ASSERT(ret == 0);
  return *this;
}

Time& Time::AddDays(int64_t count) {
  int32_t ret = vykRtcTickAddDays(&m_tick, &m_tick, narrow(count));
  VYK_OZM_ASSERT(ret == 0);
  return *this;
}

// The other value's raw tick count is added as a span of ticks.
Time& Time::operator+(const Time& other) { return *this + other.m_tick; }

Time& Time::operator+(VykRtcTick ticks) {
  int32_t ret = vykRtcTickAddTicks(&m_tick, &m_tick, static_cast<int64_t>(ticks));
  VYK_OZM_ASSERT(ret == 0);
  return *this;
}

}  // namespace vyk::ozm
