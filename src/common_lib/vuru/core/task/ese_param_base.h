// Common part of a task record's reader and writer: the process-wide map of
// per-task reader/writer locks and the chunk scan over an open record file.
//
// Record file: a 4-byte reserved word, then chunks of a 12-byte header
// {key, capacity, length} (little-endian) and `capacity` value bytes, of
// which the first `length` mean something.  Key 0 marks a dead chunk.
#pragma once

#include <cstdint>

#include "common_lib/qib/file.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/shared_ptr.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_task_path.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rwlock.h"

namespace ese {

using EseParamBytes = esevector<int8_t>;
using EseParamToDoList = esevector<VykQavelToDo>;

class EseParamBase {
 public:
  struct ChunkHeader {
    int32_t key;
    uint32_t capacity;
    uint32_t length;
  };
  static constexpr uint32_t kChunkHeaderSize = 12;
  static constexpr uint32_t kReservedSize = 4;
  // File-name suffixes behind the task folder.  The marker's presence
  // makes "d1.pdb" the current generation.
  static constexpr const char* kGeneration0 = "/d0.pdb";
  static constexpr const char* kGeneration1 = "/d1.pdb";
  static constexpr const char* kMarker = "/f0.pdb";
  // Folders are made and files opened with this mode.
  static constexpr uint32_t kMode = 0770;

  // A task's lock and the number of readers and writers holding it.  An
  // entry lives until its last holder is gone, even past `term`.
  struct LockEntry {
    EseRWLock lock;
    int32_t count = 0;
  };
  using LockMap = esemap<int32_t, LockEntry*>;

  static LockMap* m_rw_lock_map;
  static qib::thread::Mutex m_rw_lock_map_mutex;

  // Creates the empty lock map unless there is one; 0, or kEseErrNoMemory.
  static int32_t init(bool unused);
  // Frees the lock map; 0.  Entries still held are freed by their holders.
  static int32_t term();
  // The task's lock with its count raised; null without a map or memory.
  static EseRWLock* acquireRWLock(int32_t taskId);
  static void releaseRWLock(int32_t taskId);

  virtual ~EseParamBase();
  EseParamBase(const EseParamBase&) = delete;
  EseParamBase& operator=(const EseParamBase&) = delete;

 protected:
  explicit EseParamBase(int32_t taskId);

  // Finds the first chunk of `key`.  0 with the file just behind its
  // header, *header and *offset (the header's offset) filled;
  // kEseErrKeyAbsent with *offset at the file's size, where a new chunk
  // goes; kEseErrShortIo for a cut or damaged file.
  int32_t scan(int32_t key, ChunkHeader* header, int64_t* offset);
  void closeFile();
  // Sizes the record-store path of this task and tells whether the
  // marker exists; 0 or the allocation error.
  int32_t locate(EseTaskPath& path, bool* marker) const;

  int32_t m_task_id;
  int32_t m_state;
  qib::common::SharedPtr<qib::File> m_file;
  EseRWLock* m_lock;
  int32_t m_lock_error;   // why m_lock is null: no map, or no memory
  bool m_opened = false;  // open was attempted; it is allowed once

 private:
  static EseRWLock* acquire(int32_t taskId, int32_t* error);
  static void release(int32_t taskId, EseRWLock* lock);
};

// Little-endian encoding of a chunk header.
void EseParamEncodeHeader(const EseParamBase::ChunkHeader& header, uint8_t out[12]);
EseParamBase::ChunkHeader EseParamDecodeHeader(const uint8_t in[12]);

}  // namespace ese
