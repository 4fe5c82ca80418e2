// Counting semaphore of the framework (process-private).
#pragma once

#include <cstdint>

#include "platform/sem_layer.h"

namespace qib::thread {

class Semaphore {
 public:
  // The maximum is not enforced; name and attribute are not kept.
  Semaphore(const char* name, int32_t initial, int32_t maximum = 0, int32_t attr = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits without limit until the count is positive, then takes one.
  void Acquire();
  void Release();

 private:
  VykSem sem_ = nullptr;
};

}  // namespace qib::thread
