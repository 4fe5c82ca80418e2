#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"

#include <new>

#include "common_lib/vuru/core/task/ese_result.h"
#include "platform/vyk_kernel.h"

namespace ese {
namespace {

// Stands in when not even a null sink could be allocated; never deleted.
EseOutputStream::NullOutputStream g_fallbackSink;

}  // namespace

int32_t EseOutputStream::LocalFileOutputStream::Open(const char* path, IEseOutputStream*& out) {
  auto* stream = new (std::nothrow) LocalFileOutputStream;
  if (stream == nullptr) return kEseErrOutOfMemory;
  int32_t rc = stream->file_.Open(path, VYK_KERNEL_O_WRONLY);
  if (rc != 0) {
    delete stream;
    return rc;
  }
  out = stream;
  return 0;
}

int32_t EseOutputStream::LocalFileOutputStream::SeekSet(int64_t offset) {
  int32_t rc = file_.SeekSet(offset);
  if (rc == 0) moved(offset);
  return rc;
}

int32_t EseOutputStream::LocalFileOutputStream::SeekCur(int64_t offset) {
  int32_t rc = file_.SeekCur(offset);
  if (rc == 0) moved(position_ < 0 ? -1 : position_ + offset);
  return rc;
}

int32_t EseOutputStream::LocalFileOutputStream::SeekEnd(int64_t offset) {
  int32_t rc = file_.SeekEnd(offset);
  if (rc == 0) moved(-1);
  return rc;
}

void EseOutputStream::LocalFileOutputStream::moved(int64_t position) {
  position_ = handedUntil_ = awaitedUntil_ = position;
}

int32_t EseOutputStream::LocalFileOutputStream::Write(const void* data, uint64_t size) {
  int64_t written = 0;
  int32_t rc = file_.Write(data, size, &written);
  if (rc != 0) return rc;
  if (position_ >= 0) position_ += written;
  if ((rc = writeBehind()) != 0) return rc;
  return static_cast<uint64_t>(written) < size ? kEseErrWriteShort : 0;
}

// Each full window is handed to the disk as soon as the writer has passed
// it, and the one before it is waited for, so the disk always has the next
// window queued while the writer fills the one after.  A write-back error
// is answered by the write that met it: the kernel reports it once, and a
// later Sync would no longer see it.
int32_t EseOutputStream::LocalFileOutputStream::writeBehind() {
  if (position_ < 0) return 0;
  while (position_ - handedUntil_ >= kWriteBackWindow) {
    int32_t rc = file_.WriteBack(handedUntil_, kWriteBackWindow, false);
    if (rc != 0) return rc;
    handedUntil_ += kWriteBackWindow;
    if (handedUntil_ - awaitedUntil_ > kWriteBackWindow) {
      const int64_t until = handedUntil_ - kWriteBackWindow;
      if ((rc = file_.WriteBack(awaitedUntil_, until - awaitedUntil_, true)) != 0) return rc;
      awaitedUntil_ = until;
    }
  }
  return 0;
}

int32_t EseOutputStream::NullOutputStream::SeekSet(int64_t) { return kEseErrSeekRefused; }
int32_t EseOutputStream::NullOutputStream::SeekCur(int64_t) { return kEseErrSeekRefused; }
int32_t EseOutputStream::NullOutputStream::SeekEnd(int64_t) { return kEseErrSeekRefused; }
int32_t EseOutputStream::NullOutputStream::Write(const void*, uint64_t) {
  return kEseErrWriteShort;
}
int32_t EseOutputStream::NullOutputStream::Sync() { return kEseErrWriteShort; }

EseOutputStream::EseOutputStream() { install(new (std::nothrow) NullOutputStream); }

EseOutputStream::~EseOutputStream() { install(nullptr); }

IEseOutputStream* EseOutputStream::sink() const {
  return sink_ != nullptr ? sink_ : &g_fallbackSink;
}

void EseOutputStream::install(IEseOutputStream* sink) {
  delete sink_;
  sink_ = sink;
}

int32_t EseOutputStream::OpenLocalFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return kEseErrInvalidArgument;
  IEseOutputStream* stream = nullptr;
  int32_t rc = LocalFileOutputStream::Open(path, stream);
  if (rc != 0) return rc;
  install(stream);
  return 0;
}

int32_t EseOutputStream::Close() {
  install(new (std::nothrow) NullOutputStream);
  return 0;
}

}  // namespace ese
