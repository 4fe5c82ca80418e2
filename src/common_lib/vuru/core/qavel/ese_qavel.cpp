/*
 * Holds an in-memory model of a chunked install: the chunk records, each chunk's locus, a to-do
 * list of chunks with target loci, a language mask and an install speed. All of it is guarded by
 * the process-wide recursive g_mutex. Writers copy outside the lock where they can, swap under it,
 * then tell listeners through notify. notify walks the listener set one element at a time and
 * records each call in flight, so removeListener can wait for calls on other threads. An entry is
 * pending while its record is valid, it shares a bit with the mask and its chunk's locus is below
 * the target.
 */
#include "common_lib/vuru/core/qavel/ese_qavel.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

namespace {

using Hold = qib::thread::ScopedLock<qib::thread::RMutex>;
using HoldPlain = qib::thread::ScopedLock<qib::thread::Mutex>;

// Entries compare by chunk id and locus only; the third field is ignored, so lists that differ
// only there count as the same.
bool sameToDo(const EseQavelToDoList& a, const EseQavelToDoList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].chunkId != b[i].chunkId || a[i].locus != b[i].locus) return false;
  return true;
}

}  // namespace

// One recursive mutex serves every engine instance, and methods take it again from inside held
// sections, e.g. isSkipped, then pending, then getChunkInfo.
qib::thread::RMutex EseQavel::g_mutex("VykEseQavel", 0);

EseQavel::EseQavel() = default;
EseQavel::~EseQavel() = default;

// ---- checks -----------------------------------------------------------------

int32_t EseQavel::verifyChunkIdList(const EseQavelChunkIds& chunks) {
  // More ids than chunks cannot all be distinct and in range, so the length is refused first; an
  // empty chunk list refuses every request.
  const uint32_t n = getChunkCount();
  if (n == 0 || chunks.size() > n) return kVykQavelErrListSize;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i] >= n) return kVykQavelErrChunkId;
    // Duplicates are found by a quadratic scan; e.g. {2, 5, 2} with 6 chunks fails at the third
    // id.
    for (size_t k = 0; k < i; ++k)
      if (chunks[k] == chunks[i]) return kVykQavelErrChunkId;
  }
  return 0;
}

int32_t EseQavel::verifyToDoList(const EseQavelToDoList& list) {
  const uint32_t n = getChunkCount();
  if (n == 0 || list.size() > n) return kVykQavelErrListSize;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].chunkId >= n) {
      // Only a chunk-id fault dumps the list; a locus fault returns without printing.
      dumpToDoList(list);
      return kVykQavelErrChunkId;
    }
    // The cast turns negative loci into large values, so only 0, 2 and 3 pass: -1 becomes 255 and
    // is refused, as is 1.
    const uint8_t target = static_cast<uint8_t>(list[i].locus);
    if (target > 3 || target == 1) return kVykQavelErrLocus;
    for (size_t k = 0; k < i; ++k) {
      if (list[k].chunkId == list[i].chunkId) {
        dumpToDoList(list);
        return kVykQavelErrChunkId;
      }
    }
  }
  return 0;
}

void EseQavel::dumpToDoList(const EseQavelToDoList& list) {
  // The stdout lock keeps the dump's lines together while other threads print.
  flockfile(stdout);
  std::printf("===== EseQavelToDoList (size=%lu) ====\n", static_cast<unsigned long>(list.size()));
  for (size_t i = 0; i < list.size(); ++i)
    std::printf(" +- todo[%d] : id=%d, locus=%d\n", static_cast<int>(i), list[i].chunkId, list[i].locus);
  std::printf("===== EseQavelToDoList (end) ====\n");
  std::fflush(stdout);
  funlockfile(stdout);
}

// ---- chunk records and loci -------------------------------------------------

EseQavelChunk EseQavel::getChunkInfo(uint16_t chunkId) {
  Hold hold(g_mutex);
  // A record counts only at the index equal to its id; otherwise a default record carrying just
  // the id is returned.
  if (chunkId < m_chunks.size() && m_chunks[chunkId].id == chunkId) return m_chunks[chunkId];
  EseQavelChunk none;
  none.id = chunkId;
  return none;
}

bool EseQavel::shouldProcess(const VykQavelToDo& entry) {
  const EseQavelChunk chunk = getChunkInfo(entry.chunkId);
  Hold hold(g_mutex);
  // A chunk is processed only when its record is valid and shares a language bit with the mask;
  // e.g. language 0x4 passes with mask 0x6 but not with mask 0x3.
  return chunk.valid && (chunk.language & m_languageMask) != 0;
}

bool EseQavel::pending(const VykQavelToDo& entry) {
  // An entry is pending while its chunk's current locus is below the entry's target: current 2
  // with target 3 is pending, current 3 is not.
  return shouldProcess(entry) && locusAt(entry.chunkId) < entry.locus;
}

bool EseQavel::isSkipped(const VykQavelToDo& entry) {
  // Holding the mutex across the nested calls gives one consistent view of the record, the mask
  // and the locus.
  Hold hold(g_mutex);
  return !pending(entry);
}

// The status vector may be shorter than the chunk list (it is emptied by
// close): what lies past it counts as not installed.
int8_t EseQavel::locusAt(uint16_t chunkId) const {
  return chunkId < m_status.size() ? m_status[chunkId] : ESE_QAVEL_LOCUS_NOT_DOWNLOADED;
}

int8_t EseQavel::getLocusValue(uint16_t chunkId) {
  Hold hold(g_mutex);
  return locusAt(chunkId);
}

uint32_t EseQavel::getChunkCount() {
  Hold hold(g_mutex);
  return static_cast<uint32_t>(m_chunks.size());
}

int32_t EseQavel::setChunkList(const EseQavelChunkList& chunks) {
  try {
    // The copy is made outside the lock and swapped in under it; copy outlives hold, so the old
    // list is freed after the mutex is released.
    EseQavelChunkList copy(chunks);
    Hold hold(g_mutex);
    m_chunks.swap(copy);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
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
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavel::assignChunkStatus(uint32_t count) {
  Hold hold(g_mutex);
  try {
    // Existing values are kept and only new slots get NOT_DOWNLOADED, while shrinking drops the
    // tail; e.g. resizing 3 entries to 5 keeps the 3 and adds 2.
    m_status.resize(count, ESE_QAVEL_LOCUS_NOT_DOWNLOADED);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return m_status.size() == count ? 0 : kVykQavelErrNoMemory;
}

int32_t EseQavel::setLocusValue(uint16_t chunkId, int8_t locus) {
  EseQavelLocusList status;
  {
    Hold hold(g_mutex);
    // Only chunks inside the status vector can be set; once close has emptied it, every id is
    // refused.
    if (chunkId >= m_status.size()) return kVykQavelErrInvalidArgument;
    // An unchanged value notifies no one.
    if (m_status[chunkId] == locus) return 0;
    // Listeners are called without the mutex: they get the vector as it
    // was made here, not the live one another thread may be changing.
    try {
      status = m_status;
    } catch (const std::bad_alloc&) {
      return kVykQavelErrNoMemory;
    } catch (const std::length_error&) {
      return kVykQavelErrNoMemory;
    }
    m_status[chunkId] = locus;
    status[chunkId] = locus;
  }
  notify([&status](IEseQavelListener* l) { l->onChunkStatusChanged(status); });
  return 0;
}

int32_t EseQavel::getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus) {
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  try {
    locus.resize(chunks.size());
  } catch (const std::exception&) {
    return kVykQavelErrNoMemory;
  }
  if (locus.size() != chunks.size()) return kVykQavelErrNoMemory;
  // Each value is read under its own hold, so the result is not a single snapshot if another
  // thread changes loci meanwhile.
  for (size_t i = 0; i < chunks.size(); ++i) locus[i] = getLocusValue(chunks[i]);
  return 0;
}

// ---- to-do list -------------------------------------------------------------

int32_t EseQavel::setTodoList(const EseQavelToDoList& list) {
  int32_t rc = verifyToDoList(list);
  if (rc != 0) return rc;
  // The list is checked before it is copied; a refused list leaves the current one in place and
  // notifies no one.
  return updateToDoList(list);
}

int32_t EseQavel::updateToDoList(const EseQavelToDoList& list) {
  try {
    EseQavelToDoList copy(list);
    return swapToDoList(copy);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
}

int32_t EseQavel::swapToDoList(EseQavelToDoList& list) {
  {
    Hold hold(g_mutex);
    // An equal list is not stored and raises no notification.
    if (sameToDo(list, m_todo)) return 0;
    // The swap hands the old list back through the parameter, and the caller frees it after the
    // hold ends.
    m_todo.swap(list);
  }
  notify([](IEseQavelListener* l) { l->onToDoListChanged(); });
  return 0;
}

int32_t EseQavel::getTodoList(EseQavelToDoList& list, uint32_t maxCount) {
  // The list is appended to, not cleared, and only pending entries count toward maxCount; e.g.
  // maxCount 2 with pending entries 4, 9 and 1 appends 4 and 9.
  if (maxCount > kMaxToDoRead) return kVykQavelErrListSize;
  try {
    Hold hold(g_mutex);
    uint32_t appended = 0;
    for (size_t i = 0; appended < maxCount && i < m_todo.size(); ++i) {
      if (!pending(m_todo[i])) continue;
      list.push_back(m_todo[i]);
      ++appended;
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavel::GetToDoList(EseQavelToDoList& out) {
  try {
    // Unlike getTodoList, this clears the output and keeps entries by record and language only,
    // whatever their locus.
    out.clear();
    Hold hold(g_mutex);
    for (const VykQavelToDo& entry : m_todo)
      if (shouldProcess(entry)) out.push_back(entry);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

bool EseQavel::PeekToDo(VykQavelToDo& out) {
  Hold hold(g_mutex);
  // Answers the first pending entry in list order, or false when none is pending.
  for (const VykQavelToDo& entry : m_todo) {
    if (pending(entry)) {
      out = entry;
      return true;
    }
  }
  return false;
}

int32_t EseQavel::prefetch(const EseQavelChunkIds& chunks, int8_t minLocus) {
  // Only locus 2 or 3 may be requested.
  if (minLocus != 2 && minLocus != 3) return kVykQavelErrLocus;
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  try {
    EseQavelToDoList next;
    {
      Hold hold(g_mutex);
      next.reserve(chunks.size() + m_todo.size());
      for (uint16_t id : chunks)
        if (locusAt(id) < minLocus) next.push_back(VykQavelToDo{id, minLocus, 0});
      const size_t added = next.size();
      for (const VykQavelToDo& entry : m_todo) {
        bool moved = false;
        // Old entries for moved chunks are dropped; e.g. to-do [5@2, 7@3] with prefetch {7} to 2,
        // while chunk 7 is at 0, gives [7@2, 5@2].
        for (size_t k = 0; k < added && !moved; ++k) moved = next[k].chunkId == entry.chunkId;
        if (!moved) next.push_back(entry);
      }
    }
    // The list is stored after the hold ends, and listeners are told only if it changed.
    return updateToDoList(next);
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
}

// ---- estimates --------------------------------------------------------------

int32_t EseQavel::getEta(const EseQavelChunkIds& chunks, int64_t& eta) {
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  IEseQavelEtaCalculator* calculator = nullptr;
  {
    Hold hold(g_mutex);
    // The pointer is read under the mutex and used after release; with no calculator the answer is
    // kNoEstimate and 0.
    calculator = m_eta;
  }
  if (calculator == nullptr) {
    eta = kNoEstimate;
    return 0;
  }
  return calculator->CalculateEta(chunks, eta);
}

int32_t EseQavel::GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred, uint64_t& total) {
  int32_t rc = verifyChunkIdList(chunks);
  if (rc != 0) return rc;
  IEseQavelEtaCalculator* calculator = nullptr;
  {
    Hold hold(g_mutex);
    calculator = m_eta;
  }
  if (calculator == nullptr) {
    transferred = 0;
    total = 0;
    return 0;
  }
  rc = calculator->GetTransferStatus(chunks, transferred, total);
  // A positive calculator answer is folded to 0.
  return rc < 0 ? rc : 0;
}

void EseQavel::setEtaCalculator(IEseQavelEtaCalculator* calculator) {
  Hold hold(g_mutex);
  m_eta = calculator;
}

// ---- mask and speed ---------------------------------------------------------

int32_t EseQavel::setLanguageMask(uint64_t mask) {
  // A zero mask is refused, since shouldProcess could then pass no chunk.
  if (mask == 0) return kVykQavelErrInvalidArgument;
  Hold hold(g_mutex);
  if (mask == m_languageMask) return 0;
  m_languageMask = mask;
  // Unlike setLocusValue, this notifies listeners while this thread still holds g_mutex.
  notify([](IEseQavelListener* l) { l->onLanguageMaskChanged(); });
  return 0;
}

int32_t EseQavel::getLanguageMask(uint64_t& mask) {
  mask = getLanguageMask();
  return 0;
}

uint64_t EseQavel::getLanguageMask() {
  Hold hold(g_mutex);
  return m_languageMask;
}

int32_t EseQavel::setInstallSpeed(int32_t speed) {
  Hold hold(g_mutex);
  if (speed == m_installSpeed) return 0;
  // The unsigned cast turns negative speeds into large values, so they are refused along with
  // values above kSpeedFull; the equality check comes first, so setting the current speed always
  // answers 0.
  if (static_cast<uint32_t>(speed) > kSpeedFull) return kVykQavelErrInvalidArgument;
  m_installSpeed = speed;
  notify([speed](IEseQavelListener* l) { l->onInstallSpeedChanged(speed); });
  return 0;
}

int32_t EseQavel::getInstallSpeed(int32_t& speed) {
  Hold hold(g_mutex);
  speed = m_installSpeed;
  return 0;
}

// ---- listeners --------------------------------------------------------------

void EseQavel::addListener(IEseQavelListener* listener) {
  if (listener == nullptr) return;
  Hold hold(g_mutex);
  try {
    // A set keeps one entry even if the same listener is added twice; on allocation failure the
    // listener is simply not added.
    m_listeners.insert(listener);
  } catch (const std::bad_alloc&) {
    // The engine heap is out: the listener is not added.
  } catch (const std::length_error&) {
  }
}

void EseQavel::removeListener(IEseQavelListener* listener) {
  {
    Hold hold(g_mutex);
    m_listeners.erase(listener);
  }
  // Out of the set no walk calls it again; wait for the calls already
  // under way on other threads.  A removal from inside its own call waits
  // for nobody: two threads doing so at once would wait for each other.
  const VykPthread self = vykPthreadSelf();
  HoldPlain hold(m_notifyLock);
  // A call of this listener already on this thread means the removal comes from inside that
  // callback; waiting would never end, so it returns.
  for (InFlight* f = m_inFlight; f != nullptr; f = f->next)
    if (f->listener == listener && vykPthreadEqual(f->thread, self) != 0) return;
  for (;;) {
    bool busy = false;
    for (InFlight* f = m_inFlight; f != nullptr && !busy; f = f->next) busy = f->listener == listener;
    if (!busy) return;
    // Each finished call signals m_notifyDone, and the records are scanned again until none names
    // this listener.
    m_notifyDone.Wait(0);
  }
}

// Walks the set by address, taking the next listener above the last one
// under the mutex, so listeners added or removed meanwhile never leave the
// walk on a stale element and no copy is needed.  Each call is recorded
// while it runs, for removeListener to wait on.
template <class F>
void EseQavel::notify(F call) {
  IEseQavelListener* last = nullptr;
  bool first = true;
  const VykPthread self = vykPthreadSelf();
  for (;;) {
    InFlight record{nullptr, self, nullptr};
    {
      Hold hold(g_mutex);
      // upper_bound(last) finds the next listener by address, even if last itself was removed
      // meanwhile.
      auto it = first ? m_listeners.begin() : m_listeners.upper_bound(last);
      if (it == m_listeners.end()) return;
      record.listener = *it;
      // The record is linked while g_mutex is still held, so a removeListener that erases this
      // listener after the pick still sees the call in flight.
      HoldPlain held(m_notifyLock);
      record.next = m_inFlight;
      m_inFlight = &record;
    }
    first = false;
    last = record.listener;
    // notify takes no lock for the call itself, but a caller that already holds g_mutex, as
    // setLanguageMask does, keeps holding it.
    call(record.listener);
    HoldPlain held(m_notifyLock);
    // The record lives in this stack frame, so it is unlinked before the next round or the return.
    for (InFlight** p = &m_inFlight; *p != nullptr; p = &(*p)->next) {
      if (*p == &record) {
        *p = record.next;
        break;
      }
    }
    // Wakes every waiting remover so each one rescans the in-flight records.
    m_notifyDone.NotifyAll();
  }
}

// ---- the rest of the interface ----------------------------------------------

int32_t EseQavel::open() { return 0; }

int32_t EseQavel::close() {
  Hold hold(g_mutex);
  // Only status and to-do are emptied, so every locus then reads as not downloaded; the chunk
  // list, mask, speed and listeners remain.
  m_status.clear();
  m_todo.clear();
  return 0;
}

int32_t EseQavel::setupChunkInfo(const char*, const char*) { return 0; }

int32_t EseQavel::snapshotByFilename(const char*) { return kEseErrNotAllowed; }

bool EseQavel::isEmulated() { return false; }

int32_t EseQavel::RequestNextChunks(uint32_t, uint32_t&) { return 0; }

int32_t EseQavel::requestNextChunk() {
  // Asks for one chunk and discards the queued count.
  uint32_t queued = 0;
  return RequestNextChunks(1, queued);
}

}  // namespace ese
