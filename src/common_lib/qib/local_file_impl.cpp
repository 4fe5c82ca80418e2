/*
 * Forwards file calls on one descriptor to the kernel layer, allowing one queued read or write in
 * cb_ and one flush in flushCb_. While pending_ is set, Open, Close, the synchronous calls and
 * further queues answer kResultFileAsyncPending; WaitAsync collects the transfer, clears pending_
 * and moves the position past it. A queued flush is collected only by the next FlushAsync, Close
 * or the destructor.
 */
#include "common_lib/qib/local_file_impl.h"

#include <sys/stat.h>

#include <cstdint>

#include "common_lib/qib/qib_result.h"
#include "platform/vyk_kernel.h"

namespace qib {
namespace {

// The kernel layer counts in 32 bits.
constexpr size_t kMaxTransfer = 0x7FFFF000u;

// Longer requests are cut to kMaxTransfer: asking for 0x80000000 bytes moves at most 0x7FFFF000, a
// short count to the caller.
size_t clampLength(size_t length) { return length < kMaxTransfer ? length : kMaxTransfer; }

}  // namespace

void FillFileStat(const struct stat& st, FileStat* out) {
  out->mode = static_cast<uint16_t>(st.st_mode);
  out->reserved = 0;
  out->size = st.st_size;
  out->ctime = st.st_ctime;
  out->atime = st.st_atime;
  out->mtime = st.st_mtime;
}

LocalFileQuvixImpl::~LocalFileQuvixImpl() { settleFlush(); }

void LocalFileQuvixImpl::settleFlush() {
  // The finished flush's result is read and dropped, so a failed flush is never reported.
  if (!flushInFlight_) return;
  vykAioSuspend(&flushCb_);
  vykAioReturn(&flushCb_);
  flushInFlight_ = false;
}

int32_t LocalFileQuvixImpl::Open(const char* path, uint32_t flags, uint32_t mode) {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  int32_t fd = vykKernelOpen(path, static_cast<int32_t>(flags), static_cast<uint16_t>(mode));
  // A failed open returns -1, not the kernel's code, and changes no state.
  if (fd < 0) return -1;
  opened_ = true;
  fd_ = fd;
  return 0;
}

int32_t LocalFileQuvixImpl::Close() {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  // The flush must end before its descriptor does; a failed close keeps fd_ and opened_.
  settleFlush();
  if (vykKernelClose(fd_) != 0) return -1;
  opened_ = false;
  fd_ = -1;
  return 0;
}

int64_t LocalFileQuvixImpl::Read(void* buffer, size_t length) {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  int32_t n = vykKernelRead(fd_, buffer, clampLength(length));
  return n < 0 ? -1 : n;
}

int64_t LocalFileQuvixImpl::Write(const void* buffer, size_t length) {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  int32_t n = vykKernelWrite(fd_, buffer, clampLength(length));
  return n < 0 ? -1 : n;
}

int64_t LocalFileQuvixImpl::Seek(int64_t offset, int32_t origin) {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  int64_t pos = vykKernelLseek(fd_, offset, origin);
  return pos < 0 ? -1 : pos;
}

int32_t LocalFileQuvixImpl::Flush() {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  return vykKernelFsync(fd_) == 0 ? 0 : -1;
}

int32_t LocalFileQuvixImpl::queue(void* buffer, size_t length, int32_t kind) {
  if (pending_ != kPendingNone) return kResultFileAsyncPending;
  // The transfer starts at the current position, which stays put until WaitAsync moves it.
  int64_t offset = vykKernelLseek(fd_, 0, File::kSeekCur);
  if (offset < 0) return -1;
  length = clampLength(length);
  vykAioPrepare(&cb_, fd_, buffer, length, offset);
  int32_t rc = kind == kPendingRead ? vykAioRead(&cb_) : vykAioWrite(&cb_);
  if (rc != 0) return -1;
  pending_ = kind;
  asyncOffset_ = offset;
  asyncLength_ = length;
  return 0;
}

int32_t LocalFileQuvixImpl::ReadAsync(void* buffer, size_t length) {
  return queue(buffer, length, kPendingRead);
}

int32_t LocalFileQuvixImpl::WriteAsync(const void* buffer, size_t length) {
  return queue(const_cast<void*>(buffer), length, kPendingWrite);
}

int32_t LocalFileQuvixImpl::FlushAsync() {
  // Collecting the previous flush first keeps one flush in flushCb_ at a time.
  settleFlush();
  vykAioPrepare(&flushCb_, fd_, nullptr, 0, 0);
  int32_t rc = vykAioFsync(VYK_AIO_FSYNC_FULL, &flushCb_);
  if (rc != 0) return -1;
  flushInFlight_ = true;
  return 0;
}

int32_t LocalFileQuvixImpl::WaitAsync(int64_t* result) {
  if (pending_ == kPendingNone) return kResultFileNoAsyncPending;
  if (vykAioSuspend(&cb_) != 0) return -1;
  int64_t n = vykAioReturn(&cb_);
  int32_t kind = pending_;
  pending_ = kPendingNone;
  if (result != nullptr) *result = n;
  if (n < 0) return -1;
  // A write queued at offset 100 for 50 bytes that completes 30 leaves the position at 130, puts
  // 30 in *result and returns -1; a short read returns 0.
  vykKernelLseek(fd_, asyncOffset_ + n, File::kSeekSet);
  if (kind == kPendingWrite && static_cast<size_t>(n) < asyncLength_) return -1;
  return 0;
}

bool LocalFileQuvixImpl::IsEof() {
  // Finds the end by seeking there and back; any failed seek answers false.
  int64_t pos = vykKernelLseek(fd_, 0, File::kSeekCur);
  if (pos < 0) return false;
  int64_t end = vykKernelLseek(fd_, 0, File::kSeekEnd);
  vykKernelLseek(fd_, pos, File::kSeekSet);
  return end >= 0 && pos == end;
}

// Cancels requests on the descriptor but leaves pending_ set; only WaitAsync clears it.
int32_t LocalFileQuvixImpl::Abort() { return vykAioCancel(fd_); }

int64_t LocalFileQuvixImpl::GetFileSize() {
  struct stat st;
  if (vykKernelFstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int32_t LocalFileQuvixImpl::Getstat(FileStat* stat) {
  struct stat st;
  if (stat == nullptr || vykKernelFstat(fd_, &st) != 0) return -1;
  FillFileStat(st, stat);
  return 0;
}

int32_t LocalFileQuvixImpl::OpenAsync(const char*, uint32_t, uint32_t) {
  return kResultFileNotSupported;
}
int32_t LocalFileQuvixImpl::CloseAsync() { return kResultFileNotSupported; }
int32_t LocalFileQuvixImpl::SeekAsync(int64_t, int32_t) { return kResultFileNotSupported; }
int32_t LocalFileQuvixImpl::PollAsync(int64_t*) { return kResultFileNotSupported; }
int32_t LocalFileQuvixImpl::SetPriority(int32_t) { return kResultFileNotSupported; }

}  // namespace qib
