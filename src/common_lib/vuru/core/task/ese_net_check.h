// Wait for the console to hold an IP address.
#pragma once

#include <cstdint>

namespace ese {

class EseCancel;

namespace util {

class EseNetCheck {
 public:
  // Polls the connection state once a second.  timeoutSec -1 waits without
  // limit; seconds spent obtaining an address (state 2) do not count.  A
  // cancel of the token, or the engine's end while it is held, ends it.
  // 0, kEseErrCancelled, kEseErrNoIpAddress, or the state service's error.
  static int32_t waitIpObtained(const EseCancel* cancel, int32_t timeoutSec);
};

}  // namespace util
}  // namespace ese
