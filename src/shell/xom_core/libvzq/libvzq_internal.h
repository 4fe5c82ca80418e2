// Shared pieces of the core monitor: locks, event flag, debug printer,
// lists, and the two halves' entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vyk_pthread.h"
#include "shell/xom_core/libvzq/libvzq.h"

// ---- Mutex wrappers ----
int32_t vzqCsInit(VykPthreadMutex* cs);
int32_t vzqCsTerm(VykPthreadMutex* cs);
int32_t vzqCsLock(VykPthreadMutex* cs);
int32_t vzqCsUnlock(VykPthreadMutex* cs);

// ---- Event flag: a wait returns when any bit is set and clears nothing ----
struct VzqEventFlag {
  VykPthreadMutex mutex;
  VykPthreadCond cond;
  uint32_t bits;
};
int32_t vzqCreateEventFlag(VzqEventFlag* flag);
int32_t vzqDeleteEventFlag(VzqEventFlag* flag);
int32_t vzqWaitEventFlag(VzqEventFlag* flag, uint32_t* bits);
int32_t vzqSetEventFlag(VzqEventFlag* flag, uint32_t bits);
int32_t vzqClearEventFlag(VzqEventFlag* flag, uint32_t bits);

// ---- Debug printer: "[LEVEL][file L.line]: message" on standard error ----
constexpr int32_t VZQ_DBG_ERROR = 1;
constexpr int32_t VZQ_DBG_INFO = 2;
constexpr int32_t VZQ_DBG_DEBUG = 3;
int32_t vzqDbgPrtInit();
int32_t vzqDbgPrtTerm();
int32_t vzqDbgPrtPrintf(int32_t level, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Each source file names itself in its debug lines through kVzqSourceName.
#define VZQ_ERROR(...) vzqDbgPrtPrintf(VZQ_DBG_ERROR, kVzqSourceName, __LINE__, __VA_ARGS__)

// ---- Circular doubly linked list ----
struct VzqList {
  VzqList* next;
  VzqList* prev;
};
void vzqListInit(VzqList* head);
void vzqListAddTail(VzqList* entry, VzqList* head);
void vzqListDelPoison(VzqList* entry);
bool vzqListIsEmpty(const VzqList* head);

// ---- Input half ----
int32_t vzqInputInit(VykVzqCallback callback, void* context);
int32_t vzqInputTerm();
int32_t vzqRlReadInitialize(uint32_t milliseconds);
int32_t vzqRlReadTerminate();
// The next chunk read from standard input (its length in *length), or null
// when nothing arrived within the wait or the wait was woken.
const char* vzqRlRead(const char* prompt, size_t* length);
// Cuts a read wait short for good: every read from now on answers null at
// once (the input thread's stop).
void vzqRlReadWake();
int32_t vzqParseCmdInitialize();
int32_t vzqParseCmdTerminate();
int32_t vzqParseCmdRegister(const char* name, int32_t (*handler)());
// Runs the first command whose name begins the `length` bytes of text.
int32_t vzqParseCmd(const char* text, size_t length);

// ---- Output half ----
int32_t vzqOutputInit();
int32_t vzqOutputTerm();
int32_t vzqOutputReport(uint32_t type, const void* data, size_t length);
