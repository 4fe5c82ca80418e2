/*
 * Runs one-shot timers on one thread per context. Records sit in a list sorted by expiry under the
 * context's mutex; the thread sleeps on the condition until the head is due, unlinks it and calls
 * its function with the mutex released. The functions without Ctx use one process-wide context.
 * Callout keeps a state word so that Stop can wait for a handler the thread has already taken.
 */
#include <climits>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "platform/vyk_kernel.h"

namespace {

using namespace vyk::ozm;

// Pause between Stop's checks on a handler the thread has taken: 100 ms.
constexpr uint32_t kStopPollMicroseconds = 100000;

// Zero-initialised, so it reads as not initialised until vykOzmCalloutInit.
VykOzmCalloutContext g_common{};

bool initialized(const VykOzmCalloutContext* context) {
  return context != nullptr && context->initialized.load() > 0;
}

// The mutex is held only while the list is examined, so a function runs unlocked and may itself
// start or stop records.
void* callout_thread(void* arg) {
  auto* context = static_cast<VykOzmCalloutContext*>(arg);
  uint64_t now = 0;
  for (;;) {
    vykOzmMutexLock(&context->mutex);
    VykOzmCalloutTimer* due = nullptr;
    for (;;) {
      vykOzmGetSystemClockUsec(&now);  // a failed read keeps the last one
      VykOzmCalloutTimer* head = context->head;
      // A due head is taken even after terminate is set, so records already due still fire before
      // the thread leaves.
      if (head != nullptr && head->expiry <= now) {
        due = head;
        break;
      }
      if (context->terminate != 0) break;
      uint32_t wait = 0;  // without limit
      if (head != nullptr) {
        uint64_t left = head->expiry - now;
        // The wait is capped at the largest 32-bit count: a head 10,000,000,000 µs away waits
        // 4,294,967,295 µs, then the loop checks again. left is at least 1 here, so 0 (no limit)
        // only follows an empty list.
        wait = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
      }
      vykOzmCondTimedwait(&context->cond, &context->mutex, wait);
      if (context->terminate != 0) break;
    }
    if (due == nullptr) {
      vykOzmMutexUnlock(&context->mutex);
      return nullptr;
    }
    context->head = due->next;
    due->next = nullptr;
    VykOzmCalloutFunc func = due->func;
    void* funcArg = due->arg;
    vykOzmMutexUnlock(&context->mutex);
    func(funcArg);
  }
}

bool queued(const VykOzmCalloutContext* context, const VykOzmCalloutTimer* record) {
  for (const VykOzmCalloutTimer* t = context->head; t != nullptr; t = t->next)
    if (t == record) return true;
  return false;
}

}  // namespace

int32_t vykOzmCalloutInitCtx(VykOzmCalloutContext* context, const char* name, uint32_t stackSize,
                             int32_t priority, uint64_t affinity) {
  if (context == nullptr) return kErrorNullRecord;
  if (initialized(context)) return kErrorAlreadyInitialized;
  context->terminate = 0;
  context->head = nullptr;
  // The mutex and condition exist before the thread that uses them; each failure undoes only what
  // was made before it.
  int32_t ret = vykOzmMutexInit(&context->mutex, name, kVykOzmMutexRecursive);
  if (ret < 0) return ret;
  ret = vykOzmCondInit(&context->cond, name, 0);
  if (ret < 0) {
    vykOzmMutexDestroy(&context->mutex);
    return ret;
  }
  ret = vykOzmCreateThread(&context->thread, callout_thread, context, priority, stackSize, 0,
                           affinity, name);
  if (ret < 0) {
    vykOzmCondDestroy(&context->cond);
    vykOzmMutexDestroy(&context->mutex);
    return ret;
  }
  // Set only once the thread exists, so Start and Stop refuse a half-made context.
  context->initialized = 1;
  return 0;
}

int32_t vykOzmCalloutTermCtx(VykOzmCalloutContext* context) {
  if (!initialized(context)) return 0;
  vykOzmMutexLock(&context->mutex);
  context->terminate = 1;
  vykOzmMutexUnlock(&context->mutex);
  vykOzmCondSignal(&context->cond);
  // Joined before the list is touched, so no record is being taken while it is emptied.
  vykOzmJoinThread(context->thread, nullptr);
  // Queued records are dropped without running.
  for (VykOzmCalloutTimer* t = context->head; t != nullptr;) {
    VykOzmCalloutTimer* next = t->next;
    t->next = nullptr;
    t = next;
  }
  context->head = nullptr;
  vykOzmCondDestroy(&context->cond);
  vykOzmMutexDestroy(&context->mutex);
  context->initialized = 0;
  return 0;
}

int32_t vykOzmCalloutStartOnCtx(VykOzmCalloutContext* context, VykOzmCalloutTimer* record,
                                uint32_t microseconds, VykOzmCalloutFunc func, void* arg) {
  if (!initialized(context)) return kErrorNotInitialized;
  if (record == nullptr || func == nullptr) return kErrorNullRecord;
  uint64_t now = 0;
  // Read before the lock. For example, now 5,000,000 and 250,000 µs give an expiry of 5,250,000.
  vykOzmGetSystemClockUsec(&now);
  vykOzmMutexLock(&context->mutex);
  // A record already in the list is refused rather than moved; stop it first to re-time it.
  if (queued(context, record)) {
    vykOzmMutexUnlock(&context->mutex);
    return kErrorAlreadyQueued;
  }
  record->func = func;
  record->arg = arg;
  record->expiry = now + microseconds;
  // Before the first record due at the same time or later: among equal
  // expiry times the newest fires first.
  VykOzmCalloutTimer** link = &context->head;
  while (*link != nullptr && (*link)->expiry < record->expiry) link = &(*link)->next;
  // With records due at 100 and 200, a new one due at 200 goes between them, ahead of the older
  // 200.
  record->next = *link;
  *link = record;
  vykOzmCondSignal(&context->cond);
  vykOzmMutexUnlock(&context->mutex);
  return 0;
}

int32_t vykOzmCalloutStopOnCtx(VykOzmCalloutContext* context, VykOzmCalloutTimer* record,
                               int32_t* removed) {
  if (!initialized(context)) return kErrorNotInitialized;
  bool found = false;
  vykOzmMutexLock(&context->mutex);
  for (VykOzmCalloutTimer** link = &context->head; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      record->next = nullptr;
      found = true;
      break;
    }
  }
  vykOzmMutexUnlock(&context->mutex);
  // 0 when the record was not in the list: never started, already taken by the thread, or stopped
  // before.
  if (removed != nullptr) *removed = found ? 1 : 0;
  return 0;
}

int32_t vykOzmCalloutInit(uint32_t stackSize, int32_t priority) {
  return vykOzmCalloutInitCtx(&g_common, "VykOzmCallout", stackSize, priority, 0);
}

int32_t vykOzmCalloutTerm() { return vykOzmCalloutTermCtx(&g_common); }

int32_t vykOzmCalloutStart(VykOzmCalloutTimer* record, uint32_t microseconds,
                           VykOzmCalloutFunc func, void* arg) {
  return vykOzmCalloutStartOnCtx(&g_common, record, microseconds, func, arg);
}

int32_t vykOzmCalloutStop(VykOzmCalloutTimer* record, int32_t* removed) {
  return vykOzmCalloutStopOnCtx(&g_common, record, removed);
}

namespace vyk::ozm {

CalloutContext::~CalloutContext() { Destroy(); }

int32_t CalloutContext::Init(const Param& param) {
  return Init(param.name, param.priority, param.stackSize, param.affinity);
}

int32_t CalloutContext::Init(const char* name, int32_t priority, uint32_t stackSize,
                             uint64_t affinity) {
  if (m_initialized) return kObjectErrorAlreadyInitialized;
  int32_t ret = vykOzmCalloutInitCtx(&m_context, name, stackSize, priority, affinity);
  if (ret < 0) return ret;
  m_initialized = true;
  return 0;
}

int32_t CalloutContext::Destroy() {
  if (m_initialized) vykOzmCalloutTermCtx(&m_context);
  m_initialized = false;
  return 0;
}

int32_t Callout::Start(uint32_t microseconds, Handler* handler) {
  if (handler == nullptr) return kObjectErrorInvalidArgument;
  // Its own handler cannot arm it again: the arming would be overwritten
  // when the handler returns, and a Stop from another thread would then
  // not wait for the next run.
  VykOzmCalloutContext* context = m_context == nullptr ? nullptr : m_context->Context();
  if (m_state.load() == kRunning && context != nullptr && initialized(context) &&
      vykPthreadEqual(vykPthreadSelf(), context->thread))
    return kObjectErrorAlreadyRunning;
  // The previous arming is removed, or its running handler waited out, before the new one.
  if (IsStarted()) Stop();
  m_handler = handler;
  // Armed before queuing, so once the record is in the list the thread never finds this callout
  // idle; undone if queuing fails.
  m_state = kArmed;
  int32_t ret = vykOzmCalloutStartOnCtx(m_context == nullptr ? nullptr : m_context->Context(),
                                        &m_timer, microseconds, CalloutFunc, this);
  if (ret < 0) {
    m_state = kIdle;
    m_handler = nullptr;
    return ret;
  }
  return 0;
}

void Callout::Stop() {
  if (!IsStarted()) return;
  VykOzmCalloutContext* context = m_context == nullptr ? nullptr : m_context->Context();
  int32_t removed = 0;
  // When the stop call fails, the state is left as it was and only the handler is cleared.
  if (vykOzmCalloutStopOnCtx(context, &m_timer, &removed) == 0) {
    if (removed != 0) {
      m_state = kIdle;
    } else if (!vykPthreadEqual(vykPthreadSelf(), context->thread)) {
      // Taken by the callout thread: wait until its handler has returned.
      // From the handler itself there is nothing to wait for.
      while (m_state.load() < 0) vykKernelUsleep(kStopPollMicroseconds);
    }
  }
  m_handler = nullptr;
}

void Callout::CalloutFunc(void* arg) {
  auto* self = static_cast<Callout*>(arg);
  Handler* handler = self->m_handler;
  // Stop, and Start on the callout thread, look for kRunning; IsTimedout counts it too.
  self->m_state = kRunning;
  handler->onCallout();
  // Armed again meanwhile (from another thread): that arming stands.
  int32_t running = kRunning;
  // kFinished is positive, which ends Stop's poll while the state is negative.
  self->m_state.compare_exchange_strong(running, kFinished);
}

}  // namespace vyk::ozm
