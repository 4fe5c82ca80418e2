// Result codes of the transfer engine (facility 0x8099).
#pragma once

#include <cstdint>

namespace ese {

constexpr int32_t kEseErrAlreadyInitialized = static_cast<int32_t>(0x80990001u);
constexpr int32_t kEseErrNotInitialized = static_cast<int32_t>(0x80990002u);
constexpr int32_t kEseErrNoMemory = static_cast<int32_t>(0x80990003u);  // heap or records
constexpr int32_t kEseErrInvalidArgument = static_cast<int32_t>(0x80990004u);
constexpr int32_t kEseErrNoData = static_cast<int32_t>(0x80990005u);  // JSON request without "data"
constexpr int32_t kEseErrNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kEseErrNotAllowed = static_cast<int32_t>(0x80990007u);
constexpr int32_t kEseErrRefused = static_cast<int32_t>(0x80990008u);  // also a failed file-system step
constexpr int32_t kEseErrUnknownCommand = static_cast<int32_t>(0x80990009u);
constexpr int32_t kEseErrCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr int32_t kEseErrOutOfMemory = static_cast<int32_t>(0x80990011u);  // engine heap
constexpr int32_t kEseErrDuplicate = static_cast<int32_t>(0x80990015u);
constexpr int32_t kEseErrQueueFull = static_cast<int32_t>(0x80990018u);
constexpr int32_t kEseErrNoSuchTask = static_cast<int32_t>(0x80990019u);
constexpr int32_t kEseErrKeyAbsent = static_cast<int32_t>(0x80990020u);
constexpr int32_t kEseErrValueTooLong = static_cast<int32_t>(0x80990021u);  // record value > buffer
constexpr int32_t kEseErrNotOpen = static_cast<int32_t>(0x80990022u);       // no record file open
constexpr int32_t kEseErrShortIo = static_cast<int32_t>(0x80990023u);       // short read/write, cut record
constexpr int32_t kEseErrHttpStatus = static_cast<int32_t>(0x80990027u);
constexpr int32_t kEseErrNoContentLength = static_cast<int32_t>(0x80990028u);
constexpr int32_t kEseErrNoHeaderValue = static_cast<int32_t>(0x8099002Fu);  // no realm, no MIME type
constexpr int32_t kEseErrNoFreeSpace = static_cast<int32_t>(0x80990039u);
constexpr int32_t kEseErrEndOfPackage = static_cast<int32_t>(0x8099003Au);  // or a piece cut short
constexpr int32_t kEseErrNoIpAddress = static_cast<int32_t>(0x80990045u);
constexpr int32_t kEseErrUnexpected = static_cast<int32_t>(0x80990050u);
constexpr int32_t kEseErrSeekRefused = static_cast<int32_t>(0x80990051u);
constexpr int32_t kEseErrDigestText = static_cast<int32_t>(0x80990062u);    // not hexadecimal
constexpr int32_t kEseErrDigestLength = static_cast<int32_t>(0x80990063u);  // neither empty nor 64
constexpr int32_t kEseErrDigestMismatch = static_cast<int32_t>(0x80990065u);
constexpr int32_t kEseErrWriteShort = static_cast<int32_t>(0x80990054u);  // short or refused write
constexpr int32_t kEseStopWithoutError = static_cast<int32_t>(0x80990081u);
constexpr int32_t kEseRebuildAction = static_cast<int32_t>(0x80990082u);

// Refusals of a copy from local storage or from the disc.
constexpr int32_t kEseErrNotTheContent = static_cast<int32_t>(0x80990038u);  // disc holds another
constexpr int32_t kEseErrNoChunks = static_cast<int32_t>(0x8099005Eu);
constexpr int32_t kEseErrSizeMismatch = static_cast<int32_t>(0x80990061u);  // file vs. header
constexpr int32_t kEseErrNoChunkTable = static_cast<int32_t>(0x80990066u);
constexpr int32_t kEseErrEmptyFile = static_cast<int32_t>(0x80990069u);
constexpr int32_t kEseErrFileSize = static_cast<int32_t>(0x8099006Au);  // size unreadable

// The framework's "exists already", which the engine's directory creation
// passes through.
constexpr int32_t kFrameworkDirExists = static_cast<int32_t>(0x80AF5026u);

}  // namespace ese
