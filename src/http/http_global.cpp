// Global state of the HTTP client and the checks at the top of every
// public entry.  The state is set up once at program start and never torn
// down.
#include <cstring>

#include "http/http_context_table.h"
#include "http/http_internal.h"
#include "http/http_stack_bounds.h"

namespace {

int32_t createRecursiveDefault(VykPthreadMutex* mutex, const char* name) {
  return _vykHttpCreateRecursiveMutex(mutex, name);
}

int32_t globalInit(VykHttpLockCreateFn createLock) {
  auto& g = vyk::http::globals();
  if (g.initialised == 1) return 1;
  int32_t ret = createLock(&g.globalLock, "VykLibHttp");
  if (ret < 0) return ret;
  vykPthreadMutexLock(&g.globalLock);
  for (int32_t i = 0; i < VYK_HTTP_CTX_MAX; ++i) {
    vyk::http::CtxSlot& slot = g.ctxs[i];
    slot = vyk::http::CtxSlot{};
    slot.id = i + 1;
    slot.inUse = 0;
  }
  g.lastUpdatedCtxId = VYK_HTTP_CTX_MAX - 1;
  g.tableReady = 1;
  vykPthreadMutexUnlock(&g.globalLock);
  g.initialised = 1;
  return 1;
}

// Runs before main, like the other libraries' static set-up.
struct GlobalInitAtStart {
  GlobalInitAtStart() { vykHttpGlobalInit(); }
} s_globalInitAtStart;

}  // namespace

namespace vyk::http {

HttpGlobals& globals() {
  static HttpGlobals g;
  return g;
}

}  // namespace vyk::http

int32_t vykHttpGlobalInit(void) { return globalInit(createRecursiveDefault); }

void vykHttpGlobalTerm(void) {}

int32_t _vykHttpGlobalReinit(VykHttpLockCreateFn createLock) {
  auto& g = vyk::http::globals();
  if (g.initialised == 1) {
    g.initialised = 0;
    g.tableReady = 0;
    vykPthreadMutexDestroy(&g.globalLock);
    g.globalLock = nullptr;
  }
  return globalInit(createLock != nullptr ? createLock : createRecursiveDefault);
}

int32_t _vykHttpCreateRecursiveMutex(VykPthreadMutex* mutex, const char* name) {
  VykPthreadMutexattr attr;
  int32_t ret = vykPthreadMutexattrInit(&attr);
  if (ret < 0) return ret;
  ret = vykPthreadMutexattrSettype(&attr, VYK_PTHREAD_MUTEX_RECURSIVE);
  if (ret == 0) ret = vykPthreadMutexInit(mutex, &attr, name);
  vykPthreadMutexattrDestroy(&attr);
  return ret;
}

int32_t _vykHttpIsInitialised(void) { return vyk::http::globals().initialised; }

void _vykHttpLock(void) { vykPthreadMutexLock(&vyk::http::globals().globalLock); }

void _vykHttpUnlock(void) { vykPthreadMutexUnlock(&vyk::http::globals().globalLock); }

int32_t _vykHttpGzipDefault(void) { return vyk::http::globals().enableAcceptEncodingGzipDefault; }

void _vykHttpSetGzipDefault(int32_t enable) {
  vyk::http::globals().enableAcceptEncodingGzipDefault = enable;
}

// Measured from the frame address: under AddressSanitizer the locals of a
// frame may live on a fake stack away from the thread's own.
__attribute__((noinline)) int32_t _vykHttpStackCheck(void) {
  uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t lowest = 0;
  int32_t ret = _vykHttpStackLowest(frame, &lowest);
  if (ret < 0) return ret;
  if (frame - lowest < VYK_HTTP_STACK_MIN) return VYK_HTTP_ERROR_OUT_OF_STACK;
  return 0;
}

int32_t _vykHttpEntryCheckNoStack(bool argsOk) {
  if (vyk::http::globals().initialised != 1) return VYK_HTTP_ERROR_BEFORE_INIT;
  if (!argsOk) return VYK_HTTP_ERROR_INVALID_VALUE;
  return 0;
}

int32_t _vykHttpEntryCheck(bool argsOk) {
  int32_t ret = _vykHttpEntryCheckNoStack(argsOk);
  if (ret < 0) return ret;
  return _vykHttpStackCheck();
}
