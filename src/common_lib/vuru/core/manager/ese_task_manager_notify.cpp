// Game, disc and system notifications: what a game's start, stop,
// suspension, disc and deletion mean for the disc copy, the title's Qavel
// tasks and their actions, the title's downloads and the set of launched
// applications; and the external install events.
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {
namespace {

// The range checks in notifyGameWillStart and notifyGameStopped use these values as lower and
// upper bounds. They treat every value between two of them as accepted, so they depend on the
// numeric order of the VYK boot-type constants.
constexpr int32_t kBootDisc = VYK_VURU_GAME_BOOT_TYPE_DISC;
constexpr int32_t kBootLanguage = VYK_VURU_GAME_BOOT_TYPE_LANGUAGE;
constexpr int32_t kBootDebugger = VYK_VURU_GAME_BOOT_TYPE_DEBUGGER;
constexpr int32_t kBootPlain = VYK_VURU_GAME_BOOT_TYPE_PLAIN;
// An event the client may send that changes nothing.
constexpr int32_t kIgnoredEvent = 2;

// The disc-copy controls: their results change no answer.
void discCopy(int32_t (EseBdCopy::*control)()) {
  // Calls the given control on the disc-copy singleton only when an instance exists. With no
  // instance the call is skipped without error. The control's own return code is always dropped.
  EseBdCopy* front = EseBdCopy::GetInstance();
  if (front != nullptr) (front->*control)();
}

// Each notification worker runs this check first. A rejected id ends the call with
// kEseErrInvalidArgument before any disc, task or download step.
bool validTitle(const char* titleId) { return EseTaskValueValidator::isValidTitleId(titleId); }

}  // namespace

// ---- helpers of the notifications -------------------------------------

namespace {

// Starts the title's Qavel task, if it has one, with cancellation
// prohibited; a missing task or a failed start does not end the
// notification.  The task's id, or -1.
int32_t startTitleQavel(EseTaskManager& m, const char* titleId) {
  int32_t taskId = -1;
  // A nonzero answer means the title has no Qavel task. Nothing is started, and the caller
  // receives -1, which it treats as "no task".
  if (m.findQavelTaskId(titleId, &taskId) != 0) return -1;
  // The start's result is ignored. The true argument is the cancellation prohibition.
  // notifyGameStopped later calls allowCancelQavelTask for the same title.
  m.startQavelTask(taskId, true);
  return taskId;
}

}  // namespace

// ---- boot -------------------------------------------------------------

int32_t EseTaskManager::notify_game_start_boot(const char* titleId, int32_t bootType) {
  // Every snake_case entry in these files hands the camelCase worker of the same name to
  // callLocked. The worker receives the manager as m and works on it there.
  return callLocked([&](EseTaskManager& m) { return m.notifyGameStartBoot(titleId, bootType); });
}

int32_t EseTaskManager::notifyGameStartBoot(const char* titleId, int32_t bootType) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  switch (bootType) {
    // A disc boot halts the disc copy before the game runs. Stop's result is discarded, so the
    // answer is still 0.
    case kBootDisc: discCopy(&EseBdCopy::Stop); return 0;
    case kBootLanguage:
    case kBootDebugger:
    // These boot types change nothing at boot time. Any other value is rejected; for example, a
    // bootType outside the four constants returns kEseErrInvalidArgument.
    case kBootPlain: return 0;
    default: return kEseErrInvalidArgument;
  }
}

int32_t EseTaskManager::notify_game_stop_boot(const char* titleId, int32_t bootType) {
  return callLocked([&](EseTaskManager& m) { return m.notifyGameStopBoot(titleId, bootType); });
}

int32_t EseTaskManager::notifyGameStopBoot(const char* titleId, int32_t bootType) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  switch (bootType) {
    // A disc boot that ends restarts ripping, mirroring the Stop in notifyGameStartBoot.
    case kBootDisc: discCopy(&EseBdCopy::StartRipping); return 0;
    case kBootLanguage:
    case kBootDebugger:
    case kBootPlain: return 0;
    default: return kEseErrInvalidArgument;
  }
}

// ---- start and stop ---------------------------------------------------

int32_t EseTaskManager::notify_game_will_start(const char* titleId, int32_t bootType) {
  if (titleId == nullptr) return kEseErrInvalidArgument;
  // The set changes before the lock and stays changed whatever follows.
  int32_t rc = EseAppUT::AddLaunchedApplication(titleId);
  // If AddLaunchedApplication fails, its code is returned and the worker never runs.
  if (rc != 0) return rc;
  return callLocked([&](EseTaskManager& m) { return m.notifyGameWillStart(titleId, bootType); });
}

int32_t EseTaskManager::notifyGameWillStart(const char* titleId, int32_t bootType) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  // Every value from kBootDisc through kBootPlain passes. For example, a disc boot starts the
  // title's Qavel task, starts the game copy and raises the title's download priority. A plain
  // boot skips all three and only informs the executor.
  if (bootType < kBootDisc || bootType > kBootPlain) return kEseErrInvalidArgument;
  const esestring title(titleId);
  if (bootType != kBootPlain) {
    // Every non-plain boot starts the title's Qavel task with cancellation prohibited. A title
    // without one yields -1, and the steps below still run.
    const int32_t taskId = startTitleQavel(*this, titleId);
    if (bootType == kBootDisc) discCopy(&EseBdCopy::StartGameCopy);
    // Without a running action the task keeps the bit for its model.
    if (bootType == kBootLanguage && taskId != -1) updateQavelLanguageMask(taskId);
    // Disc and language boots put the title's download first. A debugger boot does not.
    if (bootType != kBootDebugger) prioritizeDownloadGameAc(title);
  }
  // The download executor learns of the start for every accepted boot type, plain included.
  m_download_executor.GameWillStart(title);
  return 0;
}

int32_t EseTaskManager::notify_game_stopped(const char* titleId, int32_t bootType) {
  if (titleId == nullptr) return kEseErrInvalidArgument;
  // The title leaves the launched set before the worker's checks run. An invalid title id or boot
  // type rejected later does not put it back.
  int32_t rc = EseAppUT::RemoveLaunchedApplication(titleId);
  if (rc != 0) return rc;
  return callLocked([&](EseTaskManager& m) { return m.notifyGameStopped(titleId, bootType); });
}

int32_t EseTaskManager::notifyGameStopped(const char* titleId, int32_t bootType) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  // The accepted range ends at kBootDebugger, not at kBootPlain as in notifyGameWillStart.
  if (bootType < kBootDisc || bootType > kBootDebugger) return kEseErrInvalidArgument;
  // Runs for every accepted boot type. It pairs with the prohibited start made in
  // notifyGameWillStart.
  allowCancelQavelTask(titleId);
  if (bootType == kBootDisc) discCopy(&EseBdCopy::StartRipping);
  if (bootType == kBootDebugger) {
    int32_t emulated = 0;
    // A debugger boot also unregisters the title's debugger Qavel task when one is found. If there
    // is none, the stop still succeeds.
    if (findDebuggerQavelTaskId(titleId, &emulated) == 0) unregisterTask(emulated);
  }
  m_download_executor.GameStopped(esestring(titleId));
  return 0;
}

// ---- resume and suspension --------------------------------------------

int32_t EseTaskManager::notify_game_will_resume(const char* titleId, int32_t bootType) {
  return callLocked([&](EseTaskManager& m) { return m.notifyGameWillResume(titleId, bootType); });
}

int32_t EseTaskManager::notifyGameWillResume(const char* titleId, int32_t bootType) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  // Only disc and language boots can resume. For a disc boot the game copy restarts, as it does at
  // start.
  if (bootType != kBootDisc && bootType != kBootLanguage) return kEseErrInvalidArgument;
  if (bootType == kBootDisc) discCopy(&EseBdCopy::StartGameCopy);
  m_download_executor.GameWillResume(esestring(titleId));
  return 0;
}

int32_t EseTaskManager::notify_game_suspended(const char* titleId, int32_t bootType) {
  return callLocked([&](EseTaskManager& m) { return m.notifyGameSuspended(titleId, bootType); });
}

int32_t EseTaskManager::notifyGameSuspended(const char* titleId, int32_t bootType) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  if (bootType != kBootDisc && bootType != kBootLanguage) return kEseErrInvalidArgument;
  // Suspending a disc boot resumes ripping, just as a stop does. This mirrors the StartGameCopy in
  // notifyGameWillResume.
  if (bootType == kBootDisc) discCopy(&EseBdCopy::StartRipping);
  m_download_executor.GameSuspended(esestring(titleId));
  return 0;
}

// ---- disc and deletion --------------------------------------------------

int32_t EseTaskManager::notify_game_disc_inserted(const char* titleId) {
  return callLocked([&](EseTaskManager& m) { return m.notifyGameDiscInserted(titleId); });
}

int32_t EseTaskManager::notifyGameDiscInserted(const char* titleId) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  int32_t taskId = 0;
  // Unlike the start and stop notifications, a title without a Qavel task fails here, and
  // findQavelTaskId's error is the answer.
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  EseBdCopy* front = EseBdCopy::GetInstance();
  // A missing disc-copy instance is an error here, although discCopy silently skips it elsewhere.
  if (front == nullptr) return kEseErrNotInitialized;
  // Each step ends the chain on its first nonzero result. The executor is told of the disc only
  // when open, ripping and the task start have all returned 0.
  if ((rc = front->Open(titleId)) != 0) return rc;
  if ((rc = front->StartRipping()) != 0) return rc;
  // The task starts with false, without the cancellation prohibition used at game start.
  if ((rc = startQavelTask(taskId, false)) != 0) return rc;
  m_download_executor.GameDiscInserted(esestring(titleId));
  return 0;
}

int32_t EseTaskManager::notify_game_disc_ejected(const char* titleId) {
  return callLocked([&](EseTaskManager& m) { return m.notifyGameDiscEjected(titleId); });
}

int32_t EseTaskManager::notifyGameDiscEjected(const char* titleId) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  const int32_t rc = stopBdCopy(titleId);
  // The actions learn of the ejection whatever the disc copy answered.
  m_download_executor.GameDiscEjected(esestring(titleId));
  return rc;
}

int32_t EseTaskManager::notify_game_will_delete(const char* titleId) {
  return callLocked([&](EseTaskManager& m) { return m.notifyGameWillDelete(titleId); });
}

int32_t EseTaskManager::notifyGameWillDelete(const char* titleId) {
  if (!validTitle(titleId)) return kEseErrInvalidArgument;
  EseBdCopy* front = EseBdCopy::GetInstance();
  // Abort's result is dropped and a missing instance is skipped, so a valid title always gets 0.
  // No task or download is touched here.
  if (front != nullptr) front->Abort(titleId);
  return 0;
}

// ---- system, events, parameter ----------------------------------------

int32_t EseTaskManager::notify_system_ready() {
  // Also before the engine exists: the flag is the engine's, not the
  // manager's.
  qib::thread::ScopedLock<qib::thread::RMutex> hold(s_global_lock);
  EseUT::setSystemReady();
  // When no manager exists yet, the call still returns 0 after the flag is set.
  EseTaskManager* manager = m_instance.load();
  return manager != nullptr ? manager->notifySystemReady() : 0;
}

// The manager has nothing further to do once the flag is set, so this always answers 0.
int32_t EseTaskManager::notifySystemReady() { return 0; }

int32_t EseTaskManager::notify_event(int32_t taskId, int32_t event, int32_t value) {
  return callLocked([&](EseTaskManager& m) { return m.notifyEvent(taskId, event, value); });
}

int32_t EseTaskManager::notifyEvent(int32_t taskId, int32_t event, int32_t value) {
  // This event is answered before any task lookup, so even an unknown task id gets 0 for it.
  if (event == kIgnoredEvent) return 0;
  // Every other event goes to the task's own notifyEvent. onTask resolves the id and supplies the
  // answer for an id it cannot find.
  return onTask(taskId, [&](EseTask& t) { return t.notifyEvent(event, value); });
}

}  // namespace ese
