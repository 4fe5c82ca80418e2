// The framework's abstract file interface and its records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qib {

struct FileStat {
  uint16_t mode = 0;      // the platform's type and permission bits
  int32_t reserved = 0;
  int64_t size = 0;
  int64_t ctime = 0;      // last status change, whole seconds
  int64_t atime = 0;      // last access
  int64_t mtime = 0;      // last modification
};

struct LocalFileStat : FileStat {};

class File {
 public:
  enum Type : int32_t { kTypeLocal = 1 };
  enum Origin : int32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

  struct OpenArg {
    int32_t type = kTypeLocal;
    const char* path = nullptr;
    uint32_t flags = 0;  // the co-processor's open flags, passed on unchanged
    uint32_t mode = 0;
  };

  virtual int32_t GetFileType() = 0;
  virtual int32_t GetCapability() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual int32_t Open(const OpenArg* arg) = 0;
  virtual int32_t OpenAsync(const OpenArg* arg) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t CloseAsync() = 0;
  virtual bool IsOpened() = 0;
  virtual bool IsEof() = 0;
  virtual int32_t Abort() = 0;
  virtual int64_t Read(void* buffer, size_t length) = 0;
  virtual int32_t ReadAsync(void* buffer, size_t length) = 0;
  virtual int64_t Write(const void* buffer, size_t length) = 0;
  virtual int32_t WriteAsync(const void* buffer, size_t length) = 0;
  virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
  virtual int32_t SeekAsync(int64_t offset, int32_t origin) = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t FlushAsync() = 0;
  virtual int32_t WaitAsync(int64_t* result) = 0;
  virtual int32_t PollAsync(int64_t* result) = 0;
  // Flags are not supported: kResultFileFlagsNotSupported.
  virtual int32_t SetFlag(uint32_t flag);
  virtual int32_t ClearFlag(uint32_t flag);
  virtual int32_t Getstat(FileStat* stat) = 0;
  virtual int32_t SetPriority(int32_t priority) = 0;
  virtual ~File() = default;
};

}  // namespace qib
