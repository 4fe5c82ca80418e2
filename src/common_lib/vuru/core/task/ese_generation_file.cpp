/*
 * Low-level file steps for the two-generation stores, meant to be run in order: stream the current
 * generation through a caller's buffer into the other one, append with whole-or-fail writes, flush
 * before closing, toggle an empty marker file, then fsync the folder through the kernel so the
 * marker's name change becomes durable. Each step answers 0 or the first failure. flushAndClose
 * also clears the caller's handle and sets the caller's state to kEseErrNotOpen.
 */
#include "common_lib/vuru/core/task/ese_generation_file.h"

#include <algorithm>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "platform/vyk_kernel.h"

namespace ese {
namespace {

constexpr uint32_t kOpenWriteCreate = 0x601;  // write-only, create, truncate
constexpr uint32_t kSourceMode = 0770;        // not used: the source is only read

}  // namespace

int32_t EseGenerationFile::writeAll(qib::File& file, const void* data, uint32_t size) {
  // A zero size succeeds without calling Write at all.
  if (size == 0) return 0;
  return file.Write(data, size) == static_cast<int64_t>(size) ? 0 : kEseErrShortIo;
}

int32_t EseGenerationFile::copyInto(const char* source, qib::File& target, EseBuffer& piece) {
  // An empty buffer would give zero-byte pieces, so `remaining` would never shrink and the loop
  // would not end; it is refused up front.
  if (piece.size() == 0) return kEseErrInvalidArgument;
  int32_t result = 0;
  auto from = qib::LocalFile::Open(source, 0, kSourceMode, &result);
  // An open that fails without setting a result is still reported, as kEseErrNotOpen.
  if (!from) return result != 0 ? result : kEseErrNotOpen;
  int64_t remaining = from->GetFileSize();
  // A negative size is an error code from GetFileSize and is passed on as the result.
  if (remaining < 0) return static_cast<int32_t>(remaining);
  // Read and writeAll take a 32-bit count, so a piece is capped at UINT32_MAX. For example, a
  // 1024-byte buffer and a 2500-byte file copy in pieces of 1024, 1024 and 452.
  const auto most = static_cast<int64_t>(std::min<size_t>(piece.size(), UINT32_MAX));
  while (remaining > 0) {
    auto n = static_cast<uint32_t>(std::min<int64_t>(remaining, most));
    if (from->Read(piece.begin(), n) != static_cast<int64_t>(n)) return kEseErrShortIo;
    int32_t rc = writeAll(target, piece.begin(), n);
    if (rc != 0) return rc;
    remaining -= n;
  }
  from->Close();
  return 0;
}

int32_t EseGenerationFile::flushAndClose(qib::common::SharedPtr<qib::File>& file,
                                         int32_t& state) {
  if (!file) return kEseErrNotOpen;
  int32_t rc = file->Flush();
  if (rc != 0) return rc;
  rc = file->Close();
  // The handle is dropped even when Close fails, so the caller never keeps a closed file that
  // looks open.
  file.reset();
  state = kEseErrNotOpen;
  return rc;
}

int32_t EseGenerationFile::createMarker(const char* path, uint32_t mode) {
  int32_t rc = 0;
  auto made = qib::LocalFile::Open(path, kOpenWriteCreate, mode, &rc);
  if (made) {
    made->Close();
  } else if (rc == 0) {
    rc = kEseErrNotOpen;
  }
  return rc;
}

int32_t EseGenerationFile::syncFolder(const char* path) {
  int32_t fd = vykKernelOpen(path, VYK_KERNEL_O_RDONLY, 0);
  if (fd < 0) return fd;
  int32_t rc = vykKernelFsync(fd);
  int32_t closed = vykKernelClose(fd);
  // The fd is closed either way; a failed fsync takes precedence over a failed close.
  return rc != 0 ? rc : closed;
}

}  // namespace ese
