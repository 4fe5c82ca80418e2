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

int32_t EseOutputStream::LocalFileOutputStream::Write(const void* data, uint64_t size) {
  int64_t written = 0;
  int32_t rc = file_.Write(data, size, &written);
  if (rc != 0) return rc;
  return static_cast<uint64_t>(written) < size ? kEseErrWriteShort : 0;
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
