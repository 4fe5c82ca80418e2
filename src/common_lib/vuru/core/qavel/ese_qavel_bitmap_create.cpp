/*
 * Builds a fresh bitmap file while holding the process-wide bitmap lock. It checks the parameters,
 * sizes the bitmap from the package and block sizes, and resets the file at path to empty. It then
 * lays out a zeroed image of header, bitmap and trailer, fills in the header fields, and stores in
 * the trailer the SHA-256 of every byte before it. The image is written to "<path>.backup" first
 * and then to path itself.
 */
#include <cstring>
#include <exception>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap_header.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap_lock.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"

namespace ese {

int32_t EseQavelBitmap::Create(const CreateParam& param) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(bitmapMutex());
  if (param.path == nullptr || param.blockSize != kBlockSize || param.packageSize > kMaxPackageSize)
    return kEseErrInvalidArgument;
  uint64_t bitmapSize = 0;
  int32_t rc = EseQavelBitmapBlock::CalcBitmapSize(param.packageSize, param.blockSize, bitmapSize);
  if (rc != 0) return rc;
  EseBuffer image;
  // The image holds header, then bitmap, then trailer, and its length is handed to resize as a
  // 32-bit count.
  rc = image.resize(static_cast<uint32_t>(bitmapSize + kHeaderSize + kTrailerSize));
  if (rc != 0) return rc;
  {
    // A new bitmap starts from an empty file: one cut short by a crash
    // from here on is refused by open like any other bad copy.
    EseFileEx file;
    if ((rc = file.Create(param.path)) != 0) return rc;
    if ((rc = file.Close()) != 0) return rc;
  }
  uint8_t* p = image.begin();
  std::memset(p, 0, image.size());
  const EseQavelBitmapHeader::Fields fields{param.titleId,  param.reserved, param.blockSize,
                                            param.flag,     param.packageSize, param.digest};
  EseQavelBitmapHeader::Put(p, fields, kHeaderSize, bitmapSize);
  uint8_t digest[32];
  // The digest covers header and bitmap but not the trailer, the same span read checks before it
  // accepts a copy.
  rc = EseSha256::Digest(p, image.size() - kTrailerSize, digest);
  if (rc != 0) return rc;
  std::memcpy(p + image.size() - kTrailerSize, digest, sizeof digest);
  esestring backup;
  try {
    backup = param.path;
    backup += ".backup";
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  // The backup is written first; if that write fails, path is left as the empty file created
  // above.
  rc = write(backup.c_str(), image);
  if (rc != 0) return rc;
  return write(param.path, image);
}

}  // namespace ese
