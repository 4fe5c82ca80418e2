// Condition variable bound to one framework Mutex.
#pragma once

#include <cstdint>

#include "common_lib/qib/mutex.h"

namespace qib::thread {

class Cond {
 public:
  Cond(Mutex& mutex, const char* name = nullptr, int32_t attr = 0);
  ~Cond();
  Cond(const Cond&) = delete;
  Cond& operator=(const Cond&) = delete;

  // Called with the bound mutex held, which is held again on return.  A
  // value below 1 waits for a notify and answers false; otherwise true when
  // the time ran out.  Callers re-check their predicate either way.
  bool Wait(int32_t milliseconds);
  void Notify();
  void NotifyAll();
  // False when the condition or its mutex could not be created.
  bool IsReady() const;

 private:
  Mutex& mutex_;
  VykPthreadCond cond_ = nullptr;
};

}  // namespace qib::thread
