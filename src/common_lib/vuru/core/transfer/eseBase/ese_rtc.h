// The engine's view of the RTC: the current tick and UTC clock.
#pragma once

#include <cstdint>

#include "platform/vyk_rtc.h"

namespace ese {

class EseRtc {
 public:
  static int32_t getCurrentTick(VykRtcTick* tick);
  static int32_t getCurrentClock(VykRtcDateTime* clock);
};

}  // namespace ese
