// A thread's stack never moves, and asking the platform costs a parse of
// /proc/self/maps on the main thread: the answer is kept per thread.
#include "http/http_stack_bounds.h"

#include "platform/vyk_pthread.h"

int32_t _vykHttpStackLowest(uintptr_t /*frame*/, uintptr_t* lowest) {
  thread_local uintptr_t known = 0;
  if (known == 0) {
    VykPthreadAttr attr;
    int32_t ret = vykPthreadAttrInit(&attr);
    if (ret < 0) return ret;
    ret = vykPthreadAttrGet(vykPthreadSelf(), &attr);
    void* addr = nullptr;
    size_t size = 0;
    if (ret == 0) ret = vykPthreadAttrGetstack(&attr, &addr, &size);
    vykPthreadAttrDestroy(&attr);
    if (ret < 0) return ret;
    known = reinterpret_cast<uintptr_t>(addr);
  }
  *lowest = known;
  return 0;
}
