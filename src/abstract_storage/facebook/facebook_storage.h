// A social network account as a storage: "facebook:" whose folders are the
// user ("me") and the user's albums and whose contents are photos and
// uploaded videos.  Reads, album creation and photo uploads go to the host
// in VYK_FACEBOOK_GRAPH_HOST, video uploads to VYK_FACEBOOK_VIDEO_HOST
// (host or host:port, HTTPS); unset, the request is not attempted.
#pragma once

#include "abstract_storage/http_transaction.h"
#include "abstract_storage/storage_item.h"
#include "json/json.h"

namespace AbstractStorage {

// The Graph protocol, one request at a time.  Replies are handed back
// unjudged: status and body.
class FacebookAPI {
 public:
  FacebookAPI() = default;
  // Ends a transaction still held, so no context outlives the client.
  ~FacebookAPI();
  FacebookAPI(const FacebookAPI&) = delete;
  FacebookAPI& operator=(const FacebookAPI&) = delete;

  int32_t initHttp();
  int32_t termHttp();
  int32_t GetObjectProperties(const String& token, const String& object, int32_t* status, String& body);
  int32_t CreateAlbum(const String& token, const String& owner, const String& name, const String& message,
                      const String& privacy, int32_t* status, String& body);
  int32_t StartUpload(const String& token, const String& target, const String& contentType, const String& fileName,
                      int32_t fileSize, const String& title, const String& text, const String& privacy,
                      uint64_t* contentLength);
  int32_t SendContent(const void* data, int32_t size);
  int32_t FinishUpload(int32_t* status, String& body);

  bool uploading() const { return m_transaction != nullptr; }

 private:
  int32_t request(const String& url, int32_t method, const HeaderMap& headers, const String& body,
                  int32_t* status, String& reply);
  int32_t endRequest();

  HttpTransaction* m_transaction = nullptr;
  int32_t m_uploadContentLength = 0;
};

// A Graph id as it may appear in a request path: letters, digits and "_".
bool facebookIdValid(const String& id);
// Multipart texts must not break out of their part: no CR, LF or '"' where
// `quoted`, and never the boundary's delimiter.
bool facebookPartTextValid(const String& text, bool quoted);

// Metadata fields by key on the JSON library's allocator.
class FacebookValues {
 public:
  FacebookValues();
  // Every field stored (a blob as "Invalid Type"); true when one of them
  // was "content_type".  Throws std::bad_alloc inside the layer.
  bool store(Metadata& metadata);
  String text(const char* key) const;
  int64_t integer(const char* key) const;
  void setUInteger(const char* key, uint64_t value);

 private:
  vyk::Json::Value m_values;
};

class FacebookService : public Service {
 public:
  int32_t SearchStorage() override;
  ServiceType GetServiceType() const override { return SERVICE_TYPE_FACEBOOK; }
  std::shared_ptr<Storage> create_storage_instance(const String& name) override;
};

class FacebookStorage : public Storage {
 public:
  explicit FacebookStorage(const String& name) : Storage(name) {}

  int32_t SetMetadata(Metadata* metadata) override;
  uint64_t GetCapability() const override { return 0x03C4000000000008ull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_FACEBOOK; }
  int32_t GetRootFolder(std::shared_ptr<Folder>* folder) override;
  int32_t GetStorageSize(int*, int*, int*) override { return kErrorNotSupported; }
  int32_t CreateRecursive(const String&, ItemType, std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t RemoveRecursive(const String&) override { return kErrorNotSupported; }
  bool IsExist(const String& path) override;
  int32_t GetItem(const String& path, std::shared_ptr<Item>* item) override;
  int32_t GetForder(const String& path, std::shared_ptr<Folder>* folder) override;
  int32_t GetContent(const String& path, std::shared_ptr<Content>* content) override;
  int32_t Serialize(std::shared_ptr<Content>, std::shared_ptr<Item>) override { return kErrorNotSupported; }
  int32_t Deserialize(std::shared_ptr<Content>, std::shared_ptr<Item>*) override { return kErrorNotSupported; }

  // "/" count, less a final one; -1 for an empty path.
  static int32_t countPathDepth(const String& path);

 private:
  int32_t readObject(const String& path, vyk::Json::Value& reply);

  FacebookValues m_values;
};

class FacebookFolder : public Folder {
 public:
  FacebookFolder(const String& path, bool exists) : Folder(path), m_exists(exists) {}

  int32_t writeExternal(std::shared_ptr<Content>) override { return kErrorNotSupported; }
  int32_t readExternal(std::shared_ptr<Content>) override { return kErrorNotSupported; }
  int32_t ParseMetadata(Metadata* request, Metadata* result) override;
  int32_t SetMetadata(Metadata* metadata) override;
  uint64_t GetCapability() const override { return 0x0000003FC000007Eull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_FACEBOOK; }
  int32_t Open(ItemType filter) override;
  int32_t Close() override;
  int32_t NextItem(std::shared_ptr<Item>* item) override;
  int32_t Remove(bool) override { return kErrorNotSupported; }
  int32_t NewFolder(const String& name, std::shared_ptr<Folder>* folder) override;
  int32_t RemoveFolder(const String&, bool) override { return kErrorNotSupported; }
  int32_t NewContent(const String& name, std::shared_ptr<Content>* content) override;
  int32_t RemoveContent(const String&) override { return kErrorNotSupported; }

 private:
  struct Entry {
    String id;
    ItemType type;
  };
  int32_t createAlbum();
  // One listing appended; false when its reply is not JSON.
  bool list(const String& token, const String& listing, ItemType type);

  bool m_exists;
  uint32_t m_position = 0;
  FacebookValues m_values;
  List<Entry> m_entries;
};

class FacebookContent : public Content {
 public:
  FacebookContent(const String& path, bool exists);
  ~FacebookContent() override;

  int32_t writeExternal(std::shared_ptr<Content>) override { return kErrorNotSupported; }
  int32_t readExternal(std::shared_ptr<Content>) override { return kErrorNotSupported; }
  int32_t ParseMetadata(Metadata* request, Metadata* result) override;
  int32_t SetMetadata(Metadata* metadata) override;
  uint64_t GetCapability() const override { return 0x0000000000037C5Aull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_FACEBOOK; }
  int32_t Rename(const String&) override { return kErrorNotSupported; }
  int32_t Open(int32_t mode, uint16_t permission) override;
  int32_t Close() override;
  int32_t Read(void*, int32_t, int32_t*) override { return kErrorNotSupported; }
  int32_t Write(const void* data, int32_t size, int32_t* count) override;
  int32_t SeekByte(int64_t, int32_t, int64_t*) override { return kErrorNotSupported; }
  int32_t SeekTime(int64_t, int64_t*) override { return kErrorNotSupported; }
  int32_t Flush() override { return kErrorNotSupported; }
  int32_t Remove() override { return kErrorNotSupported; }

 private:
  bool m_exists;
  FacebookValues m_values;
  FacebookAPI* m_api = nullptr;
};

// An object read through a temporary client: 0, the client's code,
// kErrorRequestFailed for a status other than 200, or the parser's code.
int32_t facebookReadObject(const String& token, const String& object, vyk::Json::Value& reply);
// A member as text: empty when absent or not a string.
String facebookText(const vyk::Json::Value& object, const char* key);

}  // namespace AbstractStorage
