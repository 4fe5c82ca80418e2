/*
 * A Facebook photo or video item. It keeps the metadata it is given, uploads new content through
 * its own FacebookAPI in Open, Write and Close, and reads the Graph object once it exists.
 * SetMetadata must come before Open: the media id mapped from content_type picks either the video
 * target or the "photos" edge of the name in the path. Close adds the reply's id to the path and
 * marks the item existing. Before that, ParseMetadata reports only the content length that Open
 * stored.
 */
#include <cstdio>
#include <new>

#include "abstract_storage/facebook/facebook_storage.h"
#include "abstract_storage/storage_manager.h"
#include "common_lib/qib/media_type.h"

namespace AbstractStorage {

namespace {

using JsonValue = vyk::Json::Value;
using JsonType = vyk::Json::ValueType;

// The only open mode accepted is this one, for writing a new item.
constexpr int32_t kOpenWriteCreate = 0x201;
// The media class is the media id's upper 16 bits; an id of 0x00040001 has class 4 and uploads as
// a video.
constexpr uint32_t kClassPhoto = 2;
constexpr uint32_t kClassVideo = 4;

String jsonText(const JsonValue& v) {
  vyk::Json::String out;
  // A failed conversion is reported as bad_alloc.
  if (v.toString(out) != 0) throw std::bad_alloc();
  return String(out.data(), out.size());
}

}  // namespace

// The client lives in memory from the StorageManager, so the destructor calls ~FacebookAPI itself
// and hands the block back with Free.
FacebookContent::FacebookContent(const String& path, bool exists) : Content(path), m_exists(exists) {
  // Without a client Open, Write and Close answer kErrorNoObject.
  void* memory = StorageManager::GetInstance()->Malloc(sizeof(FacebookAPI));
  if (memory != nullptr) m_api = new (memory) FacebookAPI;
}

FacebookContent::~FacebookContent() {
  if (m_api != nullptr) {
    m_api->~FacebookAPI();
    StorageManager::GetInstance()->Free(m_api);
  }
}

int32_t FacebookContent::SetMetadata(Metadata* metadata) {
  if (metadata == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    // The type list is rebuilt only when store returns true. A content_type with no media id
    // leaves it empty, and Open then answers kErrorNotSupported.
    if (m_values.store(*metadata)) {
      m_mimeTypes.clear();
      uint32_t id = 0;
      const String type = m_values.text("content_type");
      if (vykMediaType::getInt(std::string(type.data(), type.size()), id) == 0) m_mimeTypes.push_back(id);
    }
    return 0;
  });
}

int32_t FacebookContent::Open(int32_t mode, uint16_t) {
  if (mode != kOpenWriteCreate) return kErrorBadArgument;
  // An item that already exists cannot be opened for writing.
  if (m_exists) return kErrorAlreadyDone;
  if (m_api == nullptr) return kErrorNoObject;
  // One request at a time: an open upload is not replaced.
  if (m_api->uploading()) return kErrorAlreadyDone;
  return absGuard([&] {
    if (m_mimeTypes.empty()) return kErrorNotSupported;
    const uint32_t mediaClass = m_mimeTypes.front() >> 16;
    String target;
    if (mediaClass == kClassVideo) {
      target = "me/videos";
    } else if (mediaClass == kClassPhoto) {
      target = Item::GetName(m_path) + "/photos";
    } else {
      return kErrorNotSupported;
    }
    // StartUpload takes an int32_t size, so a negative size or one above INT32_MAX is refused
    // before any request.
    const int64_t size = m_values.integer("filesize");
    if (size < 0 || size > INT32_MAX) return kErrorBadArgument;
    uint64_t length = 0;
    const int32_t rc = m_api->StartUpload(m_values.text("access_token"), target, m_values.text("content_type"),
                                          m_values.text("filename"), static_cast<int32_t>(size),
                                          m_values.text("title"), m_values.text("description"),
                                          m_values.text("privacy"), &length);
    if (rc != 0) {
      std::printf("[AbstractStorage:FacebookContent]%s StartUpload Error [%#x]\n", "Open", static_cast<unsigned>(rc));
      return rc;
    }
    // Stored so that ParseMetadata can report the length while the item is still new.
    m_values.setUInteger("content_length", length);
    return 0;
  });
}

int32_t FacebookContent::Write(const void* data, int32_t size, int32_t* count) {
  if (count == nullptr) return kErrorBadArgument;
  *count = 0;
  if (m_api == nullptr) return kErrorNoObject;
  const int32_t rc = m_api->SendContent(data, size);
  if (rc != 0) {
    std::printf("[AbstractStorage:FacebookContent]%s SendContent Error [%#x]\n", "Write", static_cast<unsigned>(rc));
    return rc;
  }
  *count = size;
  return 0;
}

// Success needs status 200 and a JSON reply naming a plain id: anything
// else would leave the folder's id as the new item's.
int32_t FacebookContent::Close() {
  if (m_api == nullptr) return kErrorNoObject;
  return absGuard([&] {
    int32_t status = 0;
    String body;
    const int32_t rc = m_api->FinishUpload(&status, body);
    // A client error and a non-200 status both give kErrorRequestFailed, and m_exists stays false.
    if (rc != 0 || status != 200) {
      std::printf("[AbstractStorage:FacebookContent]%s FinishUpload Error [%#x:%d]\n", "Close",
                  static_cast<unsigned>(rc), status);
      return kErrorRequestFailed;
    }
    JsonValue reply;
    const String id =
        vyk::Json::Parser::parse(reply, body.data(), body.size()) == 0 ? facebookText(reply, "id") : String();
    if (!facebookIdValid(id)) {
      std::printf("[AbstractStorage:FacebookContent]%s reply without an id\n", "Close");
      return kErrorRequestFailed;
    }
    m_path += id;
    m_exists = true;
    return 0;
  });
}

int32_t FacebookContent::ParseMetadata(Metadata* request, Metadata* result) {
  if (result == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    if (!m_exists) {
      // A new item has no Graph object yet; only the length stored by Open is reported.
      set_meta(*result, "content_length", static_cast<uint64_t>(m_values.integer("content_length")));
      return 0;
    }
    JsonValue reply;
    const int32_t rc = facebookReadObject(m_values.text("access_token"), Item::GetName(m_path), reply);
    if (rc != 0) return rc;
    // The object is read first, but a list of requested fields is not served.
    if (request != nullptr) return kErrorNotServed;
    const JsonValue& from = reply["from"];
    // Negative integers and values that are not numbers become 0.
    auto number = [&](const char* key) {
      const JsonValue& v = reply[key];
      if (v.getType() == JsonType::UInteger) return v.getUInteger();
      if (v.getType() == JsonType::Integer && v.getInteger() >= 0) return static_cast<uint64_t>(v.getInteger());
      return uint64_t{0};
    };
    set_meta(*result, "title", facebookText(reply, "name"));
    set_meta(*result, "from/id", facebookText(from, "id"));
    set_meta(*result, "from/name", facebookText(from, "name"));
    set_meta(*result, "create_time", facebookText(reply, "created_time"));
    set_meta(*result, "update_time", facebookText(reply, "updated_time"));
    set_meta(*result, "content_url", facebookText(reply, "source"));
    set_meta(*result, "fb:picture", facebookText(reply, "picture"));
    set_meta(*result, "fb:source", facebookText(reply, "source"));
    set_meta(*result, "height", number("height"));
    set_meta(*result, "width", number("width"));
    set_meta(*result, "fb:icon", facebookText(reply, "icon"));
    auto sizes = [&](const char* array, const char* member) {
      const JsonValue& list = reply[array];
      if (list.getType() != JsonType::Array) return;
      for (const JsonValue& element : list.getArray()) {
        // Each image is keyed by the JSON text of its height and width, so sizes that are alike
        // share a key.
        const String key = "images_url/" + jsonText(element["height"]) + "/" + jsonText(element["width"]);
        set_meta(*result, key, facebookText(element, member));
      }
    };
    sizes("images", "source");
    sizes("format", "picture");
    return 0;
  });
}

}  // namespace AbstractStorage
