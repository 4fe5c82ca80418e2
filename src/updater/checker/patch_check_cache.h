// The outcome of the last game-patch check per title, and the path every
// game-patch check of the update service takes: the skip setting, the check
// on a patch checker, its type-3 event, the stored entry and the hand-over
// of a positive outcome to the automatic download.  Two threads belong to
// it: one runs queued check requests one after another, the other is the
// periodic refresh thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "platform/vyk_pthread.h"
#include "updater/upsrv_records.h"

namespace vyk::Updater::Checker {

class PatchChecker;
class PatchCheckCache;
class UpdateTaskDispatcher;

constexpr int32_t kPatchCheckQueueLimit = 64;
constexpr int64_t kPatchCheckEntryLifeSeconds = 86400;
constexpr int64_t kPatchCheckNearlyExpiredSeconds = 300;
constexpr uint32_t kPatchCheckRefreshMicroseconds = 60000000;

class PatchCheckThreadBase {
 public:
  // "PatchCheckerThreadBase", with neither mutex nor condition variable.
  PatchCheckThreadBase();
  explicit PatchCheckThreadBase(const char* name);
  virtual ~PatchCheckThreadBase();
  PatchCheckThreadBase(const PatchCheckThreadBase&) = delete;
  PatchCheckThreadBase& operator=(const PatchCheckThreadBase&) = delete;

  // Sets the cancelled mark and wakes whatever the thread waits for.
  virtual int32_t Cancel();
  virtual void Run() = 0;

  int32_t Start();
  int32_t Join();
  bool IsCanceled();
  const std::string& name() const { return name_; }

 protected:
  int32_t initialize();
  int32_t finalize();
  static void* threadRoutine(void* self);

  std::string name_;
  VykPthread threadId_{};
  bool started_ = false;
  VykPthreadMutex mutex_ = nullptr;
  VykPthreadCond cond_ = nullptr;
  bool cancelled_ = false;
  int32_t initResult_ = 0;
};

// Runs queued check requests one at a time, in arrival order, as fetches.
class PatchCheckThread : public PatchCheckThreadBase {
 public:
  PatchCheckThread();
  ~PatchCheckThread() override;

  int32_t Initialize(PatchCheckCache* cache);
  int32_t Finalize();
  // Queues a copy; a title already queued is not queued twice.
  int32_t RequestCheck(const VykUpsrvUpdateCheckGameUpdateParam* param);
  // Waits for the next request; kErrCanceled once cancelled.
  int32_t GetRequest(VykUpsrvUpdateCheckGameUpdateParam* out);
  int32_t Check(const VykUpsrvUpdateCheckGameUpdateParam* param, VykUpsrvUpdateCheckGameUpdateResult* result);
  void Run() override;
  // Also aborts the check running now.
  int32_t Cancel() override;
  void DumpQueue() {}
  void print() {}

 private:
  PatchCheckCache* cache_ = nullptr;
  PatchChecker* busy_ = nullptr;
  bool initialized_ = false;
  std::list<VykUpsrvUpdateCheckGameUpdateParam> queue_;
};

// Wakes once a minute; nothing is refreshed yet.
class PatchCheckCacheUpdateThread : public PatchCheckThreadBase {
 public:
  PatchCheckCacheUpdateThread();
  ~PatchCheckCacheUpdateThread() override;

  int32_t Initialize(PatchCheckCache* cache);
  int32_t Finalize();
  void Run() override;
  // 0 on time-out, kErrCanceled when woken.
  int32_t Wait(uint32_t seconds);
  int32_t CheckExpiredCache();
  int32_t getCurrentTitleId(char* titleId);
  int32_t getGameUpdateParam(const char* titleId, VykUpsrvUpdateCheckGameUpdateParam* out);

 private:
  bool initialized_ = false;
  PatchCheckCache* cache_ = nullptr;
};

class PatchCheckCache {
 public:
  struct PatchCheckCacheEntry {
    char titleId[16];
    int64_t storedAt;  // RTC tick; 0 when the clock could not be read
    int32_t checkResult;
    int32_t kind;
    char version[6];
    uint32_t requiredSystemVersion;
    uint32_t flags;
  };

  explicit PatchCheckCache(UpdateTaskDispatcher* dispatcher);
  virtual ~PatchCheckCache();
  PatchCheckCache(const PatchCheckCache&) = delete;
  PatchCheckCache& operator=(const PatchCheckCache&) = delete;

  int32_t Initialize();
  int32_t Finalize();
  // Runs the check, raises its event, stores the outcome and hands a
  // positive one to the dispatcher.  A failed check answers 0: its code
  // travels in the result and the event.
  int32_t Check(PatchChecker* checker, const VykUpsrvUpdateCheckGameUpdateParam* param,
                VykUpsrvUpdateCheckGameUpdateResult* result);
  // The stored outcome for the param's title, judged against its installed
  // version; a stale entry is refused.
  int32_t Get(const VykUpsrvUpdateCheckGameUpdateParam* param, VykUpsrvUpdateCheckGameUpdateResult* result);
  int32_t Update(const char* titleId, const VykUpsrvUpdateCheckGameUpdateResult* result);
  int32_t Clear(const char* titleId);
  int32_t ClearAll();
  int32_t RequestCheck(const VykUpsrvUpdateCheckGameUpdateParam* param);
  bool IsNearlyExpired(const VykUpsrvUpdateCheckGameUpdateParam* param);
  int32_t GetNumOfCacheEntry();
  int32_t GetNumOfRequest();
  void DumpCache() {}
  void print() {}

  int32_t find(const char* titleId, PatchCheckCacheEntry* out);
  bool isValidCache(const PatchCheckCacheEntry& entry);
  bool isNearlyExpired(const PatchCheckCacheEntry& entry);
  bool doSkipPatchCheck(const VykUpsrvUpdateCheckGameUpdateParam* param);
  static void copy(const PatchCheckCacheEntry& entry, VykUpsrvUpdateCheckGameUpdateResult* result);
  static void copy(const VykUpsrvUpdateCheckGameUpdateResult& result, PatchCheckCacheEntry* entry);
  static int32_t convertAppVersion(const char* text, size_t maxLength, uint32_t* out);
  bool hasSignupUser() { return true; }

 private:
  PatchCheckThread* requestThread_ = nullptr;
  PatchCheckCacheUpdateThread* refreshThread_ = nullptr;
  UpdateTaskDispatcher* dispatcher_ = nullptr;
  VykPthreadMutex lock_ = nullptr;
  bool initialized_ = false;
  std::list<PatchCheckCacheEntry> entries_;
  std::list<VykUpsrvUpdateCheckGameUpdateParam> requests_;  // never filled
};

static_assert(sizeof(PatchCheckCache::PatchCheckCacheEntry) == 48);

}  // namespace vyk::Updater::Checker
