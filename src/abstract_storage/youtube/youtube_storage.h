// The video service as a storage: "youtube:" with the one folder
// "youtube:/me", whose contents are resumable video uploads.  The upload
// endpoint's host comes from VYK_YOUTUBE_UPLOAD_HOST (host or host:port,
// reached over HTTPS); unset, no upload or resume is attempted.  An upload
// location is used only when it is https on that host.  The saved upload
// form is written beside its target, synced and renamed over it.
#pragma once

#include "abstract_storage/http_transaction.h"
#include "abstract_storage/storage_item.h"
#include "json/json.h"

namespace AbstractStorage {

// The resumable upload protocol, one request sequence at a time.
class YoutubeAPI {
 public:
  YoutubeAPI() = default;
  // Ends a transaction still held.
  ~YoutubeAPI();
  YoutubeAPI(const YoutubeAPI&) = delete;
  YoutubeAPI& operator=(const YoutubeAPI&) = delete;

  int32_t SetAccessToken(const String& token);
  int32_t initHttp();
  int32_t termHttp();
  int32_t Suspend();
  int32_t createUploadParamJson(const String& title, const String& description, const String& categoryId,
                                const String& keyword, String& body);
  int32_t GetUploadLocation(const String& contentType, uint32_t size, const String& title,
                            const String& description, const String& categoryId, const String& keyword,
                            String& location);
  int32_t Start(const String& location);
  int32_t SendContent(const void* data, int32_t size);
  // The status query, then the continuation from the first byte missing.
  // A service that holds every byte answers the query as it answers the
  // last upload request: that answer is kept for Finish, and the position
  // is the size.
  int32_t Resume(String& location, int64_t* position, uint32_t size, const String& contentType);
  int32_t Finish(int32_t* status, String& body);

  uint32_t sent() const { return m_sent; }
  uint32_t contentLength() const { return m_contentLength; }

 private:
  HttpTransaction* m_transaction = nullptr;
  String m_accessToken;
  String m_contentType;
  uint32_t m_contentLength = 0;
  uint32_t m_sent = 0;
  // The final answer a status query brought.
  bool m_answered = false;
  int32_t m_answerStatus = 0;
  String m_answerBody;
};

class YoutubeService : public Service {
 public:
  int32_t SearchStorage() override;
  ServiceType GetServiceType() const override { return SERVICE_TYPE_YOUTUBE; }
  std::shared_ptr<Storage> create_storage_instance(const String& name) override;
};

class YoutubeStorage : public Storage {
 public:
  explicit YoutubeStorage(const String& name) : Storage(name) {}

  uint64_t GetCapability() const override { return 0x0180000000000000ull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_YOUTUBE; }
  int32_t GetRootFolder(std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t GetStorageSize(int*, int*, int*) override { return kErrorNotSupported; }
  int32_t CreateRecursive(const String&, ItemType, std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t RemoveRecursive(const String&) override { return kErrorNotSupported; }
  bool IsExist(const String&) override { return false; }
  int32_t GetItem(const String& path, std::shared_ptr<Item>* item) override;
  int32_t GetForder(const String& path, std::shared_ptr<Folder>* folder) override;
  int32_t GetContent(const String&, std::shared_ptr<Content>*) override { return kErrorNotSupported; }
  int32_t Serialize(std::shared_ptr<Content> target, std::shared_ptr<Item> item) override;
  int32_t Deserialize(std::shared_ptr<Content> source, std::shared_ptr<Item>* item) override;
};

class YoutubeFolder : public Folder {
 public:
  explicit YoutubeFolder(const String& path) : Folder(path) {}

  uint64_t GetCapability() const override { return 0x0000001000000000ull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_YOUTUBE; }
  int32_t Open(ItemType) override { return kErrorNotSupported; }
  int32_t Close() override { return kErrorNotSupported; }
  int32_t NextItem(std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t Remove(bool) override { return kErrorNotSupported; }
  int32_t NewFolder(const String&, std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t RemoveFolder(const String&, bool) override { return kErrorNotSupported; }
  int32_t NewContent(const String& name, std::shared_ptr<Content>* content) override;
  int32_t RemoveContent(const String&) override { return kErrorNotSupported; }
};

class YoutubeContent : public Content {
 public:
  YoutubeContent(const String& path, bool uploaded);
  ~YoutubeContent() override;

  int32_t writeExternal(std::shared_ptr<Content> target) override;
  int32_t readExternal(std::shared_ptr<Content> source) override;
  int32_t ParseMetadata(Metadata* request, Metadata* result) override;
  int32_t SetMetadata(Metadata* metadata) override;
  uint64_t GetCapability() const override { return 0x0000000000006c0aull; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_YOUTUBE; }
  int32_t Rename(const String&) override { return kErrorNotSupported; }
  int32_t Open(int32_t mode, uint16_t permission) override;
  int32_t Close() override;
  int32_t Read(void*, int32_t, int32_t*) override { return kErrorNotSupported; }
  int32_t Write(const void* data, int32_t size, int32_t* count) override;
  int32_t SeekByte(int64_t offset, int32_t origin, int64_t* position) override;
  int32_t SeekTime(int64_t, int64_t*) override { return kErrorNotSupported; }
  int32_t Flush() override { return kErrorNotSupported; }
  int32_t Remove() override { return kErrorNotSupported; }

 private:
  String text(const char* key) const;
  int64_t integer(const char* key) const;
  void setText(const char* key, const String& value);
  void setInteger(const char* key, int64_t value);

  bool m_uploaded;
  vyk::Json::Value m_metadata;
  YoutubeAPI* m_api = nullptr;
};

// The saved form read whole from a content and parsed: 0 or the code.
int32_t youtubeReadSaved(const std::shared_ptr<Content>& source, vyk::Json::Value& saved);

}  // namespace AbstractStorage
