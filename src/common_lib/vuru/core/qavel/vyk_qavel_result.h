// Result codes of the play-while-installing interface (facility 0x80B2).
#pragma once

#include <cstdint>

constexpr int32_t kVykQavelErrUnknown = static_cast<int32_t>(0x80B20001u);
constexpr int32_t kVykQavelErrInternal = static_cast<int32_t>(0x80B20002u);
constexpr int32_t kVykQavelErrNoMemory = static_cast<int32_t>(0x80B20003u);
constexpr int32_t kVykQavelErrInvalidArgument = static_cast<int32_t>(0x80B20004u);
constexpr int32_t kVykQavelErrNoEngine = static_cast<int32_t>(0x80B20008u);
constexpr int32_t kVykQavelErrListSize = static_cast<int32_t>(0x80B2000Bu);  // empty chunk list, list too long
constexpr int32_t kVykQavelErrChunkId = static_cast<int32_t>(0x80B2000Cu);   // out of range or repeated
constexpr int32_t kVykQavelErrNotSupported = static_cast<int32_t>(0x80B2000Eu);
constexpr int32_t kVykQavelErrBusy = static_cast<int32_t>(0x80B2000Fu);
constexpr int32_t kVykQavelErrLast = static_cast<int32_t>(0x80B20010u);
// A target locus that is not allowed shares the last code.
constexpr int32_t kVykQavelErrLocus = kVykQavelErrLast;
// A scenario whose initial chunk count is 0 or longer than its list.
constexpr int32_t kVykQavelErrScenarioTable = -1;
