// Result codes of the TLS library and its Base64 helpers.
#pragma once

#include <cstdint>

namespace vyk::ssl {

// Base64 helpers: a null buffer pointer.
constexpr int32_t kBase64ErrorInvalidPointer = static_cast<int32_t>(0x80830002);

}  // namespace vyk::ssl
