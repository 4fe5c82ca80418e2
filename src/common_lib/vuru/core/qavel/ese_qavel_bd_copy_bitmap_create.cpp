/*
 * Writes a new disc-copy bitmap file under the shared disc-copy lock. It checks the region, sizes
 * the bitmap, zeroes a header-plus-bitmap buffer, fills the common header and the copier's region
 * fields, and writes it all in one call.
 */
#include <cstring>

#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap_lock.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap_header.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"

namespace ese {

int32_t EseQavelBdCopyBitmap::Create(const CreateParam& param) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(bdCopyBitmapMutex());
  if (param.path == nullptr || param.blockSize == 0 || param.packageSize > EseQavelBitmap::kMaxPackageSize)
    return kEseErrInvalidArgument;
  // The region starts on a bitmap byte, so the copier's offset field names it.
  const uint64_t bitsPerByte = 8ull * param.blockSize;
  // One bitmap byte covers 8 blocks, so with 65536-byte blocks the region must start on a multiple
  // of 524288; the offset test comes before the subtraction so that it cannot wrap.
  if (param.regionOffset % bitsPerByte != 0 || param.regionOffset > param.packageSize ||
      param.regionSize > param.packageSize - param.regionOffset)
    return kEseErrInvalidArgument;
  uint64_t bitmapSize = 0;
  int32_t rc = EseQavelBitmapBlock::CalcBitmapSize(param.packageSize, param.blockSize, bitmapSize);
  if (rc != 0) return rc;
  EseBuffer image;
  if ((rc = image.resize(static_cast<uint32_t>(bitmapSize + kHeaderSize))) != 0) return rc;
  EseFileEx file;
  if ((rc = file.Create(param.path)) != 0) return rc;

  uint8_t* p = image.begin();
  std::memset(p, 0, image.size());
  const EseQavelBitmapHeader::Fields fields{param.titleId,  param.reserved, param.blockSize,
                                            param.flag,     param.packageSize, param.digest};
  EseQavelBitmapHeader::Put(p, fields, kHeaderSize, bitmapSize);
  // Kind 1, which GetPfsBitmapInfo reports; with nothing loaded it reports 0.
  EseQavelBitmapHeader::PutLe(p + 0xB0, 1, 4);
  // The file offset of the region's first bitmap byte: a region at 1048576 with 65536-byte blocks
  // gives 0x100 + 2 = 0x102.
  EseQavelBitmapHeader::PutLe(p + 0xB8, kHeaderSize + param.regionOffset / bitsPerByte, 4);
  EseQavelBitmapHeader::PutLe(p + 0xBC, param.regionSize, 4);

  int64_t written = 0;
  if ((rc = file.Write(p, image.size(), &written)) != 0) return rc;
  if (static_cast<uint64_t>(written) != image.size()) return kEseErrWriteShort;
  return file.Close();
}

}  // namespace ese
