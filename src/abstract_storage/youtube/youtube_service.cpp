/*
 * Exposes the video service as the single storage "youtube:" with the one folder "youtube:/me",
 * which makes new upload contents. Serialize and Deserialize save an upload's form into another
 * content and rebuild an upload from it, checking the stored service and item type.
 */
#include <cstdio>

#include "abstract_storage/youtube/youtube_storage.h"

namespace AbstractStorage {

namespace {

constexpr const char* kStorageName = "youtube:";
constexpr const char* kFolderPath = "youtube:/me";

}  // namespace

int32_t YoutubeService::SearchStorage() {
  return absGuard([&] {
    // The list is reset first, so repeated searches keep exactly one name, and the cursor starts
    // again at 0.
    clear_storage_list();
    m_storageNames.push_back(kStorageName);
    m_cursor = 0;
    return 0;
  });
}

std::shared_ptr<Storage> YoutubeService::create_storage_instance(const String& name) {
  return newItem<YoutubeStorage>(name);
}

int32_t YoutubeStorage::GetItem(const String& path, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  // Only the exact folder path is known; each call returns a new folder object.
  if (path != kFolderPath) return kErrorNotFound;
  return absGuard([&] {
    *item = newItem<YoutubeFolder>(path);
    return 0;
  });
}

int32_t YoutubeStorage::GetForder(const String& path, std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  if (path != kFolderPath) return kErrorNotFound;
  return absGuard([&] {
    *folder = newItem<YoutubeFolder>(path);
    return 0;
  });
}

int32_t YoutubeStorage::Serialize(std::shared_ptr<Content> target, std::shared_ptr<Item> item) {
  if (!item) return kErrorBadArgument;
  // An item of another service gets kErrorAlreadyDone, and only contents are saved.
  if (item->GetService() != SERVICE_TYPE_YOUTUBE) return kErrorAlreadyDone;
  if (item->GetType() != ITEM_TYPE_CONTENT) return kErrorNotSupported;
  return item->writeExternal(target);
}

int32_t YoutubeStorage::Deserialize(std::shared_ptr<Content> source, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  // Reset first, so every failure leaves the caller with an empty pointer.
  item->reset();
  return absGuard([&] {
    vyk::Json::Value saved;
    const int32_t rc = youtubeReadSaved(source, saved);
    if (rc < 0) return rc;
    const unsigned service = static_cast<unsigned>(saved["service"].getUInteger());
    const unsigned type = static_cast<unsigned>(saved["type"].getUInteger());
    std::printf("service[%d]:item[%d]\n", service, type);
    // Both stored numbers must match before any content is built.
    if (service != SERVICE_TYPE_YOUTUBE || type != ITEM_TYPE_CONTENT) return kErrorNotSupported;
    // The rebuilt content has an empty path and is not uploaded; readExternal then fills only its
    // form.
    std::shared_ptr<Content> content = newItem<YoutubeContent>(String(), false);
    const int32_t read = content->readExternal(source);
    if (read != 0) return read;
    *item = content;
    return 0;
  });
}

int32_t YoutubeFolder::NewContent(const String&, std::shared_ptr<Content>* content) {
  if (content == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    *content = newItem<YoutubeContent>(m_path, false);
    return 0;
  });
}

}  // namespace AbstractStorage
