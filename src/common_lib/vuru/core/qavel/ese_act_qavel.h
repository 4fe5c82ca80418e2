// Play-while-installing actions: the network action (kinds 2 and 4) that
// serves the game's to-do list chunk by chunk, the emulated action (kind 3)
// that only idles.
#pragma once

#include <atomic>
#include <cstdint>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_install_speed_handler.h"
#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"

namespace ese {

class EseTaskQavel;

class EseActQavelBase : public EseAct, public IEseTaskQavelListener, public IEseGameListener {
 public:
  explicit EseActQavelBase(EseTaskQavel* task);
  ~EseActQavelBase() override;

  void TaskQavelSuspended() override {}
  void TaskQavelResumed() override {}
  void TaskQavelReset() override {}
  void GameDiscInserted(const esestring&) override {}
  void GameDiscEjected(const esestring&) override {}
  void GameWillStart(const esestring&) override {}
  void GameStopped(const esestring&) override {}
  void GameSuspended(const esestring&) override {}
  void GameWillResume(const esestring&) override {}

 protected:
  int32_t mainProcess() override;

 private:
  EseTaskQavel* m_qavel_task;
};

// The network action.  It owns the task's model while it runs, serves the
// model's to-do list (kind 2 fetches each chunk into the package file;
// other kinds only wait) and follows suspend, resume, reset, game,
// cancellation and model events.
class EseActQavel : public EseAct,
                    private IEseQavelListener,
                    private IEseGameListener,
                    private IEseTaskQavelListener,
                    private IEseTaskProgressListener,
                    private EseCancel {
 public:
  // The four flags the serving loop waits on, under one mutex; every
  // change wakes every waiter.
  class Condition {
   public:
    Condition();
    void Cancel() { set(m_cancelled, true); }
    void Suspend() { set(m_suspended, true); }
    void Resume() { set(m_suspended, false); }
    void SetModified() { set(m_modified, true); }
    void ClearModified() { set(m_modified, false); }
    void GameStarted() { set(m_game_running, true); }
    void GameStopped() { set(m_game_running, false); }
    // Install speed 0 holds the chunk transfers, 1 and 2 let them run.
    void HoldTransfers() { set(m_speed_held, true); }
    void ReleaseTransfers() { set(m_speed_held, false); }
    bool IsCancelled() { return get(m_cancelled); }
    bool IsSuspended() { return get(m_suspended); }
    // Suspended, or held by install speed 0: no block is to move.
    bool AreTransfersHeld();
    bool IsModified() { return get(m_modified); }
    bool IsGameRunning() { return get(m_game_running); }
    // Cancelled, suspended or modified, or the engine asked to end (its end
    // joins the worker): what ends a transfer and the waits below.
    bool ShouldBreak();
    // Until cancelled, suspended or modified.
    void Wait();
    // Once, at most `milliseconds`, only while none of cancelled,
    // suspended, modified is set and the game runs.
    void Wait(uint32_t milliseconds);
    // Until the pause passed or cancelled, suspended or modified is set,
    // whether the game runs or not.
    void Pause(uint32_t milliseconds);
    // While suspended or held and neither cancelled nor modified.
    void WaitForResume();
    // While none of cancelled, suspended, modified is set and the game runs.
    void WaitForGameStop();

   private:
    void set(bool& flag, bool value);
    bool get(const bool& flag);
    bool breaks() const;

    qib::thread::Mutex m_mutex{"VykVuruQavelMutex", 0};
    qib::thread::Cond m_cond{m_mutex, "VykVuruQavelCond", 0};
    bool m_cancelled = false;
    bool m_suspended = false;
    bool m_modified = true;
    bool m_game_running = false;
    bool m_speed_held = false;
  };

  class ChunkStatus;
  class MicroChunkStatus;
  class QavelContext;
  class AbstractEtaCalculator;
  class EtaCalculator;
  class EtaWithPatchCalculator;

  explicit EseActQavel(EseTaskQavel* task);
  ~EseActQavel() override;

  int32_t getRetryCount() override { return 0; }
  // Cancelled, suspended or modified: what aborts a read or a transfer.
  bool IsCanceled() const override;
  // 0x80990082 while suspended or held by install speed 0, else 0.
  int32_t TrySuspend() const;
  // Builds the model from the chunk table given the record's lists.
  int32_t restoreToDoList(const EseQavelChunkResolver& resolver);

  EseQavel& getEngine() { return m_engine; }
  EseQavelInstallSpeedHandler& getHandler() { return m_handler; }
  Condition& getCondition() { return m_condition; }
  const EseCancel& getActionCancel() const { return *this; }

 protected:
  int32_t preProcess() override;
  int32_t mainProcess() override;
  // Leaves the model and the task's listener sets while every member still
  // lives, so no event reaches an action being destroyed.
  int32_t postProcess() override;
  void onCancelled() override;

 private:
  void onChunkStatusChanged(const EseQavelLocusList&) override {}
  void onToDoListChanged() override;
  void onLanguageMaskChanged() override;
  // Heard from the moment the model exists, before any transfer context.
  void onInstallSpeedChanged(int32_t speed) override;
  void TaskQavelSuspended() override { m_condition.Suspend(); }
  void TaskQavelResumed() override { m_condition.Resume(); }
  void TaskQavelReset() override { m_condition.SetModified(); }
  void TransferStarted(const EseTaskProgressEx& p) override { transferStarted(p); }
  void TransferProgressed(const EseTaskProgressEx& p) override { transferProgressed(p); }
  void TransferEnded(const EseTaskProgressEx& p) override { transferEnded(p); }
  void GameDiscInserted(const esestring&) override {}
  void GameDiscEjected(const esestring&) override {}
  void GameWillStart(const esestring&) override { m_condition.GameStarted(); }
  void GameStopped(const esestring&) override { m_condition.GameStopped(); }
  void GameSuspended(const esestring&) override {}
  void GameWillResume(const esestring&) override {}

  // Idempotent: withdraws the model from the task, then the listeners.
  void withdraw();
  // Takes the model out of the task's reach, waiting for a forwarded call.
  void withdrawModel();

  struct Run;
  int32_t prepare(Run& run, const esestring& titleId);
  int32_t serve(Run& run);
  void finish(Run& run);
  void pace();

  EseTaskQavel* m_qavel_task;
  EseQavel m_engine;
  EseQavelInstallSpeedHandler m_handler;
  Condition m_condition;
  std::atomic<bool> m_withdrawn{false};
  // The main process's own.
  int32_t m_kind = 0;
  esestring m_path_a, m_path_b;
  EseTaskProgressEx m_progress{};
};

// The emulated action: applies the stored language mask to the task's
// model, listens to it and idles until cancelled.
class EseActQavelEmu : public EseAct, public IEseQavelListener {
 public:
  explicit EseActQavelEmu(EseTaskQavel* task);
  // With a handler of the caller's (it must outlive the action) pacing the
  // idle loop and hearing the speed changes in place of the action's own.
  EseActQavelEmu(EseTaskQavel* task, EseQavelInstallSpeedHandler& handler);
  ~EseActQavelEmu() override;

  int32_t getRetryCount() override { return 0; }
  void onChunkStatusChanged(const EseQavelLocusList&) override {}
  void onToDoListChanged() override {}
  void onLanguageMaskChanged() override {}
  // 1 or 2: Resume; 0: Suspend; any other value: nothing.
  void onInstallSpeedChanged(int32_t speed) override;

 protected:
  int32_t preProcess() override;
  int32_t mainProcess() override;
  int32_t postProcess() override;
  void onCancelled() override { m_handler.Cancel(); }

 private:
  EseTaskQavel* m_qavel_task;
  EseQavelInstallSpeedHandler m_own_handler;
  EseQavelInstallSpeedHandler& m_handler;
  // The model listened to between preProcess and postProcess.
  std::atomic<EseQavel*> m_listened{nullptr};
};

}  // namespace ese
