// The simulated co-processor's clock and the kernel's time-zone pair.
//
// On the console the co-processor keeps a battery-backed clock of its own
// and the kernel keeps one time-zone pair from which every local-time
// function derives local time.  Here both are process-local values: the
// co-processor clock is the host's real-time clock (read through the
// kernel layer) plus an offset that tests may move; the pair is two
// numbers in this process.  Nothing here ever sets the host clock.
#pragma once

#include <cstdint>

extern "C" {

// What the co-processor's clock call fills.
struct VykSimXomRtcTime {
  int64_t sec;   // seconds since 1970-01-01 00:00:00 UTC
  int32_t nsec;  // 0..999999999
};

// Status bit 0: the clock holds a valid time.
constexpr uint8_t kVykSimXomRtcStatusValid = 0x01;

// The co-processor's clock call.  Answers 0 and fills the time and the
// status, or a positive co-processor errno (the injected failure, or the
// host clock's failure) and writes nothing.  A null argument answers 22.
int32_t vykSimXomRtcGetTime(VykSimXomRtcTime* time, uint8_t* status);

// Simulation controls (tests, and whatever sets the co-processor clock).
// Seconds added to the host clock; 0 at start.
void vykSimXomRtcSetOffset(int64_t seconds);
int64_t vykSimXomRtcGetOffset();
// Status byte the call reports; kVykSimXomRtcStatusValid at start.
void vykSimXomRtcSetStatus(uint8_t status);
// A positive number makes the call fail with it; 0 (at start) clears it.
void vykSimXomRtcSetFailure(int32_t result);

// The kernel's time-zone pair: zone offset in minutes east of UTC and
// daylight-saving minutes (0 or 60).  {0, 0} at start.  The kernel layer's
// gettimezone/settimeofday read and write it; nothing else should.
void vykSimXomGetTimezone(int32_t* offsetMinutes, int32_t* dstMinutes);
void vykSimXomSetTimezone(int32_t offsetMinutes, int32_t dstMinutes);

}  // extern "C"
