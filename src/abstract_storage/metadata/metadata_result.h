// Result codes of the metadata reader/writer library.
#pragma once

#include <cstdint>

namespace vykMetadataReaderWriter {

constexpr int32_t kErrorNoMemory = static_cast<int32_t>(0x809d4001);
// Not found or invalid: key, index, value type, callback, parser, extension.
constexpr int32_t kErrorInvalid = static_cast<int32_t>(0x809d4002);
constexpr int32_t kErrorAlreadySetUp = static_cast<int32_t>(0x809d4003);
// Slot array full; busy parser; no idle parser to unload.
constexpr int32_t kErrorBusy = static_cast<int32_t>(0x809d4004);
constexpr int32_t kErrorNoMimeType = static_cast<int32_t>(0x809d4005);
constexpr int32_t kErrorNoFieldAtIndex = static_cast<int32_t>(0x809d4006);
// Container never held a field; library or parser not set up; media type
// without lists.
constexpr int32_t kErrorNotInitialized = static_cast<int32_t>(0x809d4011);

}  // namespace vykMetadataReaderWriter
