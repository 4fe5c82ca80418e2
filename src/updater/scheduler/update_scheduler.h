// The updater's own checks: a timer that checks once a day at a random
// moment of the early-morning window (or at the registry's interval), and
// a network trigger that checks when the connection obtains an address.
// Both run their checks through the update service's entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/thread.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_rtc.h"
#include "updater/scheduler/app_db.h"
#include "updater/scheduler/scheduler_env.h"
#include "updater/upsrv_records.h"

namespace vyk::Updater::Scheduler {

// Why a check runs.
using UpdateCheckTriggerType = int32_t;
constexpr UpdateCheckTriggerType kTriggerTimer = 0;       // system, then recent titles
constexpr UpdateCheckTriggerType kTriggerSystemOnly = 1;  // raised by nothing here
constexpr UpdateCheckTriggerType kTriggerNetEvent = 2;    // an address was obtained: system only
constexpr UpdateCheckTriggerType kTriggerNetFirst = 3;    // the watcher's first check: system, then titles

constexpr uint64_t kUsecPerSec = 1000000;

class UpdateTrigger {
 public:
  explicit UpdateTrigger(const SchedulerEnv& env);
  virtual ~UpdateTrigger();
  UpdateTrigger(const UpdateTrigger&) = delete;
  UpdateTrigger& operator=(const UpdateTrigger&) = delete;

  virtual int32_t Initiliaze() { return 0; }
  virtual int32_t Finalize() { return 0; }

  int32_t createUpdateCheckHandler();
  int32_t destroyUpdateCheckHandler();
  int32_t checkSystemSoftwareUpdate(UpdateCheckTriggerType type);
  int32_t checkGamePatchForRecentlyPlayedGame(UpdateCheckTriggerType type);
  int32_t checkGamePatch(UpdateCheckTriggerType type, const AppInfo* info);
  int32_t checkGamePatch(UpdateCheckTriggerType type, const char* titleId);
  // Both checks; 0 whatever they gave, unless the trigger was cancelled.
  int32_t checkUpdate(UpdateCheckTriggerType type);
  // Stops the check in progress; from then on every check is refused.
  int32_t cancelCheck();
  bool isCancelled();

  static int32_t aquireHdd();
  static int32_t releaseHdd();
  static void print(const AppInfo*) {}

 protected:
  uint8_t initialised_ = 0;
  const SchedulerEnv env_;

 private:
  // Runs one check on a handle of its own, kept while it runs.
  template <class Run>
  int32_t withHandle(Run run);

  uint8_t cancelled_ = 0;
  qib::thread::Mutex mutex_;
  AppDbJson* appDb_;
  UpsrvUpdateChecker* handle_ = nullptr;
};

class UpdateTimer : private UpdateTrigger {
 public:
  class UpdateTimedWorker : public qib::thread::Thread {
   public:
    UpdateTimedWorker();
    ~UpdateTimedWorker() override;
    void Cancel();
    // 0 when the check is due, kErrorCancelled when cancelled.
    int32_t wait(const VykRtcTick* target);
    void debugTimer(VykRtcTick target, VykRtcTick now);

    // 0 when both the mutex and the condition were created.
    int32_t ready_ = 0;
    uint8_t cancel_ = 0;
    VykPthreadMutex mutex_ = nullptr;
    VykPthreadCond cond_ = nullptr;
    int32_t interval_ = 86400;
    UpdateTimer* owner_ = nullptr;

   protected:
    void Run() override;

   private:
    SchedulerClock* clock() const;
  };

  explicit UpdateTimer(const SchedulerEnv& env = {});
  ~UpdateTimer() override;

  using UpdateTrigger::Initiliaze;
  int32_t Finalize() override;
  virtual int32_t Initialize();

  // The next check time as a local-time tick.
  int32_t GetNextUpdateCheckDateTime(VykRtcTick* out);
  int32_t RenewNextUpdateCheckDateTime(VykRtcDateTime* out);
  // The scheduled check, on the timer's thread.
  int32_t Check();

  // The window a renewal draws from, for local now and the last check
  // time: today's [04:00, 06:00), [now, 06:00) inside a window not yet
  // checked, else tomorrow's.
  static int32_t dateTimeRange(const VykRtcDateTime* now, VykRtcTick lastCheck, VykRtcDateTime* start,
                               VykRtcDateTime* end);
  static int32_t delayDateTime(VykRtcDateTime* dateTime);
  // A tick in [start, end) placed by the next draw.
  int32_t getRandomDateTime(const VykRtcDateTime* start, const VykRtcDateTime* end, VykRtcTick* out);

 private:
  friend class UpdateScheduler;
  uint32_t draw();

  UpdateTimedWorker worker_;
  VykRtcTick lastCheck_ = 0;  // local time
  std::atomic<VykRtcTick> next_{0};  // local time; written on the timer's thread
  std::mt19937 generator_;
};

class UpdateNetTrigger : public UpdateTrigger {
 public:
  class NetWatcher : public qib::thread::Thread {
   public:
    NetWatcher();
    ~NetWatcher() override;
    void Cancel();
    int32_t RequestCheck(UpdateCheckTriggerType type);
    int32_t initialize();
    int32_t finalize() { return 0; }
    int32_t check(UpdateCheckTriggerType type);

    int32_t callbackId_ = -1;
    qib::thread::Mutex mutex_;
    qib::thread::Cond cond_;
    UpdateNetTrigger* owner_ = nullptr;
    uint8_t firstCheck_ = 1;
    int32_t pending_ = 0;
    UpdateCheckTriggerType requested_ = kTriggerNetFirst;

   protected:
    void Run() override;

   private:
    static void onConnectionEvent(int32_t prevState, int32_t newState, int32_t event, int32_t error,
                                  int32_t reserved, void* arg);
    bool registered_ = false;
  };

  explicit UpdateNetTrigger(const SchedulerEnv& env = {});
  ~UpdateNetTrigger() override;

  int32_t Finalize() override;
  virtual int32_t Initialize();
  // A later check (system, and titles for types 0 and 3) on the caller's thread.
  int32_t Check(UpdateCheckTriggerType type);
  static int32_t getRunningApp(void*) { return 0; }

 private:
  NetWatcher watcher_;
};

class UpdateScheduler {
 public:
  explicit UpdateScheduler(const SchedulerEnv& env = {});
  virtual ~UpdateScheduler();
  UpdateScheduler(const UpdateScheduler&) = delete;
  UpdateScheduler& operator=(const UpdateScheduler&) = delete;

  int32_t Initialize();
  int32_t Finalize();
  int32_t UpdateAppdbForXom();
  int32_t GetNextUpdateCheckDateTime(VykRtcDateTime* out);

 private:
  int32_t initialised_ = 0;
  UpdateTimer* timer_ = nullptr;
  UpdateNetTrigger* netTrigger_ = nullptr;
  SchedulerEnv env_;
};

}  // namespace vyk::Updater::Scheduler
