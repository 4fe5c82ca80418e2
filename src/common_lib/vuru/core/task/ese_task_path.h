// Path of a task's folder, "/user/vuru/task/%08x", and of the fixed files
// in it.  The folder fills bytes 0 to 23 of one buffer and a file-name
// suffix is written behind it, so switching files rewrites only the suffix.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace ese {

class EseTaskPath {
 public:
  static constexpr uint32_t kDirLength = 24;         // "/user/vuru/task/" + 8 digits
  static constexpr uint32_t kDirBufferSize = 25;     // the folder and its zero
  static constexpr uint32_t kRecordBufferSize = 32;  // the folder, "/d0.pdb" and its zero

  // Sizes the buffer and writes the folder path into it, cut to the
  // buffer's size; 0, kEseErrInvalidArgument for a size of 0, or the
  // allocation error.
  int32_t initialize(int32_t taskId, uint32_t bufferSize);
  // Writes the suffix behind the folder, replacing an earlier one.  A
  // suffix that does not fit is cut to the buffer.  Null before initialize.
  const char* join(const char* suffix);
  // The folder again.  Null before initialize.
  const char* getDir();
  const char* path() const;

  // True when a file or folder exists at the path; false for no path.
  static bool isExist(const char* path);
  bool isExist() const;

 private:
  EseBuffer buffer_;
};

}  // namespace ese
