/*
 * Keeps one reader/writer lock per task id in a process-wide map guarded by m_rw_lock_map_mutex,
 * each entry heap-allocated and counted by its holders; a record object takes its task's entry on
 * construction and gives it back on destruction, and the last holder frees it. scan walks an open
 * record file header by header from just after the reserved word. The encode and decode helpers
 * fix the byte order of headers whatever the layout of ChunkHeader in memory.
 */
#include "common_lib/vuru/core/task/ese_param_base.h"

#include <bit>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

// Values are copied between the file and integers byte for byte.
static_assert(std::endian::native == std::endian::little, "record values are little-endian");

EseParamBase::LockMap* EseParamBase::m_rw_lock_map = nullptr;
qib::thread::Mutex EseParamBase::m_rw_lock_map_mutex{"VykVuruEseParamMutex", 0};

namespace {

using Guard = qib::thread::ScopedLock<qib::thread::Mutex>;

// Little-endian read: bytes 01 02 00 00 give 0x201.
uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void EseParamEncodeHeader(const EseParamBase::ChunkHeader& header, uint8_t out[12]) {
  store32(static_cast<uint32_t>(header.key), out);
  store32(header.capacity, out + 4);
  store32(header.length, out + 8);
}

EseParamBase::ChunkHeader EseParamDecodeHeader(const uint8_t in[12]) {
  return {static_cast<int32_t>(load32(in)), load32(in + 4), load32(in + 8)};
}

int32_t EseParamBase::init(bool) {
  Guard guard(m_rw_lock_map_mutex);
  // A second init keeps the existing map; the flag is unused.
  if (m_rw_lock_map != nullptr) return 0;
  void* block = EseHeap::malloc(sizeof(LockMap));
  if (block == nullptr) return kEseErrNoMemory;
  m_rw_lock_map = new (block) LockMap();
  return 0;
}

int32_t EseParamBase::term() {
  Guard guard(m_rw_lock_map_mutex);
  // Only the map is destroyed; the entries it pointed to live until release drops their last
  // count.
  if (m_rw_lock_map == nullptr) return 0;
  m_rw_lock_map->~LockMap();
  EseHeap::free(m_rw_lock_map);
  m_rw_lock_map = nullptr;
  return 0;
}

EseRWLock* EseParamBase::acquire(int32_t taskId, int32_t* error) {
  Guard guard(m_rw_lock_map_mutex);
  if (m_rw_lock_map == nullptr) {
    *error = kEseErrNotInitialized;
    return nullptr;
  }
  auto found = m_rw_lock_map->find(taskId);
  if (found != m_rw_lock_map->end()) {
    // A task already in the map shares its one lock; only the count rises.
    ++found->second->count;
    return &found->second->lock;
  }
  void* block = EseHeap::malloc(sizeof(LockEntry));
  if (block == nullptr) {
    *error = kEseErrNoMemory;
    return nullptr;
  }
  auto* entry = new (block) LockEntry();
  try {
    m_rw_lock_map->emplace(taskId, entry);
  } catch (const std::bad_alloc&) {
    entry->~LockEntry();
    EseHeap::free(entry);
    *error = kEseErrNoMemory;
    return nullptr;
  } catch (const std::length_error&) {
    entry->~LockEntry();
    EseHeap::free(entry);
    *error = kEseErrNoMemory;
    return nullptr;
  }
  // The count is set only once the entry is in the map, so a failed insert frees an entry nobody
  // holds.
  entry->count = 1;
  return &entry->lock;
}

EseRWLock* EseParamBase::acquireRWLock(int32_t taskId) {
  int32_t ignored = 0;
  // The reason for a null result is discarded.
  return acquire(taskId, &ignored);
}

// The lock is the entry's first member, so the entry is found from it even
// when `term` has dropped the map meanwhile.
void EseParamBase::release(int32_t taskId, EseRWLock* lock) {
  static_assert(offsetof(LockEntry, lock) == 0);
  Guard guard(m_rw_lock_map_mutex);
  auto* entry = reinterpret_cast<LockEntry*>(lock);
  if (--entry->count > 0) return;
  if (m_rw_lock_map != nullptr) {
    auto found = m_rw_lock_map->find(taskId);
    // The entry is erased only if the map still points at it, so a map rebuilt by term and init
    // keeps a newer entry of the same task.
    if (found != m_rw_lock_map->end() && found->second == entry) m_rw_lock_map->erase(found);
  }
  entry->~LockEntry();
  EseHeap::free(entry);
}

void EseParamBase::releaseRWLock(int32_t taskId) {
  EseRWLock* lock = nullptr;
  {
    Guard guard(m_rw_lock_map_mutex);
    // Nothing happens without a map or an entry for the task; otherwise this undoes one
    // acquireRWLock.
    if (m_rw_lock_map == nullptr) return;
    auto found = m_rw_lock_map->find(taskId);
    if (found == m_rw_lock_map->end()) return;
    lock = &found->second->lock;
  }
  release(taskId, lock);
}

EseParamBase::EseParamBase(int32_t taskId)
    : m_task_id(taskId), m_state(kEseErrNotOpen), m_lock(nullptr), m_lock_error(0) {
  // On failure m_lock stays null and m_lock_error keeps the reason, which open reports later.
  m_lock = acquire(taskId, &m_lock_error);
}

EseParamBase::~EseParamBase() {
  // The file is closed while the task's lock entry is still held.
  closeFile();
  if (m_lock != nullptr) release(m_task_id, m_lock);
}

void EseParamBase::closeFile() {
  if (m_file) m_file->Close();
  m_file.reset();
  m_state = kEseErrNotOpen;
}

int32_t EseParamBase::locate(EseTaskPath& path, bool* marker) const {
  int32_t rc = path.initialize(m_task_id, EseTaskPath::kRecordBufferSize);
  if (rc != 0) return rc;
  *marker = EseTaskPath::isExist(path.join(kMarker));
  return 0;
}

int32_t EseParamBase::scan(int32_t key, ChunkHeader* header, int64_t* offset) {
  int64_t size = m_file->GetFileSize();
  if (size < 0) return static_cast<int32_t>(size);
  // A file shorter than the reserved word is treated as cut.
  if (size < kReservedSize) return kEseErrShortIo;
  int64_t pos = kReservedSize;
  while (pos < size) {
    if (m_file->Seek(pos, qib::File::kSeekSet) != pos) return kEseErrShortIo;
    uint8_t raw[kChunkHeaderSize];
    if (m_file->Read(raw, sizeof(raw)) != static_cast<int64_t>(sizeof(raw))) return kEseErrShortIo;
    ChunkHeader h = EseParamDecodeHeader(raw);
    // Example: a header at 4 with capacity 8 ends its chunk at 4 + 12 + 8 = 24, where the next
    // header is read.
    int64_t end = pos + kChunkHeaderSize + h.capacity;
    // A damaged capacity must not carry the scan, or an append, past the file.
    if (end > size || h.length > h.capacity) return kEseErrShortIo;
    if (h.key == key) {
      *header = h;
      *offset = pos;
      return 0;
    }
    pos = end;
  }
  *offset = pos;
  return kEseErrKeyAbsent;
}

}  // namespace ese
