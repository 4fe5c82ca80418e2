/*
 * Keeps a package's block bitmap file loaded whole in m_image, with m_view doing the bit work on
 * the bytes after the 0x100-byte header. One process-wide mutex serialises every method. open
 * reads the file, falling back to its ".backup" copy and rewriting the file from it. Marking bits
 * changes only memory and sets the view's modified flag. commit stamps a SHA-256 trailer and
 * writes the backup, then the file, while close releases the buffers without writing.
 */
#include <cstring>
#include <exception>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap_lock.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"

namespace ese {

namespace {

using Hold = qib::thread::ScopedLock<qib::thread::Mutex>;

uint64_t getLe(const uint8_t* at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

// An allocation failure while building the name becomes kEseErrNoBackupPath.
int32_t backupPath(const esestring& path, esestring& out) {
  try {
    out = path;
    out += ".backup";
    return 0;
  } catch (const std::exception&) {
    return kEseErrNoBackupPath;
  }
}

}  // namespace

namespace {

// Made when the program starts, before any thread can ask for it.
qib::thread::Mutex g_bitmapMutex("VykQavelBitmap");

}  // namespace

qib::thread::Mutex& bitmapMutex() { return g_bitmapMutex; }

EseQavelBitmap::~EseQavelBitmap() { close(); }

int32_t EseQavelBitmap::close() {
  Hold hold(bitmapMutex());
  m_view.Detach();
  // Released, not just emptied.
  EseBuffer().swap(m_image);
  esestring().swap(m_path);
  return 0;
}

int32_t EseQavelBitmap::open(const char* path) {
  if (path == nullptr) return kEseErrInvalidArgument;
  // close takes the lock on its own, so it runs before this hold; it also leaves the object empty
  // should any step below fail.
  close();
  Hold hold(bitmapMutex());
  esestring name;
  try {
    name = path;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  EseBuffer image;
  // A file that fails read, because it is short or its trailer digest is wrong, is replaced by the
  // backup's contents when the backup reads correctly.
  if (read(path, image) != 0) {
    esestring backup;
    if (backupPath(name, backup) != 0) return kEseErrNoBackupPath;
    if (read(backup.c_str(), image) != 0) return kEseErrNoBitmapCopy;
    write(path, image);
  }
  const uint64_t blockSize = getLe(image.begin() + 0x18, 4);
  const uint64_t packageSize = getLe(image.begin() + 0x20, 8);
  uint64_t bitmapSize = 0;
  int32_t rc = EseQavelBitmapBlock::CalcBitmapSize(packageSize, blockSize, bitmapSize);
  if (rc != 0) return rc;
  // No bit operation may reach past the bitmap the file carries.
  if (bitmapSize > image.size() - kHeaderSize - kTrailerSize) return kEseErrBitmapShort;
  rc = m_view.Attach(image.begin() + kHeaderSize, blockSize, packageSize);
  if (rc != 0) return rc;
  m_image.swap(image);
  m_path.swap(name);
  return 0;
}

int32_t EseQavelBitmap::enableBlock(uint64_t offset, uint64_t length) {
  Hold hold(bitmapMutex());
  return m_view.SetBits(offset, length);
}

bool EseQavelBitmap::IsBlockEnabled(uint64_t offset, uint64_t length, int32_t* result) const {
  Hold hold(bitmapMutex());
  int32_t rc = m_view.CheckBits(offset, length);
  if (result != nullptr) *result = rc;
  return rc == 0;
}

int32_t EseQavelBitmap::MergeBitmapBlock(const EseQavelBitmapBlock& other) {
  Hold hold(bitmapMutex());
  return m_view.MergeBits(other);
}

int32_t EseQavelBitmap::commit() {
  Hold hold(bitmapMutex());
  // When nothing changed since the last commit, this returns 0 with no write, even when nothing is
  // loaded.
  if (!m_view.IsModified()) return 0;
  if (m_image.empty()) return kEseErrUnexpected;
  uint8_t digest[32];
  // The digest covers the header and the bitmap: everything but the 32-byte trailer it is stored
  // in.
  int32_t rc = EseSha256::Digest(m_image.begin(), m_image.size() - kTrailerSize, digest);
  if (rc != 0) return rc;
  std::memcpy(m_image.end() - kTrailerSize, digest, sizeof digest);
  esestring backup;
  rc = backupPath(m_path, backup);
  if (rc != 0) return rc;
  // Backup first: if writing the file fails midway, open finds the backup whole and restores the
  // file from it.
  rc = write(backup.c_str(), m_image);
  if (rc != 0) return rc;
  rc = write(m_path.c_str(), m_image);
  if (rc != 0) return rc;
  // Cleared only after both writes, so a failed commit is tried again by the next one.
  m_view.ClearModified();
  return 0;
}

int32_t EseQavelBitmap::GetBlockSize(uint32_t& out) const {
  Hold hold(bitmapMutex());
  if (m_image.empty()) return kEseErrUnexpected;
  out = static_cast<uint32_t>(getLe(m_image.begin() + 0x18, 4));
  return 0;
}

int32_t EseQavelBitmap::GetPackageSize(uint64_t& out) const {
  Hold hold(bitmapMutex());
  if (m_image.empty()) return kEseErrUnexpected;
  out = getLe(m_image.begin() + 0x20, 8);
  return 0;
}

int32_t EseQavelBitmap::GetBits(uint64_t& out) const {
  Hold hold(bitmapMutex());
  if (m_image.empty()) return kEseErrUnexpected;
  return m_view.GetBits(out);
}

int32_t EseQavelBitmap::GetIntersectedBits(const EseQavelBitmapBlock& mask, uint64_t& out) const {
  Hold hold(bitmapMutex());
  if (m_image.empty()) return kEseErrUnexpected;
  return m_view.GetIntersectedBits(mask, out);
}

bool EseQavelBitmap::IsModified() const {
  Hold hold(bitmapMutex());
  return m_view.IsModified();
}

}  // namespace ese
