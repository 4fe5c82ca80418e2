// The disc-copy action (play-while-installing kind 1).  It moves no data:
// the disc copier fills the installed package and sets the bits of the
// disc-copy bitmap.  The action follows that copy pass by pass: it merges
// the copier's bits into the package's block bitmap, marks each chunk
// whose blocks have all arrived installed, flushes the package and the
// bitmap before it records that progress, and stays while the game runs.
#pragma once

#include <cstdint>
#include <optional>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_install_speed_handler.h"
#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"

namespace ese {

class EseTaskQavel;

class EseActQavelBdCopy : public EseAct, public IEseQavelListener, public IEseGameListener {
 public:
  // Four flags under one mutex; every change wakes every waiter.
  class Condition {
   public:
    void GameStarted() { set(m_game_running, true); }
    void GameStopped() { set(m_game_running, false); }
    void DiscEjected() { set(m_disc_inserted, false); }
    void SetComplete() { set(m_completed, true); }
    void Cancel() { set(m_cancelled, true); }
    bool IsCancelled() { return get(m_cancelled); }
    bool IsGameRunning() { return get(m_game_running); }
    bool IsDiscInserted() { return get(m_disc_inserted); }
    bool IsCompleted() { return get(m_completed); }
    // Not cancelled, the game runs, the copy is complete and the disc is
    // inserted: nothing to watch until one of them changes.
    bool IsResting();
    // One wait of at most `milliseconds` while resting.
    void WaitForGameStop(uint32_t milliseconds);
    // One wait of at most `milliseconds`, ended early by any change.
    void Pause(uint32_t milliseconds);

   private:
    void set(bool& flag, bool value);
    bool get(const bool& flag);

    qib::thread::Mutex m_mutex{"VykVuruQavelBdCopyMutex", 0};
    qib::thread::Cond m_cond{m_mutex, "VykVuruQavelBdCopyCond", 0};
    bool m_cancelled = false;
    bool m_game_running = false;
    bool m_disc_inserted = true;
    bool m_completed = false;
  };

  // Transfer figures measured against the package's block bitmap; copies
  // are taken to run at a fixed rate.
  class EtaCalculator : public IEseQavelEtaCalculator {
   public:
    static constexpr uint64_t kBytesPerSecond = 19692330;

    // Registers itself with the model; unregisters when destroyed.
    EtaCalculator(EseQavel& model, const EseQavelChunkResolver& resolver, const EseQavelBitmap& bitmap);
    ~EtaCalculator() override;
    EtaCalculator(const EtaCalculator&) = delete;
    EtaCalculator& operator=(const EtaCalculator&) = delete;

    int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& done, uint64_t& total) override;
    int32_t GetTransferStatusInToDoList(const EseQavelChunkIds& chunks, uint64_t& done,
                                        uint64_t& total) override;
    // Whole seconds left, one added; 0 when nothing is left.
    int32_t CalculateEta(const EseQavelChunkIds& chunks, int64_t& seconds) override;

   private:
    EseQavel& m_model;
    const EseQavelChunkResolver& m_resolver;
    const EseQavelBitmap& m_bitmap;
  };

  // Joins the task as its game listener.
  explicit EseActQavelBdCopy(EseTaskQavel* task);
  ~EseActQavelBdCopy() override;

  int32_t getRetryCount() override { return 0; }
  bool IsCanceled() { return m_condition.IsCancelled(); }

  // The model's events: the lists go to the record; a new to-do list,
  // language mask or a stop of the install drops the copier's pending
  // requests.
  void onChunkStatusChanged(const EseQavelLocusList& status) override;
  void onToDoListChanged() override;
  void onLanguageMaskChanged() override;
  // 1 or 2 resume the handler, 0 suspends it; other values do nothing.
  void onInstallSpeedChanged(int32_t speed) override;

  void GameDiscInserted(const esestring&) override {}
  void GameDiscEjected(const esestring&) override { m_condition.DiscEjected(); }
  void GameWillStart(const esestring&) override { m_condition.GameStarted(); }
  void GameStopped(const esestring&) override { m_condition.GameStopped(); }
  void GameSuspended(const esestring&) override {}
  void GameWillResume(const esestring&) override {}

 protected:
  int32_t preProcess() override;
  int32_t mainProcess() override;
  int32_t postProcess() override;
  void onCancelled() override;

 private:
  // Passes until the copy is complete, the disc is out, the action is
  // cancelled or a step fails; 0 or the failure.
  int32_t watch();
  int32_t watchPass(const esestring& bdCopyPath);
  bool chunkReady(uint16_t chunkId, int32_t& rc);
  // Package file and bitmap to the disk, then the disc-copy status.
  void flush();
  // Idempotent: the model out of the task's reach, then the listeners.
  void withdraw();

  EseTaskQavel* m_qavel_task;
  EseQavel m_engine;
  EseQavelInstallSpeedHandler m_handler;
  // The worker thread's own from here on.
  EseParamBytes m_bd_status;
  EseQavelChunkResolver m_resolver;
  Condition m_condition;
  EseQavelBitmap m_bitmap;
  esestring m_package_path;
  // A chunk was marked whose status is not stored yet under key 405.
  bool m_status_pending = false;
  // The last watch ended because the disc was out, after its flush.
  bool m_watched_out = false;
  std::optional<EtaCalculator> m_eta;
  std::atomic<bool> m_withdrawn{false};
};

}  // namespace ese
