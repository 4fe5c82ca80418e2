/*
 * Builds a task's folder path and its file paths in one buffer. initialize writes the folder, join
 * writes a file suffix after the 24 folder characters, and getDir cuts the suffix off again by
 * putting a zero back at index 24. Call initialize first: until then the buffer is empty and path
 * gives null.
 */
#include "common_lib/vuru/core/task/ese_task_path.h"

#include <cstdio>
#include <cstring>

#include "common_lib/qib/dir.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseTaskPath::initialize(int32_t taskId, uint32_t bufferSize) {
  if (bufferSize == 0) return kEseErrInvalidArgument;
  int32_t rc = buffer_.resize(bufferSize);
  if (rc != 0) return rc;
  std::snprintf(reinterpret_cast<char*>(buffer_.begin()), bufferSize, "/user/vuru/task/%08x",
                static_cast<uint32_t>(taskId));
  return 0;
}

const char* EseTaskPath::join(const char* suffix) {
  if (buffer_.size() <= kDirLength) return getDir();
  // For example, a 32-byte buffer leaves 8 bytes here, which is exactly "/d0.pdb" (7 characters)
  // and its zero.
  size_t room = buffer_.size() - kDirLength;  // the suffix and its zero
  char* tail = reinterpret_cast<char*>(buffer_.begin()) + kDirLength;
  std::snprintf(tail, room, "%s", suffix != nullptr ? suffix : "");
  return path();
}

const char* EseTaskPath::getDir() {
  if (buffer_.size() > kDirLength) buffer_.begin()[kDirLength] = '\0';
  return path();
}

const char* EseTaskPath::path() const {
  return buffer_.empty() ? nullptr : reinterpret_cast<const char*>(buffer_.begin());
}

bool EseTaskPath::isExist(const char* path) { return path != nullptr && qib::Dir::IsExist(path); }

bool EseTaskPath::isExist() const { return isExist(path()); }

}  // namespace ese
