// Result codes of the play-while-installing interface (facility 0x80B2).
#pragma once

#include <cstdint>

constexpr int32_t kVykQavelErrUnknown = static_cast<int32_t>(0x80B20001u);
constexpr int32_t kVykQavelErrInternal = static_cast<int32_t>(0x80B20002u);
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
