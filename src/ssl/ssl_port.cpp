/*
 * Adapts the kit's clock, time and socket calls to the platform: a millisecond delta, a sleep, a
 * calendar time from the real-time clock, and TCP reads and writes that turn network results into
 * kit codes. A would-block from the network becomes kKitErrTimeout and a zero-byte receive becomes
 * kKitErrClosed, which the port BIO turns into a retryable read and end of stream. The bounded
 * read narrows the socket's own receive time-out for a single call and then puts it back.
 */
#include "ssl/ssl_port.h"

#include <ctime>

#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_rtc.h"
#include "ssl/ssl_result.h"

using namespace vyk::ssl;

namespace {

constexpr int32_t kMonotonicClock = 4;

}  // namespace

// Returns the milliseconds since start and can also store the current time in now; without start
// it returns the clock call's code. Borrow example: start 10.9 s, now 12.1 s gives seconds 2 and
// nanos -0.8e9, then seconds 1 and nanos 0.2e9, so 1200 ms.
int32_t VYK_deltaMS(const VykKitClock* start, VykKitClock* now) {
  struct timespec ts {};
  const int32_t rc = vykKernelClockGettime(kMonotonicClock, &ts);
  if (now != nullptr) {
    now->seconds = static_cast<uint32_t>(ts.tv_sec);
    now->nanoseconds = static_cast<uint32_t>(ts.tv_nsec);
  }
  if (start == nullptr) return rc;
  int64_t seconds = static_cast<int64_t>(static_cast<uint32_t>(ts.tv_sec)) - start->seconds;
  int64_t nanos = static_cast<int64_t>(ts.tv_nsec) - start->nanoseconds;
  while (nanos < 0 && seconds > 0) {
    --seconds;
    nanos += 1000000000;
  }
  int64_t ms = seconds > 0 ? seconds * 1000 : 0;
  if (nanos >= 0) ms += nanos / 1000000;
  return static_cast<int32_t>(ms);
}

int32_t VYK_sleepMS(uint32_t milliseconds) { return vykKernelUsleep(milliseconds * 1000); }

int32_t VYK_timeGMT(VykKitDateTime* out) {
  if (out == nullptr) return kKitErrNull;
  VykRtcDateTime now{};
  const int32_t rc = vykRtcGetCurrentClock(&now, 0);
  if (rc != 0) return rc;
  // The year is stored as a one-byte offset from 1970.
  out->year = static_cast<uint8_t>(now.year - 1970);
  out->month = static_cast<uint8_t>(now.month);
  out->day = static_cast<uint8_t>(now.day);
  out->hour = static_cast<uint8_t>(now.hour);
  out->minute = static_cast<uint8_t>(now.minute);
  out->second = static_cast<uint8_t>(now.second);
  return 0;
}

int32_t VYK_TCP_readSocketAvailable(int32_t socket, uint8_t* buffer, uint32_t size,
                                    uint32_t* received) {
  if (buffer == nullptr || received == nullptr) return kKitErrNull;
  if (socket < 0 || size == 0) return kKitErrBadSocket;
  *received = 0;
  // The request is capped at 0x7fffffff because vykNetRecv takes an int32.
  const uint32_t ask = size > 0x7fffffff ? 0x7fffffff : size;
  const int32_t n = vykNetRecv(socket, buffer, static_cast<int32_t>(ask), 0);
  if (n == vyk::net::kNetErrWouldBlock) return kKitErrTimeout;
  if (n < 0) return n;
  if (n == 0) return kKitErrClosed;
  *received = static_cast<uint32_t>(n);
  return 0;
}

int32_t VYK_TCP_readSocketAvailableWithin(int32_t socket, uint8_t* buffer, uint32_t size,
                                          uint32_t limitUs, uint32_t* received) {
  if (buffer == nullptr || received == nullptr) return kKitErrNull;
  if (socket < 0 || size == 0) return kKitErrBadSocket;
  *received = 0;
  if (limitUs == 0) return kKitErrTimeout;  // the socket reads 0 as no limit at all
  int32_t own = 0;
  VykNetSocklen length = sizeof own;
  int32_t rc = vykNetGetsockopt(socket, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT, &own, &length);
  if (rc < 0) return rc;
  const uint32_t ownUs = static_cast<uint32_t>(own);
  // The tighter of the socket's own time-out and the bound is used, an own value of 0 counting as
  // none; own 500000 with bound 200000 waits 200000.
  const int32_t wait = static_cast<int32_t>(ownUs != 0 && ownUs < limitUs ? ownUs : limitUs);
  rc = vykNetSetsockopt(socket, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT, &wait, sizeof wait);
  if (rc < 0) return rc;
  rc = VYK_TCP_readSocketAvailable(socket, buffer, size, received);
  // Bytes taken are the caller's whatever the put-back answers; a socket
  // that refuses it is gone, and its next receive says so.
  vykNetSetsockopt(socket, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT, &own, sizeof own);
  return rc;
}

int32_t VYK_TCP_writeSocket(int32_t socket, const uint8_t* data, uint32_t length, uint32_t* sent) {
  if (data == nullptr || sent == nullptr) return kKitErrNull;
  if (socket < 0 || length == 0) return kKitErrBadSocket;
  const uint32_t ask = length > 0x7fffffff ? 0x7fffffff : length;
  const int32_t n = vykNetSend(socket, data, static_cast<int32_t>(ask), 0);
  if (n <= 0) {
    *sent = 0;
    // A would-block send is reported as kKitErrTimeout, other negative results pass through as
    // network codes.
    if (n == vyk::net::kNetErrWouldBlock) return kKitErrTimeout;
    return n;
  }
  *sent = static_cast<uint32_t>(n);
  return 0;
}
