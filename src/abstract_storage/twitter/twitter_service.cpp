/*
 * Exposes one storage, "twitter:", with one reachable folder, "twitter:/me", whose NewContent
 * gives a fresh TwitterContent that is not yet uploaded.
 */
#include "abstract_storage/twitter/twitter_storage.h"

namespace AbstractStorage {

namespace {

constexpr const char* kStorageName = "twitter:";
constexpr const char* kFolderPath = "twitter:/me";

}  // namespace

int32_t TwitterService::SearchStorage() {
  return absGuard([&] {
    // The list is rebuilt from scratch, so repeated searches still list the single name once and
    // restart at the first entry.
    clear_storage_list();
    m_storageNames.push_back(kStorageName);
    m_cursor = 0;
    return 0;
  });
}

std::shared_ptr<Storage> TwitterService::create_storage_instance(const String& name) {
  return newItem<TwitterStorage>(name);
}

int32_t TwitterStorage::GetItem(const String& path, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  // Only the exact folder path is found; the root and every other path get kErrorNotFound.
  if (path != kFolderPath) return kErrorNotFound;
  return absGuard([&] {
    *item = newItem<TwitterFolder>(path);
    return 0;
  });
}

int32_t TwitterStorage::GetForder(const String& path, std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  if (path != kFolderPath) return kErrorNotFound;
  return absGuard([&] {
    *folder = newItem<TwitterFolder>(path);
    return 0;
  });
}

int32_t TwitterFolder::NewContent(const String&, std::shared_ptr<Content>* content) {
  if (content == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    *content = newItem<TwitterContent>(m_path, false);
    return 0;
  });
}

}  // namespace AbstractStorage
