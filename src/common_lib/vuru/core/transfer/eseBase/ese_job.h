// Base of the jobs that the engine's single job thread runs: Run does the
// work, Finished is called once with its result.  The cancelled flag is one
// byte written by the aborting thread and polled by the running job.
#pragma once

#include <atomic>
#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseJob {
 public:
  explicit EseJob(const char* name);
  virtual ~EseJob() = default;
  EseJob(const EseJob&) = delete;
  EseJob& operator=(const EseJob&) = delete;

  virtual void Cancel();
  virtual int32_t Run() = 0;
  virtual void Finished(int32_t result);

  bool IsCanceled() const { return cancelled_.load(std::memory_order_relaxed); }
  const esestring& name() const { return name_; }

 private:
  esestring name_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace ese
