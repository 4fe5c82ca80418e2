// Result codes of the transfer actions beyond the engine's shared ones.
#pragma once

#include <cstdint>

namespace ese {

// A content id off its pattern.
constexpr int32_t kEseErrBadContentId = static_cast<int32_t>(0x80990055u);

}  // namespace ese
