/*
 * Maps a folder item onto a local directory, whose paths built here end in "/" so a name can be
 * appended directly. Names given to the entry methods must be a single entry, and the joined path
 * is resolved through local::confine before any file-system call. Successful creations and
 * removals are reported to the storage manager. Open stores the item filter and opens the
 * directory without following links, and NextItem then yields one folder or content item per call
 * until Read stops.
 */
#include "abstract_storage/local/local_fs.h"
#include "abstract_storage/local/local_path.h"
#include "abstract_storage/local/local_storage.h"
#include "abstract_storage/storage_manager.h"
#include "common_lib/qib/qib_result.h"

namespace AbstractStorage {

namespace {

StorageManager* manager() { return StorageManager::GetInstance(); }

// A name given to a folder is one entry of it: never the folder itself, its
// parent, a path below or beside it, or a text cut short at a NUL.
bool oneEntry(const String& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == String::npos &&
         name.find('\0') == String::npos;
}

}  // namespace

int32_t LocalFolder::writeExternal(std::shared_ptr<Content> target) {
  return absGuard([&] { return local::writeReference(target, *this, nullptr); });
}

int32_t LocalFolder::readExternal(std::shared_ptr<Content> source) {
  return absGuard([&] {
    local::Reference ref;
    int32_t rc = local::readReference(source, ref, false);
    if (rc != 0 && rc != kErrorNoEntry) return rc;
    std::string resolved;
    if (rc != 0 || ref.service != SERVICE_TYPE_LOCAL || ref.type != ITEM_TYPE_FOLDER ||
        !local::confine(ref.path, resolved))
      return kErrorNoEntry;
    // The added slash lets m_path plus a name form a child path, as NextItem and NewFolder expect.
    if (ref.path.back() != '/') ref.path.push_back('/');
    m_path.swap(ref.path);
    return 0;
  });
}

int32_t LocalFolder::GetStat(Stat* stat) const {
  if (stat == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    std::string resolved;
    // A path outside the confinement and a failed status read look the same to the caller.
    if (!local::confine(m_path, resolved) || local::status(resolved, stat) != 0) return kErrorNoEntry;
    return 0;
  });
}

int32_t LocalFolder::Open(ItemType filter) {
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(m_path, resolved)) return kErrorBadArgument;
    m_filter = filter;
    // The filter is stored before the open, so a failed open still changes it.
    return m_dir.OpenNoLinks(resolved.c_str());
  });
}

int32_t LocalFolder::Close() {
  m_dir.Close();
  return 0;
}

int32_t LocalFolder::NextItem(std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    qib::DirEnt entry;
    for (;;) {
      const int32_t rc = m_dir.Read(&entry);
      if (rc != 0) return rc;
      const bool dir = entry.type == qib::DirEnt::kDirectory;
      const bool file = entry.type == qib::DirEnt::kFile;
      // With the folder or content filter, entries of other kinds are skipped here and never reach
      // the error below.
      if (m_filter == ITEM_TYPE_FOLDER && !dir) continue;
      if (m_filter == ITEM_TYPE_CONTENT && !file) continue;
      // An unknown filter value skips every entry, so NextItem then returns only Read's end or
      // error code.
      if (m_filter != ITEM_TYPE_ANY && m_filter != ITEM_TYPE_FOLDER && m_filter != ITEM_TYPE_CONTENT) continue;
      const String name(entry.name.data(), entry.name.size());
      if (dir) {
        *item = newItem<LocalFolder>(m_path + name + "/");
      } else if (file) {
        *item = newItem<LocalContent>(m_path + name);
      } else {
        // Only with ITEM_TYPE_ANY can an entry that is neither a directory nor a file get here; it
        // ends this call with kErrorNoEntry, and the next call reads on.
        return kErrorNoEntry;
      }
      return 0;
    }
  });
}

int32_t LocalFolder::Remove(bool recursive) {
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(m_path, resolved)) return kErrorBadArgument;
    const int32_t rc = recursive ? local::removeTree(resolved) : local::removeEntry(resolved);
    // Every removal failure, whatever its cause, is reported as kErrorNoEntry.
    if (rc != 0) return kErrorNoEntry;
    manager()->NotifyRemove(m_path, recursive);
    return 0;
  });
}

int32_t LocalFolder::NewFolder(const String& name, std::shared_ptr<Folder>* folder) {
  if (folder == nullptr || !oneEntry(name)) return kErrorBadArgument;
  return absGuard([&] {
    const String path = m_path + name + "/";
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    // 0700 gives the owner alone read, write and search rights.
    if (local::makeFolder(resolved, 0700) != 0) return kErrorNoEntry;
    *folder = newItem<LocalFolder>(path);
    manager()->NotifyCreate(path, false);
    return 0;
  });
}

int32_t LocalFolder::RemoveFolder(const String& name, bool recursive) {
  if (!oneEntry(name)) return kErrorBadArgument;
  return absGuard([&] {
    // Unlike NewFolder, no slash is appended, so the removal and the notification use the bare
    // path.
    const String path = m_path + name;
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    const int32_t rc = recursive ? local::removeTree(resolved) : local::removeEntry(resolved);
    if (rc != 0) return kErrorNoEntry;
    manager()->NotifyRemove(path, recursive);
    return 0;
  });
}

int32_t LocalFolder::NewContent(const String& name, std::shared_ptr<Content>* content) {
  if (content == nullptr || !oneEntry(name)) return kErrorBadArgument;
  return absGuard([&] {
    *content = newItem<LocalContent>(m_path + name);
    return 0;
  });
}

int32_t LocalFolder::RemoveContent(const String& name) {
  if (!oneEntry(name)) return kErrorBadArgument;
  return absGuard([&] {
    const String path = m_path + name;
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    if (local::removeFile(resolved) != 0) return kErrorNoEntry;
    manager()->NotifyRemove(path, false);
    return 0;
  });
}

}  // namespace AbstractStorage
