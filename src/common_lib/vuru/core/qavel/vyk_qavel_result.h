// Result codes of the play-while-installing interface (facility 0x80B2).
#pragma once

#include <cstdint>

constexpr int32_t kVykQavelErrUnknown = static_cast<int32_t>(0x80B20001u);
constexpr int32_t kVykQavelErrInternal = static_cast<int32_t>(0x80B20002u);  // also a damaged chunk table
constexpr int32_t kVykQavelErrNoMemory = static_cast<int32_t>(0x80B20003u);
constexpr int32_t kVykQavelErrInvalidArgument = static_cast<int32_t>(0x80B20004u);
constexpr int32_t kVykQavelErrNoEngine = static_cast<int32_t>(0x80B20008u);
constexpr int32_t kVykQavelErrNoSuchTask = static_cast<int32_t>(0x80B20009u);
// An empty chunk list, or an id or to-do list longer than it; a to-do
// count above the most one read gives.
constexpr int32_t kVykQavelErrListSize = static_cast<int32_t>(0x80B2000Bu);
// A chunk id out of range or repeated.
constexpr int32_t kVykQavelErrChunkId = static_cast<int32_t>(0x80B2000Cu);
constexpr int32_t kVykQavelErrInstallSpeed = static_cast<int32_t>(0x80B2000Du);
constexpr int32_t kVykQavelErrNotSupported = static_cast<int32_t>(0x80B2000Eu);
constexpr int32_t kVykQavelErrBusy = static_cast<int32_t>(0x80B2000Fu);
// A target locus that is not allowed; also the last code of the facility.
constexpr int32_t kVykQavelErrLocus = static_cast<int32_t>(0x80B20010u);
constexpr int32_t kVykQavelErrLast = kVykQavelErrLocus;
// A scenario of the chunk table whose initial chunk count is 0 or longer
// than its list.
constexpr int32_t kVykQavelErrScenarioTable = -1;

// Codes of the block bitmaps and the chunk transfer (the transfer
// engine's facility 0x8099).
namespace ese {
constexpr int32_t kEseErrBlockMissing = static_cast<int32_t>(0x80990052u);   // a block of the range is clear
constexpr int32_t kEseErrBitmapShort = static_cast<int32_t>(0x80990057u);    // file shorter than its header says
constexpr int32_t kEseErrNoBackupPath = static_cast<int32_t>(0x8099005Cu);
constexpr int32_t kEseErrNoBitmapCopy = static_cast<int32_t>(0x8099005Du);   // file and backup both bad
constexpr int32_t kEseErrShortBlock = static_cast<int32_t>(0x8099006Bu);     // a block read came back short
constexpr int32_t kEseErrBitmapTrailer = static_cast<int32_t>(0x8099006Cu);  // SHA-256 trailer mismatch
}  // namespace ese
