/*
 * Turns a content object into one posted status. Fields stored by SetMetadata supply the text,
 * file name, size and OAuth keys. Open starts the request through a TwitterAPI placed in
 * StorageManager memory, Write streams the media through it, and Close reads the reply and records
 * the new status. m_uploaded splits the object's life in two. Before a successful Close,
 * ParseMetadata reports only the announced content_length; after it, Open is refused and
 * ParseMetadata reports the posted fields.
 */
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "abstract_storage/metadata_json.h"
#include "abstract_storage/storage_manager.h"
#include "abstract_storage/twitter/twitter_storage.h"
#include "common_lib/qib/media_type.h"

namespace AbstractStorage {

namespace {

using JsonValue = vyk::Json::Value;
using JsonType = vyk::Json::ValueType;

constexpr int32_t kOpenWriteCreate = 0x201;
constexpr int32_t kStatusOk = 200;
constexpr const char* kHostSetting = "VYK_TWITTER_API_HOST";
// Key under which Close stores the reply's media URL; ParseMetadata reads it back as content_url.
constexpr const char* kMediaUrlKey = "\x01media_url";

// The endpoint's host[:port], lower-case and without the default port, so
// the signed URL is the one the service rebuilds; empty when unset, said
// once.
String endpointHost() {
  // The variable is read on every call, so a change takes effect on the next Open. The atomic
  // exchange makes the missing-host message print once per process, even across threads.
  const char* host = std::getenv(kHostSetting);
  if (host == nullptr || *host == '\0') {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) std::printf("[TwitterAPI] REST endpoint host not set: %s\n", kHostSetting);
    return String();
  }
  String out;
  for (const char* p = host; *p != '\0'; ++p) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  // Only a trailing ":443" is removed: "Api.Host:443" becomes "api.host", other ports stay, and a
  // bare ":443" is kept whole.
  if (out.size() > 4 && out.compare(out.size() - 4, 4, ":443") == 0) out.resize(out.size() - 4);
  return out;
}

String jsonString(const JsonValue& v) {
  // Missing keys and values that are not strings both read as empty.
  if (v.getType() != JsonType::String) return String();
  return String(v.getString().data(), v.getString().size());
}

// A status id is decimal digits; it becomes the last component of the
// content's path, so nothing else may pass.
bool statusIdValid(const String& id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TwitterContent::TwitterContent(const String& path, bool uploaded)
    : Content(path), m_uploaded(uploaded), m_metadata(JsonType::Object) {
  // setText and SetMetadata need m_metadata to be an object; otherwise construction fails with
  // bad_alloc.
  if (m_metadata.getType() != JsonType::Object) throw std::bad_alloc();
  // Without a client every upload operation answers kErrorNoObject.
  void* memory = StorageManager::GetInstance()->Malloc(sizeof(TwitterAPI));
  // The object is built with placement new in StorageManager memory, so the destructor must run
  // ~TwitterAPI explicitly and return the block with Free rather than delete.
  if (memory != nullptr) m_api = new (memory) TwitterAPI;
}

TwitterContent::~TwitterContent() {
  if (m_api != nullptr) {
    m_api->~TwitterAPI();
    StorageManager::GetInstance()->Free(m_api);
  }
}

String TwitterContent::text(const char* key) const { return jsonString(m_metadata[key]); }

int64_t TwitterContent::integer(const char* key) const {
  return jsonInteger(m_metadata[key]);
}

void TwitterContent::setText(const char* key, const String& value) {
  vyk::Json::Object* o = m_metadata.referObject();
  if (o == nullptr) throw std::bad_alloc();
  if ((*o)[vyk::Json::String(key)].set(vyk::Json::String(value.data(), value.size())) != 0) throw std::bad_alloc();
}

int32_t TwitterContent::SetMetadata(Metadata* metadata) {
  if (metadata == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    // The callback rebuilds m_mimeTypes from content_type. It ends empty, or holding the one id,
    // depending on whether vykMediaType::getInt returns 0.
    storeMetadataFields(*metadata, m_metadata, false, [this] {
      m_mimeTypes.clear();
      uint32_t id = 0;
      const String type = text("content_type");
      if (vykMediaType::getInt(std::string(type.data(), type.size()), id) == 0) m_mimeTypes.push_back(id);
    });
    return 0;
  });
}

int32_t TwitterContent::ParseMetadata(Metadata*, Metadata* result) {
  if (result == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    if (m_uploaded) {
      set_meta(*result, "description", text("description"));
      set_meta(*result, "create_time", text("create_time"));
      set_meta(*result, "content_url", text(kMediaUrlKey));
    } else {
      // This is the Content-Length that Open announced, so it is meaningful only after Open.
      set_meta(*result, "content_length", static_cast<uint64_t>(integer("content_length")));
    }
    return 0;
  });
}

int32_t TwitterContent::Open(int32_t mode, uint16_t) {
  if (m_api == nullptr) return kErrorNoObject;
  // Only this exact write-create mode is accepted; reading and every other mode are refused.
  if (mode != kOpenWriteCreate) return kErrorBadArgument;
  // After a successful Close, the same object cannot post again.
  if (m_uploaded) return kErrorAlreadyDone;
  return absGuard([&] {
    const String status = text("description");
    const String fileName = text("filename");
    // The client counts in 32 bits: a size it cannot carry is refused
    // rather than turned into a status without its media.
    const int64_t size = integer("filesize");
    // This repeats TwitterAPI::Start's bound before the value is narrowed to int32, so the cast
    // below cannot wrap. A filesize of 0 passes and posts text only.
    if (size < 0 || static_cast<uint64_t>(size) + TwitterAPI::kHeadFixedLength + TwitterAPI::kClosingLength +
                            status.size() + fileName.size() >=
                        0x80000000ull)
      return kErrorBadArgument;
    const String host = endpointHost();
    if (host.empty()) return kErrorRequestFailed;
    m_api->SetAuthParam(text("oauth10_consumer_key"), text("oauth10_consumer_secret"), text("oauth10_token"),
                        text("oauth10_token_secret"));
    // Start does not use the content type, so media always goes as application/octet-stream.
    const int32_t rc = m_api->Start(host, status, fileName, text("content_type"), static_cast<int32_t>(size));
    if (rc < 0) {
      std::printf("***** %s:%d Start Fail[%d]\n", "Open", 83, rc);
      return rc;
    }
    vyk::Json::Object* o = m_metadata.referObject();
    // Stores the announced length so ParseMetadata can report it while the upload is open.
    if (o == nullptr || (*o)[vyk::Json::String("content_length")].set(static_cast<int64_t>(m_api->contentLength())) != 0)
      throw std::bad_alloc();
    return 0;
  });
}

int32_t TwitterContent::Write(const void* data, int32_t size, int32_t* count) {
  if (m_api == nullptr) return kErrorNoObject;
  if (count == nullptr || size < 0 || (data == nullptr && size > 0)) return kErrorBadArgument;
  // All or nothing: a refused or failed chunk counts 0 bytes, otherwise the whole size is counted.
  const int32_t rc = m_api->SendContent(data, size);
  *count = rc < 0 ? 0 : size;
  return rc < 0 ? rc : 0;
}

// Success needs status 200 and a JSON reply naming the new status: the
// content is posted only then and its path ends in that id.
int32_t TwitterContent::Close() {
  if (m_api == nullptr) return kErrorNoObject;
  return absGuard([&] {
    int32_t status = 0;
    String body;
    const int32_t rc = m_api->Finish(&status, body);
    if (rc != 0 || status != kStatusOk) {
      std::printf("%s:%d Finish Fail[%d][%d]\n", "Close", 122, rc, status);
      std::printf("-----> [\n%s\n]\n", body.c_str());
      return kErrorRequestFailed;
    }
    JsonValue reply;
    const int32_t parsed = vyk::Json::Parser::parse(reply, body.data(), body.size());
    // A reply that is not JSON returns the parser's negative code.
    if (parsed < 0) return parsed;
    const String id = jsonString(reply["id_str"]);
    if (!statusIdValid(id)) {
      std::printf("[AbstractStorage:TwitterContent]%s reply without an id\n", "Close");
      return kErrorRequestFailed;
    }
    const String created = jsonString(reply["created_at"]);
    String mediaUrl;
    // Only the first media entry is read; a text-only status leaves the URL empty.
    const JsonValue& media = reply["entities"]["media"];
    if (media.getType() == JsonType::Array && !media.getArray().empty())
      mediaUrl = jsonString(media.getArray().front()["media_url"]);
    // The reply's fields are stored before the path and flag change, so a throw from setText
    // leaves m_path and m_uploaded as they were.
    setText("create_time", created);
    setText(kMediaUrlKey, mediaUrl);
    m_path += id;
    // From here on, Open returns kErrorAlreadyDone and ParseMetadata reports the posted fields.
    m_uploaded = true;
    return 0;
  });
}

}  // namespace AbstractStorage
