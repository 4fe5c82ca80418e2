// Writer of a task's record: holds the task's lock exclusively, makes the
// other generation a copy of the current one, changes it and commits by
// toggling the marker.  Destroyed without commit, it changes nothing.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace ese {

class EseParamTransaction : public EseParamBase {
 public:
  explicit EseParamTransaction(int32_t taskId);
  ~EseParamTransaction() override;

  // Starts the transaction (creating the task folder when missing); 0 or
  // the first failure, after which the writer holds no file.
  int32_t open();

  // Stores the bytes under the key: in place when they fit the key's
  // chunk, else in a new chunk at the end of the file.  kEseErrShortIo for
  // a short write or a damaged file, kEseErrNotOpen without an open file.
  int32_t set(int32_t key, const void* data, uint32_t size);
  int32_t set(int32_t key, int32_t value);
  int32_t set(int32_t key, uint32_t value);
  int32_t set(int32_t key, int64_t value);
  int32_t set(int32_t key, uint64_t value);
  int32_t set(int32_t key, const EseBuffer& value);
  int32_t set(int32_t key, const EseParamBytes& value);
  int32_t set(int32_t key, const EseParamToDoList& value);
  // The characters without a terminating zero.
  int32_t set(int32_t key, const esestring& value);
  int32_t set(int32_t key, const char* value);
  // Drops the key's value (its chunk dies where it is); 0 also when the
  // key is absent.
  int32_t remove(int32_t key);

  // Flushes the new generation, makes it current and makes that durable;
  // 0 or the first failure.  The writer is spent afterwards.
  int32_t commit();

  // One-shot writes: writer, open, set, commit; a failed set is not
  // committed.
  static int32_t set(int32_t taskId, int32_t key, const void* data, uint32_t size);
  static int32_t set(int32_t taskId, int32_t key, bool flag);
  static int32_t set(int32_t taskId, int32_t key, int32_t value);
  static int32_t set(int32_t taskId, int32_t key, uint32_t value);
  static int32_t set(int32_t taskId, int32_t key, int64_t value);
  static int32_t set(int32_t taskId, int32_t key, uint64_t value);
  static int32_t set(int32_t taskId, int32_t key, const EseBuffer& value);
  static int32_t set(int32_t taskId, int32_t key, const esestring& value);
  static int32_t set(int32_t taskId, int32_t key, const char* value);
  static int32_t set(int32_t taskId, int32_t key, const EseParamBytes& value);
  static int32_t set(int32_t taskId, int32_t key, const EseParamToDoList& value);

 private:
  int32_t start();
  int32_t writeChunk(const ChunkHeader& header, const void* data, uint32_t size);
};

}  // namespace ese
