/*
 * Measures time from start() using the wall clock read through EseUT::getTimeofday.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_timer.h"

#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

void EseTimer::start() {
  stop_ = EseTimeval{};
  EseUT::getTimeofday(&start_);
}

void EseTimer::stop() { EseUT::getTimeofday(&stop_); }

// A zero seconds field counts as unset, and start() clears stop_, so running means started and not
// stopped since.
bool EseTimer::isRunning() const { return start_.tv_sec != 0 && stop_.tv_sec == 0; }

int64_t EseTimer::getElapsedSec() const {
  EseTimeval now;
  EseUT::getTimeofday(&now);
  int64_t usec = (now.tv_sec - start_.tv_sec) * 1000000 + (now.tv_usec - start_.tv_usec);
  return usec / 1000000;
}

}  // namespace ese
