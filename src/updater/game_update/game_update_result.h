// Result codes of the game-patch version client.
#pragma once

#include <cstdint>

namespace vyk::GameUpdate {

// Every code is negative as an int32_t, so callers test for failure with a result below zero.
constexpr int32_t kErrNotInitialized = static_cast<int32_t>(0x80412801);
constexpr int32_t kErrInvalidArgument = static_cast<int32_t>(0x80412803);
constexpr int32_t kErrHttpStatus = static_cast<int32_t>(0x80412808);
// Returned when an element opens or closes at the wrong position.
constexpr int32_t kErrDocumentStructure = static_cast<int32_t>(0x80412809);
// Returned for a malformed value, a missing required attribute, or a duplicate version.
constexpr int32_t kErrDocumentValue = static_cast<int32_t>(0x8041280a);
constexpr int32_t kErrBusy = static_cast<int32_t>(0x8041280b);
constexpr int32_t kErrAborted = static_cast<int32_t>(0x8041280c);
constexpr int32_t kErrState = static_cast<int32_t>(0x80412880);
constexpr int32_t kErrNoMemory = static_cast<int32_t>(0x80412881);
// Returned when the run is not done, or when the index is negative or past the end of the chain.
constexpr int32_t kErrNoPackageInfo = static_cast<int32_t>(0x80412882);

}  // namespace vyk::GameUpdate
