// Result codes of the system updater.
#pragma once

#include <cstdint>

namespace vyk::updater {

constexpr int32_t kErrorAlreadyExists = static_cast<int32_t>(0x80182501);
constexpr int32_t kErrorNotExists = static_cast<int32_t>(0x80182502);
constexpr int32_t kErrorCannotCreate = static_cast<int32_t>(0x80182503);
constexpr int32_t kErrorInvalidArgument = static_cast<int32_t>(0x80182504);
constexpr int32_t kErrorBusy = static_cast<int32_t>(0x80182509);

}  // namespace vyk::updater
