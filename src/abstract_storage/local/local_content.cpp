/*
 * Maps a content item onto a file of the local file system, with every path resolved through
 * local::confine before it is used. The file's MIME types come from its path and are looked up
 * again when the path or extension changes, or are set from the last metadata read. Open, Read,
 * Write, Seek and Flush act on one file handle. Close and Remove report creations, writes and
 * removals to the storage manager.
 */
#include "abstract_storage/local/local_fs.h"
#include "abstract_storage/local/local_path.h"
#include "abstract_storage/local/local_storage.h"
#include "abstract_storage/storage_manager.h"

namespace AbstractStorage {

namespace {

constexpr uint32_t kOpenWriteBits = 0x3;

StorageManager* manager() { return StorageManager::GetInstance(); }

}  // namespace

LocalContent::LocalContent(const String& path) : Content(path) {
  // An empty path leaves the extension and MIME types empty, and nothing is looked up.
  if (path.empty()) return;
  m_extension = GetExtension(path);
  fillMimeTypes();
}

void LocalContent::fillMimeTypes() {
  m_mimeTypes.clear();
  vykMetadataReaderWriter::MimeTypeArray types;
  // When the lookup fails the list stays empty, never holding the types of an earlier path.
  if (vykMetadataReaderWriter::getMimeType(std::string(m_path.data(), m_path.size()), types) != 0) return;
  m_mimeTypes.assign(types.begin(), types.end());
}

int32_t LocalContent::writeExternal(std::shared_ptr<Content> target) {
  return absGuard([&] { return local::writeReference(target, *this, &m_extension); });
}

int32_t LocalContent::readExternal(std::shared_ptr<Content> source) {
  return absGuard([&] {
    local::Reference ref;
    const int32_t rc = local::readReference(source, ref, false);
    // Only a missing reference becomes kErrorNoEntry below; any other read failure passes through
    // unchanged.
    if (rc != 0 && rc != kErrorNoEntry) return rc;
    std::string resolved;
    if (rc != 0 || ref.service != SERVICE_TYPE_LOCAL || ref.type != ITEM_TYPE_CONTENT ||
        !local::confine(ref.path, resolved))
      return kErrorNoEntry;
    // The swap comes after every check, so a rejected reference leaves this item's path untouched.
    m_path.swap(ref.path);
    m_extension.swap(ref.extension);
    fillMimeTypes();
    return 0;
  });
}

int32_t LocalContent::ParseMetadata(Metadata* request, Metadata* result) {
  if (result == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    const Metadata empty;
    const int32_t rc = vykMetadataReaderWriter::readMetadata(std::string(m_path.data(), m_path.size()),
                                                             request != nullptr ? *request : empty, 0, *result);
    // A successful read narrows the types to the one the reader found.
    if (rc == 0) m_mimeTypes.assign(1, result->mimeType);
    return rc;
  });
}

int32_t LocalContent::GetStat(Stat* stat) const {
  if (stat == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(m_path, resolved)) return kErrorBadArgument;
    return local::status(resolved, stat);
  });
}

int32_t LocalContent::Rename(const String& newPath) {
  return absGuard([&] {
    std::string from, to;
    if (!local::confine(m_path, from) || !local::confine(newPath, to)) return kErrorBadArgument;
    const int32_t rc = local::renameEntry(from, to);
    if (rc < 0) return rc;
    const String extension = GetExtension(newPath);
    const bool changed = extension != m_extension;
    // The file has already moved when the base rename runs, so a failure here returns its code
    // with the file at its new place.
    const int32_t renamed = Content::Rename(newPath);
    if (changed) {
      m_extension = extension;
      fillMimeTypes();
    }
    return renamed;
  });
}

int32_t LocalContent::Open(int32_t mode, uint16_t permission) {
  return absGuard([&] {
    // m_openPath keeps the resolved text alive because m_openArg.path points into it.
    if (!local::confine(m_path, m_openPath)) return kErrorBadArgument;
    m_openArg.type = qib::File::kTypeLocal;
    m_openArg.path = m_openPath.c_str();
    m_openArg.flags = local::openFlags(mode);
    m_openArg.mode = permission;
    return m_file.Open(&m_openArg);
  });
}

int32_t LocalContent::Close() {
  const int32_t rc = m_file.Close();
  if (rc != 0) return rc;
  // Notifications follow only a successful close and use the flags of the last Open; a creation is
  // reported before the write.
  if ((m_openArg.flags & static_cast<uint32_t>(kOpenCreate)) != 0) manager()->NotifyCreate(m_path, false);
  if ((m_openArg.flags & kOpenWriteBits) != 0) manager()->NotifyWriteClose(m_path);
  return 0;
}

int32_t LocalContent::Read(void* buffer, int32_t size, int32_t* count) {
  if (count == nullptr || size < 0) return kErrorBadArgument;
  const int64_t n = m_file.Read(buffer, static_cast<size_t>(size));
  *count = static_cast<int32_t>(n);
  // End of file and errors both give a non-positive n: end of file returns 0 with count 0, and an
  // error returns its negative code, which is also stored in count.
  return n > 0 ? 0 : static_cast<int32_t>(n);
}

int32_t LocalContent::Write(const void* data, int32_t size, int32_t* count) {
  if (count == nullptr || size < 0) return kErrorBadArgument;
  const int64_t n = m_file.Write(data, static_cast<size_t>(size));
  *count = static_cast<int32_t>(n);
  return n < 0 ? static_cast<int32_t>(n) : 0;
}

int32_t LocalContent::SeekByte(int64_t offset, int32_t origin, int64_t* position) {
  if (position == nullptr) return kErrorBadArgument;
  const int64_t r = m_file.Seek(offset, origin);
  *position = r;
  return r < 0 ? static_cast<int32_t>(r) : 0;
}

int32_t LocalContent::SeekTime(int64_t, int64_t*) { return kErrorNotSupported; }

int32_t LocalContent::Flush() { return m_file.Flush(); }

int32_t LocalContent::Remove() {
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(m_path, resolved)) return kErrorBadArgument;
    const int32_t rc = local::removeFile(resolved);
    if (rc != 0) return rc;
    manager()->NotifyRemove(m_path, false);
    return 0;
  });
}

}  // namespace AbstractStorage
