// The execute loop a pooled worker runs: build the kind's action, run it,
// retry or rebuild it, and settle the task's state from its result.
#include <cinttypes>
#include <cstdio>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

namespace {

constexpr uint32_t kTraceCode = 0x1013;
constexpr uint32_t kPauseMs = 100;

EseTask::ActorFactory s_actorFactory = &EseTask::kindActor;
void* s_actorFactoryArg = nullptr;

}  // namespace

// Leaves the listeners before any destructor runs: a cancel arriving now
// must not reach an action whose derived parts are already gone.
void EseTask::destroyActor(EseAct* act) {
  RemoveListener(act);
  delete act;
}

EseAct* EseTask::kindActor(EseTask& task, void*) { return task.createNewActor(); }

void EseTask::setActorFactory(ActorFactory factory, void* arg) {
  s_actorFactory = factory != nullptr ? factory : &EseTask::kindActor;
  s_actorFactoryArg = factory != nullptr ? arg : nullptr;
}

EseAct* EseTask::buildActor() { return s_actorFactory(*this, s_actorFactoryArg); }

void EseTask::logLine(const char* what, uint64_t now, int32_t retries, int32_t error) const {
  if (error != 0) {
    std::printf("Task %08x : %016" PRIu64 " [type=%d,subtype=%d] : %s (error=0x%x,retry=%d)\n",
                static_cast<uint32_t>(m_task_id), now, getType(), getSubType(), what,
                static_cast<uint32_t>(error), retries);
  } else {
    std::printf("Task %08x : %016" PRIu64 " [type=%d,subtype=%d] : %s (retry=%d)\n",
                static_cast<uint32_t>(m_task_id), now, getType(), getSubType(), what, retries);
  }
  std::fflush(stdout);
}

int32_t EseTask::execute() {
  if (EseUT::isShutdownRequested()) return 0;
  int32_t last = kEseErrUnexpected;
  int32_t retries = -1;
  uint64_t t0 = 0;
  int32_t result = 0;
  bool first = true;
  for (;;) {
    t0 = EseUT::getProcessTime();
    logLine("started", t0, retries, 0);

    // A stop that came while no action listened (before the first one, while
    // one was rebuilt, or in the pause before a retry) only set the flag.
    // Checked again once the new action listens, so no stop falls between.
    // It joins the listeners only now, fully built.
    if (isCanceled()) {
      setState2(VYK_VURU_TASK_STATE_STOPPED, 0);
      result = first ? kEseErrCancelled : last;
      break;
    }
    EseAct* act = buildActor();
    if (act == nullptr) {
      EseErrorTrace(kTraceCode, 180, "\n");
      setState2(VYK_VURU_TASK_STATE_STOPPED, kEseErrUnexpected);
      result = kEseErrUnexpected;
      break;
    }
    AddListener(act);
    if (isCanceled()) {
      destroyActor(act);
      setState2(VYK_VURU_TASK_STATE_STOPPED, 0);
      result = first ? kEseErrCancelled : last;
      break;
    }
    first = false;
    if (retries < 0) retries = act->getRetryCount();

    int32_t r = act->execute();
    last = r;
    if (r == kEseStopWithoutError || r == kEseErrCancelled) {
      setState2(VYK_VURU_TASK_STATE_STOPPED, 0);
      destroyActor(act);
      result = r;
      break;
    }
    if (r == kEseRebuildAction) {
      destroyActor(act);
      EseProgressClock::sleep(kPauseMs);
      logLine("rebooted", EseUT::getProcessTime(), retries, 0);
      if (EseUT::isShutdownRequested()) return 0;
      continue;
    }
    if (r >= 0) {
      setState(VYK_VURU_TASK_STATE_FINISHED);
      destroyActor(act);
      result = r;
      break;
    }
    if (act->isRetryBlocked()) {
      setState(VYK_VURU_TASK_STATE_WAITING);
      EseProgressClock::sleep(kPauseMs);
      destroyActor(act);
      result = r;
      break;
    }
    if (retries <= 0) {
      setState2(VYK_VURU_TASK_STATE_STOPPED, r);
      destroyActor(act);
      result = r;
      break;
    }
    destroyActor(act);
    --retries;
    m_item_rest_sec.store(EseRestTime::kUnknown);
    m_total_rest_sec.store(EseRestTime::kUnknown);
    EseProgressClock::sleep(kPauseMs);
    logLine("try again", EseUT::getProcessTime(), retries, r);
    if (EseUT::isShutdownRequested()) return 0;
  }
  uint64_t t1 = EseUT::getProcessTime();
  std::printf("Task %08x : %016" PRIu64 "(%" PRIu64
              " msec) [type=%d,subtype=%d] : ended (state=%d,runstate=%d,error=0x%x)\n",
              static_cast<uint32_t>(m_task_id), t1, (t1 - t0) / 1000, getType(), getSubType(),
              getState(), getRunStatus(), static_cast<uint32_t>(m_result.load()));
  std::fflush(stdout);
  return result;
}

void EseTask::Run(qib::thread::Mutex& runLock, qib::thread::Cond& runCond) {
  {
    qib::thread::ScopedLock<qib::thread::Mutex> hold(m_sync_lock);
    m_sync = Synchronizer{&runLock, &runCond};
  }
  runLock.Lock();
  execute();
  runCond.NotifyAll();
  {
    qib::thread::ScopedLock<qib::thread::Mutex> hold(m_sync_lock);
    m_sync = Synchronizer{};
  }
  runLock.Unlock();
}

void EseTask::Synchronize(int32_t timeoutMs) {
  Synchronizer sync;
  {
    qib::thread::ScopedLock<qib::thread::Mutex> hold(m_sync_lock);
    sync = m_sync;
  }
  if (sync.lock == nullptr) return;
  sync.lock->Lock();
  while (getState() == VYK_VURU_TASK_STATE_RUNNING) {
    if (sync.cond->Wait(timeoutMs)) break;
  }
  sync.lock->Unlock();
}

void EseTask::WaitForNotRunning(int32_t) {
  while (getState() == VYK_VURU_TASK_STATE_RUNNING) EseProgressClock::sleep(kPauseMs);
}

}  // namespace ese
