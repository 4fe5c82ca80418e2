// Whole-file reads and writes of bitmap images.
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

constexpr int32_t kErrTooShort = static_cast<int32_t>(0x80990057u);
constexpr int32_t kErrTrailer = static_cast<int32_t>(0x8099006Cu);

}  // namespace

int32_t write(const char* path, const EseBuffer& buffer) {
  EseFileEx file;
  // Created or cut: a copy never keeps the tail of a longer older one.
  int32_t rc = file.Create(path);
  if (rc != 0) return rc;
  size_t done = 0;
  while (done < buffer.size()) {
    int64_t n = 0;
    rc = file.Write(buffer.begin() + done, buffer.size() - done, &n);
    if (rc != 0) return rc;
    if (n <= 0) return kEseErrWriteShort;
    done += static_cast<size_t>(n);
  }
  file.Sync();
  return file.Close();
}

int32_t read(const char* path, EseBuffer& buffer) {
  uint64_t length = 0;
  int32_t rc = EseFileUT::GetFileLength(path, &length);
  if (rc != 0) return rc;
  if (length < EseQavelBitmap::kHeaderSize + EseQavelBitmap::kTrailerSize) return kErrTooShort;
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
  rc = EseSha256::Digest(image.begin(), image.size() - 32, digest);
  if (rc != 0) return rc;
  for (size_t i = 0; i < 32; ++i)
    if (digest[i] != image.begin()[image.size() - 32 + i]) return kErrTrailer;
  buffer.swap(image);
  return 0;
}

}  // namespace ese
