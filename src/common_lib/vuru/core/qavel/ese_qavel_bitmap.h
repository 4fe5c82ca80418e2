// The block bitmap of a package: a file beside the package (with a
// ".backup" copy) recording which 64 KiB blocks are on disk, loaded whole
// and written whole; a view doing the bit work; an enabler that commits
// every 32 MiB of newly marked bytes.  Marking a block only changes
// memory: files are written by Create and commit alone.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace ese {

class IEseOutputStream;

// A bitmap in memory.  A package size off the block grid has a last,
// partial block of its own: a range may end at the package size.
class EseQavelBitmapBlock {
 public:
  int32_t Attach(uint8_t* buffer, uint64_t blockSize, uint64_t packageSize);
  int32_t Detach();
  // (blocks + 7) / 8, the blocks counting a partial last one.
  static int32_t CalcBitmapSize(uint64_t packageSize, uint64_t blockSize, uint64_t& out);

  int32_t SetBits(uint64_t offset, uint64_t length);
  // Ranges start on a block boundary and hold whole blocks, except that a
  // range may end at the package size.  0 when every block of the range
  // is set, else 0x80990052.
  int32_t CheckBits(uint64_t offset, uint64_t length) const;
  bool AreAllBitsOnes() const;
  int32_t MergeBits(const EseQavelBitmapBlock& other);
  int32_t GetBits(uint64_t& out) const;
  int32_t GetIntersectedBits(const EseQavelBitmapBlock& mask, uint64_t& out) const;

  bool IsModified() const { return m_modified; }
  void ClearModified() { m_modified = false; }
  uint64_t blockSize() const { return m_block_size; }
  uint64_t packageSize() const { return m_package_size; }

 private:
  int32_t checkRange(uint64_t offset, uint64_t length, int32_t line) const;
  uint64_t blockCount() const;

  uint8_t* m_buffer = nullptr;
  uint64_t m_block_size = 0;
  uint64_t m_package_size = 0;
  bool m_modified = false;
};

class EseQavelBitmap {
 public:
  static constexpr uint32_t kBlockSize = 65536;
  static constexpr uint32_t kHeaderSize = 0x100;
  static constexpr uint32_t kTrailerSize = 32;
  static constexpr uint64_t kMaxPackageSize = 200ull << 32;

  struct CreateParam {
    const char* path;
    char titleId[10];  // with its terminating zero
    uint8_t reserved[6];
    uint32_t blockSize;  // must be kBlockSize
    uint32_t flag;       // its low byte is stored
    uint64_t packageSize;
    uint8_t digest[32];
  };

  EseQavelBitmap() = default;
  ~EseQavelBitmap();
  EseQavelBitmap(const EseQavelBitmap&) = delete;
  EseQavelBitmap& operator=(const EseQavelBitmap&) = delete;

  // Writes a new file and its backup with no block marked; 0 or a code.
  static int32_t Create(const CreateParam& param);

  // Loads the file, or its backup (which then repairs the file).
  int32_t open(const char* path);
  // Forgets what is loaded, writing nothing.
  int32_t close();
  int32_t enableBlock(uint64_t offset, uint64_t length);
  bool IsBlockEnabled(uint64_t offset, uint64_t length, int32_t* result = nullptr) const;
  int32_t MergeBitmapBlock(const EseQavelBitmapBlock& other);
  // Backup first, then the file, when a bit changed since the last commit.
  int32_t commit();
  // 0x80990050 when nothing is loaded.
  int32_t GetBlockSize(uint32_t& out) const;
  int32_t GetPackageSize(uint64_t& out) const;
  int32_t GetBits(uint64_t& out) const;
  int32_t GetIntersectedBits(const EseQavelBitmapBlock& mask, uint64_t& out) const;
  bool IsModified() const;

 private:
  esestring m_path;
  EseBuffer m_image;
  EseQavelBitmapBlock m_view;
};

// Marks blocks and commits the bitmap after every 32 MiB of them, when
// flushed and when it goes.  Each commit comes after a sync of `data`, the
// package the marked blocks were written to, so that the bitmap never
// claims blocks the disk may not hold yet.
class EseQavelBitmapEnabler {
 public:
  static constexpr uint64_t kCommitThreshold = 0x1FFFFFF;

  EseQavelBitmapEnabler(EseQavelBitmap& bitmap, IEseOutputStream& data) : m_bitmap(bitmap), m_data(data) {}
  ~EseQavelBitmapEnabler();
  EseQavelBitmapEnabler(const EseQavelBitmapEnabler&) = delete;
  EseQavelBitmapEnabler& operator=(const EseQavelBitmapEnabler&) = delete;

  int32_t EnableBlock(uint64_t offset, uint64_t length);
  bool IsEnabledBlock(uint64_t offset, uint64_t length);
  int32_t Flush();

 private:
  // The package synced, then the bitmap committed; nothing to claim, no sync.
  int32_t commit();

  EseQavelBitmap& m_bitmap;
  IEseOutputStream& m_data;
  uint64_t m_enabled = 0;
};

// Whole-file write (in place, then cut at the buffer's end and synced)
// and read (at least a header and trailer, the SHA-256 trailer checked).
int32_t write(const char* path, const EseBuffer& buffer);
int32_t read(const char* path, EseBuffer& buffer);

}  // namespace ese
