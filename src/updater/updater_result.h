// Result codes of the system updater.
#pragma once

#include <cstdint>

namespace vyk::updater {

constexpr int32_t kErrorAlreadyExists = static_cast<int32_t>(0x80182501);
constexpr int32_t kErrorNotExists = static_cast<int32_t>(0x80182502);
constexpr int32_t kErrorCannotCreate = static_cast<int32_t>(0x80182503);
constexpr int32_t kErrorInvalidArgument = static_cast<int32_t>(0x80182504);
constexpr int32_t kErrorBusy = static_cast<int32_t>(0x80182509);

// Update tasks and their descriptions.
constexpr int32_t kErrorUnsupportedTask = static_cast<int32_t>(0x80182500);  // a stored download that cannot be restored
constexpr int32_t kErrorInvalidState = static_cast<int32_t>(0x80182505);     // no description, or the wrong phase
constexpr int32_t kErrorNotFound = static_cast<int32_t>(0x80182506);         // no task with this id
constexpr int32_t kErrorCancelled = static_cast<int32_t>(0x80182507);        // the task was cancelled
constexpr int32_t kErrorAlreadyInitialized = static_cast<int32_t>(0x80182601);
constexpr int32_t kErrorInvalidParam = static_cast<int32_t>(0x80182602);  // null pointer, zero size, value out of range
constexpr int32_t kErrorNoMemory = static_cast<int32_t>(0x80182603);
constexpr int32_t kErrorNotSupported = static_cast<int32_t>(0x80182615);

// The update-service core.
constexpr int32_t kErrorNoPatchChecker = kErrorInvalidState;                // the handle holds no patch checker
constexpr int32_t kErrorFileStatus = static_cast<int32_t>(0x80182600);      // a file's status cannot be read
constexpr int32_t kErrorUsbState = static_cast<int32_t>(0x80182613);        // the USB storage state is not available
constexpr int32_t kErrorHandleCanceled = static_cast<int32_t>(0x80182614);  // the check handle was cancelled


// The scheduler's triggers.
constexpr int32_t kErrorCheckInProgress = kErrorUnsupportedTask;  // a check runs, or no title list

}  // namespace vyk::updater
