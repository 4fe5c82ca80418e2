// The framework's file object over a file of the local file system.  Every
// call is serialised by the object's recursive lock and forwarded to its
// implementation; an object without one (its heap was full) answers
// kResultFileNoImpl.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/qib/file.h"
#include "common_lib/qib/heap_allocator.h"
#include "common_lib/qib/local_file_impl.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/shared_ptr.h"

namespace qib {

class LocalFile : public File {
 public:
  LocalFile();
  explicit LocalFile(qib::memory::HeapAllocator* heap);
  // Waits for a pending transfer, closes the file and frees the implementation.
  ~LocalFile() override;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // An open file, or an empty pointer; the open's result goes to *result.
  static qib::common::SharedPtr<File> Open(const char* path, uint32_t flags, uint32_t mode,
                                           int32_t* result);
  // As Open when `flag` is given and false; otherwise empty.
  static qib::common::SharedPtr<File> OpenUrl(const char* path, uint32_t flags, uint32_t mode,
                                              int32_t* result, const bool* flag);
  static int64_t GetFileSize(const char* path);
  static int32_t RemoveFile(const char* path);
  static int32_t RenameFile(const char* oldPath, const char* newPath);
  static int32_t Getstat(const char* path, LocalFileStat* stat);
  static int32_t Chstat(const char* path, const LocalFileStat* stat, uint32_t mask);
  // Regular files and directories (a fifo or device is neither).
  static bool Exists(const char* path);
  static bool IsFile(const char* path);
  static bool IsDirectory(const char* path);
  static int32_t SetThreadDefaultPriority(int32_t priority);

  int32_t GetFileType() override;
  int32_t GetCapability() override;
  int64_t GetFileSize() override;
  // kResultFileBadOpenArg for a null or non-local argument,
  // kResultFileAlreadyOpen when this object holds an open file already.
  int32_t Open(const OpenArg* arg) override;
  int32_t OpenAsync(const OpenArg* arg) override;
  int32_t Close() override;
  int32_t CloseAsync() override;
  bool IsOpened() override;
  bool IsEof() override;
  int32_t Abort() override;
  int64_t Read(void* buffer, size_t length) override;
  int32_t ReadAsync(void* buffer, size_t length) override;
  int64_t Write(const void* buffer, size_t length) override;
  int32_t WriteAsync(const void* buffer, size_t length) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  int32_t SeekAsync(int64_t offset, int32_t origin) override;
  int32_t Flush() override;
  int32_t FlushAsync() override;
  int32_t WaitAsync(int64_t* result) override;
  int32_t PollAsync(int64_t* result) override;
  int32_t Getstat(FileStat* stat) override;
  int32_t SetPriority(int32_t priority) override;

 private:
  qib::thread::RMutex lock_{"VykQibLocalFileCsLock", 0};
  LocalFileImpl* impl_ = nullptr;
  qib::memory::HeapAllocator* heap_ = nullptr;
};

}  // namespace qib
