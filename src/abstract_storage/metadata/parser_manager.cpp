// Parser registry, loaded-parser list and the manager over both.
#include "abstract_storage/metadata/parser_manager.h"

#include <algorithm>
#include <new>

#include "abstract_storage/metadata/metadata_log.h"

namespace vykMetadataReaderWriter {

// Copies only the listed members. parserInterface is not taken from other, so a copy never gains
// the interface object the table deletes.
ParserInfo::ParserInfo(const ParserInfo& other)
    : parserId(other.parserId),
      parserName(other.parserName),
      mimeTypes(other.mimeTypes),
      supportedExtensions(other.supportedExtensions),
      storageIds(other.storageIds),
      flags(other.flags) {}

// Uses the same member list as the copy constructor; parserInterface keeps whatever this object
// already held.
ParserInfo& ParserInfo::operator=(const ParserInfo& other) {
  if (this == &other) return *this;
  parserId = other.parserId;
  parserName = other.parserName;
  mimeTypes = other.mimeTypes;
  supportedExtensions = other.supportedExtensions;
  storageIds = other.storageIds;
  flags = other.flags;
  return *this;
}

// The interface copy belongs to the registry, which releases it.
ParserInfo::~ParserInfo() = default;

ParserInfoTable::ParserInfoTable() = default;

// Deletes every record and interface copy through unregisterParserInfo.
ParserInfoTable::~ParserInfoTable() { unregisterParserInfo(); }

// Stores a heap copy of each info. A table that already holds records refuses with
// kErrorAlreadySetUp. An empty array leaves the table empty, so a later call is still accepted. On
// bad_alloc part way through, the copies already stored stay.
int32_t ParserInfoTable::registerParserInfo(const ParserInfoArray& infos) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  if (!infos_.empty()) {
    MDRW_ERROR("g_parserInfoTable has already been set up.\n");
    return kErrorAlreadySetUp;
  }
  for (const ParserInfo& info : infos) {
    ParserInfo* copy = nullptr;
    try {
      // If push_back throws, the handler frees copy. If new throws, copy is still null and the
      // delete does nothing.
      copy = new ParserInfo(info);
      infos_.push_back(copy);
    } catch (const std::bad_alloc&) {
      delete copy;
      MDRW_ERROR("memory allocation failed(ParserInfo).\n");
      return kErrorNoMemory;
    }
  }
  return 0;
}

// Interfaces go first, then the records. An empty table simply stays empty, and the result is
// always 0.
int32_t ParserInfoTable::unregisterParserInfo() {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  for (ParserInfo* info : infos_) {
    delete info->parserInterface;
    info->parserInterface = nullptr;
  }
  for (ParserInfo* info : infos_) delete info;
  infos_.clear();
  return 0;
}

// The first record with the id wins. The pointer refers into the table and stays valid until the
// table is unregistered; a miss gives null and kErrorInvalid.
int32_t ParserInfoTable::getParserInfo(uint32_t parserId, ParserInfo** info) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  for (ParserInfo* candidate : infos_) {
    if (candidate->parserId == parserId) {
      *info = candidate;
      return 0;
    }
  }
  *info = nullptr;
  return kErrorInvalid;
}

// Appends to infos without clearing it, adding each record whose storageIds contain storageId: a
// record listing ids 1 and 3 is picked for 3.
int32_t ParserInfoTable::getParserInfos(uint32_t storageId, std::vector<ParserInfo*>& infos) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  try {
    for (ParserInfo* info : infos_) {
      const auto& ids = info->storageIds;
      if (std::find(ids.begin(), ids.end(), storageId) != ids.end()) infos.push_back(info);
    }
  } catch (const std::bad_alloc&) {
    MDRW_ERROR("memory allocation failed.\n");
    return kErrorNoMemory;
  }
  return 0;
}

int32_t ParserInfoTable::getParserInfoList(ParserInfoArray& infos) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  try {
    // Copies by value, so the copies carry no interface, since the copy constructor leaves it out.
    for (const ParserInfo* info : infos_) infos.push_back(*info);
  } catch (const std::bad_alloc&) {
    MDRW_ERROR("memory allocation failed.\n");
    return kErrorNoMemory;
  }
  return 0;
}

// Swaps in a heap copy for the first record with the id, deleting the old copy only after the new
// one exists. An unknown id stores nothing and still answers 0.
int32_t ParserInfoTable::registerParserInterface(uint32_t parserId, const ParserInterface& parserInterface) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  for (ParserInfo* info : infos_) {
    if (info->parserId != parserId) continue;
    auto* copy = new (std::nothrow) ParserInterface(parserInterface);
    if (copy == nullptr) {
      MDRW_ERROR("memory allocation failed.\n");
      return kErrorNoMemory;
    }
    delete info->parserInterface;
    info->parserInterface = copy;
    return 0;
  }
  return 0;
}

LoadedParserInfoList::LoadedParserInfoList() = default;

// Deletes the entries only; the ParserInfo records they point at belong to the table.
LoadedParserInfoList::~LoadedParserInfoList() {
  for (LPEntry* entry : entries_) delete entry;
}

// Marks a loaded parser as in use; the answer is kErrorInvalid when it is not in the list. A
// shareable parser only gains a user and keeps its place. An exclusive one waits for held to clear
// unless kOptionNoWait is set, then becomes held and moves to the front, so the least recently
// taken one drifts to the back.
int32_t LoadedParserInfoList::acquireParser(uint32_t parserId, uint32_t options, const ParserInfo** info) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [parserId](const LPEntry* e) { return e->parserInfo->parserId == parserId; });
  if (it == entries_.end()) return kErrorInvalid;
  LPEntry* entry = *it;
  if (info != nullptr) *info = entry->parserInfo;
  if (entry->parserInfo->flags & kParserShareable) {
    ++entry->useCount;
    return 0;
  }
  // Busy is answered before useCount grows, so a refused attempt leaves the count as it was.
  if (entry->held && (options & kOptionNoWait)) return kErrorBusy;
  ++entry->useCount;
  // Counted as a user, the entry cannot be unloaded while this caller waits.
  // A wake-up alone proves nothing: only a release clears `held`.
  while (entry->held) cond_.Wait(0);
  entry->held = true;
  entries_.splice(entries_.begin(), entries_, std::find(entries_.begin(), entries_.end(), entry));
  return 0;
}

// Drops one user, never going below 0. For an exclusive parser, held clears and waiters are woken
// only when a counted user remains. Holder plus one waiter is 2, which becomes 1 after release, so
// they are notified; a lone holder reaches 0 and nobody is woken.
int32_t LoadedParserInfoList::releaseParser(uint32_t parserId) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [parserId](const LPEntry* e) { return e->parserInfo->parserId == parserId; });
  if (it == entries_.end()) return kErrorInvalid;
  LPEntry* entry = *it;
  if (entry->useCount > 0) --entry->useCount;
  if (!(entry->parserInfo->flags & kParserShareable)) {
    entry->held = false;
    // One condition serves every parser: wake all, each re-checks its own.
    if (entry->useCount >= 1) cond_.NotifyAll();
  }
  return 0;
}

// Walks from the back, least recently used first, and names the first entry with no users. An
// empty list, or one with every entry in use, gives kErrorBusy.
int32_t LoadedParserInfoList::getUnloadParserCandidate(uint32_t* parserId) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if ((*it)->useCount == 0) {
      *parserId = (*it)->parserInfo->parserId;
      return 0;
    }
  }
  return kErrorBusy;
}

// New entries go to the front, unheld and with no users; the caller acquires them afterwards.
int32_t LoadedParserInfoList::registerParser(const ParserInfo* info) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  auto* entry = new (std::nothrow) LPEntry;
  if (entry == nullptr) {
    MDRW_ERROR("memory allocation(LPEntry) failed.\n");
    return kErrorNoMemory;
  }
  entry->parserInfo = info;
  try {
    entries_.push_front(entry);
  } catch (const std::bad_alloc&) {
    delete entry;
    MDRW_ERROR("memory allocation(LPEntry) failed.\n");
    return kErrorNoMemory;
  }
  return 0;
}

int32_t LoadedParserInfoList::unregisterParser(uint32_t parserId) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [parserId](const LPEntry* e) { return e->parserInfo->parserId == parserId; });
  if (it == entries_.end()) return kErrorInvalid;
  // An entry with users or waiters is kept, and kErrorBusy is returned.
  if ((*it)->useCount > 0) return kErrorBusy;
  delete *it;
  entries_.erase(it);
  return 0;
}

int32_t LoadedParserInfoList::getNum() {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  return static_cast<int32_t>(entries_.size());
}

// Deletes both parts without unloading parsers; finalize() is the path that finalizes them first.
ParserManager::~ParserManager() {
  delete loadedParserInfoList;
  delete g_parserInfoTable;
}

// Creates only what is missing, so repeated calls change nothing once both parts exist. If the
// list cannot be made, the table made here stays.
int32_t ParserManager::initialize() {
  if (g_parserInfoTable == nullptr) {
    g_parserInfoTable = new (std::nothrow) ParserInfoTable;
    if (g_parserInfoTable == nullptr) {
      MDRW_ERROR("memory allocation failed(ParserInfoTable).\n");
      return kErrorNoMemory;
    }
  }
  if (loadedParserInfoList == nullptr) {
    loadedParserInfoList = new (std::nothrow) LoadedParserInfoList;
    if (loadedParserInfoList == nullptr) {
      MDRW_ERROR("memory allocation failed(LoadedParserInfoList).\n");
      return kErrorNoMemory;
    }
  }
  return 0;
}

int32_t ParserManager::_checkStatus() {
  if (g_parserInfoTable != nullptr && loadedParserInfoList != nullptr) return 0;
  MDRW_ERROR("not initialized yet. g_parserInfoTable=%p, loadeParserInfoList=%p.\n",
             static_cast<void*>(g_parserInfoTable), static_cast<void*>(loadedParserInfoList));
  return kErrorNotInitialized;
}

// Unloads the least recently used parser first until the list is empty. The first parser still in
// use stops it with kErrorBusy.
int32_t ParserManager::_unloadAll() {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(loadMutex_);
  while (loadedParserInfoList->getNum() > 0) {
    int32_t rc = _unloadLruParser();
    if (rc != 0) {
      MDRW_ERROR("_unloadLruParser() returned %#x.\n", rc);
      return rc;
    }
  }
  return 0;
}

// If any parser cannot be unloaded, nothing is deleted and the error is returned. Otherwise both
// parts go, and initialize() must run before further use.
int32_t ParserManager::finalize() {
  if (loadedParserInfoList != nullptr) {
    int32_t rc = _unloadAll();
    if (rc != 0) return rc;
  }
  delete loadedParserInfoList;
  loadedParserInfoList = nullptr;
  delete g_parserInfoTable;
  g_parserInfoTable = nullptr;
  return 0;
}

int32_t ParserManager::registerParserInfo(const ParserInfoArray& infos) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = g_parserInfoTable->registerParserInfo(infos);
  if (rc != 0) MDRW_ERROR("g_parserInfoTable->registerParserInfo() returned %#x.\n", rc);
  return rc;
}

// After this the table is gone, so every call checked by _checkStatus answers kErrorNotInitialized
// until initialize() makes a new one.
int32_t ParserManager::unregisterParserInfo() {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = _unloadAll();
  if (rc != 0) return rc;
  g_parserInfoTable->unregisterParserInfo();
  delete g_parserInfoTable;
  g_parserInfoTable = nullptr;
  return 0;
}

int32_t ParserManager::registerParserInterface(uint32_t parserId, const ParserInterface& parserInterface) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  rc = g_parserInfoTable->registerParserInterface(parserId, parserInterface);
  if (rc != 0) MDRW_ERROR("g_parserInfoTable->registerParserInterface() returned %#x.\n", rc);
  return rc;
}

int32_t ParserManager::getParserInfos(uint32_t storageId, std::vector<ParserInfo*>& infos) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  return g_parserInfoTable->getParserInfos(storageId, infos);
}

int32_t ParserManager::getParserInfoList(ParserInfoArray& infos) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  return g_parserInfoTable->getParserInfoList(infos);
}

// First tries without waiting, under the load lock. If the parser is taken, the result is 0. If it
// is busy and the caller set kOptionNoWait, the result is kErrorBusy. If it is not loaded, it gets
// loaded. If it is busy and the caller will wait, the lock is dropped and the call blocks below.
int32_t ParserManager::requestParser(uint32_t parserId, uint32_t options) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  for (;;) {
    {
      qib::thread::ScopedLock<qib::thread::Mutex> lock(loadMutex_);
      rc = loadedParserInfoList->acquireParser(parserId, options | kOptionNoWait, nullptr);
      if (rc == 0 || (rc == kErrorBusy && (options & kOptionNoWait))) return rc;
      if (rc != kErrorBusy) {
        ParserInfo* info = nullptr;
        rc = g_parserInfoTable->getParserInfo(parserId, &info);
        if (rc != 0) {
          MDRW_ERROR("g_parserInfoTable->getParserInfo() returned %#x.\n", rc);
          return kErrorInvalid;
        }
        // With maxLoadedParsers at 1, an idle loaded parser is unloaded to make room. If the
        // loaded one is in use, _unloadLruParser answers kErrorBusy and the request fails.
        while (loadedParserInfoList->getNum() >= maxLoadedParsers) {
          rc = _unloadLruParser();
          if (rc != 0) return rc;
        }
        // The new entry is not held, so the acquire inside _loadParser does not wait while the
        // load lock is held.
        return _loadParser(info, options);
      }
    }
    // Busy: wait outside the load lock, so its holder can return it.  An
    // unload in between leaves nothing to wait for; then load it again.
    rc = loadedParserInfoList->acquireParser(parserId, options, nullptr);
    // Loops only on kErrorInvalid; any other result, including 0, goes to the caller.
    if (rc != kErrorInvalid) return rc;
  }
}

// Returns the parser, then unloads idle parsers until at most keepLoadedParsers stay; with 0, that
// unloads every idle one. kErrorBusy here means another parser is still in use, while the release
// itself has already taken effect.
int32_t ParserManager::releaseParser(uint32_t parserId) {
  int32_t rc = _checkStatus();
  if (rc != 0) return rc;
  loadedParserInfoList->releaseParser(parserId);
  qib::thread::ScopedLock<qib::thread::Mutex> lock(loadMutex_);
  while (loadedParserInfoList->getNum() > keepLoadedParsers) {
    rc = _unloadLruParser();
    if (rc != 0) {
      MDRW_ERROR("_unloadLruParser() returned %#x.\n", rc);
      return rc;
    }
  }
  return 0;
}

// Runs the interface's initialize before the entry is listed, then takes the parser for the caller
// with the caller's options.
int32_t ParserManager::_loadParser(const ParserInfo* info, uint32_t options) {
  if (info->parserInterface == nullptr) {
    MDRW_ERROR("parser's interface is not registered yet. parserId=%#x.\n", info->parserId);
    return kErrorNotInitialized;
  }
  int32_t rc = info->parserInterface->initialize();
  if (rc != 0) {
    MDRW_ERROR("parserInterface->initialize() returned %#x. parserId=%#x.\n", rc, info->parserId);
    return rc;
  }
  rc = loadedParserInfoList->registerParser(info);
  if (rc != 0) {
    MDRW_ERROR("loadedParserInfoList->reportedLoadedParser() returned %#x.\n", rc);
    return rc;
  }
  rc = loadedParserInfoList->acquireParser(info->parserId, options, nullptr);
  if (rc != 0) MDRW_ERROR("loadedParserInfoList->acquireParser() returned %#x.\n", rc);
  return rc;
}

// Called with the load lock held.
int32_t ParserManager::_unloadLruParser() {
  // Loops when the chosen parser was taken between choosing and unregistering; the next pass picks
  // a candidate again.
  for (;;) {
    uint32_t parserId = kUnset;
    int32_t rc = loadedParserInfoList->getUnloadParserCandidate(&parserId);
    if (rc != 0) {
      std::printf("loadedParserInfoList->getUnloadCandidate() returned %#x.\n", rc);
      std::fflush(stdout);
      // Any failure to find an idle parser is reported as kErrorBusy.
      return kErrorBusy;
    }
    ParserInfo* info = nullptr;
    rc = g_parserInfoTable->getParserInfo(parserId, &info);
    if (rc != 0) {
      MDRW_ERROR("g_parserInfoTable->getParserInfo() returned %#x.\n", rc);
      return rc;
    }
    // Out of the list before finalize runs, so nobody takes a parser that is
    // shutting down; one taken since it was chosen is not unloaded.
    rc = loadedParserInfoList->unregisterParser(parserId);
    if (rc == kErrorBusy) continue;
    if (rc != 0) {
      MDRW_ERROR("loadedparserInfoList->unregisterParser() returned %#x.\n", rc);
      return rc;
    }
    rc = info->parserInterface->finalize();
    if (rc != 0) {
      MDRW_ERROR("parserInterface->finalize() returned %#x. parserId=%#x.\n", rc, info->parserId);
      // A parser whose finalize fails goes back on the list, at the front and unused.
      loadedParserInfoList->registerParser(info);
      return rc;
    }
    return 0;
  }
}

}  // namespace vykMetadataReaderWriter
