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

}  // namespace vyk::updater
