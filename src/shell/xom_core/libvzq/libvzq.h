// The core monitor console: commands from standard input, report lines on
// standard error for a supervising process.
#pragma once

#include <cstddef>
#include <cstdint>

// Commands passed to the callback.
enum VykVzqCmdType : int32_t {
  VYK_VZQ_CMD_GET_XOM_CORE_STATE = 0,
  VYK_VZQ_CMD_HDD_STATE = 1,
  VYK_VZQ_CMD_VURU_DL_TASK_LIST = 2,
  VYK_VZQ_CMD_VURU_UL_TASK_LIST = 3,
};

// (command type, value (always 0), context given at initialisation)
using VykVzqCallback = int32_t (*)(int32_t type, uint32_t value, void* context);

// Result codes.
constexpr int32_t VYK_VZQ_ERROR_GENERIC = -1;
constexpr int32_t VYK_VZQ_ERROR_NOT_INITIALIZED = -2;
constexpr int32_t VYK_VZQ_ERROR_ALREADY_INITIALIZED = -3;
constexpr int32_t VYK_VZQ_ERROR_INVALID_PARAM = -4;
constexpr int32_t VYK_VZQ_ERROR_NO_SPACE = -5;
constexpr int32_t VYK_VZQ_ERROR_THREAD = -6;
constexpr int32_t VYK_VZQ_ERROR_QUEUE_FULL = -8;

// Largest report accepted.
constexpr size_t VYK_VZQ_REPORT_MAX = 256;

int32_t vykVzqInit(VykVzqCallback callback, void* context);
int32_t vykVzqTerm();
int32_t vykVzqStart();
int32_t vykVzqStop();
// Queues `length` bytes to be written as one report line.
int32_t vykVzqReport(uint32_t type, const void* data, size_t length);
