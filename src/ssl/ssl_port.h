// The TLS kit's port layer: clock, sleep, date and one-shot socket reads and
// writes through the network library.  The kit's mutexes and resource
// registry have no counterpart over OpenSSL and are not here.
#pragma once

#include <cstdint>

struct VykKitClock {
  uint32_t seconds;
  uint32_t nanoseconds;
};

// The kit's date-time: year - 1970, month, day, hour, minute, second.
struct VykKitDateTime {
  uint8_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// With a start, the milliseconds since it; with an out, the current value.
// Without a start, the clock call's result.
int32_t VYK_deltaMS(const VykKitClock* start, VykKitClock* now);
int32_t VYK_sleepMS(uint32_t milliseconds);
int32_t VYK_timeGMT(VykKitDateTime* out);

// One receive / one send with no flags; the socket's own time-outs apply.
// 0 with the byte count stored, or a kit code (kKitErrTimeout, kKitErrClosed,
// kKitErrNull, kKitErrBadSocket) or a network code.
int32_t VYK_TCP_readSocketAvailable(int32_t socket, uint8_t* buffer, uint32_t size,
                                    uint32_t* received);
// The same receive waiting at most limitUs (or the socket's own time-out
// when that is shorter); the socket's own time-out is put back after it.
int32_t VYK_TCP_readSocketAvailableWithin(int32_t socket, uint8_t* buffer, uint32_t size,
                                          uint32_t limitUs, uint32_t* received);
int32_t VYK_TCP_writeSocket(int32_t socket, const uint8_t* data, uint32_t length, uint32_t* sent);
