#include "common_lib/qib/thread.h"

#include <cstdio>

#include "common_lib/qib/qib_result.h"
#include "platform/vyk_kernel.h"

namespace qib::thread {

Thread::Option Thread::default_option;

void Sleep(uint32_t milliseconds) {
  // usleep takes 32-bit microseconds: sleep in steps of a second.
  while (milliseconds >= 1000) {
    vykKernelUsleep(1000u * 1000u);
    milliseconds -= 1000;
  }
  if (milliseconds > 0) vykKernelUsleep(milliseconds * 1000u);
}

Thread::Thread(int32_t priority, uint32_t stackSize, const char*, const Option*) {
  if (vykPthreadAttrInit(&attr_) != 0) return;
  attrReady_ = true;
  // Stack sizes below the platform's floor are raised and priorities the
  // host refuses are ignored by the platform layer.
  vykPthreadAttrSetstacksize(&attr_, stackSize);
  struct sched_param param{};
  param.sched_priority = priority;
  vykPthreadAttrSetschedparam(&attr_, &param);
}

Thread::~Thread() {
  if (attrReady_) vykPthreadAttrDestroy(&attr_);
}

void* Thread::Entry(void* self) {
  auto* t = static_cast<Thread*>(self);
  t->Run();
  t->alive_.store(false);
  return nullptr;
}

int32_t Thread::Start() {
  if (started_.load()) return kResultThreadAlreadyStarted;
  // Alive before the thread runs, so a quick Run still ends with it false.
  alive_.store(true);
  int32_t rc = vykPthreadCreate(&id_, attrReady_ ? &attr_ : nullptr, &Thread::Entry, this, nullptr);
  if (attrReady_) {
    vykPthreadAttrDestroy(&attr_);
    attrReady_ = false;
  }
  if (rc != 0) {
    alive_.store(false);
    // Callers get the platform's error number itself, a positive value.
    return rc - VYK_KERNEL_ERROR_BASE;
  }
  started_.store(true);
  return 0;
}

void Thread::Join() {
  if (!started_.load() || joined_) return;
  vykPthreadJoin(id_, nullptr);
  joined_ = true;
}

void Thread::ChangePriority(int32_t priority) {
  if (!started_.load()) return;
  vykPthreadSetprio(id_, priority);
}

void Thread::SetDefaultOption(const Option& option) { default_option = option; }

}  // namespace qib::thread
