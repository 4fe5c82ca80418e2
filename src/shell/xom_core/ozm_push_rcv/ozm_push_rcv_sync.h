// The receiver's mutex and event flag, and its debug printer.
#pragma once

#include <cstdint>

#include "platform/vyk_pthread.h"

// Event bits.
constexpr uint32_t kOzmPushRcvEventEnd = 1;
constexpr uint32_t kOzmPushRcvEventWakeup = 2;

// A wait returns when any bit is set and clears nothing.
struct OzmPushRcvEventFlag {
  VykPthreadMutex mutex;
  VykPthreadCond cond;
  uint32_t bits;
};

int32_t ozmPushRcvCsInit(VykPthreadMutex* mutex);
int32_t ozmPushRcvCsTerm(VykPthreadMutex* mutex);
int32_t ozmPushRcvCsLock(VykPthreadMutex* mutex);
int32_t ozmPushRcvCsUnlock(VykPthreadMutex* mutex);

int32_t ozmPushRcvCreateEventFlag(OzmPushRcvEventFlag* flag);
int32_t ozmPushRcvDeleteEventFlag(OzmPushRcvEventFlag* flag);
int32_t ozmPushRcvWaitEventFlag(OzmPushRcvEventFlag* flag, uint32_t* bits);
int32_t ozmPushRcvSetEventFlag(OzmPushRcvEventFlag* flag, uint32_t bits);
int32_t ozmPushRcvClearEventFlag(OzmPushRcvEventFlag* flag, uint32_t bits);

// Debug printer levels.
constexpr int32_t kOzmPushRcvDbgError = 1;
constexpr int32_t kOzmPushRcvDbgInfo = 2;
constexpr int32_t kOzmPushRcvDbgDebug = 3;

int32_t ozmPushRcvDbgPrtInit();
int32_t ozmPushRcvDbgPrtTerm();
// One line on standard error: "[LEVEL][file L.line]: message"; answers its length.
int32_t ozmPushRcvDbgPrtPrintf(int32_t level, const char* sourceFile, int32_t line,
                               const char* format, ...) __attribute__((format(printf, 4, 5)));
// The last component of a path ("/" first, else "\\").
const char* ozmPushRcvGetFileName(const char* path);
