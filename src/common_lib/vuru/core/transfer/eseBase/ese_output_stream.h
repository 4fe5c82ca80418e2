// Output streams of the downloads: a stream owns one replaceable sink, a
// local file or a null sink that refuses everything.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"

namespace ese {

class IEseOutputStream {
 public:
  virtual ~IEseOutputStream() = default;
  virtual bool CanSeek() const = 0;
  virtual int32_t SeekSet(int64_t offset) = 0;
  virtual int32_t SeekCur(int64_t offset) = 0;
  virtual int32_t SeekEnd(int64_t offset) = 0;
  // kEseErrWriteShort when fewer bytes than asked were written.
  virtual int32_t Write(const void* data, uint64_t size) = 0;
  virtual int32_t Sync() = 0;
};

class EseOutputStream : public IEseOutputStream {
 public:
  // An existing local file opened write-only: never created nor truncated.
  // Bytes written one after another are handed to the disk behind the
  // writer, window by window, so that a sync finds little left to write
  // and the dirty pages of a long copy stay few.
  class LocalFileOutputStream : public IEseOutputStream {
   public:
    static constexpr int64_t kWriteBackWindow = 8 << 20;

    LocalFileOutputStream() = default;
    // 0 with the new sink, kEseErrOutOfMemory, or the open error.
    static int32_t Open(const char* path, IEseOutputStream*& out);

    bool CanSeek() const override { return true; }
    int32_t SeekSet(int64_t offset) override;
    int32_t SeekCur(int64_t offset) override;
    int32_t SeekEnd(int64_t offset) override;
    int32_t Write(const void* data, uint64_t size) override;
    int32_t Sync() override { return file_.Sync(); }

   private:
    // The file position moved: write-behind starts again from there.
    void moved(int64_t position);
    int32_t writeBehind();

    EseFileEx file_;
    int64_t position_ = 0;  // -1 after a seek from the end
    int64_t handedUntil_ = 0;  // write-back started up to here
    int64_t awaitedUntil_ = 0;  // written to the disk up to here
  };

  // Seeks answer kEseErrSeekRefused, writes and syncs kEseErrWriteShort.
  class NullOutputStream : public IEseOutputStream {
   public:
    bool CanSeek() const override { return false; }
    int32_t SeekSet(int64_t) override;
    int32_t SeekCur(int64_t) override;
    int32_t SeekEnd(int64_t) override;
    int32_t Write(const void*, uint64_t) override;
    int32_t Sync() override;
  };

  EseOutputStream();
  ~EseOutputStream() override;
  EseOutputStream(const EseOutputStream&) = delete;
  EseOutputStream& operator=(const EseOutputStream&) = delete;

  // kEseErrInvalidArgument for a null or empty path; on failure the old
  // sink stays.
  int32_t OpenLocalFile(const char* path);
  // Back to the null sink; 0.
  int32_t Close();

  bool CanSeek() const override { return sink()->CanSeek(); }
  int32_t SeekSet(int64_t offset) override { return sink()->SeekSet(offset); }
  int32_t SeekCur(int64_t offset) override { return sink()->SeekCur(offset); }
  int32_t SeekEnd(int64_t offset) override { return sink()->SeekEnd(offset); }
  int32_t Write(const void* data, uint64_t size) override { return sink()->Write(data, size); }
  int32_t Sync() override { return sink()->Sync(); }

 private:
  IEseOutputStream* sink() const;
  void install(IEseOutputStream* sink);

  IEseOutputStream* sink_ = nullptr;
};

}  // namespace ese
