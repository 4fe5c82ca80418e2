// The disc-copy bitmap: which 64 KiB blocks of a package the disc copier
// has filled.  The engine creates it empty when a copy from the disc is
// registered; the copier, outside the engine, sets its bits; the disc
// action reads it whole on every pass and merges it into the package's
// block bitmap.  Same header as the block bitmap, plus the region the
// copier fills, and no trailer or backup.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/vyk_vuru.h"

namespace ese {

class EseQavelBdCopyBitmap {
 public:
  static constexpr uint32_t kHeaderSize = 0x100;

  struct CreateParam {
    const char* path;
    char titleId[10];  // with its terminating zero
    uint8_t reserved[6];
    uint32_t blockSize;
    uint32_t flag;  // its low byte is stored
    uint64_t packageSize;
    uint64_t regionOffset;  // the part of the package the disc copy fills
    uint64_t regionSize;
    uint8_t digest[32];
  };

  EseQavelBdCopyBitmap() = default;
  ~EseQavelBdCopyBitmap();
  EseQavelBdCopyBitmap(const EseQavelBdCopyBitmap&) = delete;
  EseQavelBdCopyBitmap& operator=(const EseQavelBdCopyBitmap&) = delete;

  // Writes a new file with no block marked; 0 or a code.  The region must
  // start on a bitmap byte and end within the package.
  static int32_t Create(const CreateParam& param);

  // Loads a fresh whole copy of the file, which the copier may be writing.
  int32_t Open(const char* path);
  int32_t Close();
  // True when every block of the range is set; *result gets the bit test's
  // code.  Nothing loaded: false.
  bool IsBlockEnabled(uint64_t offset, uint64_t length, int32_t* result = nullptr);
  bool AreAllBitsOnes();
  // The loaded bits, for merging into the package's block bitmap; only
  // the thread that opens this object may use it.
  const EseQavelBitmapBlock& GetBitmapBlock() const { return m_view; }
  // 0; nothing loaded gives kind 0 and zero fields.
  int32_t GetPfsBitmapInfo(VykVuruQavelPfsBitmapInfo& out) const;

 private:
  esestring m_path;
  EseBuffer m_image;
  EseQavelBitmapBlock m_view;
};

}  // namespace ese
