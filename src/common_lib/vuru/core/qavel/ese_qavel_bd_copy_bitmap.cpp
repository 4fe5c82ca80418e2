/*
 * Loads a disc-copy bitmap file into memory whole and answers bit queries on it under one
 * process-wide mutex, which Create shares through bdCopyBitmapMutex. Open reads the file into a
 * local buffer and checks that the header's block and package sizes fit the bytes read. It then
 * attaches the view just past the 0x100-byte header and swaps the image and path into the object.
 * IsBlockEnabled, AreAllBitsOnes and GetPfsBitmapInfo report on whatever is loaded, and Close or a
 * new Open drops it.
 */
#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"

#include <cstring>
#include <exception>

#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap_lock.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

using Hold = qib::thread::ScopedLock<qib::thread::Mutex>;

constexpr int32_t kErrFileTooShort = static_cast<int32_t>(0x80990057u);

qib::thread::Mutex g_mutex("VykQavelBdCopyBitmap");

// Little-endian: with width 4 and bytes 00 00 01 00, the loop gives 0, 1, 0x100 and then 0x10000.
uint64_t getLe(const uint8_t* at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

// The whole file in one buffer; the copier may be writing it meanwhile, so
// what is read is what counts.
int32_t readWhole(const char* path, EseBuffer& image) {
  uint64_t length = 0;
  int32_t rc = EseFileUT::GetFileLength(path, &length);
  if (rc != 0) return rc;
  if (length < EseQavelBdCopyBitmap::kHeaderSize) return kErrFileTooShort;
  // image.resize takes a 32-bit size, so longer files are refused here rather than cut.
  if (length > UINT32_MAX) return kEseErrInvalidArgument;
  if ((rc = image.resize(static_cast<uint32_t>(length))) != 0) return rc;
  EseFileReader reader(nullptr);
  if ((rc = reader.open(path)) != 0) return rc;
  uint64_t done = 0;
  while (done < length) {
    uint64_t count = 0;
    if ((rc = reader.read(image.begin() + done, length - done, &count)) != 0) return rc;
    // A zero-byte read before the expected length means the file shrank after its length was
    // taken.
    if (count == 0) return kEseErrEndOfPackage;
    done += count;
  }
  return 0;
}

}  // namespace

qib::thread::Mutex& bdCopyBitmapMutex() { return g_mutex; }

EseQavelBdCopyBitmap::~EseQavelBdCopyBitmap() { Close(); }

int32_t EseQavelBdCopyBitmap::Close() {
  Hold hold(g_mutex);
  m_view.Detach();
  m_image.resize(0);
  m_path.clear();
  return 0;
}

int32_t EseQavelBdCopyBitmap::Open(const char* path) {
  if (path == nullptr) return kEseErrInvalidArgument;
  // Any earlier image is dropped first, so every failure below leaves the object with nothing
  // loaded.
  Close();
  esestring name;
  try {
    name = path;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  EseBuffer image;
  int32_t rc = readWhole(path, image);
  if (rc != 0) return rc;
  // No bit test may reach past the bitmap the file carries.
  const uint64_t blockSize = getLe(image.begin() + 0x18, 4);
  const uint64_t packageSize = getLe(image.begin() + 0x20, 8);
  uint64_t bitmapSize = 0;
  if (EseQavelBitmapBlock::CalcBitmapSize(packageSize, blockSize, bitmapSize) != 0)
    return kEseErrInvalidArgument;
  // readWhole kept at least kHeaderSize bytes, so this subtraction cannot wrap.
  if (bitmapSize > image.size() - kHeaderSize) return kErrFileTooShort;
  // The file is read without the lock; only attaching the view and swapping in the new image
  // happen under it.
  Hold hold(g_mutex);
  if ((rc = m_view.Attach(image.begin() + kHeaderSize, blockSize, packageSize)) != 0) return rc;
  m_image.swap(image);
  m_path.swap(name);
  return 0;
}

bool EseQavelBdCopyBitmap::IsBlockEnabled(uint64_t offset, uint64_t length, int32_t* result) {
  Hold hold(g_mutex);
  // With nothing loaded, result gets kEseErrRefused and the answer is false.
  const int32_t rc = m_image.empty() ? kEseErrRefused : m_view.CheckBits(offset, length);
  if (result != nullptr) *result = rc;
  return rc == 0;
}

bool EseQavelBdCopyBitmap::AreAllBitsOnes() {
  Hold hold(g_mutex);
  return !m_image.empty() && m_view.AreAllBitsOnes();
}

int32_t EseQavelBdCopyBitmap::GetPfsBitmapInfo(VykVuruQavelPfsBitmapInfo& out) const {
  // Cleared before the lock, so the caller gets zeroed fields even when nothing is loaded.
  std::memset(&out, 0, sizeof out);
  // Held so that an Open on another thread cannot free the image beneath.
  Hold hold(g_mutex);
  if (m_image.empty()) return 0;
  const uint8_t* p = m_image.begin();
  // Kind, offset and length are the fields Create writes at 0xB0, 0xB8 and 0xBC.
  out.kind = static_cast<uint32_t>(getLe(p + 0xB0, 4));
  out.offset = getLe(p + 0xB8, 4);
  out.length = getLe(p + 0xBC, 4);
  out.blockSize = static_cast<uint32_t>(getLe(p + 0x18, 4));
  // A path of the field's length or more fills it without a terminator.
  std::memcpy(out.path, m_path.data(), m_path.size() < sizeof out.path ? m_path.size() : sizeof out.path);
  return 0;
}

}  // namespace ese
