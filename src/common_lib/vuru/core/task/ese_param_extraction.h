// Reader of a task's record: holds the task's lock shared from
// construction to destruction and reads the current generation.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace ese {

class EseParamExtraction : public EseParamBase {
 public:
  explicit EseParamExtraction(int32_t taskId);
  ~EseParamExtraction() override;

  // Opens the current generation read-only; 0 or the open's error.
  int32_t open();

  // Copies the key's value into the buffer: kEseErrKeyAbsent,
  // kEseErrValueTooLong when it holds more than `size` bytes (nothing
  // copied), kEseErrShortIo.  Bytes behind a shorter value stay as they
  // were.  kEseErrNotOpen without an open file.
  int32_t get(int32_t key, void* buffer, uint32_t size);
  int32_t get(int32_t key, int32_t& value);
  int32_t get(int32_t key, uint32_t& value);
  int32_t get(int32_t key, int64_t& value);
  int32_t get(int32_t key, uint64_t& value);
  // Resized to the stored length.
  int32_t get(int32_t key, EseBuffer& value);
  // Replaced on success only.
  int32_t get(int32_t key, esestring& value);
  int32_t get(int32_t key, EseParamBytes& value);
  // length / 4 entries; an incomplete last entry is dropped.
  int32_t get(int32_t key, EseParamToDoList& value);

  // One-shot reads: reader, open, get, close.
  static int32_t get(int32_t taskId, int32_t key, void* buffer, uint32_t size);
  static int32_t get(int32_t taskId, int32_t key, int32_t& value);
  static int32_t get(int32_t taskId, int32_t key, uint32_t& value);
  static int32_t get(int32_t taskId, int32_t key, int64_t& value);
  static int32_t get(int32_t taskId, int32_t key, uint64_t& value);
  static int32_t get(int32_t taskId, int32_t key, EseBuffer& value);
  static int32_t get(int32_t taskId, int32_t key, esestring& value);
  static int32_t get(int32_t taskId, int32_t key, EseParamBytes& value);
  static int32_t get(int32_t taskId, int32_t key, EseParamToDoList& value);
  // A flag is true exactly when its 4 bytes hold 1.
  static int32_t get(int32_t taskId, int32_t key, bool& flag);
  // An absent key gives the default and 0; other failures leave the value.
  static int32_t get(int32_t taskId, int32_t key, bool& flag, bool defaultFlag);
  static int32_t get(int32_t taskId, int32_t key, uint64_t& value, uint64_t defaultValue);

 private:
  // The value into a buffer sized to its length.
  int32_t read(int32_t key, EseBuffer& value);
};

}  // namespace ese
