// Result codes of the storage layer.
#pragma once

#include <cstdint>

namespace AbstractStorage {

// Not initialised (and, for Initialize, already initialised).
constexpr int32_t kErrorInitState = static_cast<int32_t>(0x809e0003);

}  // namespace AbstractStorage
