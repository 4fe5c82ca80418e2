// Wall-clock time of day and a stopwatch in whole seconds.
#pragma once

#include <cstdint>

namespace ese {

struct EseTimeval {
  int64_t tv_sec = 0;
  int64_t tv_usec = 0;
};

class EseTimer {
 public:
  EseTimer() = default;

  void start();
  void stop();
  bool isRunning() const;
  // Whole seconds from the start to now (rounded down); the stop time is
  // not used.
  int64_t getElapsedSec() const;

 private:
  EseTimeval start_;
  EseTimeval stop_;
};

}  // namespace ese
