// The patch-check cache: entries newest first, one per title, touched only
// under the cache lock, which is never held across a check or an event.
#include "updater/checker/patch_check_cache.h"

#include <cstring>
#include <new>

#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"
#include "updater/checker/checker_result.h"
#include "updater/checker/patch_checker.h"
#include "updater/checker/update_task_dispatcher.h"
#include "updater/update/download_task.h"
#include "updater/updater_result.h"
#include "updater/upsrv_core.h"

namespace vyk::Updater::Checker {

namespace {

// Title ids match on their first 13 bytes; anything after that is ignored.
constexpr size_t kTitleIdCompare = 13;
// A request with this flag is checked even when the registry asks for patch checks to be skipped.
constexpr uint32_t kFlagCheckDespiteSkip = 0x2;
// A version text must end with a NUL within these 6 bytes, so it holds at most 5 characters.
constexpr size_t kAppVersionMax = 6;
// Event type sent with each finished check.
constexpr int32_t kEventGamePatch = 3;

// Holds a mutex for one scope; copying is deleted so that one lock is never unlocked twice.
class Locked {
 public:
  explicit Locked(VykPthreadMutex* m) : m_(m) { vykPthreadMutexLock(m_); }
  ~Locked() { vykPthreadMutexUnlock(m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  VykPthreadMutex* m_;
};

// Reads 13 bytes of each side, so both need that many readable bytes. Keys built by copyTitle are
// 16 zero-padded bytes.
bool sameTitle(const char* a, const char* b) { return std::memcmp(a, b, kTitleIdCompare) == 0; }

// Title ids are compared on 13 bytes; a shorter text of the caller is read
// only up to its NUL.
void copyTitle(char (&out)[16], const char* titleId) {
  // Example: "ABC" fills three bytes and leaves the other 13 zero.
  std::memset(out, 0, sizeof out);
  std::memcpy(out, titleId, strnlen(titleId, kTitleIdCompare));
}

}  // namespace

// ---------------------------------------------------------------------------
// Thread base.

PatchCheckThreadBase::PatchCheckThreadBase() : name_("PatchCheckerThreadBase") {}

// A failed mutex or condition set-up is kept in initResult_, and Start answers it.
PatchCheckThreadBase::PatchCheckThreadBase(const char* name) : name_(name) { initResult_ = initialize(); }

PatchCheckThreadBase::~PatchCheckThreadBase() { finalize(); }

int32_t PatchCheckThreadBase::initialize() {
  int32_t ret = vykPthreadMutexInit(&mutex_, nullptr, name_.c_str());
  if (ret != 0) {
    mutex_ = nullptr;
    return ret;
  }
  // When the condition cannot be made, the mutex is destroyed too, so a non-null mutex_ means both
  // exist.
  ret = vykPthreadCondInit(&cond_, nullptr, name_.c_str());
  if (ret != 0) {
    cond_ = nullptr;
    vykPthreadMutexDestroy(&mutex_);
    mutex_ = nullptr;
  }
  return ret;
}

int32_t PatchCheckThreadBase::finalize() {
  // The null checks let a second call, or a call after a failed initialize, do nothing.
  if (cond_ != nullptr) vykPthreadCondDestroy(&cond_);
  cond_ = nullptr;
  if (mutex_ != nullptr) vykPthreadMutexDestroy(&mutex_);
  mutex_ = nullptr;
  return 0;
}

void* PatchCheckThreadBase::threadRoutine(void* self) {
  // Thread entry point: runs the derived class's Run on the object passed to vykPthreadCreate.
  static_cast<PatchCheckThreadBase*>(self)->Run();
  return nullptr;
}

int32_t PatchCheckThreadBase::Start() {
  if (initResult_ != 0) return initResult_;
  if (mutex_ == nullptr) return kErrNoProcessor;
  // A second Start while the thread is running answers kErrNotParsed.
  if (started_) return kErrNotParsed;
  const int32_t ret = vykPthreadCreate(&threadId_, nullptr, threadRoutine, this, name_.c_str());
  if (ret == 0) started_ = true;
  return ret;
}

int32_t PatchCheckThreadBase::Join() {
  // Join without a successful Start returns 0 at once.
  if (!started_) return 0;
  const int32_t ret = vykPthreadJoin(threadId_, nullptr);
  started_ = false;
  return ret;
}

int32_t PatchCheckThreadBase::Cancel() {
  if (mutex_ == nullptr) {
    cancelled_ = true;
    return 0;
  }
  // The flag is set and signalled under the mutex, so a thread between its flag test and its wait
  // cannot miss it.
  Locked lock(&mutex_);
  cancelled_ = true;
  vykPthreadCondSignal(&cond_);
  return 0;
}

bool PatchCheckThreadBase::IsCanceled() {
  if (mutex_ == nullptr) return cancelled_;
  Locked lock(&mutex_);
  return cancelled_;
}

// ---------------------------------------------------------------------------
// Request thread.

PatchCheckThread::PatchCheckThread() : PatchCheckThreadBase("PatchChecker::Thread") {}

PatchCheckThread::~PatchCheckThread() {
  if (initialized_) Finalize();
}

int32_t PatchCheckThread::Initialize(PatchCheckCache* cache) {
  // Initialize runs once, and the cache must be non-null.
  if (initialized_) return kErrNotParsed;
  if (cache == nullptr) return kErrInvalidArgument;
  cache_ = cache;
  queue_.clear();
  initialized_ = true;
  return 0;
}

int32_t PatchCheckThread::Finalize() {
  if (!initialized_) return kErrNotParsed;
  if (mutex_ != nullptr) vykPthreadMutexLock(&mutex_);
  queue_.clear();
  if (mutex_ != nullptr) vykPthreadMutexUnlock(&mutex_);
  initialized_ = false;
  return 0;
}

int32_t PatchCheckThread::RequestCheck(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  if (param == nullptr) return kErrInvalidArgument;
  if (mutex_ == nullptr) return kErrNoProcessor;
  Locked lock(&mutex_);
  // A title already in the queue is not queued again, and the call still succeeds.
  for (const VykUpsrvUpdateCheckGameUpdateParam& queued : queue_) {
    if (sameTitle(queued.titleId, param->titleId)) return 0;
  }
  // The queue is bounded by kPatchCheckQueueLimit; a full queue answers kErrQueueFull instead of
  // growing.
  if (queue_.size() >= static_cast<size_t>(kPatchCheckQueueLimit)) return kErrQueueFull;
  try {
    queue_.push_back(*param);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  // Wakes the request thread waiting in GetRequest.
  vykPthreadCondSignal(&cond_);
  return 0;
}

int32_t PatchCheckThread::GetRequest(VykUpsrvUpdateCheckGameUpdateParam* out) {
  if (out == nullptr) return kErrInvalidArgument;
  if (mutex_ == nullptr) return kErrNoProcessor;
  Locked lock(&mutex_);
  // The mark is tested before each wait too: a cancel that came before
  // the first wait has already signalled.
  while (queue_.empty()) {
    if (cancelled_) return kErrCanceled;
    vykPthreadCondWait(&cond_, &mutex_);
  }
  // Only the first 92 bytes travel; the origin and mode are this thread's.
  std::memcpy(out, &queue_.front(), offsetof(VykUpsrvUpdateCheckGameUpdateParam, mode));
  out->origin = 0;
  out->mode = 0;
  // The request leaves the queue before its check, so the same title can be queued again while it
  // runs.
  queue_.pop_front();
  return 0;
}

int32_t PatchCheckThread::Check(const VykUpsrvUpdateCheckGameUpdateParam* param,
                                VykUpsrvUpdateCheckGameUpdateResult* result) {
  if (mutex_ == nullptr) return kErrNoProcessor;
  // The checker lives on this thread's stack for the check. busy_ points at it only between the
  // two locked blocks, so Cancel can reach it.
  PatchChecker checker;
  {
    Locked lock(&mutex_);
    if (cancelled_) return kErrCanceled;
    // Only one check runs at a time.
    if (busy_ != nullptr) return kErrNoProcessor;
    busy_ = &checker;
  }
  int32_t ret = kErrNoProcessor;
  // The lock is not held during the check, so RequestCheck and Cancel are not blocked by network
  // work.
  if (cache_ != nullptr) ret = cache_->Check(&checker, param, result);
  Locked lock(&mutex_);
  busy_ = nullptr;
  return ret;
}

void PatchCheckThread::Run() {
  // Each request is checked in turn. The result is dropped here because Check records it in the
  // cache.
  while (!IsCanceled()) {
    VykUpsrvUpdateCheckGameUpdateParam request{};
    const int32_t ret = GetRequest(&request);
    // A cancel, or a GetRequest error, ends the thread.
    if (IsCanceled() || ret < 0) break;
    VykUpsrvUpdateCheckGameUpdateResult result{};
    Check(&request, &result);
  }
}

int32_t PatchCheckThread::Cancel() {
  PatchCheckThreadBase::Cancel();
  if (mutex_ == nullptr) return 0;
  Locked lock(&mutex_);
  // After the flag is set, a checker that is already running is cancelled as well.
  if (busy_ != nullptr) busy_->Cancel();
  return 0;
}

// ---------------------------------------------------------------------------
// Refresh thread.

PatchCheckCacheUpdateThread::PatchCheckCacheUpdateThread() : PatchCheckThreadBase("CacheUpdate::Thread") {}

PatchCheckCacheUpdateThread::~PatchCheckCacheUpdateThread() {
  if (initialized_) Finalize();
}

int32_t PatchCheckCacheUpdateThread::Initialize(PatchCheckCache* cache) {
  if (initialized_) return kErrNotParsed;
  if (cache == nullptr) return kErrInvalidArgument;
  cache_ = cache;
  initialized_ = true;
  return 0;
}

int32_t PatchCheckCacheUpdateThread::Finalize() {
  if (!initialized_) return kErrNotParsed;
  cache_ = nullptr;
  initialized_ = false;
  return 0;
}

void PatchCheckCacheUpdateThread::Run() {
  // Without a mutex the thread returns at once.
  if (mutex_ == nullptr) return;
  // The thread only waits, one refresh period at a time, until it is cancelled; the mutex is
  // released during each wait.
  Locked lock(&mutex_);
  // The mark is tested under the mutex before every wait, so a cancel is
  // never lost between the test and the wait.
  while (!cancelled_) vykPthreadCondTimedwait(&cond_, &mutex_, kPatchCheckRefreshMicroseconds);
}

int32_t PatchCheckCacheUpdateThread::Wait(uint32_t seconds) {
  if (mutex_ == nullptr) return kErrNoProcessor;
  Locked lock(&mutex_);
  if (cancelled_) return kErrCanceled;
  // A product past UINT32_MAX is clamped, so a very long wait is cut short rather than wrapping to
  // a short one.
  const uint64_t micro = static_cast<uint64_t>(seconds) * kVykRtcTicksPerSecond;
  const int32_t ret =
      vykPthreadCondTimedwait(&cond_, &mutex_, micro > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(micro));
  // A time-out means the full wait passed and answers 0; a wake-up before it answers kErrCanceled.
  if (ret == VYK_KERNEL_ERROR_ETIMEDOUT) return 0;
  if (ret == 0) return kErrCanceled;
  return ret;
}

// Reports only whether a cache is attached.
int32_t PatchCheckCacheUpdateThread::CheckExpiredCache() { return cache_ != nullptr ? 0 : kErrNoProcessor; }

// Writes nothing and reports success.
int32_t PatchCheckCacheUpdateThread::getCurrentTitleId(char*) { return 0; }

int32_t PatchCheckCacheUpdateThread::getGameUpdateParam(const char* titleId, VykUpsrvUpdateCheckGameUpdateParam* out) {
  // Rejects a null or empty id; otherwise it answers with a zeroed parameter.
  if (titleId == nullptr || titleId[0] == '\0' || out == nullptr) return kErrInvalidArgument;
  std::memset(out, 0, sizeof *out);
  return 0;
}

// ---------------------------------------------------------------------------
// Cache.

PatchCheckCache::PatchCheckCache(UpdateTaskDispatcher* dispatcher) : dispatcher_(dispatcher) {}

PatchCheckCache::~PatchCheckCache() {
  if (initialized_) Finalize();
}

namespace {

template <class T>
void releaseThread(T*& thread) {
  // A null thread is skipped, so a partly built set-up can be released.
  if (thread == nullptr) return;
  // Cancel comes first so a thread blocked in its wait returns and Join does not hang; the object
  // is deleted only after Finalize.
  thread->Cancel();
  thread->Join();
  thread->Finalize();
  delete thread;
  thread = nullptr;
}

template <class T>
int32_t makeThread(T*& thread, PatchCheckCache* cache) {
  // When Initialize or Start fails, the thread stays in the pointer for the caller to release.
  thread = new (std::nothrow) T();
  if (thread == nullptr) return kErrNoProcessor;
  int32_t ret = thread->Initialize(cache);
  if (ret == 0) ret = thread->Start();
  return ret;
}

}  // namespace

int32_t PatchCheckCache::Initialize() {
  if (initialized_) return kErrNotParsed;
  entries_.clear();
  int32_t ret = vykPthreadMutexInit(&lock_, nullptr, "PatchChecker::Cache");
  if (ret != 0) {
    lock_ = nullptr;
    return ret;
  }
  // The request thread is made first, then the refresh thread. On any failure both are released,
  // null ones skipped, and the lock is destroyed.
  ret = makeThread(requestThread_, this);
  if (ret == 0) ret = makeThread(refreshThread_, this);
  if (ret != 0) {
    releaseThread(refreshThread_);
    releaseThread(requestThread_);
    vykPthreadMutexDestroy(&lock_);
    lock_ = nullptr;
    return ret;
  }
  initialized_ = true;
  return 0;
}

int32_t PatchCheckCache::Finalize() {
  if (!initialized_) return kErrNotParsed;
  // The threads are stopped before the lock is destroyed, since a running check ends in Update,
  // which takes the lock.
  releaseThread(refreshThread_);
  releaseThread(requestThread_);
  const int32_t ret = vykPthreadMutexDestroy(&lock_);
  lock_ = nullptr;
  entries_.clear();
  initialized_ = false;
  return ret;
}

bool PatchCheckCache::doSkipPatchCheck(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  if (param == nullptr || (param->flags & kFlagCheckDespiteSkip) != 0) return false;
  int32_t value = 0;
  // A failed registry read means the check runs.
  return vykRegMgrGetInt(vyk::regkey::kPatchCheck, &value) >= 0 && value == 1;
}

int32_t PatchCheckCache::Check(PatchChecker* checker, const VykUpsrvUpdateCheckGameUpdateParam* param,
                               VykUpsrvUpdateCheckGameUpdateResult* result) {
  if (!initialized_) return kErrNotParsed;
  if (param == nullptr || result == nullptr || checker == nullptr) return kErrInvalidArgument;
  // A skipped check answers a zeroed result with success and touches neither the event nor the
  // cache.
  if (doSkipPatchCheck(param)) {
    std::memset(result, 0, sizeof *result);
    return 0;
  }
  const int32_t code = checker->Check(param, result);

  VykUpsrvUpdateCheckCallbackEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = kEventGamePatch;
  event.code = code;
  event.gameParam = *param;
  event.gameResult = *result;
  // The event carries the parameter, the checker's result and the checker's code.
  _vykUpsrvUpdateCheckUnregisterCallbackInt(&event);

  // The checker's code overwrites checkResult, so failed checks are cached as outcomes too.
  result->checkResult = code;
  char titleId[16];
  copyTitle(titleId, param->titleId);
  // The value returned is the cache update's; the check's own code travels in result->checkResult.
  const int32_t ret = Update(titleId, result);
  // A result with a non-zero kind is handed to the dispatcher together with the checker.
  if (result->kind != 0 && dispatcher_ != nullptr) dispatcher_->PushTask(checker, param);
  return ret;
}

int32_t PatchCheckCache::Update(const char* titleId, const VykUpsrvUpdateCheckGameUpdateResult* result) {
  if (!initialized_) return kErrNotParsed;
  if (titleId == nullptr || result == nullptr) return kErrInvalidArgument;
  PatchCheckCacheEntry entry;
  // The entry is built before the lock is taken, so only the list change runs under it.
  std::memset(&entry, 0, sizeof entry);
  copyTitle(entry.titleId, titleId);
  copy(*result, &entry);
  VykRtcTick now = 0;
  // An unreadable clock leaves tick 0, which no age test accepts.
  entry.storedAt = vykRtcGetCurrentTick(&now) == 0 ? static_cast<int64_t>(now) : 0;
  try {
    // The lock lives inside the try, so a bad_alloc from push_front unlocks before kErrNoMemory is
    // returned.
    Locked lock(&lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // An older entry for the same title is removed first, which keeps one entry per title with
      // the newest at the front.
      if (sameTitle(it->titleId, entry.titleId)) {
        entries_.erase(it);
        break;
      }
    }
    entries_.push_front(entry);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  return 0;
}

// Callers hold lock_; a title that is not found answers kErrCacheEmpty.
int32_t PatchCheckCache::find(const char* titleId, PatchCheckCacheEntry* out) {
  if (titleId == nullptr || out == nullptr) return kErrInvalidArgument;
  char key[16];
  copyTitle(key, titleId);
  for (const PatchCheckCacheEntry& entry : entries_) {
    if (sameTitle(entry.titleId, key)) {
      *out = entry;
      return 0;
    }
  }
  return kErrCacheEmpty;
}

int32_t PatchCheckCache::Get(const VykUpsrvUpdateCheckGameUpdateParam* param,
                             VykUpsrvUpdateCheckGameUpdateResult* result) {
  if (!initialized_) return kErrNotParsed;
  if (param == nullptr || result == nullptr) return kErrInvalidArgument;
  // Zeroed first, so every early return leaves an empty result.
  std::memset(result, 0, sizeof *result);
  if (doSkipPatchCheck(param)) return 0;
  PatchCheckCacheEntry entry;
  int32_t ret = 0;
  {
    // The entry is copied out under the lock; the clock and version work run without it.
    Locked lock(&lock_);
    ret = find(param->titleId, &entry);
  }
  if (ret < 0) return ret;
  // A stale outcome (a transient server failure among them) is not served
  // for ever: the caller fetches again.
  if (!isValidCache(entry)) return kErrCacheExpired;
  copy(entry, result);
  uint32_t cached = 0, installed = 0;
  ret = convertAppVersion(entry.version, kAppVersionMax, &cached);
  if (ret < 0) return ret;
  ret = convertAppVersion(param->appVersion, kAppVersionMax, &installed);
  if (ret < 0) return ret;
  // Both texts go through Update::patchVersionNumber. An installed version at or above the cached
  // one clears kind, meaning there is nothing to update.
  if (installed >= cached) result->kind = 0;
  return 0;
}

int32_t PatchCheckCache::Clear(const char* titleId) {
  if (!initialized_) return kErrNotParsed;
  if (titleId == nullptr) return kErrInvalidArgument;
  char key[16];
  copyTitle(key, titleId);
  Locked lock(&lock_);
  // Clearing a title that has no entry still succeeds.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (sameTitle(it->titleId, key)) {
      entries_.erase(it);
      break;
    }
  }
  return 0;
}

int32_t PatchCheckCache::ClearAll() {
  if (!initialized_) return kErrNotParsed;
  Locked lock(&lock_);
  entries_.clear();
  return 0;
}

int32_t PatchCheckCache::RequestCheck(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  if (!initialized_) return kErrNotParsed;
  if (param == nullptr) return kErrInvalidArgument;
  if (requestThread_ == nullptr) return kErrNoProcessor;
  return requestThread_->RequestCheck(param);
}

bool PatchCheckCache::isValidCache(const PatchCheckCacheEntry& entry) {
  VykRtcTick now = 0;
  // An unreadable clock makes every entry invalid.
  if (vykRtcGetCurrentTick(&now) != 0) return false;
  const VykRtcTick stored = static_cast<VykRtcTick>(entry.storedAt);
  // A storedAt of 0 (the clock was unreadable when the entry was stored), or a time ahead of now,
  // is rejected.
  if (entry.storedAt <= 0 || stored > now) return false;
  // Age is counted in whole seconds, truncated. Were the life 60 seconds, an age of 59.9 s counts
  // as 59 and passes, while an age of 60 s fails.
  return (now - stored) / vykRtcGetTickResolution() < static_cast<uint64_t>(kPatchCheckEntryLifeSeconds);
}

bool PatchCheckCache::isNearlyExpired(const PatchCheckCacheEntry& entry) {
  VykRtcTick now = 0;
  // Every failure here answers true, so a doubtful entry is treated as due for refresh.
  if (vykRtcGetCurrentTick(&now) != 0) return true;
  const VykRtcTick stored = static_cast<VykRtcTick>(entry.storedAt);
  VykRtcTick expiry = 0;
  if (vykRtcTickAddSeconds(&expiry, &stored, kPatchCheckEntryLifeSeconds) != 0) return true;
  if (expiry <= now) return true;
  // Fewer whole seconds left than kPatchCheckNearlyExpiredSeconds counts as nearly expired.
  return (expiry - now) / vykRtcGetTickResolution() < static_cast<uint64_t>(kPatchCheckNearlyExpiredSeconds);
}

bool PatchCheckCache::IsNearlyExpired(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  if (!initialized_ || param == nullptr) return false;
  PatchCheckCacheEntry entry;
  int32_t ret = 0;
  {
    Locked lock(&lock_);
    ret = find(param->titleId, &entry);
  }
  // A title with no entry counts as nearly expired.
  return ret < 0 ? true : isNearlyExpired(entry);
}

int32_t PatchCheckCache::GetNumOfCacheEntry() {
  if (!initialized_) return kErrNotParsed;
  Locked lock(&lock_);
  return static_cast<int32_t>(entries_.size());
}

int32_t PatchCheckCache::GetNumOfRequest() {
  if (!initialized_) return kErrNotParsed;
  Locked lock(&lock_);
  // Counts requests_, read under the cache lock.
  return static_cast<int32_t>(requests_.size());
}

// Copies the five cached fields; every other field of the result keeps its value.
void PatchCheckCache::copy(const PatchCheckCacheEntry& entry, VykUpsrvUpdateCheckGameUpdateResult* result) {
  result->kind = entry.kind;
  std::memcpy(result->version, entry.version, sizeof result->version);
  result->requiredSystemVersion = entry.requiredSystemVersion;
  result->flags = entry.flags;
  result->checkResult = entry.checkResult;
}

void PatchCheckCache::copy(const VykUpsrvUpdateCheckGameUpdateResult& result, PatchCheckCacheEntry* entry) {
  entry->kind = result.kind;
  std::memcpy(entry->version, result.version, sizeof entry->version);
  entry->requiredSystemVersion = result.requiredSystemVersion;
  entry->flags = result.flags;
  entry->checkResult = result.checkResult;
}

int32_t PatchCheckCache::convertAppVersion(const char* text, size_t maxLength, uint32_t* out) {
  if (text == nullptr || out == nullptr) return vyk::updater::kErrorInvalidParam;
  const size_t length = strnlen(text, maxLength);
  // A text with no NUL within maxLength is rejected. Example with 6: "01.00" (5 characters)
  // converts, but "01.000" is refused.
  if (length == maxLength) return vyk::updater::kErrorInvalidParam;
  *out = Update::patchVersionNumber(text, length);
  return 0;
}

}  // namespace vyk::Updater::Checker
