/*
 * Wraps a single kernel descriptor, where fd_ of -1 means closed. Open and Create close any
 * earlier descriptor first and keep the new one only on success. Every other operation answers the
 * bad-descriptor code when closed. Otherwise it passes the kernel's negative result through and
 * turns success into 0.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"

#include "common_lib/vuru/core/task/ese_result.h"
#include "platform/vyk_kernel.h"

namespace ese {

EseFileEx::~EseFileEx() { Close(); }

int32_t EseFileEx::Close() {
  if (fd_ < 0) return 0;
  int32_t fd = fd_;
  // fd_ is cleared before the kernel close, so a failed close still leaves the wrapper closed and
  // a second Close answers 0.
  fd_ = -1;
  int32_t rc = vykKernelClose(fd);
  return rc < 0 ? rc : 0;
}

int32_t EseFileEx::Open(const char* path, int32_t flags) {
  Close();
  int32_t fd = vykKernelOpen(path, flags, 0);
  if (fd < 0) return fd;
  fd_ = fd;
  return 0;
}

int32_t EseFileEx::Create(const char* path) {
  Close();
  int32_t fd = vykKernelOpen(path, VYK_KERNEL_O_WRONLY | VYK_KERNEL_O_CREAT | VYK_KERNEL_O_TRUNC,
                             kCreateMode);
  if (fd < 0) return fd;
  fd_ = fd;
  return 0;
}

int32_t EseFileEx::Read(void* buffer, uint64_t size, int64_t* count) {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  // The size is cut to 32 bits, so asking for 0x100000010 bytes reads at most 16; count is written
  // only on success.
  int32_t n = vykKernelRead(fd_, buffer, static_cast<uint32_t>(size));
  if (n < 0) return n;
  if (count != nullptr) *count = n;
  return 0;
}

int32_t EseFileEx::Write(const void* data, uint64_t size, int64_t* count) {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  int32_t n = vykKernelWrite(fd_, data, static_cast<uint32_t>(size));
  if (n < 0) return n;
  if (count != nullptr) *count = n;
  return 0;
}

int32_t EseFileEx::Seek(int64_t offset, int32_t whence) {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  int64_t pos = vykKernelLseek(fd_, offset, whence);
  // Only the error is kept; the new position is not returned.
  return pos < 0 ? static_cast<int32_t>(pos) : 0;
}

int32_t EseFileEx::SeekSet(int64_t offset) { return Seek(offset, 0); }
int32_t EseFileEx::SeekCur(int64_t offset) { return Seek(offset, 1); }
int32_t EseFileEx::SeekEnd(int64_t offset) { return Seek(offset, 2); }

int32_t EseFileEx::Sync() {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  int32_t rc = vykKernelFsync(fd_);
  return rc < 0 ? rc : 0;
}

int32_t EseFileEx::WriteBack(int64_t offset, int64_t length, bool wait) {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  const uint32_t flags = wait ? VYK_KERNEL_SYNC_RANGE_WAIT_BEFORE | VYK_KERNEL_SYNC_RANGE_WRITE |
                                    VYK_KERNEL_SYNC_RANGE_WAIT_AFTER
                              : VYK_KERNEL_SYNC_RANGE_WRITE;
  int32_t rc = vykKernelSyncFileRange(fd_, offset, length, flags);
  return rc < 0 ? rc : 0;
}

int32_t EseFileEx::Truncate(uint64_t length) {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  int32_t rc = vykKernelFtruncate(fd_, static_cast<int64_t>(length));
  return rc < 0 ? rc : 0;
}

}  // namespace ese
