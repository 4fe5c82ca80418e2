#include "common_lib/vuru/core/qavel/ese_qavel.h"

#include <cstring>
#include <limits>
#include <new>

#include "common_lib/vuru/core/qavel/ese_qavel_status_xml_doc_builder.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

namespace {
using Hold = qib::thread::ScopedLock<qib::thread::RMutex>;

// As a target a locus may be 0, 2 or 3.
bool isTargetLocus(int8_t locus) {
  const uint8_t value = static_cast<uint8_t>(locus);
  return value <= 3 && value != 1;
}
}  // namespace

qib::thread::RMutex EseQavel::g_mutex("VykEseQavel", 0);

EseQavel::EseQavel() = default;
EseQavel::~EseQavel() = default;

int32_t EseQavel::open() { return 0; }

int32_t EseQavel::close() {
  Hold hold(g_mutex);
  m_status.clear();
  m_todo.clear();
  return 0;
}

uint32_t EseQavel::getChunkCount() {
  Hold hold(g_mutex);
  return static_cast<uint32_t>(m_chunks.size());
}

int8_t EseQavel::locusOf(uint16_t chunkId) {
  // The status may be shorter than the chunk list: a missing entry is
  // not installed.
  return chunkId < m_status.size() ? m_status[chunkId] : ESE_QAVEL_LOCUS_NONE;
}

int32_t EseQavel::verifyChunkIdList(const EseQavelChunkIds& chunks) {
  const uint32_t n = getChunkCount();
  if (n == 0 || chunks.size() > n) return kVykQavelErrListSize;
  try {
    esevector<bool> seen(n, false);
    for (uint16_t id : chunks) {
      if (id >= n || seen[id]) return kVykQavelErrChunkId;
      seen[id] = true;
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavel::verifyToDoList(const EseQavelToDoList& list) {
  const uint32_t n = getChunkCount();
  if (n == 0 || list.size() > n) return kVykQavelErrListSize;
  try {
    esevector<bool> seen(n, false);
    for (const VykQavelToDo& entry : list) {
      if (entry.chunkId >= n) return kVykQavelErrChunkId;
      if (!isTargetLocus(entry.locus)) return kVykQavelErrLocus;
      if (seen[entry.chunkId]) return kVykQavelErrChunkId;
      seen[entry.chunkId] = true;
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

EseQavelChunk EseQavel::getChunkInfo(uint16_t chunkId) {
  Hold hold(g_mutex);
  if (chunkId < m_chunks.size() && m_chunks[chunkId].id == chunkId) return m_chunks[chunkId];
  EseQavelChunk none;
  none.id = chunkId;
  return none;
}

bool EseQavel::isPending(const VykQavelToDo& entry) {
  const EseQavelChunk chunk = getChunkInfo(entry.chunkId);
  if (!chunk.valid || (chunk.language & m_language_mask) == 0) return false;
  return locusOf(entry.chunkId) < entry.locus;
}

eseset<IEseQavelListener*> EseQavel::listenersCopy() {
  Hold hold(g_mutex);
  return m_listeners;
}

int32_t EseQavel::getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus) {
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  try {
    locus.resize(chunks.size());
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    Hold hold(g_mutex);
    locus[i] = locusOf(chunks[i]);
  }
  return 0;
}

int32_t EseQavel::setTodoList(const EseQavelToDoList& list) {
  int32_t rc = verifyToDoList(list);
  if (rc != 0) return rc;
  return updateToDoList(list);
}

int32_t EseQavel::updateToDoList(const EseQavelToDoList& list) {
  bool changed = false;
  try {
    EseQavelToDoList copy(list);
    Hold hold(g_mutex);
    changed = copy.size() != m_todo.size();
    for (size_t i = 0; !changed && i < copy.size(); ++i)
      changed = copy[i].chunkId != m_todo[i].chunkId || copy[i].locus != m_todo[i].locus;
    if (changed) m_todo.swap(copy);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  if (changed)
    for (IEseQavelListener* listener : listenersCopy()) listener->onToDoListChanged();
  return 0;
}

int32_t EseQavel::getTodoList(EseQavelToDoList& list, uint32_t maxCount) {
  if (maxCount > kMaxToDoRead) return kVykQavelErrListSize;
  try {
    Hold hold(g_mutex);
    uint32_t added = 0;
    for (size_t i = 0; i < m_todo.size() && added < maxCount; ++i) {
      if (!isPending(m_todo[i])) continue;
      list.push_back(m_todo[i]);
      ++added;
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavel::prefetch(const EseQavelChunkIds& chunks, int8_t minLocus) {
  if (minLocus != 2 && minLocus != ESE_QAVEL_LOCUS_INSTALLED) return kVykQavelErrLocus;
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  EseQavelToDoList next;
  try {
    Hold hold(g_mutex);
    for (uint16_t id : chunks)
      if (locusOf(id) < minLocus) next.push_back(VykQavelToDo{id, minLocus, 0});
    const size_t front = next.size();
    for (const VykQavelToDo& entry : m_todo) {
      bool taken = false;
      for (size_t i = 0; i < front && !taken; ++i) taken = next[i].chunkId == entry.chunkId;
      if (!taken) next.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return updateToDoList(next);
}

int32_t EseQavel::getEta(const EseQavelChunkIds& chunks, int64_t& eta) {
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  eta = std::numeric_limits<int64_t>::max();
  return 0;
}

int32_t EseQavel::GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred,
                                    uint64_t& total) {
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  transferred = 0;
  total = 0;
  return 0;
}

int32_t EseQavel::setLanguageMask(uint64_t mask) {
  if (mask == 0) return kVykQavelErrInvalidArgument;
  Hold hold(g_mutex);
  if (mask == m_language_mask) return 0;
  m_language_mask = mask;
  for (IEseQavelListener* listener : m_listeners) listener->onLanguageMaskChanged();
  return 0;
}

int32_t EseQavel::getLanguageMask(uint64_t& mask) {
  Hold hold(g_mutex);
  mask = m_language_mask;
  return 0;
}

int32_t EseQavel::setInstallSpeed(int32_t speed) {
  Hold hold(g_mutex);
  if (speed == m_install_speed) return 0;
  if (static_cast<uint32_t>(speed) > 2) return kVykQavelErrInvalidArgument;
  m_install_speed = speed;
  for (IEseQavelListener* listener : m_listeners) listener->onInstallSpeedChanged(speed);
  return 0;
}

int32_t EseQavel::getInstallSpeed(int32_t& speed) {
  Hold hold(g_mutex);
  speed = m_install_speed;
  return 0;
}

int32_t EseQavel::setupChunkInfo(const char*, const char*) { return 0; }

int32_t EseQavel::snapshot(const char* path) {
  if (path == nullptr) return kVykQavelErrInvalidArgument;
  try {
    esestring normal(path);
    EseUT::normalize(normal);
    const size_t prefix = std::strlen(kSnapshotFolder);
    if (normal.size() < prefix || normal.compare(0, prefix, kSnapshotFolder) != 0) {
      // Development units may also write to USB storage; this system is none.
      if (!(EseUT::isDevelopmentMode() && normal.compare(0, 8, "/mnt/usb") == 0))
        return kEseErrNotAllowed;
    }
    Hold hold(g_mutex);
    EseQavelStatusXmlDocBuilder builder;
    const int32_t rc = builder.build(normal.c_str(), m_status, m_todo, m_language_mask);
    return rc < 0 ? rc : 0;
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
}

int32_t EseQavel::snapshotByFilename(const char*) { return kEseErrNotAllowed; }

bool EseQavel::isEmulated() { return false; }

int32_t EseQavel::RequestNextChunks(uint32_t, uint32_t&) { return 0; }

int32_t EseQavel::requestNextChunk() {
  uint32_t queued = 0;
  return RequestNextChunks(1, queued);
}

int32_t EseQavel::setChunkList(const EseQavelChunkList& chunks) {
  try {
    EseQavelChunkList copy(chunks);
    Hold hold(g_mutex);
    m_chunks.swap(copy);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavel::assignChunkStatus(const EseQavelLocusList& status) {
  try {
    EseQavelLocusList copy(status);
    Hold hold(g_mutex);
    m_status.swap(copy);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavel::assignChunkStatus(uint32_t count) {
  try {
    Hold hold(g_mutex);
    m_status.resize(count, ESE_QAVEL_LOCUS_NONE);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

void EseQavel::addListener(IEseQavelListener* listener) {
  if (listener == nullptr) return;
  Hold hold(g_mutex);
  try {
    m_listeners.insert(listener);
  } catch (const std::bad_alloc&) {
    // The heap is exhausted: this listener hears nothing.
  }
}

void EseQavel::removeListener(IEseQavelListener* listener) {
  Hold hold(g_mutex);
  m_listeners.erase(listener);
}

}  // namespace ese
