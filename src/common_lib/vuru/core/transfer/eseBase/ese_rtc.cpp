/*
 * Forwards tick and clock reads to the platform RTC and returns its result codes unchanged.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_rtc.h"

namespace ese {

int32_t EseRtc::getCurrentTick(VykRtcTick* tick) { return vykRtcGetCurrentTick(tick); }

int32_t EseRtc::getCurrentClock(VykRtcDateTime* clock) { return vykRtcGetCurrentClock(clock, 0); }

}  // namespace ese
