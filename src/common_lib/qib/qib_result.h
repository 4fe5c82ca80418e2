// Result codes of the framework (facility 0x80AF).
#pragma once

#include <cstdint>

namespace qib {

// Threads.
constexpr int32_t kResultThreadAlreadyStarted = static_cast<int32_t>(0x80AF0702u);

// Job queue.
constexpr int32_t kResultJobItemNotNew = static_cast<int32_t>(0x80AF0901u);
// Like every code here, this one has the top bit set and reads as a negative int32_t, distinct
// from 0, -1 and any byte count.
constexpr int32_t kResultJobQueueNoWorker = static_cast<int32_t>(0x80AF0902u);

// Files.
constexpr int32_t kResultFileBadOpenArg = static_cast<int32_t>(0x80AF5002u);
constexpr int32_t kResultFileNoImpl = static_cast<int32_t>(0x80AF5003u);
// Answered by the asynchronous operations a file implementation does not provide.
constexpr int32_t kResultFileNotSupported = static_cast<int32_t>(0x80AF5004u);
constexpr int32_t kResultFileFlagsNotSupported = static_cast<int32_t>(0x80AF5005u);
constexpr int32_t kResultFileAlreadyOpen = static_cast<int32_t>(0x80AF5028u);
constexpr int32_t kResultFileNotOpen = static_cast<int32_t>(0x80AF5029u);
// Answered while an asynchronous read or write is still queued.
constexpr int32_t kResultFileAsyncPending = static_cast<int32_t>(0x80AF5041u);
// Answered by a wait with nothing queued.
constexpr int32_t kResultFileNoAsyncPending = static_cast<int32_t>(0x80AF5042u);

// Directories.
constexpr int32_t kResultDirCannotOpen = static_cast<int32_t>(0x80AF5901u);
constexpr int32_t kResultDirEnd = static_cast<int32_t>(0x80AF5902u);

// Media types.
constexpr int32_t kResultMediaTypeUnsupported = static_cast<int32_t>(0x87654301u);

}  // namespace qib
