// Result codes of the push client.
#pragma once

#include <cstdint>

namespace vyk::ozm {

constexpr int32_t kPushErrorNotStarted = static_cast<int32_t>(0x8055a002);

}  // namespace vyk::ozm
