// The library's two metadata storages (application and host), each with the
// registered parsers that serve it.  Unrelated to the upload storages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abstract_storage/metadata/metadata.h"
#include "common_lib/qib/mutex.h"

namespace vykMetadataReaderWriter {

class ParserManager;

// Per-storage list of parser infos; its mutex is the lock that every Storage operation on the list
// holds.
class StorageParserInfoTable {
 public:
  StorageParserInfoTable(ParserManager& parserManager, uint32_t storageId, int32_t* result);
  int32_t update(uint32_t storageId);

  // The manager must outlive the table.
  ParserManager& parserManager;
  qib::thread::Mutex mutex{"GlobalParserInfoTable"};
  std::vector<ParserInfo*> parserInfos;  // not owned
};

class Storage {
 public:
  Storage(ParserManager& parserManager, uint32_t storageId, int32_t* result);
  virtual ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  int32_t readMetadata(const std::string& path, const Metadata& request, uint32_t options, Metadata& result);
  int32_t writeMetadata(const std::string& path, const Metadata& input, uint32_t options);
  int32_t extractThumbnail(const std::string& path, uint32_t options, Thumbnail& thumbnail);
  int32_t getMimeType(const std::string& path, MimeTypeArray& mimeTypes);
  int32_t updateParserInfoTable();
  void clearParserInfos();

  uint32_t storageId;
  // Null after a failed construction; such a Storage is deleted by StorageManager::initialize
  // rather than kept.
  StorageParserInfoTable* storageParserInfoTable = nullptr;

 private:
  int32_t _findParserByFilePath(const std::string& path, ParserInfo** info);
  int32_t _chooseParser(const std::string& path, const Metadata& request, ParserInfo** info);
};

// One row of the routing table; a row with a null pathPrefix ends it.
struct StorageEntry {
  uint32_t storageId;
  const char* pathPrefix;
  Storage* storage;
};

class StorageManager {
 public:
  explicit StorageManager(ParserManager& parserManager) : parserManager_(parserManager) {}
  ~StorageManager();

  int32_t initialize();
  int32_t finalize();
  int32_t updateParserInfoTable();
  int32_t getStorage(const std::string& path, Storage** storage);
  void clearParserInfos();

  // Null before initialize and after finalize.
  StorageEntry* storageTable = nullptr;

 private:
  ParserManager& parserManager_;
};

}  // namespace vykMetadataReaderWriter
