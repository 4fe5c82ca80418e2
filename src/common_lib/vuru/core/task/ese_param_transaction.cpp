/*
 * Implements the writer of a task's record as two generations: open uses the marker file to pick
 * the generation that is not current, truncates it and fills it with a copy of the current one, or
 * with a zeroed reserved area when there is none. set and remove then edit chunks in that copy,
 * and commit flushes it and toggles the marker so it becomes current. The task's lock is held
 * exclusively from construction to destruction, so only one writer works on a task at a time.
 * Calls go open, then any sets and removes, then commit; the static sets run that whole sequence
 * for one value.
 */
#include "common_lib/vuru/core/task/ese_param_transaction.h"

#include <cstring>

#include "common_lib/qib/dir.h"
#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_generation_file.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"

namespace ese {
namespace {

// Size of the buffer that carries the current generation into the new one during the copy.
constexpr uint32_t kCopyPiece = 1024;
constexpr uint32_t kOpenReadWriteCreate = 0x602;  // read-write, create, truncate
constexpr const char* kTaskRoot = "/user/vuru/task";

// Writer, open, one member set, commit.
template <class... Args>
int32_t writeOnce(int32_t taskId, int32_t key, Args&&... args) {
  EseParamTransaction writer(taskId);
  int32_t rc = writer.open();
  if (rc != 0) return rc;
  rc = writer.set(key, args...);
  // On any failure the writer is destroyed without a commit, so the record keeps its earlier
  // state.
  if (rc != 0) return rc;
  return writer.commit();
}

}  // namespace

EseParamTransaction::EseParamTransaction(int32_t taskId) : EseParamBase(taskId) {
  // A null lock does not fail construction; open then returns m_lock_error, and every set finds no
  // file and returns kEseErrNotOpen.
  if (m_lock != nullptr) m_lock->writerLock();
}

// The file is closed before the lock goes, so the next writer never
// truncates a file this one still holds.
EseParamTransaction::~EseParamTransaction() {
  closeFile();
  if (m_lock != nullptr) m_lock->writerUnlock();
}

int32_t EseParamTransaction::open() {
  if (m_lock == nullptr) return m_lock_error;
  // A writer opens only once; m_opened is set before start runs, so a second call gets
  // kEseErrNotAllowed even after a failed first one.
  if (m_opened) return kEseErrNotAllowed;
  m_opened = true;
  int32_t rc = start();
  if (rc != 0) {
    // A half-made copy must never be committable.
    closeFile();
    // The failure is kept in m_state, which commit passes to flushAndClose.
    m_state = rc;
  }
  return rc;
}

int32_t EseParamTransaction::start() {
  EseBuffer piece;
  int32_t rc = piece.resize(kCopyPiece);
  if (rc != 0) return rc;

  EseTaskPath path;
  rc = path.initialize(m_task_id, EseTaskPath::kRecordBufferSize);
  if (rc != 0) return rc;
  if (!EseTaskPath::isExist(path.getDir())) {
    rc = qib::Dir::Create(path.getDir(), kMode);
    if (rc != 0) return rc;
    // The new folder's name must reach the disk before anything in it counts.
    rc = EseGenerationFile::syncFolder(kTaskRoot);
    if (rc != 0) return rc;
  }

  // With the marker present, generation 1 is current and generation 0 is rebuilt; without it, the
  // reverse. commit toggles the marker, so successive writers alternate between the two files.
  bool marker = EseTaskPath::isExist(path.join(kMarker));
  const char* target = marker ? kGeneration0 : kGeneration1;
  const char* source = marker ? kGeneration1 : kGeneration0;

  int32_t result = 0;
  m_file = qib::LocalFile::Open(path.join(target), kOpenReadWriteCreate, kMode, &result);
  // Open may return no file without setting a result; that case still counts as a failure.
  if (!m_file && result == 0) result = kEseErrNotOpen;
  m_state = result;
  if (result != 0) return result;

  // No current generation yet, as for a new task: the copy starts as a zeroed reserved area of
  // kReservedSize bytes, and chunks are appended after it.
  if (!EseTaskPath::isExist(path.join(source))) {
    const uint8_t reserved[kReservedSize] = {};
    return EseGenerationFile::writeAll(*m_file, reserved, sizeof(reserved));
  }

  // Otherwise the current generation is copied into the target through the 1024-byte piece buffer.
  return EseGenerationFile::copyInto(path.path(), *m_file, piece);
}

int32_t EseParamTransaction::writeChunk(const ChunkHeader& header, const void* data,
                                        uint32_t size) {
  uint8_t raw[kChunkHeaderSize];
  EseParamEncodeHeader(header, raw);
  int32_t rc = EseGenerationFile::writeAll(*m_file, raw, sizeof(raw));
  if (rc != 0) return rc;
  return EseGenerationFile::writeAll(*m_file, data, size);
}

int32_t EseParamTransaction::set(int32_t key, const void* data, uint32_t size) {
  if (!m_file) return kEseErrNotOpen;
  // Key 0 marks a dead chunk, so it cannot name a value; a null pointer is accepted only with size
  // 0.
  if (key == 0 || (data == nullptr && size != 0)) return kEseErrInvalidArgument;
  ChunkHeader header{};
  int64_t offset = 0;
  // scan finds the key's chunk and gives its header and the header's offset; for an absent key,
  // the offset is where the search ended.
  int32_t rc = scan(key, &header, &offset);
  if (rc == kEseErrKeyAbsent) {
    // The scan stopped at the file's size: the new chunk goes there.
    if (m_file->Seek(offset, qib::File::kSeekSet) != offset) return kEseErrShortIo;
    return writeChunk({key, size, size}, data, size);
  }
  if (rc != 0) return rc;
  // Same capacity and same length: the header stays as it is, and only the bytes are written, with
  // no seek, at the position where the scan left the file.
  if (header.capacity == size && header.length == size) return EseGenerationFile::writeAll(*m_file, data, size);
  if (m_file->Seek(offset, qib::File::kSeekSet) != offset) return kEseErrShortIo;
  // The chunk keeps its capacity and takes the new length. For example, capacity 16 and size 8
  // write header {key, 16, 8} and 8 bytes; the other 8 bytes stay but lie beyond the length.
  if (header.capacity >= size) return writeChunk({key, header.capacity, size}, data, size);
  // Outgrown: the old chunk dies where it is and the value moves to the end.
  rc = writeChunk({0, header.capacity, header.length}, nullptr, 0);
  if (rc != 0) return rc;
  // For example, a capacity of 4 taking 8 bytes: the dead chunk keeps its 4 bytes of space, and
  // the value is appended as {key, 8, 8}.
  if (m_file->Seek(0, qib::File::kSeekEnd) < 0) return kEseErrShortIo;
  return writeChunk({key, size, size}, data, size);
}

int32_t EseParamTransaction::remove(int32_t key) {
  if (!m_file) return kEseErrNotOpen;
  if (key == 0) return kEseErrInvalidArgument;
  ChunkHeader header{};
  int64_t offset = 0;
  int32_t rc = scan(key, &header, &offset);
  // Removing an absent key is not an error, so remove can be repeated.
  if (rc == kEseErrKeyAbsent) return 0;
  if (rc != 0) return rc;
  if (m_file->Seek(offset, qib::File::kSeekSet) != offset) return kEseErrShortIo;
  // The chunk is killed in place with key 0 and keeps its capacity and length; the file does not
  // shrink.
  return writeChunk({0, header.capacity, header.length}, nullptr, 0);
}

int32_t EseParamTransaction::set(int32_t key, int32_t value) {
  return set(key, &value, sizeof(value));
}
int32_t EseParamTransaction::set(int32_t key, uint32_t value) {
  return set(key, &value, sizeof(value));
}
int32_t EseParamTransaction::set(int32_t key, int64_t value) {
  return set(key, &value, sizeof(value));
}
int32_t EseParamTransaction::set(int32_t key, uint64_t value) {
  return set(key, &value, sizeof(value));
}
int32_t EseParamTransaction::set(int32_t key, const EseBuffer& value) {
  // Sizes beyond 32 bits are refused before the narrowing cast.
  if (value.size() > UINT32_MAX) return kEseErrInvalidArgument;
  return set(key, value.begin(), static_cast<uint32_t>(value.size()));
}
int32_t EseParamTransaction::set(int32_t key, const EseParamBytes& value) {
  if (value.size() > UINT32_MAX) return kEseErrInvalidArgument;
  return set(key, value.data(), static_cast<uint32_t>(value.size()));
}
int32_t EseParamTransaction::set(int32_t key, const EseParamToDoList& value) {
  // The bound is divided by the entry size first, so the byte count's multiplication cannot exceed
  // 32 bits.
  if (value.size() > UINT32_MAX / sizeof(VykQavelToDo)) return kEseErrInvalidArgument;
  return set(key, value.data(), static_cast<uint32_t>(value.size() * sizeof(VykQavelToDo)));
}
int32_t EseParamTransaction::set(int32_t key, const esestring& value) {
  if (value.size() > UINT32_MAX) return kEseErrInvalidArgument;
  return set(key, value.data(), static_cast<uint32_t>(value.size()));
}
int32_t EseParamTransaction::set(int32_t key, const char* value) {
  if (value == nullptr) return kEseErrInvalidArgument;
  // strlen stops at the terminator, so the stored bytes match the esestring form, with no
  // terminating zero.
  size_t length = std::strlen(value);
  if (length > UINT32_MAX) return kEseErrInvalidArgument;
  return set(key, value, static_cast<uint32_t>(length));
}

int32_t EseParamTransaction::commit() {
  // flushAndClose gets m_state, so a failure recorded by open stops the commit before the marker
  // is touched.
  int32_t rc = EseGenerationFile::flushAndClose(m_file, m_state);
  if (rc != 0) return rc;

  EseTaskPath path;
  rc = path.initialize(m_task_id, EseTaskPath::kRecordBufferSize);
  if (rc != 0) return rc;
  const char* marker = path.join(kMarker);
  // Deleting or creating the marker switches which generation the next reader and writer treat as
  // current.
  rc = EseTaskPath::isExist(marker) ? EseFileUT::DeleteFile(marker)
                                    : EseGenerationFile::createMarker(marker, kMode);
  if (rc != 0) return rc;
  // The marker's change is the commit point; it counts once it is durable.
  return EseGenerationFile::syncFolder(path.getDir());
}

int32_t EseParamTransaction::set(int32_t taskId, int32_t key, const void* data, uint32_t size) {
  return writeOnce(taskId, key, data, size);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, bool flag) {
  // A flag is stored as a 4-byte 1 or 0, the form that the reader's flag get tests for.
  return writeOnce(taskId, key, static_cast<int32_t>(flag ? 1 : 0));
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, int32_t value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, uint32_t value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, int64_t value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, uint64_t value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, const EseBuffer& value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, const esestring& value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, const char* value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, const EseParamBytes& value) {
  return writeOnce(taskId, key, value);
}
int32_t EseParamTransaction::set(int32_t taskId, int32_t key, const EseParamToDoList& value) {
  return writeOnce(taskId, key, value);
}

}  // namespace ese
