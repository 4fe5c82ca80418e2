/*
 * Provides the Facebook service, its single storage and its folders. FacebookService offers one
 * storage named "facebook:". FacebookStorage reads Graph objects by the last name in a path and
 * tells folders from content by depth or by fields of the reply. A FacebookFolder lists the
 * albums, photos and uploaded videos of its object into entries that NextItem hands out one per
 * call, and it creates an album when a new folder is opened. Metadata kept by SetMetadata, such as
 * the token, title, description and privacy, feeds each request.
 */
#include "abstract_storage/facebook/facebook_storage.h"

namespace AbstractStorage {

namespace {

using JsonValue = vyk::Json::Value;
using JsonType = vyk::Json::ValueType;

constexpr const char* kStorageName = "facebook:";

// A key counts as present when its value is not of type Null.
bool present(const JsonValue& reply, const char* key) { return reply[key].getType() != JsonType::Null; }

}  // namespace

int32_t FacebookService::SearchStorage() {
  return absGuard([&] {
    clear_storage_list();
    // The list is refilled with the one storage name, and the cursor goes back to its start.
    m_storageNames.push_back(kStorageName);
    m_cursor = 0;
    return 0;
  });
}

std::shared_ptr<Storage> FacebookService::create_storage_instance(const String& name) {
  return newItem<FacebookStorage>(name);
}

int32_t FacebookStorage::SetMetadata(Metadata* metadata) {
  if (metadata == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    m_values.store(*metadata);
    return 0;
  });
}

// Counts the slashes, leaving out a trailing one; an empty path gives -1. For example
// "facebook:/123" and "facebook:/123/" both give 1, while "facebook:/" gives 0.
int32_t FacebookStorage::countPathDepth(const String& path) {
  if (path.empty()) return -1;
  int32_t depth = 0;
  for (char c : path) depth += c == '/' ? 1 : 0;
  return path.back() == '/' ? depth - 1 : depth;
}

int32_t FacebookStorage::GetRootFolder(std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    *folder = newItem<FacebookFolder>(m_path + "/", true);
    return 0;
  });
}

int32_t FacebookStorage::readObject(const String& path, JsonValue& reply) {
  return facebookReadObject(m_values.text("access_token"), Item::GetName(path), reply);
}

bool FacebookStorage::IsExist(const String& path) {
  return absGuard([&] {
           JsonValue reply;
           // A path exists when its object can be read.
           return readObject(path, reply);
         }) == 0;
}

int32_t FacebookStorage::GetItem(const String& path, std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    JsonValue reply;
    const int32_t rc = readObject(path, reply);
    if (rc != 0) return rc;
    // Any depth-1 path, such as "facebook:/me", is a folder, and so is an object with can_upload,
    // which is an album. Anything else is content.
    if (countPathDepth(path) == 1 || present(reply, "can_upload")) {
      *item = newItem<FacebookFolder>(path, true);
    } else {
      *item = newItem<FacebookContent>(path, true);
    }
    return 0;
  });
}

int32_t FacebookStorage::GetForder(const String& path, std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    JsonValue reply;
    const int32_t rc = readObject(path, reply);
    if (rc != 0) return rc;
    // A folder needs a gender (a user) or can_upload (an album); otherwise the answer is
    // kErrorNoItem.
    if (!present(reply, "gender") && !present(reply, "can_upload")) return kErrorNoItem;
    *folder = newItem<FacebookFolder>(path, true);
    return 0;
  });
}

int32_t FacebookStorage::GetContent(const String& path, std::shared_ptr<Content>* content) {
  if (content == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    JsonValue reply;
    const int32_t rc = readObject(path, reply);
    if (rc != 0) return rc;
    // The reverse of GetForder: objects that look like users or albums are not content.
    if (present(reply, "gender") || present(reply, "can_upload")) return kErrorNoItem;
    *content = newItem<FacebookContent>(path, true);
    return 0;
  });
}

int32_t FacebookFolder::SetMetadata(Metadata* metadata) {
  if (metadata == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    m_values.store(*metadata);
    return 0;
  });
}

// The album is made for "me"; a reply without a usable id is a failure,
// so the folder stays new and no second album follows on the next Open.
int32_t FacebookFolder::createAlbum() {
  // Each request here uses its own short-lived FacebookAPI.
  FacebookAPI api;
  int32_t status = 0;
  String body;
  const int32_t rc = api.CreateAlbum(m_values.text("access_token"), "me", m_values.text("title"),
                                     m_values.text("description"), m_values.text("privacy"), &status, body);
  if (rc != 0 || status != 200) return kErrorRequestFailed;
  JsonValue reply;
  if (vyk::Json::Parser::parse(reply, body.data(), body.size()) != 0) return kErrorRequestFailed;
  const String id = facebookText(reply, "id");
  if (!facebookIdValid(id)) return kErrorRequestFailed;
  m_path += id;
  m_exists = true;
  return 0;
}

bool FacebookFolder::list(const String& token, const String& listing, ItemType type) {
  FacebookAPI api;
  int32_t status = 0;
  String body;
  // A failed or non-200 request gives true, so Open goes on to the next listing. Only a reply that
  // does not parse gives false, and that stops the listings still to come.
  if (api.GetObjectProperties(token, listing, &status, body) != 0 || status != 200) return true;
  JsonValue reply;
  if (vyk::Json::Parser::parse(reply, body.data(), body.size()) != 0) return false;
  const JsonValue& data = reply["data"];
  if (data.getType() != JsonType::Array) return true;
  for (const JsonValue& element : data.getArray()) {
    const String id = facebookText(element, "id");
    // Ids become child paths and later request paths: only plain ones.
    if (facebookIdValid(id)) m_entries.push_back(Entry{id, type});
  }
  return true;
}

int32_t FacebookFolder::Open(ItemType) {
  return absGuard([&] {
    if (!m_exists) {
      const int32_t rc = createAlbum();
      if (rc != 0) return rc;
    }
    // The entries are rebuilt on each Open.
    m_entries.clear();
    const String id = Item::GetName(m_path);
    // The root names no Graph object: nothing to list there.
    if (!facebookIdValid(id)) return kErrorNotSupported;
    const String token = m_values.text("access_token");
    // The listings run in order (albums, photos, uploaded videos), and a false from any of them
    // skips the rest.
    if (list(token, id + "/albums", ITEM_TYPE_FOLDER) && list(token, id + "/photos", ITEM_TYPE_CONTENT))
      list(token, id + "/videos/uploaded", ITEM_TYPE_CONTENT);
    return 0;
  });
}

int32_t FacebookFolder::Close() {
  // Resets position and entries, so the next Open starts from the first entry.
  m_position = 0;
  m_entries.clear();
  return 0;
}

int32_t FacebookFolder::NextItem(std::shared_ptr<Item>* item) {
  if (item == nullptr) return kErrorBadArgument;
  // Past the last entry the answer is kErrorNoItem, and the position does not move.
  if (m_position >= m_entries.size()) return kErrorNoItem;
  return absGuard([&] {
    const Entry& entry = m_entries[m_position];
    if (entry.type == ITEM_TYPE_FOLDER) {
      *item = newItem<FacebookFolder>(m_path + entry.id, true);
    } else {
      *item = newItem<FacebookContent>(m_path + entry.id, true);
    }
    ++m_position;
    return 0;
  });
}

int32_t FacebookFolder::NewFolder(const String&, std::shared_ptr<Folder>* folder) {
  if (folder == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    *folder = newItem<FacebookFolder>(m_path, false);
    return 0;
  });
}

int32_t FacebookFolder::NewContent(const String&, std::shared_ptr<Content>* content) {
  if (content == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    *content = newItem<FacebookContent>(m_path, false);
    return 0;
  });
}

int32_t FacebookFolder::ParseMetadata(Metadata* request, Metadata* result) {
  // A folder not yet created has no object to read.
  if (!m_exists) return kErrorNotFound;
  if (result == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    JsonValue reply;
    const int32_t rc = facebookReadObject(m_values.text("access_token"), Item::GetName(m_path), reply);
    if (rc != 0) return rc;
    const JsonValue& from = reply["from"];
    struct Field {
      const char* key;
      String value;
    };
    const Field fields[] = {
        {"title", facebookText(reply, "name")},
        {"description", facebookText(reply, "description")},
        {"from/id", facebookText(from, "id")},
        {"from/name", facebookText(from, "name")},
        {"create_time", facebookText(reply, "created_time")},
        {"update_time", facebookText(reply, "updated_time")},
        {"cover_photo", facebookText(reply, "cover_photo")},
        {"privacy", facebookText(reply, "privacy")},
        {"type", facebookText(reply, "type")},
    };
    const JsonValue& can = reply["can_upload"];
    // can_upload is reported as 1 only for a boolean true.
    const uint64_t canUpload = can.getType() == JsonType::Boolean && can.getBoolean() ? 1 : 0;
    // Only the nine field keys and can_upload are written; any other requested name is ignored.
    auto put = [&](const std::string& key) {
      for (const Field& f : fields) {
        if (key == f.key) set_meta(*result, f.key, f.value);
      }
      if (key == "can_upload") set_meta(*result, "can_upload", canUpload);
    };
    // With no request, every field and can_upload are written.
    if (request == nullptr) {
      for (const Field& f : fields) put(f.key);
      put("can_upload");
    } else {
      std::string name;
      vykMetadataReaderWriter::Value value;
      // Requested names are read by index until getField answers nonzero.
      for (int32_t i = 0; request->getField(i, name, value) == 0; ++i) put(name);
    }
    return 0;
  });
}

}  // namespace AbstractStorage
