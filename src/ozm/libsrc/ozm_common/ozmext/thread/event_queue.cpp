/*
 * Holds fixed-size records in a byte ring of recordSize × recordCount bytes. One mutex guards the
 * ring and the abort bits; producers wait on m_notFull and consumers on m_notEmpty, and each side
 * signals the other after moving a record. Abort wakes every waiter on the aborted side.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

EventQueue::~EventQueue() { Destroy(); }

int32_t EventQueue::Init(const char* name, uint32_t recordSize, uint32_t recordCount) {
  if (m_initialized) return kObjectErrorAlreadyInitialized;
  int32_t ret = m_mutex.Init(name, 0);
  if (ret == 0) ret = m_notFull.Init(name, &m_mutex);
  if (ret == 0) ret = m_notEmpty.Init(name, &m_mutex);
  if (ret == 0) {
    // In 64 bits: 64-byte records × 16 give a 1,024-byte ring, while 65,536 × 65,536 exceeds 32
    // bits and is refused.
    uint64_t bytes = uint64_t{recordSize} * recordCount;
    ret = bytes == 0 || bytes > UINT32_MAX ? kObjectErrorInvalidArgument
                                           : m_ringbuf.Init(static_cast<uint32_t>(bytes));
  }
  // Mutex and Cond Destroy skip a part never created, so this undoes only what succeeded.
  if (ret != 0) {
    m_notEmpty.Destroy();
    m_notFull.Destroy();
    m_mutex.Destroy();
    return ret;
  }
  m_recordSize = recordSize;
  m_recordCount = recordCount;
  m_abort = 0;
  m_initialized = true;
  return 0;
}

int32_t EventQueue::Destroy() {
  m_ringbuf.Destroy();
  m_notEmpty.Destroy();
  m_notFull.Destroy();
  m_mutex.Destroy();
  m_initialized = false;
  return 0;
}

int32_t EventQueue::Enqueue(const void* record, uint32_t size, uint32_t microseconds) {
  if (size != m_recordSize) return kObjectErrorInvalidArgument;
  {
    ScopedLock held(m_mutex);
    while (!(m_abort & kAbortEnqueue) && m_ringbuf.GetFreeSize() < m_recordSize) {
      int32_t ret = m_notFull.Wait(microseconds);
      // A time-out or failed wait returns with nothing written; ScopedLock releases the mutex.
      if (ret < 0) return ret;
    }
    // Checked after the loop, so an aborted side fails even when room or data is there.
    if (m_abort & kAbortEnqueue) return kObjectErrorAborted;
    m_ringbuf.Write(record, size);
  }
  // Signalled after the lock is dropped, so the woken consumer need not wait for it.
  return m_notEmpty.Signal();
}

int32_t EventQueue::Dequeue(void* buffer, uint32_t size, uint32_t microseconds) {
  if (size != m_recordSize) return kObjectErrorInvalidArgument;
  {
    ScopedLock held(m_mutex);
    while (!(m_abort & kAbortDequeue) && m_ringbuf.IsEmpty()) {
      int32_t ret = m_notEmpty.Wait(microseconds);
      if (ret < 0) return ret;
    }
    if (m_abort & kAbortDequeue) return kObjectErrorAborted;
    m_ringbuf.Read(buffer, size);
  }
  return m_notFull.Signal();
}

int32_t EventQueue::TryDequeue(void* buffer, uint32_t size) {
  if (size != m_recordSize) return kObjectErrorInvalidArgument;
  ScopedLock held(m_mutex);
  if (m_ringbuf.IsEmpty()) return kObjectErrorEmpty;
  m_ringbuf.Read(buffer, size);
  m_notFull.Signal();
  return 0;
}

int32_t EventQueue::Abort(uint16_t bits) {
  ScopedLock held(m_mutex);
  if (bits & kAbortEnqueue) {
    m_abort |= kAbortEnqueue;
    m_notFull.SignalAll();
  }
  if (bits & kAbortDequeue) {
    m_abort |= kAbortDequeue;
    m_notEmpty.SignalAll();
  }
  return 0;
}

int32_t EventQueue::ClearAbort(uint16_t bits) {
  ScopedLock held(m_mutex);
  m_abort &= static_cast<uint16_t>(~bits);
  return 0;
}

}  // namespace vyk::ozm
