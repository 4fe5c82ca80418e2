// Upload actions: save data and its icon in one signed request to the
// online service's save-data storage, and a media file with its metadata
// handed to the Facebook or Twitter storage of the storage layer.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_system_logger.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "json/json.h"

struct VykOzmOnlineId;

namespace vykMetadataReaderWriter {
class Metadata;
}

namespace ese {

// Transfer pieces and the parameter-file read size.
constexpr uint32_t kUploadBlockSize = 64 * 1024;

// Reads the upload-parameter file whole through `buffer` (pieces of at
// most its size) and parses it: 0, kEseErrParamFile (empty, unreadable,
// cut short) or the parser's code.
int32_t readUploadParamFile(const char* path, EseBuffer& buffer, vyk::Json::Value& root);

// The progress step of an upload of `total` bytes: 1 %, from 1 to 8 MiB.
uint64_t uploadProgressStep(uint64_t total);

class EseActUpSavedata : public EseAct {
 public:
  struct EseActUploadDataInfo {
    bool savedataPresent = false;
    esestring savedataPath;
    uint64_t savedataSize = 0;
    bool iconPresent = false;
    esestring iconPath;
    uint64_t iconSize = 0;
  };
  struct EseActUpSaveDataMetaInfo {
    esestring requestXml;
    esestring signature;
  };
  using MetaList = esevector<EseActUpSaveDataMetaInfo>;

  explicit EseActUpSavedata(EseTask* task);
  ~EseActUpSavedata() override;

  // The progress step for the total; 0.
  static int32_t initProgress(uint64_t total, uint64_t& step);
  // Stores `done` in key 5003 when it has entered a new step; 0 or the
  // record's error.
  int32_t updateProgress(uint64_t done, uint64_t total, uint64_t step, uint64_t& lastQuotient);
  // Removes nothing.
  int32_t deleteFile();

  // The records of an upload-parameter file: 0, kEseErrParamFile,
  // kEseErrInvalidArgument (no "meta", none in it, a null element),
  // kEseErrNoMemory or the parser's code.
  int32_t getMetadata(const char* path, MetaList& records);
  // Checks and sizes both files of `info` (paths set).
  static int32_t getTargetSize(EseActUploadDataInfo& info);

 protected:
  int32_t preProcess() override;
  int32_t mainProcess() override;
  int32_t postProcess() override { return 0; }

 private:
  int32_t uploadToSavedata();
  int32_t ubsUpload(const VykOzmOnlineId& onlineId, const EseActUploadDataInfo& info,
                    const EseActUpSaveDataMetaInfo& record);
  int32_t thumbnailUbsUpload(int32_t request, const EseActUploadDataInfo& info, uint64_t step);
  int32_t savedataUbsUpload(int32_t request, const EseActUploadDataInfo& info, uint64_t step);
  int32_t sendFile(int32_t request, const esestring& path, uint64_t size, uint64_t total,
                   uint64_t step, bool icon);

  EseBuffer m_buffer;
  EseSystemLogger::Bandwidth m_meter;
};

// The Facebook and Twitter uploads: one family that differs in the
// service, the storage, the folder, the credentials and the parameter
// record.  Credentials live in memory for the attempt only and are wiped
// when it ends.
class EseActUpStorage : public EseAct {
 public:
  // What an attempt brought up.
  static constexpr uint32_t kDoneInit = 1, kDoneLoad = 2;

  // Maps a media path into "/user/av_contents/" after normalising it:
  // 0, or kEseErrUnexpected for a path outside it (".." leftovers, a
  // symbolic link leading out of it included).
  static int32_t toActualPath(esestring& path);
  static void set_meta(vykMetadataReaderWriter::Metadata& metadata, const char* name, const esestring& value);
  static void set_meta(vykMetadataReaderWriter::Metadata& metadata, const char* name, uint64_t value);

  int32_t initAbstractStorage();
  int32_t termAbstractStorage();
  // Sets run state 6 and stops without error; removes nothing.
  int32_t deleteFile();

 protected:
  explicit EseActUpStorage(EseTask* task, int32_t serviceType, uint32_t traceCode, int32_t traceLine);
  ~EseActUpStorage() override;

  int32_t preProcess() override;
  int32_t mainProcess() override;
  int32_t postProcess() override { return 0; }

  // The parameter records of the service, read from the parsed file.
  virtual int32_t takeRecords(const vyk::Json::Value& meta) = 0;
  // Credentials for the attempt.
  virtual int32_t getAccessToken() = 0;
  virtual void forgetCredentials() = 0;
  virtual const char* storageName() const = 0;
  // The folder path, storage and folder metadata.
  virtual int32_t folderPath(int32_t subType, esestring& out) const = 0;
  // False when the service sets none on storage and folder.
  virtual bool setStorageMetadata(vykMetadataReaderWriter::Metadata& metadata) const = 0;
  virtual int32_t contentMetadata(vykMetadataReaderWriter::Metadata& metadata, const esestring& fileName,
                                  uint64_t fileSize, const esestring& contentType) const = 0;

  // Reads and parses the parameter file: 0, kEseErrParamFile, kEseErrNoMeta
  // or the parser's code.
  int32_t getMetadata(const char* path);

  EseBuffer m_buffer;
  uint32_t m_done = 0;
  EseSystemLogger::Bandwidth m_meter;
  int32_t m_serviceType;

 private:
  int32_t upload();
  uint32_t m_traceCode;
  int32_t m_traceLine;
};

class EseActUpStorageFacebook : public EseActUpStorage {
 public:
  struct EseActUploadMetadata {
    esestring title;
    esestring description;
    esestring privacy;
    esestring albumId;
  };

  explicit EseActUpStorageFacebook(EseTask* task);
  ~EseActUpStorageFacebook() override;

 protected:
  int32_t takeRecords(const vyk::Json::Value& meta) override;
  int32_t getAccessToken() override;
  void forgetCredentials() override;
  const char* storageName() const override { return "facebook:"; }
  int32_t folderPath(int32_t subType, esestring& out) const override;
  bool setStorageMetadata(vykMetadataReaderWriter::Metadata& metadata) const override;
  int32_t contentMetadata(vykMetadataReaderWriter::Metadata& metadata, const esestring& fileName,
                          uint64_t fileSize, const esestring& contentType) const override;

 private:
  esevector<EseActUploadMetadata> m_records;
  esestring m_token;
};

class EseActUpStorageTwitter : public EseActUpStorage {
 public:
  struct EseActUploadMetadata {
    esestring description;
  };
  struct EseAuthInfo {
    esestring consumerKey;
    esestring consumerSecret;
    esestring token;
    esestring tokenSecret;
  };

  explicit EseActUpStorageTwitter(EseTask* task);
  ~EseActUpStorageTwitter() override;

 protected:
  int32_t takeRecords(const vyk::Json::Value& meta) override;
  int32_t getAccessToken() override;
  void forgetCredentials() override;
  const char* storageName() const override { return "twitter:"; }
  int32_t folderPath(int32_t subType, esestring& out) const override;
  bool setStorageMetadata(vykMetadataReaderWriter::Metadata& metadata) const override;
  int32_t contentMetadata(vykMetadataReaderWriter::Metadata& metadata, const esestring& fileName,
                          uint64_t fileSize, const esestring& contentType) const override;

 private:
  esevector<EseActUploadMetadata> m_records;
  EseAuthInfo m_auth;
};

}  // namespace ese
