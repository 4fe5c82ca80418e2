// One kernel file descriptor.  Results are 0 or a negative code (kernel
// errors as 0x80020000 + errno); a closed wrapper answers 0x80020009.
#pragma once

#include <cstdint>

namespace ese {

class EseFileEx {
 public:
  // Mode of the files the engine creates.
  static constexpr uint16_t kCreateMode = 0770;

  EseFileEx() = default;
  virtual ~EseFileEx();
  EseFileEx(const EseFileEx&) = delete;
  EseFileEx& operator=(const EseFileEx&) = delete;

  int32_t Open(const char* path, int32_t flags);
  // Write-only, created and truncated.
  int32_t Create(const char* path);
  int32_t Close();
  // One read or write of at most the low 32 bits of the size.
  int32_t Read(void* buffer, uint64_t size, int64_t* count = nullptr);
  int32_t Write(const void* data, uint64_t size, int64_t* count = nullptr);
  bool IsValid() const { return fd_ >= 0; }
  int32_t SeekSet(int64_t offset);
  int32_t SeekCur(int64_t offset);
  int32_t SeekEnd(int64_t offset);
  int32_t Sync();
  // Starts writing a range's dirty pages to the disk and returns; with
  // `wait`, also waits until the range is written.  Neither makes it
  // durable (Sync does), but a write error met here is answered here and
  // may no longer be answered by Sync.
  int32_t WriteBack(int64_t offset, int64_t length, bool wait);
  // Cuts or extends the file to the length.
  int32_t Truncate(uint64_t length);
  // Pre-sizing on the hard disk is not supported here.
  int32_t UfsTruncate(uint64_t length);
  int32_t UfsCancelTruncate();

 private:
  int32_t Seek(int64_t offset, int32_t whence);

  int32_t fd_ = -1;
};

}  // namespace ese
