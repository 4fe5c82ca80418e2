// The registration functions of the function interface: both pointers
// checked, then the task manager's locked entry.
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/vyk_vuru.h"

using ese::EseTaskManager;

namespace {

// Shared by every registration function below: Entry is any callable that takes the record and the
// id by reference. A null record or a null id pointer returns kEseErrInvalidArgument without
// calling entry.
template <class Param, class Entry>
int32_t registration(const Param* param, int32_t* taskId, Entry entry) {
  if (param == nullptr || taskId == nullptr) return ese::kEseErrInvalidArgument;
  // Both dereferences happen only after the null checks; the manager writes into the caller's own
  // id variable, with no local copy.
  return entry(*param, *taskId);
}

}  // namespace

// Here Entry is deduced as a pointer to a static member, so the template is instantiated once for
// each pair of record type and entry type.
int32_t vykVuruDownloadRegisterTask(const VykVuruDownloadParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_download_pkg);
}

int32_t vykVuruDownloadRegisterTaskAddcont(const VykVuruDownloadParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_download_game_ac);
}

// The patch record has its own type, so this instantiation passes a VykVuruDownloadPatchParam to
// the patch entry.
int32_t vykVuruDownloadRegisterTaskPatch(const VykVuruDownloadPatchParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_download_game_patch);
}

int32_t vykVuruDownloadRegisterTaskByStorage(const VykVuruDownloadParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_copy_pkg_from_storage);
}

// Takes the same plain download record as the storage copy; only the manager entry that receives
// it differs.
int32_t vykVuruDownloadRegisterTaskBDCopy(const VykVuruDownloadParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_copy_pkg_from_disc);
}

int32_t vykVuruQavelRegisterTaskHost(const VykVuruDownloadParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_qavel_host);
}

// The Zub and media-content registrations each pass their own record types through the same
// checks.
int32_t vykVuruDownloadRegisterTaskZub(const VykVuruDownloadZubParam* param, int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_zub);
}

int32_t vykVuruDownloadRegisterTaskMediaContent(const VykVuruDownloadMediaContentParam* param,
                                                int32_t* taskId) {
  return registration(param, taskId, &EseTaskManager::register_media_content);
}
