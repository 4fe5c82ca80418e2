// The Twitter account as a write-only storage: "twitter:" with the one
// folder "twitter:/me", whose contents each post one status (text only or
// with one media file), signed with OAuth 1.0a.  The REST endpoint's host
// comes from VYK_TWITTER_API_HOST (host or host:port, reached over HTTPS);
// unset, no status is posted.
#pragma once

#include "abstract_storage/http_transaction.h"
#include "abstract_storage/storage_item.h"
#include "abstract_storage/twitter/oauth10a.h"
#include "json/json.h"

namespace AbstractStorage {

// The status update requests, one at a time.
class TwitterAPI {
 public:
  // The multipart head around the status and file name, and the closing line.
  static constexpr uint32_t kHeadFixedLength = 226;
  // Together with kHeadFixedLength this bounds a media request. A 10-byte status, an 8-byte file
  // name and 1000 media bytes announce 226+10+8+1000+38 = 1282.
  static constexpr uint32_t kClosingLength = 38;

  TwitterAPI() = default;
  // Ends a transaction still held.
  ~TwitterAPI();
  // Copying is deleted because the object owns m_transaction; two copies would both Term and
  // delete it.
  TwitterAPI(const TwitterAPI&) = delete;
  TwitterAPI& operator=(const TwitterAPI&) = delete;

  // initHttp replaces any held transaction with a new one. termHttp ends and frees it, and returns
  // 0 when none is held.
  int32_t initHttp();
  int32_t termHttp();
  // Draws the request's timestamp and nonce.
  int32_t SetAuthParam(const String& consumerKey, const String& consumerSecret, const String& token,
                       const String& tokenSecret);
  // `host` is the endpoint's normalised host[:port].  A media size of 0 or
  // less posts text only.
  int32_t Start(const String& host, const String& status, const String& fileName, const String& contentType,
                int32_t mediaSize);
  // Takes media bytes only, after Start of a media request; the running total may not pass the
  // media size.
  int32_t SendContent(const void* data, int32_t size);
  // Needs Start first and, for media, exactly mediaSize bytes through SendContent. With fewer
  // bytes, it ends the request and fails.
  int32_t Finish(int32_t* status, String& body);

  // Valid after Start; TwitterContent stores it as content_length.
  uint32_t contentLength() const { return m_contentLength; }

 private:
  // Holds the keys given to SetAuthParam and builds each Authorization header.
  OAuth10A m_signer;
  // Owned. It is non-null only while a request is open or after a Term failed.
  HttpTransaction* m_transaction = nullptr;
  String m_url;
  // Set by Start. It decides whether Finish sends the closing line and whether SendContent accepts
  // bytes.
  bool m_media = false;
  uint32_t m_contentLength = 0;
  // Media bytes announced by Start; 0 for a text-only status.
  uint32_t m_mediaSize = 0;
  // Media bytes accepted so far; Finish requires this to equal m_mediaSize.
  uint32_t m_sent = 0;
};

class TwitterService : public Service {
 public:
  int32_t SearchStorage() override;
  ServiceType GetServiceType() const override { return SERVICE_TYPE_TWITTER; }
  std::shared_ptr<Storage> create_storage_instance(const String& name) override;
};

class TwitterStorage : public Storage {
 public:
  explicit TwitterStorage(const String& name) : Storage(name) {}

  uint64_t GetCapability() const override { return 0x0180000000000000ull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_TWITTER; }
  int32_t GetRootFolder(std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t GetStorageSize(int*, int*, int*) override { return kErrorNotSupported; }
  int32_t CreateRecursive(const String&, ItemType, std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t RemoveRecursive(const String&) override { return kErrorNotSupported; }
  // No path is reported as existing, not even "twitter:/me".
  bool IsExist(const String&) override { return false; }
  int32_t GetItem(const String& path, std::shared_ptr<Item>* item) override;
  int32_t GetForder(const String& path, std::shared_ptr<Folder>* folder) override;
  int32_t GetContent(const String&, std::shared_ptr<Content>*) override { return kErrorNotSupported; }
  int32_t Serialize(std::shared_ptr<Content>, std::shared_ptr<Item>) override { return kErrorNotSupported; }
  int32_t Deserialize(std::shared_ptr<Content>, std::shared_ptr<Item>*) override { return kErrorNotSupported; }
};

class TwitterFolder : public Folder {
 public:
  explicit TwitterFolder(const String& path) : Folder(path) {}

  uint64_t GetCapability() const override { return 0x0000001000000000ull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_TWITTER; }
  int32_t Open(ItemType) override { return kErrorNotSupported; }
  int32_t Close() override { return kErrorNotSupported; }
  int32_t NextItem(std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t Remove(bool) override { return kErrorNotSupported; }
  int32_t NewFolder(const String&, std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t RemoveFolder(const String&, bool) override { return kErrorNotSupported; }
  // NewContent is the one folder operation implemented here.
  int32_t NewContent(const String& name, std::shared_ptr<Content>* content) override;
  int32_t RemoveContent(const String&) override { return kErrorNotSupported; }
};

// A write-only content that becomes one status: opened once in write-create mode, written with the
// media, then closed to post.
class TwitterContent : public Content {
 public:
  TwitterContent(const String& path, bool uploaded);
  ~TwitterContent() override;

  int32_t writeExternal(std::shared_ptr<Content>) override { return kErrorNotSupported; }
  int32_t readExternal(std::shared_ptr<Content>) override { return kErrorNotSupported; }
  int32_t ParseMetadata(Metadata* request, Metadata* result) override;
  int32_t SetMetadata(Metadata* metadata) override;
  uint64_t GetCapability() const override { return 0x0000000000006c0aull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_TWITTER; }
  int32_t Rename(const String&) override { return kErrorNotSupported; }
  int32_t Open(int32_t mode, uint16_t permission) override;
  int32_t Close() override;
  int32_t Read(void*, int32_t, int32_t*) override { return kErrorNotSupported; }
  // Streams media bytes through the open request; reading, seeking and Flush are not supported.
  int32_t Write(const void* data, int32_t size, int32_t* count) override;
  int32_t SeekByte(int64_t, int32_t, int64_t*) override { return kErrorNotSupported; }
  int32_t SeekTime(int64_t, int64_t*) override { return kErrorNotSupported; }
  int32_t Flush() override { return kErrorNotSupported; }
  int32_t Remove() override { return kErrorNotSupported; }

 private:
  String text(const char* key) const;
  int64_t integer(const char* key) const;
  void setText(const char* key, const String& value);

  // True once posted, or when built as uploaded. Open is then refused, and ParseMetadata reports
  // the reply's fields instead of content_length.
  bool m_uploaded;
  // A JSON object holding the fields from SetMetadata plus the values that Open and Close add.
  vyk::Json::Value m_metadata;
  // Null when the StorageManager allocation failed; every upload call then returns kErrorNoObject.
  TwitterAPI* m_api = nullptr;
};

}  // namespace AbstractStorage
