/*
 * Serves the requests of a local storage on the host file system. Each path is first confined with
 * local::confine and then probed or changed through the local_fs calls on its resolved form. The
 * items handed back keep the caller's path as given, and creations and removals are reported to
 * the storage manager. Bodies run inside absGuard. Serialize and Deserialize check service and
 * type, then defer to the items' own writeExternal and readExternal.
 */
#include "abstract_storage/local/local_storage.h"

#include "abstract_storage/local/local_fs.h"
#include "abstract_storage/local/local_path.h"
#include "abstract_storage/storage_manager.h"

namespace AbstractStorage {

namespace {

StorageManager* manager() { return StorageManager::GetInstance(); }

}  // namespace

int32_t LocalStorage::writeExternal(std::shared_ptr<Content>) { return kErrorNotServed; }

int32_t LocalStorage::readExternal(std::shared_ptr<Content>) { return kErrorNotServed; }

int32_t LocalStorage::GetStat(Stat*) const { return kErrorNotServed; }

int32_t LocalStorage::GetStorageSize(int*, int*, int*) { return kErrorNotServed; }

int32_t LocalStorage::GetRootFolder(std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    *folder = newItem<LocalFolder>(m_path + "/");
    return 0;
  });
}

int32_t LocalStorage::CreateRecursive(const String& path, ItemType type, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    // An existing entry of either kind answers kErrorAlreadyDone before anything is made.
    if (local::exists(resolved)) return kErrorAlreadyDone;
    String dir = path;
    std::string hostDir = resolved;
    if (type == ITEM_TYPE_CONTENT) {
      // For a content only the parent folder is made on disk, and no file is created here:
      // "/user/a/b.txt" gives dir "/user/a".
      const size_t slash = path.rfind('/');
      if (slash != String::npos) dir = path.substr(0, slash);
      if (!local::confine(dir, hostDir)) return kErrorBadArgument;
    }
    // An existing parent makes no folders and sends no notice; the notice carries the unresolved
    // dir.
    if (!local::exists(hostDir)) {
      if (local::makeFolders(hostDir, 0755) != 0) return kErrorNoEntry;
      manager()->NotifyCreate(dir, true);
    }
    if (type == ITEM_TYPE_CONTENT) {
      *item = newItem<LocalContent>(path);
    } else {
      *item = newItem<LocalFolder>(path);
    }
    return 0;
  });
}

int32_t LocalStorage::RemoveRecursive(const String& path) {
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    // Every failure of removeTree becomes kErrorNoEntry. A path with nothing there still succeeds
    // and is still announced.
    if (local::removeTree(resolved) != 0) return kErrorNoEntry;
    manager()->NotifyRemove(path, true);
    return 0;
  });
}

bool LocalStorage::IsExist(const String& path) {
  std::string resolved;
  // absGuard yields an int, so the test travels as 1 or 0; a path outside the storages reads as
  // absent.
  return absGuard([&] { return local::confine(path, resolved) && local::exists(resolved) ? 1 : 0; }) ==
         1;
}

int32_t LocalStorage::GetItem(const String& path, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    if (!local::exists(resolved)) return kErrorNoItem;
    // An entry that is not a folder becomes a content, a link included, since the status does not
    // follow links.
    if (local::isFolder(resolved)) {
      *item = newItem<LocalFolder>(path);
    } else {
      *item = newItem<LocalContent>(path);
    }
    return 0;
  });
}

int32_t LocalStorage::GetForder(const String& path, std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    if (!local::isFolder(resolved)) return kErrorNoItem;
    *folder = newItem<LocalFolder>(path);
    return 0;
  });
}

int32_t LocalStorage::GetContent(const String& path, std::shared_ptr<Content>* content) {
  if (content == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    // A missing entry and a folder both answer kErrorNoItem.
    if (!local::exists(resolved) || local::isFolder(resolved)) return kErrorNoItem;
    *content = newItem<LocalContent>(path);
    return 0;
  });
}

int32_t LocalStorage::Serialize(std::shared_ptr<Content> target, std::shared_ptr<Item> item) {
  if (!item) return kErrorBadArgument;
  // A foreign item answers kErrorNoEntry, and a local one of another type kErrorNotSupported.
  if (item->GetService() != SERVICE_TYPE_LOCAL) return kErrorNoEntry;
  if (item->GetType() != ITEM_TYPE_FOLDER && item->GetType() != ITEM_TYPE_CONTENT) return kErrorNotSupported;
  return item->writeExternal(target);
}

int32_t LocalStorage::Deserialize(std::shared_ptr<Content> source, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    local::Reference ref;
    // Only the header is read here; readReference closes the source again, so the same content is
    // passed on to the new item.
    const int32_t rc = local::readReference(source, ref, true);
    // Text that is not a reference, and a reference of another service, both become
    // kErrorNotSupported; other read errors pass up unchanged.
    if (rc == kErrorNoEntry || (rc == 0 && ref.service != SERVICE_TYPE_LOCAL)) return kErrorNotSupported;
    if (rc != 0) return rc;
    std::shared_ptr<Item> made;
    if (ref.type == ITEM_TYPE_CONTENT) {
      made = newItem<LocalContent>(String());
    } else if (ref.type == ITEM_TYPE_FOLDER) {
      made = newItem<LocalFolder>(String());
    } else {
      // Every failure after the header resets the caller's pointer, so no partly read item is
      // returned.
      item->reset();
      return kErrorNotSupported;
    }
    const int32_t read = made->readExternal(source);
    if (read != 0) {
      item->reset();
      return read;
    }
    *item = made;
    return 0;
  });
}

int32_t LocalStorage::ChMod(const String& path, uint16_t mode) {
  return absGuard([&] {
    std::string resolved;
    if (!local::confine(path, resolved)) return kErrorBadArgument;
    // Only a negative platform code counts as failure; anything else gives 0.
    return local::changeMode(resolved, mode) < 0 ? kErrorNoEntry : 0;
  });
}

}  // namespace AbstractStorage
