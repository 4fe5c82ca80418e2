// The patch checker: one version-client run per Check, its records kept
// until the next Check, finalize or destruction.
#include "updater/checker/patch_checker.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "updater/checker/checker_result.h"
#include "updater/checker/update_checker.h"

namespace vyk::Updater::Checker {

namespace {
void* heapAllocate(size_t size) { return std::malloc(size); }
void heapFree(void* p) { std::free(p); }
}  // namespace

// The constructor runs initialize; if that fails the checker stays uninitialized, and Check, the
// getters, initContext, termContext and Cancel all answer kErrNoProcessor.
PatchChecker::PatchChecker() { initialize(); }

PatchChecker::~PatchChecker() {
  // Only an initialized checker is finalized here, because a failed initialize has already
  // finalized itself.
  if (initialized_) finalize();
}

int32_t PatchChecker::initialize() {
  // A second call keeps the existing mutex, handle, parameter and result.
  if (initialized_) return 0;
  int32_t ret = vykPthreadMutexInit(&lock_, nullptr, "PatchChecker");
  if (ret < 0) {
    // lock_ is nulled so that finalize neither locks nor destroys a mutex that was never created.
    lock_ = nullptr;
    finalize();
    return ret;
  }
  // These are nothrow allocations, so each pointer is checked instead of catching an exception; if
  // any one is missing, finalize frees the others, and deleting a null pointer does nothing.
  handle_ = new (std::nothrow) VykGameUpdateHandle{};
  initParam_ = new (std::nothrow) VykGameUpdateInitParamInternal{};
  result_ = new (std::nothrow) VykGameUpdateResultInternal{};
  if (handle_ == nullptr || initParam_ == nullptr || result_ == nullptr) {
    finalize();
    return kErrNoMemory;
  }
  initialized_ = true;
  return 0;
}

// The caller holds lock_. The client is ended only when the handle has a context, and the handle
// is then zeroed, so a later termLocked or Cancel finds no context and does nothing to it.
void PatchChecker::termLocked() {
  if (handle_ != nullptr && handle_->context != nullptr) vykGameUpdateTermInternal(handle_);
  if (handle_ != nullptr) *handle_ = VykGameUpdateHandle{};
}

// Each pointer is checked, so a half-built checker can be finalized. The client is ended under the
// same lock that Cancel uses for its abort, and the mutex is destroyed last.
int32_t PatchChecker::finalize() {
  delete initParam_;
  initParam_ = nullptr;
  delete result_;
  result_ = nullptr;
  if (handle_ != nullptr) {
    if (lock_ != nullptr) vykPthreadMutexLock(&lock_);
    termLocked();
    if (lock_ != nullptr) vykPthreadMutexUnlock(&lock_);
    delete handle_;
    handle_ = nullptr;
  }
  if (lock_ != nullptr) vykPthreadMutexDestroy(&lock_);
  lock_ = nullptr;
  initialized_ = false;
  return 0;
}

int32_t PatchChecker::getSdkVersion(uint32_t* version) { return Util::GetSdkVersion(version); }

int32_t PatchChecker::initContext(const VykGameUpdateInitParamInternal* param) {
  if (param == nullptr) return kErrInvalidArgument;
  if (!initialized_) return kErrNoProcessor;
  vykPthreadMutexLock(&lock_);
  int32_t ret = kErrCanceled;
  // Once the checker is cancelled, no new context is started and the handle is left alone.
  if (!cancelled_) {
    // A client left by an earlier check is ended before a new one takes
    // the handle, so nothing of it leaks.
    termLocked();
    ret = vykGameUpdateInitInternal(param, handle_);
  }
  vykPthreadMutexUnlock(&lock_);
  // Each new context starts with an empty icon URL.
  if (ret >= 0) iconUrl_.clear();
  return ret;
}

int32_t PatchChecker::termContext() {
  if (!initialized_) return kErrNoProcessor;
  vykPthreadMutexLock(&lock_);
  termLocked();
  vykPthreadMutexUnlock(&lock_);
  return 0;
}

// Order: zero the caller's result, read the SDK version, rebuild the init parameter from param,
// start a context, run it, then copy the fields out. A failure at any step after the zeroing
// leaves *result all zero.
int32_t PatchChecker::Check(const VykUpsrvUpdateCheckGameUpdateParam* param,
                            VykUpsrvUpdateCheckGameUpdateResult* result) {
  if (!initialized_) return kErrNoProcessor;
  if (cancelled_) return kErrCanceled;
  if (param == nullptr || result == nullptr) return kErrInvalidArgument;
  std::memset(result, 0, sizeof *result);
  uint32_t sdk = 0;
  int32_t ret = getSdkVersion(&sdk);
  if (ret < 0) return ret;
  // The flag is cleared before the new run, so after a failed run the getters answer kErrNotParsed
  // instead of reading the previous check's records.
  resultReady_ = false;
  *initParam_ = VykGameUpdateInitParamInternal{};
  initParam_->allocate = heapAllocate;
  initParam_->free = heapFree;
  initParam_->systemVersion = sdk;
  std::memcpy(initParam_->appVersion, param->appVersion, 6);
  std::memcpy(initParam_->contentId, param->contentId, 48);
  std::memcpy(initParam_->titleId2, param->titleId2, 13);
  std::memcpy(initParam_->titleId, param->titleId, 13);
  initParam_->callerWord = param->callerWord;
  ret = initContext(initParam_);
  if (ret >= 0) {
    *result_ = VykGameUpdateResultInternal{};
    ret = vykGameUpdateRunInternal(handle_, result_);
  }
  if (ret >= 0) {
    result->flags = result_->flags;
    result->packageCount = result_->packageCount;
    result->kind = result_->kind;
    result->requiredSystemVersion = result_->requiredSystemVersion;
    std::memcpy(result->version, result_->version, 6);
    std::memcpy(result->changeInfoUrl, result_->changeInfoUrl, 256);
    std::memcpy(result->tagName, result_->tagName, 17);
    std::memcpy(result->title, result_->title, 128);
    resultReady_ = true;
  }
  // A Cancel that arrives during the run turns even a successful run into kErrCanceled. The copied
  // fields stay in *result, but guard refuses further reads, and nothing here clears the mark
  // again.
  vykPthreadMutexLock(&lock_);
  const bool cancelled = cancelled_;
  vykPthreadMutexUnlock(&lock_);
  return cancelled ? kErrCanceled : ret;
}

// The order of the tests decides which error wins: a cancelled checker given a null out answers
// kErrCanceled, not kErrInvalidArgument.
int32_t PatchChecker::guard(const void* out) const {
  if (!initialized_) return kErrNoProcessor;
  if (cancelled_) return kErrCanceled;
  if (out == nullptr) return kErrInvalidArgument;
  if (!resultReady_) return kErrNotParsed;
  return 0;
}

int32_t PatchChecker::GetResult(VykGameUpdateResultInternal* out) {
  const int32_t ret = guard(out);
  if (ret < 0) return ret;
  *out = *result_;
  return 0;
}

int32_t PatchChecker::GetInitParam(VykGameUpdateInitParamInternal* out) {
  const int32_t ret = guard(out);
  if (ret < 0) return ret;
  *out = *initParam_;
  return 0;
}

int32_t PatchChecker::GetPackageInfo(int32_t index, VykGameUpdatePkgInfo* out) {
  if (!initialized_) return kErrNoProcessor;
  if (cancelled_) return kErrCanceled;
  // The index must lie in [0, packageCount): with packageCount 2, only 0 and 1 pass.
  if (out == nullptr || index < 0 || result_ == nullptr || index >= result_->packageCount) return kErrInvalidArgument;
  if (!resultReady_) return kErrNotParsed;
  // The client is queried under lock_, so the read cannot overlap Cancel's abort or termLocked.
  vykPthreadMutexLock(&lock_);
  const int32_t ret = vykGameUpdateGetPkgInfoInternal(handle_, index, out);
  vykPthreadMutexUnlock(&lock_);
  return ret;
}

int32_t PatchChecker::GetPackageInfo(int32_t index, VykUpsrvUpdateCheckGameUpdatePackageInfo* out) {
  // A null out is passed on to the other overload, so its error order still applies.
  if (out == nullptr) return GetPackageInfo(index, static_cast<VykGameUpdatePkgInfo*>(nullptr));
  VykGameUpdatePkgInfo info{};
  const int32_t ret = GetPackageInfo(index, &info);
  if (ret < 0) return ret;
  out->size = info.size;
  std::memcpy(out->digest, info.digest, 32);
  std::memcpy(out->manifestUrl, info.manifestUrl, 256);
  std::memcpy(out->reserved, info.reserved, 12);
  out->packageType = info.packageType;
  return 0;
}

int32_t PatchChecker::getIconUrl(const char* text, std::string* out) {
  if (out != nullptr) out->clear();
  return text == nullptr ? kErrInvalidArgument : 0;
}

int32_t PatchChecker::GetIconUrl(std::string* out) {
  // out is cleared first, so every failing call leaves it empty.
  if (out != nullptr) out->clear();
  if (!initialized_) return kErrNoProcessor;
  if (cancelled_) return kErrCanceled;
  if (!resultReady_) return kErrNotParsed;
  if (out != nullptr) *out = iconUrl_;
  return 0;
}

int32_t PatchChecker::Cancel() {
  if (!initialized_) return kErrNoProcessor;
  vykPthreadMutexLock(&lock_);
  // A second Cancel answers kErrNotParsed and changes nothing.
  if (cancelled_) {
    vykPthreadMutexUnlock(&lock_);
    return kErrNotParsed;
  }
  // The abort reaches the client only while a context exists. The mark is set under the lock,
  // which is the lock Check's final read takes.
  if (handle_ != nullptr && handle_->context != nullptr) vykGameUpdateAbortInternal(handle_);
  cancelled_ = true;
  vykPthreadMutexUnlock(&lock_);
  return 0;
}

}  // namespace vyk::Updater::Checker
