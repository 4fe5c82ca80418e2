/*
 * Helpers shared by the monitor library: null-checked mutex wrappers, an event flag built on a
 * mutex and a condition variable, the debug printer that writes prefixed lines to standard error,
 * and an intrusive circular list with a sentinel head.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shell/xom_core/libvzq/libvzq_internal.h"

// ---- Mutex wrappers ----

int32_t vzqCsInit(VykPthreadMutex* cs) {
  if (cs == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  return vykPthreadMutexInit(cs, nullptr, nullptr);
}

int32_t vzqCsTerm(VykPthreadMutex* cs) {
  if (cs == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  return vykPthreadMutexDestroy(cs);
}

int32_t vzqCsLock(VykPthreadMutex* cs) {
  if (cs == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  return vykPthreadMutexLock(cs);
}

int32_t vzqCsUnlock(VykPthreadMutex* cs) {
  if (cs == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  return vykPthreadMutexUnlock(cs);
}

// ---- Event flag ----

int32_t vzqCreateEventFlag(VzqEventFlag* flag) {
  // Bits start clear. If the condition variable cannot be made, the mutex is destroyed again, so a
  // failed create holds nothing.
  if (flag == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  flag->bits = 0;
  int32_t rc = vykPthreadMutexInit(&flag->mutex, nullptr, nullptr);
  if (rc != 0) return rc;
  rc = vykPthreadCondInit(&flag->cond, nullptr, nullptr);
  if (rc != 0) vykPthreadMutexDestroy(&flag->mutex);
  return rc;
}

int32_t vzqDeleteEventFlag(VzqEventFlag* flag) {
  if (flag == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  const int32_t rc = vykPthreadCondDestroy(&flag->cond);
  const int32_t rc2 = vykPthreadMutexDestroy(&flag->mutex);
  return rc != 0 ? rc : rc2;
}

int32_t vzqWaitEventFlag(VzqEventFlag* flag, uint32_t* bits) {
  if (flag == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  int32_t rc = vykPthreadMutexLock(&flag->mutex);
  if (rc != 0) return rc;
  while (flag->bits == 0 && rc == 0) rc = vykPthreadCondWait(&flag->cond, &flag->mutex);
  if (bits != nullptr) *bits = flag->bits;
  vykPthreadMutexUnlock(&flag->mutex);
  return rc;
}

int32_t vzqSetEventFlag(VzqEventFlag* flag, uint32_t bits) {
  if (flag == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  int32_t rc = vykPthreadMutexLock(&flag->mutex);
  if (rc != 0) return rc;
  // Bits accumulate with OR; one waiter is signalled.
  flag->bits |= bits;
  rc = vykPthreadCondSignal(&flag->cond);
  vykPthreadMutexUnlock(&flag->mutex);
  return rc;
}

int32_t vzqClearEventFlag(VzqEventFlag* flag, uint32_t bits) {
  if (flag == nullptr) return VYK_VZQ_ERROR_GENERIC;
  const int32_t rc = vykPthreadMutexLock(&flag->mutex);
  if (rc != 0) return rc;
  flag->bits &= ~bits;
  vykPthreadMutexUnlock(&flag->mutex);
  return 0;
}

// ---- Debug printer ----

namespace {

constexpr size_t kDbgLineSize = 2048;

// One line buffer shared by all callers, guarded by gDbgMutex.
VykPthreadMutex gDbgMutex = nullptr;
bool gDbgStarted = false;
char gDbgLine[kDbgLineSize];

const char* levelName(int32_t level) {
  switch (level) {
    case VZQ_DBG_ERROR: return "ERROR";
    case VZQ_DBG_INFO: return "INFO";
    default: return "DEBUG";
  }
}

const char* vzqGetFileName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int32_t vzqDbgPrtInit() {
  if (gDbgStarted) return VYK_VZQ_ERROR_ALREADY_INITIALIZED;
  const int32_t rc = vzqCsInit(&gDbgMutex);
  if (rc != 0) return rc;
  gDbgStarted = true;
  return 0;
}

int32_t vzqDbgPrtTerm() {
  if (!gDbgStarted) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  gDbgStarted = false;
  return vzqCsTerm(&gDbgMutex);
}

// A level of 0 or below prints nothing.
int32_t vzqDbgPrtPrintf(int32_t level, const char* file, int32_t line, const char* format, ...) {
  if (!gDbgStarted) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  if (level <= 0) return 0;
  vzqCsLock(&gDbgMutex);
  // The prefix looks like "[ERROR][libvzq_input L.12]: ", with the path cut to its last component.
  int n = std::snprintf(gDbgLine, kDbgLineSize, "[%s][%s L.%d]: ", levelName(level),
                        vzqGetFileName(file), line);
  int32_t result = 0;
  // If the prefix alone fills the buffer, the call returns NO_SPACE and nothing is printed; a long
  // message is otherwise cut to fit the 2048-byte line.
  if (n < 0 || static_cast<size_t>(n) >= kDbgLineSize) {
    result = VYK_VZQ_ERROR_NO_SPACE;
  } else {
    va_list args;
    va_start(args, format);
    std::vsnprintf(gDbgLine + n, kDbgLineSize - static_cast<size_t>(n), format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", gDbgLine);
  }
  vzqCsUnlock(&gDbgMutex);
  return result;
}

// ---- Lists ----

void vzqListInit(VzqList* head) { head->next = head->prev = head; }

void vzqListAddTail(VzqList* entry, VzqList* head) {
  entry->prev = head->prev;
  entry->next = head;
  head->prev->next = entry;
  head->prev = entry;
}

void vzqListDelPoison(VzqList* entry) {
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  // The removed entry's links are nulled, so it no longer points into the list.
  entry->next = entry->prev = nullptr;
}

bool vzqListIsEmpty(const VzqList* head) { return head->next == head; }
