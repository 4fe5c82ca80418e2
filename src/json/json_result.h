// Result codes of the JSON library (facility 0x8084).
#pragma once

#include <cstdint>

namespace vyk::Json {

constexpr int32_t kErrorSyntax = static_cast<int32_t>(0x80848101);          // bad or truncated JSON text, or nesting too deep
constexpr int32_t kErrorNoMemory = static_cast<int32_t>(0x80848102);        // the installed allocator ran out
constexpr int32_t kErrorOpenFile = static_cast<int32_t>(0x80848103);        // the input file could not be opened
constexpr int32_t kErrorNotRoot = static_cast<int32_t>(0x80848104);         // the value is not a root with root parameters
constexpr int32_t kErrorBufferSize = static_cast<int32_t>(0x80848105);      // file parse with a read buffer size of 0
constexpr int32_t kErrorNotInitialized = static_cast<int32_t>(0x80848110);  // library (or this initializer) not initialised
constexpr int32_t kErrorAlreadyInitialized = static_cast<int32_t>(0x80848111);

}  // namespace vyk::Json
