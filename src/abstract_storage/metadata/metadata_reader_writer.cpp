// The library's entries: start and stop, and reading and writing metadata
// through the storage a path belongs to.
#include <new>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/metadata/metadata_log.h"
#include "abstract_storage/metadata/metadata_storage.h"
#include "abstract_storage/metadata/parser_manager.h"

namespace vykMetadataReaderWriter {
namespace {

// Created by initialize and deleted by _finalize; every other entry point checks both through
// _checkStatus before use.
ParserManager* g_parserManager = nullptr;
StorageManager* g_storageManager = nullptr;

int32_t _checkStatus() {
  if (g_storageManager != nullptr && g_parserManager != nullptr) return 0;
  MDRW_ERROR("_checkStatus() returned %#x.\n", kErrorNotInitialized);
  return kErrorNotInitialized;
}

// The storage manager goes first because it holds a reference to the parser manager. Both pointers
// are cleared even when finalize fails, so initialize can start over. A storage error is returned
// in preference to a parser error.
int32_t _finalize() {
  int32_t storageResult = 0;
  int32_t parserResult = 0;
  if (g_storageManager != nullptr) {
    storageResult = g_storageManager->finalize();
    if (storageResult != 0) MDRW_ERROR("g_storageManger->finalize() returned %#x.\n", storageResult);
    delete g_storageManager;
    g_storageManager = nullptr;
  }
  if (g_parserManager != nullptr) {
    parserResult = g_parserManager->finalize();
    if (parserResult != 0) MDRW_ERROR("g_parserManager->finalize() returned %#x.\n", parserResult);
    delete g_parserManager;
    g_parserManager = nullptr;
  }
  return storageResult != 0 ? storageResult : parserResult;
}

// Returns whatever pointer getStorage stored; failures are only logged.
Storage* storageOf(const std::string& path) {
  Storage* storage = nullptr;
  int32_t rc = g_storageManager->getStorage(path, &storage);
  if (rc != 0) MDRW_ERROR("g_storageManager->getStorage(%s) returned %#x.\n", path.c_str(), rc);
  return storage;
}

}  // namespace

int32_t initialize() {
  // Each manager is created only when absent, so a repeated call after success returns 0. The
  // parser manager must exist first because the storage manager is built on a reference to it.
  if (g_parserManager == nullptr) {
    g_parserManager = new (std::nothrow) ParserManager;
    if (g_parserManager == nullptr) {
      MDRW_ERROR("memory allocation failed.\n");
      return kErrorNoMemory;
    }
    int32_t rc = g_parserManager->initialize();
    if (rc != 0) {
      MDRW_ERROR("g_parserManager->initialize() returned %#x.\n", rc);
      // Any failure tears down both managers, including one created by an earlier successful call.
      _finalize();
      return rc;
    }
  }
  if (g_storageManager != nullptr) return 0;
  g_storageManager = new (std::nothrow) StorageManager(*g_parserManager);
  if (g_storageManager == nullptr) {
    MDRW_ERROR("memory allocation failed.\n");
    _finalize();
    return kErrorNoMemory;
  }
  int32_t rc = g_storageManager->initialize();
  if (rc != 0) {
    MDRW_ERROR("g_storageManager->iniialize() returned %#x.\n", rc);
    _finalize();
    return rc;
  }
  return 0;
}

int32_t finalize() {
  int32_t rc = _finalize();
  if (rc != 0) MDRW_ERROR("_finalize() returned %#x.\n", rc);
  return rc;
}

int32_t readMetadata(const std::string& path, const Metadata& request, uint32_t options, Metadata& result) {
  // Emptied first so that on any error the caller sees no fields; the header members are left as
  // they were.
  result._empty();
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  Storage* storage = storageOf(path);
  MimeTypeArray mimeTypes;
  // Only a failure matters here; the media types found are not used on the read path.
  rc = storage->getMimeType(path, mimeTypes);
  if (rc != 0) {
    MDRW_ERROR("Storage::getMimeType() returned %#x.\n", rc);
    return rc;
  }
  rc = storage->readMetadata(path, request, options, result);
  if (rc != 0) {
    MDRW_ERROR("storage->readMetadata() returned %#x.\n", rc);
    return rc;
  }
  // Trims the parser's output to the keys named in request; a request with no fields keeps
  // everything.
  rc = result._selectSubset(request);
  if (rc != 0) MDRW_ERROR("outputMetadata.selsectSubset() returned %#x.\n", rc);
  return rc;
}

int32_t writeMetadata(const std::string& path, const Metadata& input, uint32_t options, Metadata* unwritable) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  if (unwritable == nullptr) return kErrorInvalid;
  Storage* storage = storageOf(path);
  MimeTypeArray mimeTypes;
  rc = storage->getMimeType(path, mimeTypes);
  if (rc != 0) {
    MDRW_ERROR("Storage::getMimeType() returned %#x.\n", rc);
    return rc;
  }
  // An extension no registered parser lists yields an empty array.
  if (mimeTypes.empty()) {
    MDRW_WARNING("mimeTypes none\n");
    return kErrorNoMimeType;
  }
  Metadata writable;
  bool allWritable = true;
  // Only the first media type guides the split into writable and unwritable fields. A failing
  // check is only logged, and the write goes ahead with whatever reached writable.
  rc = input.checkWriteField(mimeTypes[0], writable, *unwritable, &allWritable);
  if (rc != 0) MDRW_ERROR("Metadata::checkFormat(inputMetadata) returned %#x.\n", rc);
  rc = storage->writeMetadata(path, writable, options);
  if (rc != 0) MDRW_ERROR("storage->writeMetadata() returned %#x.\n", rc);
  return rc;
}

// Same as above, with the refused fields discarded.
int32_t writeMetadata(const std::string& path, const Metadata& input, uint32_t options) {
  Metadata refused;
  return writeMetadata(path, input, options, &refused);
}

int32_t extractThumbnail(const std::string& path, uint32_t options, Thumbnail& thumbnail) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = storageOf(path)->extractThumbnail(path, options, thumbnail);
  if (rc != 0) MDRW_ERROR("storage->extractThumbnail() returned %#x.\n", rc);
  return rc;
}

int32_t getMimeType(const std::string& path, MimeTypeArray& mimeTypes) {
  // Cleared before the status check, so any failure leaves the array empty.
  mimeTypes.clear();
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = storageOf(path)->getMimeType(path, mimeTypes);
  if (rc != 0) MDRW_ERROR("storage->getMimeType(%s) returned %#x.\n", path.c_str(), rc);
  return rc;
}

int32_t registerParserInfo(const ParserInfoArray& infos) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = g_parserManager->registerParserInfo(infos);
  if (rc != 0) {
    MDRW_ERROR("g_parserManager->registerParser() returned %#x.\n", rc);
    return rc;
  }
  // Storages see newly registered parsers only after this refresh of their lists.
  rc = g_storageManager->updateParserInfoTable();
  if (rc != 0) MDRW_ERROR("g_storageManager->updateParserInfoTable() returned %#x.\n", rc);
  return rc;
}

int32_t unregisterParserInfo() {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = g_parserManager->unregisterParserInfo();
  if (rc != 0) {
    MDRW_ERROR("g_parserManager->unregisterParserInfo() returned %#x.\n", rc);
    return rc;
  }
  // Each storage's list is emptied directly, without asking the parser manager again.
  g_storageManager->clearParserInfos();
  return 0;
}

int32_t registerParserInterface(uint32_t parserId, const ParserInterface& parserInterface) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = g_parserManager->registerParserInterface(parserId, parserInterface);
  if (rc != 0) MDRW_ERROR("g_parserManager->registerParserInterface() returned %#x.\n", rc);
  return rc;
}

int32_t getParserInfoList(ParserInfoArray& infos) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = g_parserManager->getParserInfoList(infos);
  if (rc != 0) MDRW_ERROR("g_parserManager->getParserInfoList() returned %#x.\n", rc);
  return rc;
}

}  // namespace vykMetadataReaderWriter
