/*
 * Reads values from a task's current record file under the task's lock in reader mode, taken in
 * the constructor and given back in the destructor. open picks "d1.pdb" when the marker exists,
 * else "d0.pdb", and is allowed once per reader; each member get then scans for the key and copies
 * its value. The static overloads build a temporary reader, open it and make one member get, so
 * each call takes and drops the lock on its own.
 */
#include "common_lib/vuru/core/task/ese_param_extraction.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {
namespace {

// Reader, open, one member get, close.
template <class... Args>
int32_t readOnce(int32_t taskId, int32_t key, Args&&... args) {
  // The reader's destructor closes the file and lets the lock go when this returns.
  EseParamExtraction reader(taskId);
  int32_t rc = reader.open();
  if (rc != 0) return rc;
  return reader.get(key, args...);
}

}  // namespace

EseParamExtraction::EseParamExtraction(int32_t taskId) : EseParamBase(taskId) {
  if (m_lock != nullptr) m_lock->readerLock();
}

EseParamExtraction::~EseParamExtraction() {
  closeFile();
  // The reader lock is let go here, before the base destructor drops the entry that holds it.
  if (m_lock != nullptr) m_lock->readerUnlock();
}

int32_t EseParamExtraction::open() {
  if (m_lock == nullptr) return m_lock_error;
  // A second open is refused even when the first failed; m_state keeps the first result.
  if (m_opened) return kEseErrNotAllowed;
  m_opened = true;
  EseTaskPath path;
  bool marker = false;
  int32_t rc = locate(path, &marker);
  if (rc != 0) return m_state = rc;
  const char* current = path.join(marker ? kGeneration1 : kGeneration0);
  int32_t result = 0;
  m_file = qib::LocalFile::Open(current, 0, kMode, &result);
  // A null file without an error code is still reported as not open.
  if (!m_file && result == 0) result = kEseErrNotOpen;
  return m_state = result;
}

int32_t EseParamExtraction::get(int32_t key, void* buffer, uint32_t size) {
  if (!m_file) return kEseErrNotOpen;
  // Key 0 marks a dead chunk and is never looked up.
  if (key == 0 || (buffer == nullptr && size != 0)) return kEseErrInvalidArgument;
  ChunkHeader header{};
  int64_t offset = 0;
  int32_t rc = scan(key, &header, &offset);
  if (rc != 0) return rc;
  // The buffer must hold the whole value, while a shorter value fills only its front: a stored
  // 4-byte value read into an int64_t writes its low four bytes and leaves the other four as the
  // caller had them.
  if (header.length > size) return kEseErrValueTooLong;
  if (m_file->Read(buffer, header.length) != static_cast<int64_t>(header.length))
    return kEseErrShortIo;
  return 0;
}

int32_t EseParamExtraction::get(int32_t key, int32_t& value) {
  return get(key, &value, sizeof(value));
}
int32_t EseParamExtraction::get(int32_t key, uint32_t& value) {
  return get(key, &value, sizeof(value));
}
int32_t EseParamExtraction::get(int32_t key, int64_t& value) {
  return get(key, &value, sizeof(value));
}
int32_t EseParamExtraction::get(int32_t key, uint64_t& value) {
  return get(key, &value, sizeof(value));
}

int32_t EseParamExtraction::read(int32_t key, EseBuffer& value) {
  if (!m_file) return kEseErrNotOpen;
  if (key == 0) return kEseErrInvalidArgument;
  ChunkHeader header{};
  int64_t offset = 0;
  int32_t rc = scan(key, &header, &offset);
  if (rc != 0) return rc;
  // The buffer takes the stored length, so a value of length 0 gives an empty buffer without a
  // read.
  rc = value.resize(header.length);
  if (rc != 0) return rc;
  if (header.length != 0 &&
      m_file->Read(value.begin(), header.length) != static_cast<int64_t>(header.length))
    return kEseErrShortIo;
  return 0;
}

int32_t EseParamExtraction::get(int32_t key, EseBuffer& value) { return read(key, value); }

int32_t EseParamExtraction::get(int32_t key, esestring& value) {
  EseBuffer bytes;
  int32_t rc = read(key, bytes);
  if (rc != 0) return rc;
  try {
    value.assign(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
  return 0;
}

int32_t EseParamExtraction::get(int32_t key, EseParamBytes& value) {
  EseBuffer bytes;
  int32_t rc = read(key, bytes);
  if (rc != 0) return rc;
  try {
    value.assign(reinterpret_cast<const int8_t*>(bytes.begin()),
                 reinterpret_cast<const int8_t*>(bytes.end()));
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
  return 0;
}

int32_t EseParamExtraction::get(int32_t key, EseParamToDoList& value) {
  EseBuffer bytes;
  int32_t rc = read(key, bytes);
  if (rc != 0) return rc;
  // Trailing bytes too few for a whole entry are dropped.
  size_t count = bytes.size() / sizeof(VykQavelToDo);
  try {
    EseParamToDoList entries(count);
    if (count != 0) std::memcpy(entries.data(), bytes.begin(), count * sizeof(VykQavelToDo));
    // Built aside and swapped in, so on failure value keeps its old entries.
    value.swap(entries);
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
  return 0;
}

int32_t EseParamExtraction::get(int32_t taskId, int32_t key, void* buffer, uint32_t size) {
  return readOnce(taskId, key, buffer, size);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, int32_t& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, uint32_t& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, int64_t& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, uint64_t& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, EseBuffer& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, esestring& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, EseParamBytes& value) {
  return readOnce(taskId, key, value);
}
int32_t EseParamExtraction::get(int32_t taskId, int32_t key, EseParamToDoList& value) {
  return readOnce(taskId, key, value);
}

int32_t EseParamExtraction::get(int32_t taskId, int32_t key, bool& flag) {
  int32_t raw = 0;
  int32_t rc = readOnce(taskId, key, &raw, static_cast<uint32_t>(sizeof(raw)));
  // Stored as a 4-byte integer; only 1 is true, any other value false.
  if (rc == 0) flag = raw == 1;
  return rc;
}

int32_t EseParamExtraction::get(int32_t taskId, int32_t key, bool& flag, bool defaultFlag) {
  int32_t rc = get(taskId, key, flag);
  // Only an absent key takes the default; other errors are returned as they are, and flag then
  // stays as the call left it.
  if (rc != kEseErrKeyAbsent) return rc;
  flag = defaultFlag;
  return 0;
}

int32_t EseParamExtraction::get(int32_t taskId, int32_t key, uint64_t& value,
                                uint64_t defaultValue) {
  int32_t rc = readOnce(taskId, key, value);
  // As with the flag, only kEseErrKeyAbsent is replaced by the default.
  if (rc != kEseErrKeyAbsent) return rc;
  value = defaultValue;
  return 0;
}

}  // namespace ese
