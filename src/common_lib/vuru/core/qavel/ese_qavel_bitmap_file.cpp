// Whole-file reads and writes of bitmap images.
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"
#include "platform/vyk_kernel.h"

namespace ese {

int32_t write(const char* path, const EseBuffer& buffer) {
  EseFileEx file;
  // An existing copy is overwritten in place (its blocks stay allocated,
  // so a full disk cannot fail the rewrite of a same-sized image) and then
  // cut at the image's end: the tail of an older, longer copy would keep
  // its trailer from ever matching.
  int32_t rc = file.Open(path, VYK_KERNEL_O_WRONLY);
  if (rc == VYK_KERNEL_ERROR_ENOENT) rc = file.Create(path);
  if (rc != 0) return rc;
  size_t done = 0;
  while (done < buffer.size()) {
    int64_t n = 0;
    rc = file.Write(buffer.begin() + done, buffer.size() - done, &n);
    if (rc != 0) return rc;
    if (n <= 0) return kEseErrWriteShort;
    done += static_cast<size_t>(n);
  }
  if ((rc = file.Truncate(buffer.size())) != 0) return rc;
  file.Sync();
  return file.Close();
}

int32_t read(const char* path, EseBuffer& buffer) {
  uint64_t length = 0;
  int32_t rc = EseFileUT::GetFileLength(path, &length);
  if (rc != 0) return rc;
  if (length < EseQavelBitmap::kHeaderSize + EseQavelBitmap::kTrailerSize) return kEseErrBitmapShort;
  if (length > 0xFFFFFFFFull) return kEseErrInvalidArgument;
  EseBuffer image;
  rc = image.resize(static_cast<uint32_t>(length));
  if (rc != 0) return rc;
  EseFileEx file;
  rc = file.Open(path, VYK_KERNEL_O_RDONLY);
  if (rc != 0) return rc;
  size_t done = 0;
  while (done < length) {
    int64_t n = 0;
    rc = file.Read(image.begin() + done, length - done, &n);
    if (rc != 0) return rc;
    if (n <= 0) return kEseErrEndOfPackage;
    done += static_cast<size_t>(n);
  }
  uint8_t digest[32];
  rc = EseSha256::Digest(image.begin(), image.size() - EseQavelBitmap::kTrailerSize, digest);
  if (rc != 0) return rc;
  for (size_t i = 0; i < sizeof digest; ++i)
    if (digest[i] != image.begin()[image.size() - EseQavelBitmap::kTrailerSize + i]) return kEseErrBitmapTrailer;
  buffer.swap(image);
  return 0;
}

}  // namespace ese
