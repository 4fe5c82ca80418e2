// The last successful check, kept for 24 hours of the RTC.
#include "platform/vyk_rtc.h"
#include "updater/checker/update_checker.h"

namespace vyk::Updater::Checker {

namespace {
constexpr uint64_t kLifetimeSeconds = 86400;
}

// The caller holds mutex_; storedAt_ 0 means nothing is stored. Example with 1,000,000 ticks per
// second: an age of 86,399,999,999 ticks gives 86399 s and is valid, while 86,400,000,000 ticks
// gives 86400 s and is expired.
int32_t Cache::checkValid() const {
  if (storedAt_ == 0) return kErrCacheEmpty;
  VykRtcTick now = 0;
  int32_t ret = vykRtcGetCurrentTick(&now);
  if (ret < 0) return ret;
  // A clock set back wraps to a huge age: expired.
  uint64_t seconds = (now - storedAt_) / vykRtcGetTickResolution();
  return seconds < kLifetimeSeconds ? 0 : kErrCacheExpired;
}

int32_t Cache::IsValid() {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  return checkValid();
}

int32_t Cache::GetUpdateChecker(UpdateChecker* checker) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  int32_t ret = checkValid();
  if (ret < 0) return ret;
  *checker = checker_;
  return 0;
}

void Cache::Update(const UpdateChecker& checker) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  VykRtcTick now = 0;
  // If the clock cannot be read, the previous entry and its time stay untouched.
  if (vykRtcGetCurrentTick(&now) < 0) return;
  storedAt_ = now;
  checker_ = checker;
}

int32_t Cache::Clear() {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  // Clearing an empty or expired cache answers that error and leaves the cache as it is.
  int32_t ret = checkValid();
  if (ret < 0) return ret;
  storedAt_ = 0;
  checker_.Reset();
  return 0;
}

}  // namespace vyk::Updater::Checker
