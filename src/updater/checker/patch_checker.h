// One game-patch check: the update service's check parameter turned into a
// version-client run, whose result and packages stay readable afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/vyk_pthread.h"
#include "updater/game_update/game_update.h"
#include "updater/upsrv_records.h"

namespace vyk::Updater::Checker {

// Owns one handle, init parameter and result on the heap, all created by initialize. lock_
// serialises the client calls with Cancel's abort, and cancelled_ is atomic because it is read
// without the lock by Check and the getters.
class PatchChecker {
 public:
  PatchChecker();
  ~PatchChecker();
  PatchChecker(const PatchChecker&) = delete;
  PatchChecker& operator=(const PatchChecker&) = delete;

  int32_t Check(const VykUpsrvUpdateCheckGameUpdateParam* param, VykUpsrvUpdateCheckGameUpdateResult* result);
  int32_t GetResult(VykGameUpdateResultInternal* out);
  int32_t GetInitParam(VykGameUpdateInitParamInternal* out);
  int32_t GetPackageInfo(int32_t index, VykUpsrvUpdateCheckGameUpdatePackageInfo* out);
  int32_t GetPackageInfo(int32_t index, VykGameUpdatePkgInfo* out);
  int32_t GetIconUrl(std::string* out);
  int32_t Cancel();

  int32_t initialize();
  int32_t finalize();
  int32_t initContext(const VykGameUpdateInitParamInternal* param);
  int32_t termContext();

 private:
  int32_t guard(const void* out) const;
  int32_t getIconUrl(const char* text, std::string* out);
  int32_t getSdkVersion(uint32_t* version);
  void termLocked();

  VykPthreadMutex lock_ = nullptr;
  VykGameUpdateHandle* handle_ = nullptr;
  VykGameUpdateInitParamInternal* initParam_ = nullptr;
  VykGameUpdateResultInternal* result_ = nullptr;
  // Set only by a successful run and cleared at the start of each Check; GetResult, GetInitParam,
  // GetPackageInfo and GetIconUrl depend on it.
  bool resultReady_ = false;
  bool initialized_ = false;
  std::atomic<bool> cancelled_{false};
  std::string iconUrl_;
};

}  // namespace vyk::Updater::Checker
