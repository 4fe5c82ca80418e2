/*
 * Reads a file through a kernel descriptor while remembering its path, so a reader whose
 * descriptor is gone can reopen it. read and readOffset reopen from the kept path when closed.
 * readOffset retries a "try again" answer by sleeping, reopening and putting the position back.
 * close drops both descriptor and path, so open and reopen copy the path before they close.
 */
#include <sys/stat.h>

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "platform/vyk_kernel.h"

namespace ese {

int32_t EseAbstractReader::checkUserCancelled() const {
  // Only an explicit cancel counts here; an abort by the engine's end does not.
  return m_cancel != nullptr && m_cancel->IsCanceled() ? kEseErrCancelled : 0;
}

EseFileReader::EseFileReader(const EseCancel* cancel) : EseAbstractReader(cancel) {}

EseFileReader::EseFileReader(const char* path, const EseCancel* cancel)
    : EseAbstractReader(cancel) {
  if (path == nullptr) return;
  int32_t fd = vykKernelOpen(path, VYK_KERNEL_O_RDONLY, 0);
  if (fd < 0) return;
  // Descriptor and path are kept together: if the path cannot be copied, the descriptor is closed
  // again rather than kept without its path.
  try {
    m_path.assign(path);
    m_fd = fd;
  } catch (const std::bad_alloc&) {
    vykKernelClose(fd);
  } catch (const std::length_error&) {
    vykKernelClose(fd);
  }
}

EseFileReader::~EseFileReader() { close(); }

int32_t EseFileReader::open(const char* path) { return open(path, 0); }

int32_t EseFileReader::open(const char* path, int64_t offset) {
  close();
  if (path == nullptr) return kEseErrInvalidArgument;
  // A copy first: the path may be this reader's own kept path.
  esestring kept;
  try {
    kept.assign(path);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  int32_t fd = vykKernelOpen(kept.c_str(), VYK_KERNEL_O_RDONLY, 0);
  if (fd < 0) return fd;
  m_fd = fd;
  m_path.swap(kept);
  // A failed seek is returned, but the file stays open at its start.
  if (offset > 0) return seek(offset, 0, nullptr);
  return 0;
}

int32_t EseFileReader::close() {
  if (m_fd >= 0) {
    vykKernelClose(m_fd);
    m_fd = -1;
    m_path.clear();
  }
  return 0;
}

int32_t EseFileReader::seek(int64_t offset, int32_t origin, int64_t* position) {
  int64_t at = vykKernelLseek(m_fd, offset, origin);
  if (at < 0) return static_cast<int32_t>(at);
  if (position != nullptr) *position = at;
  return 0;
}

int32_t EseFileReader::read(void* area, uint64_t size, uint64_t* count) {
  if (m_fd < 0) {
    int32_t rc = reopen();
    if (rc != 0) return rc;
  }
  int32_t n = vykKernelRead(m_fd, area, static_cast<uint32_t>(size));
  if (n < 0) return n;
  if (count != nullptr) *count = static_cast<uint64_t>(n);
  return 0;
}

int32_t EseFileReader::read(EseBuffer& buffer, uint64_t* count) {
  return read(buffer.begin(), buffer.size(), count);
}

int32_t EseFileReader::readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) {
  if (m_fd < 0) {
    int32_t rc = reopen();
    if (rc != 0) return rc;
  }
  for (int attempt = 0; attempt < kTryAgainAttempts; ++attempt) {
    int32_t n = vykKernelPread(m_fd, area, static_cast<uint32_t>(size), offset);
    if (n >= 0) {
      if (count != nullptr) *count = static_cast<uint64_t>(n);
      return 0;
    }
    if (n != VYK_KERNEL_ERROR_EAGAIN) return n;
    EseProgressClock::sleep(kTryAgainWaitMs);
    // The reopen keeps the position `read` goes on from.
    int64_t here = vykKernelLseek(m_fd, 0, 1);
    int32_t rc = reopen();
    if (rc != 0) return rc;
    // A position of 0, or an lseek error, needs no restoring, since the reopened descriptor starts
    // at 0.
    if (here > 0) vykKernelLseek(m_fd, here, 0);
  }
  // Still "try again" after every attempt: nothing was read.
  return VYK_KERNEL_ERROR_EAGAIN;
}

int32_t EseFileReader::readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) {
  return readOffset(buffer.begin(), buffer.size(), offset, count);
}

bool EseFileReader::isEof() const {
  // The position is moved to the end to learn the length and then put back, so the check leaves
  // read's position unchanged.
  int64_t here = vykKernelLseek(m_fd, 0, 1);
  int64_t end = vykKernelLseek(m_fd, 0, 2);
  vykKernelLseek(m_fd, here, 0);
  return here == end;
}

int32_t EseFileReader::getLength(uint64_t* length) const {
  struct stat st {};
  // The length comes from fstat, not from seeking, so the position is untouched.
  int32_t rc = vykKernelFstat(m_fd, &st);
  if (rc < 0) return rc;
  if (length != nullptr) *length = static_cast<uint64_t>(st.st_size);
  return 0;
}

// Read speed cannot be changed on this host; both speed calls answer kEseErrNotSupported.
int32_t EseFileReader::SetFullSpeed() { return kEseErrNotSupported; }

int32_t EseFileReader::SetDefaultSpeed() { return kEseErrNotSupported; }

int32_t EseFileReader::reopen() {
  esestring path;
  try {
    // The path is copied because open begins with close, which clears m_path before open reads its
    // argument.
    path = m_path;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return open(path.c_str(), 0);
}

}  // namespace ese
