// What a LocalFile forwards to: the kernel's file calls and asynchronous
// I/O on one descriptor.  Callers serialise access (LocalFile's lock).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "common_lib/qib/file.h"
#include "platform/aio_layer.h"

namespace qib {

// Copies a kernel status record into the framework's.
void FillFileStat(const struct stat& st, FileStat* out);

class LocalFileImpl {
 public:
  virtual ~LocalFileImpl() = default;
  virtual int32_t Open(const char* path, uint32_t flags, uint32_t mode) = 0;
  virtual int32_t Close() = 0;
  virtual int64_t Read(void* buffer, size_t length) = 0;
  virtual int64_t Write(const void* buffer, size_t length) = 0;
  virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t OpenAsync(const char* path, uint32_t flags, uint32_t mode) = 0;
  virtual int32_t CloseAsync() = 0;
  virtual int32_t ReadAsync(void* buffer, size_t length) = 0;
  virtual int32_t WriteAsync(const void* buffer, size_t length) = 0;
  virtual int32_t SeekAsync(int64_t offset, int32_t origin) = 0;
  virtual int32_t FlushAsync() = 0;
  virtual int32_t WaitAsync(int64_t* result) = 0;
  virtual int32_t PollAsync(int64_t* result) = 0;
  virtual bool IsOpened() = 0;
  virtual bool IsEof() = 0;
  virtual int32_t Abort() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual int32_t Getstat(FileStat* stat) = 0;
  virtual int32_t SetPriority(int32_t priority) = 0;
};

class LocalFileQuvixImpl : public LocalFileImpl {
 public:
  enum Pending : int32_t { kPendingNone = 0, kPendingRead = 3, kPendingWrite = 4 };

  LocalFileQuvixImpl() = default;
  // Waits for a flush still in flight; the owner has closed the file.
  ~LocalFileQuvixImpl() override;

  int32_t Open(const char* path, uint32_t flags, uint32_t mode) override;
  int32_t Close() override;
  int64_t Read(void* buffer, size_t length) override;
  int64_t Write(const void* buffer, size_t length) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  int32_t Flush() override;
  int32_t OpenAsync(const char* path, uint32_t flags, uint32_t mode) override;
  int32_t CloseAsync() override;
  // Transfer at the current position, which WaitAsync then advances.
  int32_t ReadAsync(void* buffer, size_t length) override;
  int32_t WriteAsync(const void* buffer, size_t length) override;
  int32_t SeekAsync(int64_t offset, int32_t origin) override;
  int32_t FlushAsync() override;
  // 0 and the byte count when the transfer ended well (a write must be
  // whole); -1 when it failed (the failure code goes to *result) or when
  // the wait itself failed (then still pending).
  int32_t WaitAsync(int64_t* result) override;
  int32_t PollAsync(int64_t* result) override;
  bool IsOpened() override { return opened_; }
  bool IsEof() override;
  int32_t Abort() override;
  int64_t GetFileSize() override;
  int32_t Getstat(FileStat* stat) override;
  int32_t SetPriority(int32_t priority) override;

 private:
  int32_t queue(void* buffer, size_t length, int32_t kind);
  void settleFlush();

  bool opened_ = false;
  int32_t fd_ = -1;
  VykAiocb cb_{};
  int32_t pending_ = kPendingNone;
  int64_t asyncOffset_ = 0;
  size_t asyncLength_ = 0;
  // Flushes run on a block of their own and are only waited for before the
  // next flush or the end of the descriptor.
  VykAiocb flushCb_{};
  bool flushInFlight_ = false;
};

}  // namespace qib
