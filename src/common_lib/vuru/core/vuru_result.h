// Result codes of the transfer engine.
#pragma once

#include <cstdint>

namespace vyk::vuru {

constexpr int32_t kErrorAlreadyInitialized = static_cast<int32_t>(0x80990001);
constexpr int32_t kErrorNotInitialized = static_cast<int32_t>(0x80990002);
constexpr int32_t kErrorInvalidArgument = static_cast<int32_t>(0x80990004);

}  // namespace vyk::vuru
