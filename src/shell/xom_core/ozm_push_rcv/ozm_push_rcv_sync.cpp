// The receiver's mutex and event flag over the platform's thread primitives.
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv_sync.h"

// Each wrapper answers kOzmPushRcvErrNoObject for a null object and otherwise passes on the
// platform's result, except Lock, which discards the lock's result and answers 0.
int32_t ozmPushRcvCsInit(VykPthreadMutex* mutex) {
  if (mutex == nullptr) return kOzmPushRcvErrNoObject;
  return vykPthreadMutexInit(mutex, nullptr, "OzmPushRcv");
}

int32_t ozmPushRcvCsTerm(VykPthreadMutex* mutex) {
  if (mutex == nullptr) return kOzmPushRcvErrNoObject;
  return vykPthreadMutexDestroy(mutex);
}

int32_t ozmPushRcvCsLock(VykPthreadMutex* mutex) {
  if (mutex == nullptr) return kOzmPushRcvErrNoObject;
  vykPthreadMutexLock(mutex);
  return 0;
}

int32_t ozmPushRcvCsUnlock(VykPthreadMutex* mutex) {
  if (mutex == nullptr) return kOzmPushRcvErrNoObject;
  return vykPthreadMutexUnlock(mutex);
}

// If the condition cannot be made, the mutex is destroyed again, so a failed create leaves nothing
// to delete.
int32_t ozmPushRcvCreateEventFlag(OzmPushRcvEventFlag* flag) {
  if (flag == nullptr) return kOzmPushRcvErrNoObject;
  flag->bits = 0;
  int32_t rc = vykPthreadMutexInit(&flag->mutex, nullptr, "OzmPushRcvEvent");
  if (rc != 0) return rc;
  rc = vykPthreadCondInit(&flag->cond, nullptr, "OzmPushRcvEvent");
  if (rc != 0) vykPthreadMutexDestroy(&flag->mutex);
  return rc;
}

// Both primitives are destroyed even when the first destroy fails; the condition's error takes
// precedence.
int32_t ozmPushRcvDeleteEventFlag(OzmPushRcvEventFlag* flag) {
  if (flag == nullptr) return kOzmPushRcvErrNoObject;
  const int32_t rc = vykPthreadCondDestroy(&flag->cond);
  const int32_t rm = vykPthreadMutexDestroy(&flag->mutex);
  return rc != 0 ? rc : rm;
}

int32_t ozmPushRcvWaitEventFlag(OzmPushRcvEventFlag* flag, uint32_t* bits) {
  if (flag == nullptr || bits == nullptr) return kOzmPushRcvErrNoObject;
  int32_t rc = vykPthreadMutexLock(&flag->mutex);
  if (rc != 0) return rc;
  while (flag->bits == 0 && rc == 0) rc = vykPthreadCondWait(&flag->cond, &flag->mutex);
  if (rc == 0) *bits = flag->bits;
  vykPthreadMutexUnlock(&flag->mutex);
  return rc;
}

// Bits are ORed in, so a set that comes before the wait is not lost; signalling under the mutex
// wakes one waiter.
int32_t ozmPushRcvSetEventFlag(OzmPushRcvEventFlag* flag, uint32_t bits) {
  if (flag == nullptr) return kOzmPushRcvErrNoObject;
  vykPthreadMutexLock(&flag->mutex);
  flag->bits |= bits;
  const int32_t rc = vykPthreadCondSignal(&flag->cond);
  vykPthreadMutexUnlock(&flag->mutex);
  return rc;
}

// A null flag answers kOzmPushRcvErrClear here rather than kOzmPushRcvErrNoObject.
int32_t ozmPushRcvClearEventFlag(OzmPushRcvEventFlag* flag, uint32_t bits) {
  if (flag == nullptr) return kOzmPushRcvErrClear;
  vykPthreadMutexLock(&flag->mutex);
  flag->bits &= ~bits;
  vykPthreadMutexUnlock(&flag->mutex);
  return 0;
}
