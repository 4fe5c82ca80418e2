// Thread base class of the framework: a derived class supplies Run.
// Stopping is cooperative: Cancel, wake the thread, Join, then destroy.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/vyk_pthread.h"

namespace qib::thread {

// Suspends the calling thread.
void Sleep(uint32_t milliseconds);

class Thread {
 public:
  struct Option {
    uint32_t word[3] = {0, 0, 0};
  };

  // Name and option are not used; the priority goes to the platform as is.
  Thread(int32_t priority, uint32_t stackSize, const char* name = nullptr,
         const Option* option = nullptr);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // 0, the platform's failure code, or kResultThreadAlreadyStarted.
  int32_t Start();
  void Join();
  void Cancel() { canceled_.store(true); }
  bool IsCanceled() const { return canceled_.load(); }
  bool IsAlive() const { return alive_.load(); }
  VykPthread GetID() const { return id_; }
  void ChangePriority(int32_t priority);

  static void SetDefaultOption(const Option& option);
  static Option default_option;

 protected:
  virtual void Run() = 0;

 private:
  static void* Entry(void* self);

  VykPthread id_{};
  VykPthreadAttr attr_{};
  bool attrReady_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> alive_{false};
  std::atomic<bool> canceled_{false};
  bool joined_ = false;
};

}  // namespace qib::thread
