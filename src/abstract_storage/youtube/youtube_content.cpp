/*
 * Presents one resumable video upload as a storage content whose form lives in a JSON object, and
 * drives the YoutubeAPI it owns from that form. SetMetadata fills the form. Open asks the service
 * for an upload location and starts the upload, Write passes bytes on, and Close either suspends a
 * partial upload or finishes it and appends the returned video id to the path. SeekByte resumes a
 * suspended upload from the location kept in the form. writeExternal and readExternal save and
 * restore that form, so a restored content goes on with SeekByte rather than Open.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "abstract_storage/metadata_json.h"
#include "abstract_storage/storage_manager.h"
#include "abstract_storage/youtube/youtube_storage.h"
#include "common_lib/qib/media_type.h"

namespace AbstractStorage {

namespace {

using JsonValue = vyk::Json::Value;
using JsonType = vyk::Json::ValueType;

// The one mode Open accepts; any other mode is a bad argument.
constexpr int32_t kOpenWriteCreate = 0x201;
// Chunk size for youtubeReadSaved, whose buffer has one byte more for the terminator.
constexpr int32_t kReadPiece = 511;
// Added to the temporary file's open flags so that a file a killed writer left behind is emptied
// before reuse.
constexpr int32_t kOpenTruncate = 0x400;
constexpr uint16_t kFormMode = 0600;
constexpr int32_t kStatusOk = 200;
// The uint32_t maximum: Open and SeekByte check sizes against it before narrowing to uint32_t.
constexpr uint64_t kMaxSize = 0xffffffffull;
constexpr const char* kHostSetting = "VYK_YOUTUBE_UPLOAD_HOST";

// The endpoint is a setting without a built-in value: say so once.
bool endpointSet() {
  // Read on every call, so a change of the setting is seen; an empty value counts as unset.
  const char* host = std::getenv(kHostSetting);
  if (host != nullptr && *host != '\0') return true;
  // The exchange lets only the first caller, in any thread, print the notice for the life of the
  // process.
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) std::printf("[YoutubeAPI] upload endpoint host not set: %s\n", kHostSetting);
  return false;
}

// Copies with an explicit length, so the bytes are taken as they are, embedded NULs included.
vyk::Json::String jsonText(const String& s) { return vyk::Json::String(s.data(), s.size()); }

// A video id is letters, digits, "-" and "_"; it becomes the last
// component of the content's path, so nothing else may pass.
bool videoIdValid(const String& id) {
  // An empty id is refused, so Close never marks a content uploaded without extending its path.
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Used for the category id: "22" passes, while "22a" and an empty or missing category fail Open.
bool digitsOnly(const String& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

YoutubeContent::YoutubeContent(const String& path, bool uploaded)
    : Content(path), m_uploaded(uploaded), m_metadata(JsonType::Object) {
  // A form that did not come out as an object is treated like an allocation failure.
  if (m_metadata.getType() != JsonType::Object) throw std::bad_alloc();
  // The API object lives in StorageManager memory via placement new, so the destructor must
  // destroy it in place and Free it rather than delete it.
  void* memory = StorageManager::GetInstance()->Malloc(sizeof(YoutubeAPI));
  if (memory == nullptr) throw std::bad_alloc();
  m_api = new (memory) YoutubeAPI;
}

YoutubeContent::~YoutubeContent() {
  if (m_api != nullptr) {
    m_api->~YoutubeAPI();
    StorageManager::GetInstance()->Free(m_api);
  }
}

String YoutubeContent::text(const char* key) const {
  const JsonValue& v = m_metadata[key];
  // Any value that is not a string yields an empty String, so callers cannot tell absent from
  // empty.
  if (v.getType() != JsonType::String) return String();
  const vyk::Json::String& s = v.getString();
  return String(s.data(), s.size());
}

int64_t YoutubeContent::integer(const char* key) const {
  return jsonInteger(m_metadata[key]);
}

void YoutubeContent::setText(const char* key, const String& value) {
  vyk::Json::Object* o = m_metadata.referObject();
  if (o == nullptr) throw std::bad_alloc();
  // A null object or a failed set throws std::bad_alloc instead of returning a code.
  if ((*o)[vyk::Json::String(key)].set(jsonText(value)) != 0) throw std::bad_alloc();
}

void YoutubeContent::setInteger(const char* key, int64_t value) {
  vyk::Json::Object* o = m_metadata.referObject();
  if (o == nullptr) throw std::bad_alloc();
  if ((*o)[vyk::Json::String(key)].set(value) != 0) throw std::bad_alloc();
}

int32_t YoutubeContent::SetMetadata(Metadata* metadata) {
  // A null argument is refused before absGuard runs.
  if (metadata == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    storeMetadataFields(*metadata, m_metadata, false, [this] {
      // The type list is rebuilt from "content_type" each time: it is cleared, and at most one id
      // is added, only when getInt maps the type.
      m_mimeTypes.clear();
      uint32_t id = 0;
      const String type = text("content_type");
      if (vykMediaType::getInt(std::string(type.data(), type.size()), id) == 0) m_mimeTypes.push_back(id);
    });
    return 0;
  });
}

int32_t YoutubeContent::ParseMetadata(Metadata*, Metadata* result) {
  if (result == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    // Only an uploaded content reports its title and the other fields; every content reports
    // content_length, which Open or readExternal sets.
    if (m_uploaded) {
      for (const char* key : {"title", "description", "yt:categoryid", "yt:keyword", "content_url", "create_time"})
        set_meta(*result, key, text(key));
    }
    set_meta(*result, "content_length", static_cast<uint64_t>(integer("content_length")));
    return 0;
  });
}

int32_t YoutubeContent::Open(int32_t mode, uint16_t) {
  // The permission argument is ignored, and an already uploaded content cannot be opened again.
  if (mode != kOpenWriteCreate) return kErrorBadArgument;
  if (m_uploaded) return kErrorAlreadyDone;
  return absGuard([&] {
    // A size the 32-bit protocol fields cannot carry, or a category that
    // is not a bare number, never reaches the service.
    const int64_t size = integer("filesize");
    const String category = text("yt:categoryid");
    if (size < 0 || static_cast<uint64_t>(size) > kMaxSize || !digitsOnly(category)) return kErrorBadArgument;
    // Checked after the form, so a bad form is reported as a bad argument even when no host is
    // set.
    if (!endpointSet()) return kErrorRequestFailed;
    // The token is read from the form on every request because the saved form leaves it out.
    m_api->SetAccessToken(text("access_token"));
    String location;
    int32_t rc = m_api->GetUploadLocation(text("content_type"), static_cast<uint32_t>(size), text("title"),
                                          text("description"), category, text("yt:keyword"), location);
    if (rc < 0) {
      std::printf("***** %s:%d GetUploadLocation Fail[%d]\n", "Open", 84, rc);
      return rc;
    }
    rc = m_api->Start(location);
    if (rc < 0) {
      std::printf("***** %s:%d Start Fail[%d]\n", "Open", 91, rc);
      return rc;
    }
    // Kept only after Start succeeds, so a failed Open leaves no location for SeekByte to resume.
    setText("upload_location", location);
    setInteger("content_length", size);
    return 0;
  });
}

int32_t YoutubeContent::Write(const void* data, int32_t size, int32_t* count) {
  // A size of 0 is passed on; negative sizes and a null count are refused.
  if (count == nullptr || size < 0) return kErrorBadArgument;
  const int32_t rc = m_api->SendContent(data, size);
  *count = rc < 0 ? 0 : size;
  return rc < 0 ? rc : 0;
}

// All bytes sent: success needs status 200 and a JSON reply naming the
// video; the content counts as uploaded only then.
int32_t YoutubeContent::Close() {
  return absGuard([&] {
    // With fewer bytes sent than announced, for example 3000 of 5000, the upload is suspended and
    // m_uploaded stays false, so SeekByte can resume it later.
    if (m_api->sent() < m_api->contentLength()) {
      std::printf("[YOUTUBE UPLOAD] SUSPEND(%d/%d)\n", m_api->sent(), m_api->contentLength());
      return m_api->Suspend();
    }
    int32_t status = 0;
    String body;
    // Finish may hand back the answer a Resume status query already received.
    const int32_t rc = m_api->Finish(&status, body);
    if (rc != 0 || status != kStatusOk) return kErrorRequestFailed;
    JsonValue reply;
    const int32_t parsed = vyk::Json::Parser::parse(reply, body.data(), body.size());
    // A parse failure is returned with its own code.
    if (parsed < 0) return parsed;
    const JsonValue& id = reply["id"];
    const String text =
        id.getType() == JsonType::String ? String(id.getString().data(), id.getString().size()) : String();
    if (!videoIdValid(text)) {
      std::printf("[AbstractStorage:YoutubeContent]%s reply without an id\n", "Close");
      return kErrorRequestFailed;
    }
    // The id is appended to the path as it stands.
    m_path += text;
    m_uploaded = true;
    return 0;
  });
}

int32_t YoutubeContent::SeekByte(int64_t offset, int32_t origin, int64_t* position) {
  // Only SeekByte(0, kSeekCur) is accepted: it means resume, and reports the position reached.
  if (offset != 0 || origin != kSeekCur || position == nullptr) return kErrorBadArgument;
  return absGuard([&] {
    const int64_t size = integer("content_length");
    // "content_length" was stored by Open or restored by readExternal.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxSize) return kErrorBadArgument;
    if (!endpointSet()) return kErrorRequestFailed;
    m_api->SetAccessToken(text("access_token"));
    String location = text("upload_location");
    const int32_t rc = m_api->Resume(location, position, static_cast<uint32_t>(size), text("content_type"));
    if (rc != 0) return rc;
    // Resume may replace the location, so the form is updated for a later resume.
    setText("upload_location", location);
    return 0;
  });
}

namespace {

// The form goes to a file of its own beside the target, synced, then
// renamed over it: the target holds the old form or the new one whole,
// whatever stops the writer. Each writer of this process has its own
// name; one a killed writer left is truncated and used again.
int32_t replaceWhole(Content& target, const char* data, int32_t size) {
  // A process-wide counter gives each call its own name, such as "x.tmp2" for the third writer of
  // target "x".
  static std::atomic<uint32_t> serial{0};
  const String path = target.GetPathName();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%u", serial.fetch_add(1));
  const String temp = path + suffix;
  std::shared_ptr<Storage> storage;
  int32_t rc = StorageManager::GetInstance()->GetStorage(target.GetStorageName(), &storage);
  if (rc != 0) return rc;
  std::shared_ptr<Item> item;
  rc = storage->CreateRecursive(temp, ITEM_TYPE_CONTENT, &item);
  std::shared_ptr<Content> file;
  // A leftover file with that name is opened and reused rather than failing the save.
  if (rc == kErrorAlreadyDone) {
    rc = storage->GetContent(temp, &file);
  } else if (rc == 0) {
    file = std::static_pointer_cast<Content>(item);
    if (item->GetType() != ITEM_TYPE_CONTENT) rc = kErrorNotSupported;
  }
  if (rc != 0) return rc;
  // Truncation matters for a reused file, which may hold an older, longer form.
  rc = file->Open(kOpenWrite | kOpenCreate | kOpenTruncate, kFormMode);
  if (rc < 0) return rc;
  int32_t count = 0;
  rc = file->Write(data, size, &count);
  // A short write counts as failure.
  if (rc >= 0 && count != size) rc = kErrorRequestFailed;
  if (rc >= 0) rc = file->Flush();
  // Close runs even after a failed write or flush, but its code counts only when the steps before
  // it succeeded.
  const int32_t closed = file->Close();
  if (rc >= 0) rc = closed;
  // The rename comes last, after flush and close, so the target changes only once the whole form
  // is on storage.
  if (rc >= 0) rc = file->Rename(path);
  if (rc < 0) {
    // Any failure removes the temporary file and leaves the target as it was.
    file->Remove();
    return rc;
  }
  return 0;
}

}  // namespace

int32_t YoutubeContent::writeExternal(std::shared_ptr<Content> target) {
  if (!target) return kErrorBadArgument;
  return absGuard([&] {
    // The token stays out of the saved form: the caller sets it again.
    JsonValue metadata(m_metadata);
    if (vyk::Json::Object* o = metadata.referObject()) o->erase(vyk::Json::String("access_token"));
    vyk::Json::Object saved;
    // Service and type are stored so that Deserialize can check them before building a content.
    saved[vyk::Json::String("service")].set(static_cast<int64_t>(GetService()));
    saved[vyk::Json::String("type")].set(static_cast<int64_t>(GetType()));
    if (saved[vyk::Json::String("metadata")].set(metadata) != 0) throw std::bad_alloc();
    JsonValue root(saved);
    vyk::Json::String out;
    if (root.serialize(out) != 0) throw std::bad_alloc();
    return replaceWhole(*target, out.data(), static_cast<int32_t>(out.size()));
  });
}

int32_t youtubeReadSaved(const std::shared_ptr<Content>& source, vyk::Json::Value& saved) {
  if (!source) return kErrorBadArgument;
  // The content is closed again after the loop whatever the reads returned.
  source->Open(kOpenRead, 0);
  String text;
  char piece[kReadPiece + 1];
  for (;;) {
    int32_t count = 0;
    const int32_t rc = source->Read(piece, kReadPiece, &count);
    // Reading stops at the first error or empty read; the text gathered so far is parsed.
    if (rc != 0 || count <= 0) break;
    piece[count] = '\0';
    text.append(piece);
  }
  source->Close();
  return vyk::Json::Parser::parse(saved, text.data(), text.size());
}

int32_t YoutubeContent::readExternal(std::shared_ptr<Content> source) {
  return absGuard([&] {
    JsonValue saved;
    const int32_t rc = youtubeReadSaved(source, saved);
    if (rc < 0) return rc;
    const JsonValue& metadata = saved["metadata"];
    // Any "metadata" that is not an object is refused with kErrorNotSupported.
    if (metadata.getType() != JsonType::Object) return kErrorNotSupported;
    // The whole form is replaced; the path and the uploaded flag are not touched.
    if (m_metadata.set(metadata) != 0) throw std::bad_alloc();
    return 0;
  });
}

}  // namespace AbstractStorage
