// Metadata storages: route a path to its parser and run it under the
// storage's lock.
#include "abstract_storage/metadata/metadata_storage.h"

#include <cstring>
#include <new>

#include "abstract_storage/metadata/metadata_log.h"
#include "abstract_storage/metadata/parser_manager.h"

namespace vykMetadataReaderWriter {
namespace {

using Lock = qib::thread::ScopedLock<qib::thread::Mutex>;

// Ended by an empty entry; the first prefix that matches wins, else the
// application storage.
StorageEntry _storageTable[] = {
    {1, "/app", nullptr},
    {2, "/hostapp", nullptr},
    {0, nullptr, nullptr},
};

}  // namespace

// A constructor cannot return a code, so the outcome of filling the list is written to *result.
StorageParserInfoTable::StorageParserInfoTable(ParserManager& manager, uint32_t storageId, int32_t* result)
    : parserManager(manager) {
  *result = parserManager.getParserInfos(storageId, parserInfos);
  if (*result != 0) MDRW_ERROR("g_parserManager->getParserInfos() returned %#x.\n", *result);
}

int32_t StorageParserInfoTable::update(uint32_t storageId) {
  // Clearing and refilling happen under the table's mutex, so storage calls holding the same lock
  // never see a half-built list. After a failure the list holds whatever getParserInfos left in
  // it.
  Lock lock(mutex);
  parserInfos.clear();
  int32_t rc = parserManager.getParserInfos(storageId, parserInfos);
  if (rc != 0) MDRW_ERROR("g_parserManager->getParserInfos() returned %#x.\n", rc);
  return rc;
}

Storage::Storage(ParserManager& parserManager, uint32_t id, int32_t* result) : storageId(id) {
  *result = 0;
  storageParserInfoTable = new (std::nothrow) StorageParserInfoTable(parserManager, id, result);
  if (storageParserInfoTable == nullptr) {
    MDRW_ERROR("memory allocation failed(StorageParserInfoTable).\n");
    *result = kErrorNoMemory;
    return;
  }
  // On failure the table is deleted and the pointer left null; StorageManager::initialize then
  // discards this Storage.
  if (*result != 0) {
    MDRW_ERROR("StorageParserInfoTable() returned %#x.\n", *result);
    delete storageParserInfoTable;
    storageParserInfoTable = nullptr;
  }
}

Storage::~Storage() { delete storageParserInfoTable; }

int32_t Storage::updateParserInfoTable() {
  int32_t rc = storageParserInfoTable->update(storageId);
  if (rc != 0) MDRW_ERROR("storageParserInfoTable->update() returned %#x.\n", rc);
  return rc;
}

void Storage::clearParserInfos() {
  // Only pointers are dropped; the ParserInfo objects belong elsewhere.
  Lock lock(storageParserInfoTable->mutex);
  storageParserInfoTable->parserInfos.clear();
}

int32_t extractExtension(const std::string& path, std::string& extension) {
  // The extension is the text after the last dot, so "a.tar.gz" gives "gz". Matching later uses
  // exact, case-sensitive string equality.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    MDRW_ERROR("%s has no extension and MDRW can't guess mimeType.\n", path.c_str());
    return kErrorInvalid;
  }
  try {
    extension.assign(path, dot + 1, std::string::npos);
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

int32_t Storage::_findParserByFilePath(const std::string& path, ParserInfo** info) {
  *info = nullptr;
  std::string extension;
  int32_t rc = extractExtension(path, extension);
  if (rc != 0) {
    MDRW_ERROR("extractExtension(%s) returned %#x.\n", path.c_str(), rc);
    return rc;
  }
  // The first parser in list order that lists the extension wins, even if later parsers list it
  // too.
  for (ParserInfo* candidate : storageParserInfoTable->parserInfos) {
    for (const SupportedExtension& supported : candidate->supportedExtensions) {
      if (supported.extension == extension) {
        *info = candidate;
        return 0;
      }
    }
  }
  MDRW_ERROR("specified extension(%s) is not registered.\n", extension.c_str());
  return kErrorInvalid;
}

// Called with the storage's lock held.
int32_t Storage::_chooseParser(const std::string& path, const Metadata& request, ParserInfo** info) {
  *info = nullptr;
  // Precedence: an explicit parserId, then an explicit mimeType, then the file's extension.
  const auto& infos = storageParserInfoTable->parserInfos;
  // A set parserId decides alone; a mimeType in the same request is ignored.
  if (request.parserId != kUnset) {
    for (ParserInfo* candidate : infos) {
      if (candidate->parserId == request.parserId) {
        *info = candidate;
        return 0;
      }
    }
    MDRW_ERROR("specified parserId(%#x) is invalid.\n", request.parserId);
    return kErrorInvalid;
  }
  if (request.mimeType != kUnset) {
    for (ParserInfo* candidate : infos) {
      // Entries with an unset parserId are never chosen; the extension path rejects them at the
      // final check.
      if (candidate->parserId == kUnset) continue;
      for (uint32_t type : candidate->mimeTypes) {
        if (type == request.mimeType) {
          *info = candidate;
          return 0;
        }
      }
    }
    MDRW_ERROR("specified mimeType(%#x) is invalid.\n", request.mimeType);
    return kErrorInvalid;
  }
  int32_t rc = _findParserByFilePath(path, info);
  if (rc != 0) {
    MDRW_ERROR("findParserByFilePath(%s) returned %#x.\n", path.c_str(), rc);
    return rc;
  }
  if ((*info)->parserId == kUnset) return kErrorInvalid;
  return 0;
}

int32_t Storage::readMetadata(const std::string& path, const Metadata& request, uint32_t options,
                              Metadata& result) {
  // The lock is held from choosing through release, so one call at a time runs per storage and the
  // chosen info cannot be cleared from the list mid-use.
  Lock lock(storageParserInfoTable->mutex);
  ParserInfo* info = nullptr;
  int32_t rc = _chooseParser(path, request, &info);
  if (rc != 0) return rc;
  ParserManager& manager = storageParserInfoTable->parserManager;
  rc = manager.requestParser(info->parserId, options);
  if (rc != 0) {
    MDRW_ERROR("g_parserManager->acquireParser() returned %#x.\n", rc);
    return rc;
  }
  int32_t parsed = info->parserInterface->readMetadata(path, request, result);
  if (parsed != 0) MDRW_ERROR("parserInterface->readMetadata(%s) returned %#x.\n", path.c_str(), parsed);
  // Release runs even after a failed read so each request is paired with a release. The parser's
  // error takes precedence over a release error.
  rc = manager.releaseParser(info->parserId);
  if (rc != 0) MDRW_ERROR("g_parserManager->releaseparser() returned %#x.\n", rc);
  return parsed != 0 ? parsed : rc;
}

int32_t Storage::writeMetadata(const std::string& path, const Metadata& input, uint32_t options) {
  Lock lock(storageParserInfoTable->mutex);
  ParserInfo* info = nullptr;
  // The input's own parserId and mimeType steer the choice of parser, as a request's do on reads.
  int32_t rc = _chooseParser(path, input, &info);
  if (rc != 0) return rc;
  ParserManager& manager = storageParserInfoTable->parserManager;
  rc = manager.requestParser(info->parserId, options);
  if (rc != 0) {
    MDRW_ERROR("g_parserManager->acquireParser() returned %#x.\n", rc);
    return rc;
  }
  int32_t written = info->parserInterface->writeMetadata(path, input);
  if (written != 0) MDRW_ERROR("parserInterface->writeMetadata(%s) returned %#x.\n", path.c_str(), written);
  rc = manager.releaseParser(info->parserId);
  if (rc != 0) MDRW_ERROR("g_parserManager->releaseparser() returned %#x.\n", rc);
  return written != 0 ? written : rc;
}

int32_t Storage::extractThumbnail(const std::string& path, uint32_t options, Thumbnail& thumbnail) {
  Lock lock(storageParserInfoTable->mutex);
  ParserInfo* info = nullptr;
  // Thumbnails are routed by extension alone, ignoring any parser or media-type choice.
  int32_t rc = _findParserByFilePath(path, &info);
  if (rc != 0) {
    MDRW_ERROR("findParserByFilePath(%s) returned %#x.\n", path.c_str(), rc);
    return rc;
  }
  ParserManager& manager = storageParserInfoTable->parserManager;
  rc = manager.requestParser(info->parserId, options);
  if (rc != 0) {
    MDRW_ERROR("g_parserManager->acquireParser() returned %#x.\n", rc);
    return rc;
  }
  // The parser's return value is not examined; only a release failure is reported.
  info->parserInterface->extractThumbnail(path, thumbnail);
  rc = manager.releaseParser(info->parserId);
  if (rc != 0) {
    MDRW_ERROR("g_parserManager->releaseparser() returned %#x.\n", rc);
    return rc;
  }
  return 0;
}

int32_t Storage::getMimeType(const std::string& path, MimeTypeArray& mimeTypes) {
  std::string extension;
  // The extension is taken before locking, and entries are appended without clearing, so existing
  // contents of mimeTypes stay. Every parser listing the extension contributes, in list order.
  int32_t rc = extractExtension(path, extension);
  if (rc != 0) return rc;
  Lock lock(storageParserInfoTable->mutex);
  try {
    for (const ParserInfo* info : storageParserInfoTable->parserInfos) {
      for (const SupportedExtension& supported : info->supportedExtensions) {
        if (supported.extension == extension) mimeTypes.push_back(supported.mimeType);
      }
    }
  } catch (const std::bad_alloc&) {
    MDRW_ERROR("memory allocation failed.\n");
    return kErrorNoMemory;
  }
  return 0;
}

StorageManager::~StorageManager() { finalize(); }

// Builds one Storage per row of the static table until the row with a null prefix. On failure,
// rows already filled keep their storages until finalize deletes them.
int32_t StorageManager::initialize() {
  storageTable = _storageTable;
  for (StorageEntry* entry = storageTable; entry->pathPrefix != nullptr; ++entry) {
    int32_t rc = 0;
    auto* storage = new (std::nothrow) Storage(parserManager_, entry->storageId, &rc);
    if (storage == nullptr) {
      MDRW_ERROR("memory allocation failed(Storage).\n");
      return kErrorNoMemory;
    }
    if (rc != 0) {
      MDRW_ERROR("Storage(%#x) returned %#x.\n", entry->storageId, rc);
      delete storage;
      return rc;
    }
    entry->storage = storage;
  }
  return 0;
}

int32_t StorageManager::finalize() {
  if (storageTable == nullptr) return 0;
  // A null storageTable makes a second call, or the destructor's call, do nothing.
  for (StorageEntry* entry = storageTable; entry->pathPrefix != nullptr; ++entry) {
    delete entry->storage;
    entry->storage = nullptr;
  }
  storageTable = nullptr;
  return 0;
}

int32_t StorageManager::updateParserInfoTable() {
  // Stops at the first failing storage; later storages keep their previous lists.
  for (StorageEntry* entry = storageTable; entry->pathPrefix != nullptr; ++entry) {
    int32_t rc = entry->storage->updateParserInfoTable();
    if (rc != 0) {
      MDRW_ERROR("storage->updateParserInfoTable() returned %#x.\n", rc);
      return rc;
    }
  }
  return 0;
}

void StorageManager::clearParserInfos() {
  for (StorageEntry* entry = storageTable; entry->pathPrefix != nullptr; ++entry) entry->storage->clearParserInfos();
}

int32_t StorageManager::getStorage(const std::string& path, Storage** storage) {
  // Rows are tried in order, and the first whose prefix starts the path wins. For example,
  // "/hostapp/x" fails "/app" at its second character and matches the second row, while "/data/x"
  // matches neither and gets row 0. The function always returns 0.
  for (StorageEntry* entry = storageTable; entry->pathPrefix != nullptr; ++entry) {
    if (path.compare(0, std::strlen(entry->pathPrefix), entry->pathPrefix) == 0) {
      *storage = entry->storage;
      return 0;
    }
  }
  *storage = storageTable[0].storage;
  return 0;
}

}  // namespace vykMetadataReaderWriter
