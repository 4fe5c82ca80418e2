// Turns the outcome of a check into a download: a newer system package
// becomes a download description handed to the update task manager, whose
// registration asks the kernel to boot the main processor.
#pragma once

#include <cstdint>
#include <string>

#include "updater/upsrv_records.h"

namespace vyk::Updater {
namespace Update {
class TaskManager;
}
namespace Checker {

class UpdateChecker;
class PatchChecker;

// Where a system package of this version is saved: above 0x00930000
// "/update/QZ7UPDATE.ZUB", else "/update/QUVIXUPDATE.ZUB".
const char* zubLocalPath(uint32_t version);

class UpdateTaskDispatcher {
 public:
  UpdateTaskDispatcher() = default;
  virtual ~UpdateTaskDispatcher() = default;
  UpdateTaskDispatcher(const UpdateTaskDispatcher&) = delete;
  UpdateTaskDispatcher& operator=(const UpdateTaskDispatcher&) = delete;

  int32_t Initialize(Update::TaskManager* taskManager);
  int32_t Finalize();
  // A newer system package of a fetched list becomes a download, unless
  // automatic download is off and the parameter's flags bit 0 is clear.
  int32_t PushTask(const UpdateChecker* checker, const VykUpsrvUpdateCheckParam* param);
  bool doSkipAutoDownload(const VykUpsrvUpdateCheckParam* param);
  // A newer patch found by the checker's last run becomes a download of
  // its packages; an automatic check (flags bit 0) follows the setting.  A
  // patch needing newer system software first runs a system check of its
  // own and pushes that package regardless of the setting.
  int32_t PushTask(PatchChecker* checker, const VykUpsrvUpdateCheckGameUpdateParam* param);
  bool doSkipAutoDownload(const VykUpsrvUpdateCheckGameUpdateParam* param);
  int32_t getZubLocalPath(uint32_t version, std::string& out);
  // A check of its own (fetch, verdict) pushed as with flags bit 0.
  int32_t updateCheck();
  // The automatic-download setting, or the registry's failure.
  int32_t getAutoDownload();

 private:
  bool initialized_ = false;
  Update::TaskManager* taskManager_ = nullptr;
};

}  // namespace Checker
}  // namespace vyk::Updater
