// A named reader/writer lock of the platform.  Lock errors are not
// reported.
#pragma once

#include "platform/vyk_pthread.h"

namespace ese {

class EseRWLock {
 public:
  static constexpr size_t kNameSize = 32;  // 31 characters and the zero

  explicit EseRWLock(const char* name = nullptr);
  ~EseRWLock();
  EseRWLock(const EseRWLock&) = delete;
  EseRWLock& operator=(const EseRWLock&) = delete;

  void readerLock();
  void readerUnlock();
  void writerLock();
  void writerUnlock();

  const char* name() const { return name_; }

 private:
  char name_[kNameSize] = {};
  VykPthreadRwlock lock_ = nullptr;
};

}  // namespace ese
