/*
 * Holds a named platform reader/writer lock; each lock call is forwarded to the platform and its
 * result is dropped.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_rwlock.h"

#include <cstring>

namespace ese {

EseRWLock::EseRWLock(const char* name) {
  // name_ starts zeroed and at most 31 bytes are copied, so the name always stays terminated.
  if (name != nullptr) std::strncpy(name_, name, kNameSize - 1);
  vykPthreadRwlockInit(&lock_, nullptr, name_);
}

EseRWLock::~EseRWLock() { vykPthreadRwlockDestroy(&lock_); }

void EseRWLock::readerLock() { vykPthreadRwlockRdlock(&lock_); }
void EseRWLock::readerUnlock() { vykPthreadRwlockUnlock(&lock_); }
void EseRWLock::writerLock() { vykPthreadRwlockWrlock(&lock_); }
void EseRWLock::writerUnlock() { vykPthreadRwlockUnlock(&lock_); }

}  // namespace ese
