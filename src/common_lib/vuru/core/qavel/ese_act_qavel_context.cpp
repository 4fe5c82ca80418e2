/*
 * Implements the per-package pieces of the network action. ChunkStatus keeps one locus byte per
 * chunk and writes the whole list back under its key when an entry changes. MicroChunkStatus runs
 * a SHA-256 digest and saves each micro-chunk's starting state in a ring of slots, so a
 * micro-chunk taken up again can restore it. QavelContext is the transfer's view of one package:
 * chunk lists go to the resolver, digests to MicroChunkStatus, block marks to a bitmap enabler,
 * and progress questions to EseQavelUT. It registers with the model on construction and
 * unregisters on destruction, so the model must outlive it.
 */
#include "common_lib/vuru/core/qavel/ese_act_qavel_context.h"

#include <new>

#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {
// Keeps failures and turns any positive return into success, e.g. 3 gives 0 and -5 stays -5, so
// callers can test rc != 0.
int32_t negativeOnly(int32_t rc) { return rc < 0 ? rc : 0; }
}  // namespace

// ---- chunk status ------------------------------------------------------------

int32_t EseActQavel::ChunkStatus::Load() {
  // The size of the loaded list bounds every chunk index that UpdateLocus and locus() accept
  // later.
  return negativeOnly(m_action.getValue(m_key, m_list));
}

int32_t EseActQavel::ChunkStatus::UpdateLocus(uint16_t chunk, int8_t locus) {
  if (chunk >= m_list.size()) return kEseErrInvalidArgument;
  // An unchanged locus costs no record write, so marking the same chunk again is cheap.
  if (m_list[chunk] == locus) return 0;
  m_list[chunk] = locus;
  // The whole list is written, not one entry, and the in-memory entry is already changed even if
  // this write fails.
  return negativeOnly(m_action.setValue(m_key, m_list));
}

int8_t EseActQavel::ChunkStatus::locus(uint16_t chunk) const {
  return chunk < m_list.size() ? m_list[chunk] : ESE_QAVEL_LOCUS_NOT_DOWNLOADED;
}

// ---- micro-chunk digests -----------------------------------------------------

EseActQavel::MicroChunkStatus::MicroChunkStatus(EseActQavel& action, EseParamKey key)
    : m_action(action), m_key(key) {
  // Allocates without throwing; on failure m_slots stays null, Initialize reports out of memory,
  // and Flush records the table as absent.
  m_slots = static_cast<Slot*>(EseHeapObj::operator new(sizeof(Slot) * kSlots, std::nothrow));
  if (m_slots == nullptr) return;
  for (int32_t i = 0; i < kSlots; ++i) m_slots[i] = Slot{kFreeNumber, {}};
}

EseActQavel::MicroChunkStatus::~MicroChunkStatus() {
  // Frees through the same EseHeapObj operator that allocated; Slot is trivial, so no destructors
  // need to run.
  if (m_slots != nullptr) EseHeapObj::operator delete(m_slots);
}

uint16_t EseActQavel::MicroChunkStatus::slotNumber(int32_t slot) const {
  if (m_slots == nullptr || slot < 0 || slot >= kSlots) return kFreeNumber;
  return m_slots[slot].number;
}

int32_t EseActQavel::MicroChunkStatus::Initialize(uint16_t number) {
  if (m_slots == nullptr) return kEseErrOutOfMemory;
  // A slot already holding this number whose saved state restores into m_sha makes the digest
  // resume from it and becomes current.
  for (int32_t i = 0; i < kSlots; ++i) {
    if (m_slots[i].number == number && m_sha.Restore(m_slots[i].state) == 0) {
      m_current = i;
      return 0;
    }
  }
  // Otherwise the next slot in ring order is taken: m_current starts at kSlots (10), so the first
  // call picks 0, and after 9 it wraps to 0, overwriting the oldest entry.
  m_current = m_current >= kSlots - 1 ? 0 : m_current + 1;
  Slot& slot = m_slots[m_current];
  slot = Slot{number, {}};
  int32_t rc = m_sha.Init();
  if (rc != 0) return rc;
  // Saves the freshly initialised state so a later Initialize with the same number restarts from
  // it.
  return negativeOnly(m_sha.Store(slot.state));
}

int32_t EseActQavel::MicroChunkStatus::Calculate(const void* data, uint64_t length) {
  // Initialize must have run first, so m_sha belongs to the current micro-chunk.
  return negativeOnly(m_sha.Update(data, static_cast<size_t>(length)));
}

int32_t EseActQavel::MicroChunkStatus::Flush() {
  const bool present = m_slots != nullptr;
  // m_written starts at -1, so the first call always writes; later it writes only when presence
  // differs, e.g. present and m_written 1 returns 0 at once.
  if (m_written == static_cast<int8_t>(present)) return 0;
  int32_t rc = m_action.setValue(m_key, present);
  // The value is remembered only on success, so a failed write is tried again on the next Flush.
  if (rc == 0) m_written = static_cast<int8_t>(present);
  return negativeOnly(rc);
}

// ---- transfer context --------------------------------------------------------

EseActQavel::QavelContext::QavelContext(EseActQavel& action, EseQavel& engine,
                                        EseQavelInstallSpeedHandler& handler, EseReader& reader,
                                        IEseOutputStream& writer, const EseQavelChunkResolver& resolver,
                                        EseQavelBitmap& bitmap, ChunkStatus& status,
                                        MicroChunkStatus& mstatus)
    : m_action(action),
      m_engine(engine),
      m_handler(handler),
      m_reader(reader),
      m_writer(writer),
      m_resolver(resolver),
      m_bitmap(bitmap),
      m_enabler(bitmap, writer),
      m_status(status),
      m_mstatus(mstatus) {
  // Paired with removeListener in the destructor; notifications arrive through the private
  // listener methods below.
  m_engine.addListener(this);
}

EseActQavel::QavelContext::~QavelContext() { m_engine.removeListener(this); }

int32_t EseActQavel::QavelContext::ReflectProgress(EseQavel& model, uint64_t& installed,
                                                   uint64_t& total) const {
  try {
    // Counts installed and total bytes of the model's current to-do list from the chunk loci and
    // bitmap; building the list may throw bad_alloc, which becomes kEseErrOutOfMemory.
    EseQavelToDoList todo;
    int32_t rc = model.GetToDoList(todo);
    if (rc < 0) return rc;
    return negativeOnly(
        EseQavelUT::ReflectProgress(todo, m_resolver, m_status.list(), m_bitmap, installed, total));
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseActQavel::QavelContext::SetDone(uint16_t chunkId, int8_t locus, const EseQavelMchunkList&,
                                           const EseQavelMchunkList&) {
  EseParamBytes& list = m_status.list();
  // Ignores out-of-range chunk ids and the micro-chunk lists, writes the whole list only when the
  // locus changed, and returns 0 in all cases.
  if (chunkId < list.size() && list[chunkId] != locus) {
    list[chunkId] = locus;
    m_action.setValue(m_status.key(), list);
  }
  return 0;
}

int32_t EseActQavel::QavelContext::GetMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const {
  try {
    return m_resolver.getMchunkList(chunkId, out);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseActQavel::QavelContext::GetInnerMicroChunkList(uint16_t chunkId,
                                                          EseQavelMchunkList& out) const {
  // A flat table has no inner micro-chunks, so the output is emptied and success returned without
  // asking the resolver.
  if (!m_resolver.IsNested()) {
    out.clear();
    return 0;
  }
  try {
    return m_resolver.getInnerMchunkList(chunkId, out);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseActQavel::QavelContext::InitializeHash(uint16_t mchunkId) {
  return m_mstatus.Initialize(mchunkId);
}

int32_t EseActQavel::QavelContext::CalculateHash(const void* data, uint64_t length) {
  return m_mstatus.Calculate(data, length);
}

int32_t EseActQavel::QavelContext::IsBlockInstalled(uint64_t offset, uint64_t length) const {
  // Maps the enabler's bool to the 1 or 0 the interface expects.
  return m_enabler.IsEnabledBlock(offset, length) ? 1 : 0;
}

int32_t EseActQavel::QavelContext::EnableBlock(uint64_t offset, uint64_t length) {
  return m_enabler.EnableBlock(offset, length);
}

int32_t EseActQavel::QavelContext::Flush() {
  // Output bytes are synced before the digest record and the bitmap, so a block is marked only
  // after its data is written; the first failure skips the rest.
  int32_t rc = m_writer.Sync();
  if (rc < 0) return rc;
  if ((rc = m_mstatus.Flush()) < 0) return rc;
  return negativeOnly(m_enabler.Flush());
}

int32_t EseActQavel::QavelContext::TrySuspend() {
  // While transfers are held, kEseRebuildAction returns at once instead of pacing through the
  // handler.
  if (m_action.getCondition().AreTransfersHeld()) return kEseRebuildAction;
  return negativeOnly(m_handler.TrySuspend());
}

int32_t EseActQavel::QavelContext::GetProgress(const EseQavelChunkIds& chunks, uint64_t& installed,
                                               uint64_t& total) const {
  // Counts over the given chunks alone, without the to-do list, unlike the ReflectProgress
  // overload below.
  return negativeOnly(EseQavelUT::ReflectProgress(chunks, m_resolver, m_bitmap, installed, total));
}

int32_t EseActQavel::QavelContext::ReflectProgress(const EseQavelChunkIds& chunks, uint64_t& installed,
                                                   uint64_t& total) const {
  try {
    EseQavelToDoList todo;
    // Unlike the interface overload, the to-do list comes from this context's own engine.
    int32_t rc = m_engine.GetToDoList(todo);
    if (rc < 0) return rc;
    return negativeOnly(
        EseQavelUT::ReflectProgress(chunks, todo, m_resolver, m_bitmap, installed, total));
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

void EseActQavel::QavelContext::onChunkStatusChanged(const EseQavelLocusList& status) {
  // Uses the fixed chunk-status key, not this context's ChunkStatus key.
  m_action.setValue(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, status);
}

void EseActQavel::QavelContext::onInstallSpeedChanged(int32_t speed) {
  // Full and default speed set the reader's pace, then resume the handler; suspended only suspends
  // and leaves the reader's speed; other values are ignored.
  switch (speed) {
    case EseQavel::kSpeedFull:
      m_reader.SetFullSpeed();
      m_handler.Resume();
      break;
    case EseQavel::kSpeedDefault:
      m_reader.SetDefaultSpeed();
      m_handler.Resume();
      break;
    case EseQavel::kSpeedSuspended: m_handler.Suspend(); break;
    default: break;
  }
}

}  // namespace ese
