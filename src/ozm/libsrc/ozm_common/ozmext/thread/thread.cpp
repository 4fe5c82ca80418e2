/*
 * Wraps one OS thread around the virtual ThreadMain, with a state that moves from none to init, to
 * running on Start, and to joined on Join; from joined, Start may run it again. The static Entry
 * hands this object to the new thread and stores ThreadMain's return in m_result, which Join
 * passes back. Destruction joins a thread that is still running.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

Thread::~Thread() { dtor(); }

int32_t Thread::Init(const Param& param) {
  return Init(param.name, param.priority, param.stackSize, param.affinity);
}

int32_t Thread::Init(const char* name, int32_t priority, uint32_t stackSize, uint64_t affinity) {
  if (m_state != STATE_NONE) return kObjectErrorAlreadyInitialized;
  std::memset(m_name, 0, sizeof m_name);
  // The name is cut to fit and stays null-terminated because the last byte was zeroed above.
  if (name != nullptr) std::strncpy(m_name, name, sizeof m_name - 1);
  m_priority = priority;
  m_stackSize = stackSize;
  m_affinity = affinity;
  // Stays as the result Join reports if ThreadMain never stores one.
  m_result = kObjectErrorGeneric;
  m_state = STATE_INIT;
  return 0;
}

void* Thread::Entry(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->m_result = thread->ThreadMain();
  return nullptr;
}

int32_t Thread::Start() {
  VYK_OZM_ASSERT(m_state == STATE_INIT || m_state == STATE_JOINED);
  int32_t ret = vykOzmCreateThread(&m_thread, Entry, this, m_priority, m_stackSize, 0, m_affinity,
                                   m_name);
  if (ret < 0) return ret;
  m_state = STATE_RUNNING;
  return 0;
}

bool Thread::IsCurrent() const {
  // The handle is written before the state says running.
  return m_state == STATE_RUNNING && vykPthreadEqual(m_thread, vykPthreadSelf()) != 0;
}

int32_t Thread::Join(int32_t* result) {
  VYK_OZM_ASSERT(m_state == STATE_RUNNING);
  // Blocks until ThreadMain returns, so m_result is set before it is read below.
  int32_t ret = vykOzmJoinThread(m_thread, nullptr);
  if (ret < 0) return ret;
  m_state = STATE_JOINED;
  if (result != nullptr) *result = m_result;
  return 0;
}

int32_t Thread::Destroy() {
  dtor();
  m_state = STATE_NONE;
  return 0;
}

void Thread::ctor() { m_state = STATE_NONE; }

void Thread::dtor() {
  if (m_state == STATE_RUNNING) Join(nullptr);
}

}  // namespace vyk::ozm
