// Result codes of the online-service manager.
#pragma once

#include <cstdint>

namespace vyk::ozm {

constexpr int32_t kManagerErrorNotInitialized = static_cast<int32_t>(0x80550002);
constexpr int32_t kManagerErrorInvalidArgument = static_cast<int32_t>(0x80550003);
constexpr int32_t kManagerErrorNoAccountText = static_cast<int32_t>(0x80559b0a);

}  // namespace vyk::ozm
