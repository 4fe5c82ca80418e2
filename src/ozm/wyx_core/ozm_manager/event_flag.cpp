// The blocking requests' 64-bit event flag.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace VykOzmManager {

EventFlag::~EventFlag() { dtor(); }

// The named ctor zeroes the pattern and marks the flag as not created; the destructor goes through
// dtor to Destroy, so tearing down works whether or not Create ever succeeded.
void EventFlag::ctor() {
  m_pattern = 0;
  m_created = false;
}

void EventFlag::dtor() { Destroy(); }

// The second argument is ignored. The mutex starts first because the condition is bound to it. If
// the condition fails, the mutex is undone and m_created stays false, so Create can be tried
// again.
int32_t EventFlag::Create(const char* name, uint32_t) {
  if (m_created) return kObjectErrorAlreadyInitialized;
  int32_t ret = m_mutex.Init(name, 0);
  if (ret < 0) return ret;
  ret = m_cond.Init(name, &m_mutex);
  if (ret < 0) {
    m_mutex.Destroy();
    return ret;
  }
  m_created = true;
  return 0;
}

// Nothing is ever opened: this only reports whether Create has already run.
int32_t EventFlag::Open(const char*) {
  return m_created ? kObjectErrorAlreadyInitialized : kObjectErrorGeneric;
}

// Can be called again and again. The condition and mutex are destroyed only while created, and the
// pattern is reset either way.
int32_t EventFlag::Destroy() {
  if (m_created) {
    m_cond.Destroy();
    m_mutex.Destroy();
  }
  m_created = false;
  m_pattern = 0;
  return 0;
}

// Example: with pattern 0x4 pending, Set(0x4) leaves 0x4 and wakes no one.
int32_t EventFlag::Set(uint64_t bits) {
  if (!m_created) return kObjectErrorNotInitialized;
  m_mutex.Lock();
  // A completion whose bit is still pending is absorbed.
  if ((m_pattern & bits) == 0) {
    m_pattern |= bits;
    m_cond.SignalAll();
  }
  return m_mutex.Unlock();
}

// The mode, output and timeout arguments are ignored and the wait has no limit. Every asked bit is
// cleared on return, so one waiter consumes the event. Example: pattern 0x6, Wait(0x2) returns
// with pattern 0x4.
int32_t EventFlag::Wait(uint64_t bits, uint32_t, uint64_t*, uint32_t) {
  if (!m_created) return kObjectErrorNotInitialized;
  m_mutex.Lock();
  // Waiters of other bits share the condition: each re-tests its own.
  while ((m_pattern & bits) == 0) m_cond.Wait(0);
  m_pattern &= ~bits;
  return m_mutex.Unlock();
}

// Poll, Clear and Cancel are not supported and always return the generic object error.
int32_t EventFlag::Poll(uint64_t, uint32_t, uint64_t*) { return kObjectErrorGeneric; }

int32_t EventFlag::Clear(uint64_t) { return kObjectErrorGeneric; }

int32_t EventFlag::Cancel(uint64_t) { return kObjectErrorGeneric; }

}  // namespace VykOzmManager
