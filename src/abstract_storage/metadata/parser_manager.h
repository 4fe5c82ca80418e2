// The parser registry, the list of loaded parsers and the manager that loads
// a parser on demand and unloads it when idle, least recently used first.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "abstract_storage/metadata/metadata.h"
#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"

namespace vykMetadataReaderWriter {

class ParserInfoTable {
 public:
  ParserInfoTable();
  ~ParserInfoTable();
  ParserInfoTable(const ParserInfoTable&) = delete;
  ParserInfoTable& operator=(const ParserInfoTable&) = delete;

  int32_t registerParserInfo(const ParserInfoArray& infos);
  int32_t unregisterParserInfo();
  int32_t getParserInfo(uint32_t parserId, ParserInfo** info);
  int32_t getParserInfos(uint32_t storageId, std::vector<ParserInfo*>& infos);
  int32_t getParserInfoList(ParserInfoArray& infos);
  int32_t registerParserInterface(uint32_t parserId, const ParserInterface& parserInterface);

 private:
  qib::thread::Mutex mutex_{"GlobalParserInfoTable"};
  std::vector<ParserInfo*> infos_;
};

struct LPEntry {
  const ParserInfo* parserInfo = nullptr;
  int32_t useCount = 0;  // holders and waiters
  bool held = false;     // an exclusive parser has its one user
};

class LoadedParserInfoList {
 public:
  LoadedParserInfoList();
  ~LoadedParserInfoList();
  LoadedParserInfoList(const LoadedParserInfoList&) = delete;
  LoadedParserInfoList& operator=(const LoadedParserInfoList&) = delete;

  int32_t acquireParser(uint32_t parserId, uint32_t options, const ParserInfo** info);
  int32_t releaseParser(uint32_t parserId);
  int32_t getUnloadParserCandidate(uint32_t* parserId);
  int32_t registerParser(const ParserInfo* info);
  // kErrorBusy when a caller took the parser since it was chosen for unloading.
  int32_t unregisterParser(uint32_t parserId);
  int32_t getNum();

 private:
  qib::thread::Mutex mutex_{"LoadedParserInfoList"};
  qib::thread::Cond cond_{mutex_, "LoadedParserInfoList"};
  std::list<LPEntry*> entries_;  // most recently used first
};

class ParserManager {
 public:
  ParserManager() = default;
  ~ParserManager();
  ParserManager(const ParserManager&) = delete;
  ParserManager& operator=(const ParserManager&) = delete;

  int32_t initialize();
  int32_t finalize();
  int32_t registerParserInfo(const ParserInfoArray& infos);
  int32_t unregisterParserInfo();
  int32_t registerParserInterface(uint32_t parserId, const ParserInterface& parserInterface);
  int32_t getParserInfos(uint32_t storageId, std::vector<ParserInfo*>& infos);
  int32_t getParserInfoList(ParserInfoArray& infos);
  int32_t requestParser(uint32_t parserId, uint32_t options);
  int32_t releaseParser(uint32_t parserId);

  const int32_t maxLoadedParsers = 1;
  const int32_t keepLoadedParsers = 0;

 private:
  int32_t _loadParser(const ParserInfo* info, uint32_t options);
  int32_t _unloadLruParser();
  int32_t _unloadAll();
  int32_t _checkStatus();

  ParserInfoTable* g_parserInfoTable = nullptr;
  LoadedParserInfoList* loadedParserInfoList = nullptr;
  // Loading and unloading run one at a time, so two callers never load one
  // parser twice and no caller takes a parser that is being finalised.
  qib::thread::Mutex loadMutex_{"ParserManager"};
};

}  // namespace vykMetadataReaderWriter
