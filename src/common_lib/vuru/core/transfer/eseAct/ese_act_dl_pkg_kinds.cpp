// The game, add-on and automatic package kinds.
#include <cinttypes>
#include <cstdio>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_system_logger.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_pkg_installer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"

namespace ese {

namespace {

// Builds the full path of a file with the given name inside this task's folder. The result code
// and the output string come straight from GetFullPath.
int32_t taskFile(const EseTask& task, const char* name, esestring& out) {
  return EseTaskPathUtil::GetFullPath(task.getTaskId(), esestring(name), out);
}

}  // namespace

// ---- Game -------------------------------------------------------------

int32_t EseActDlPkgGame::validatePkgInformation(uint32_t, const EsePkgInformation& info) {
  if (info.kind != EsePkgInformation::kApplication) return kEseErrNotSupported;
  // The first chunk table may be absent. If the header declares it present, though, a zero size is
  // refused.
  if (info.firstChunkTable.present && info.firstChunkTable.size == 0) return kEseErrNotSupported;
  return 0;
}

// Stores the package value and the hand-over point for package index in one parameter transaction,
// so a failed set leaves neither committed. If the task's data source reads as 0, it then asks for
// a patch check on the content id.
int32_t EseActDlPkgGame::onPkgInformationFixed(uint32_t index, const EsePkgInformation& info) {
  EseParamTransaction writer(m_task->getTaskId());
  int32_t rc = writer.open();
  if (rc != 0) return rc;
  // A package value of zero is not written, which leaves that key unset rather than holding 0.
  if (info.packageValue != 0 &&
      (rc = writer.set(EseParamPkgKey(ESE_PARAM_KEY_PKG_INFO_A, index), uint64_t{info.packageValue})) != 0)
    return rc;
  // The hand-over point is the byte where the first chunk table ends. For example, offset 0x1000
  // and size 0x200 give 0x1200. It is stored only when the table is present and the sum is
  // nonzero.
  const uint64_t handOver = info.firstChunkTable.offset + info.firstChunkTable.size;
  if (info.firstChunkTable.present && handOver != 0 &&
      (rc = writer.set(EseParamPkgKey(ESE_PARAM_KEY_PKG_INFO_B, index), handOver)) != 0)
    return rc;
  // Only a negative commit result is a failure; positive results fall through to success.
  rc = writer.commit();
  if (rc < 0) return rc;
  int32_t source = 0;
  // If the data source cannot be read, no patch check is made. The check's own result is not used.
  if (getDataSource(source) == 0 && source == 0) RequestPatchCheck(info.contentId.get().c_str());
  return 0;
}

int32_t EseActDlPkgGame::getOutputPath(esestring& out) { return taskFile(*m_task, "app.pkg", out); }

int32_t EseActDlPkgGame::postInstall(const esestring& titleId, const esestring& outputPath) {
  esestring bitmap, folder, target;
  int32_t rc = 0;
  // The package's bitmap sits beside it under the bitmap extension. Its copy goes into the
  // application folder under the same file name.
  if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(outputPath, bitmap)) != 0 ||
      (rc = EseTaskPathUtil::GetAppDirectoryName(titleId, folder)) != 0 ||
      (rc = EseTaskPathUtil::ChangeDirectoryName(bitmap, folder, target)) != 0)
    return rc;
  if ((rc = EseFileUT::copy(bitmap.c_str(), target.c_str())) != 0) return rc;
  const int32_t taskId = m_task->getTaskId();
  // The play-while-installing task is created under the task manager's lock, and its result is
  // discarded.
  EseTaskManager::callLocked([taskId](EseTaskManager& m) { return m.createQavelTask(taskId); });
  VykVuruTaskProgress progress{};
  m_task->getProgress(&progress);
  // The reported segment size is the total length taken from this task's progress.
  EseSystemLogger::ReportDownloadSegmentCompleted(titleId.c_str(), static_cast<int64_t>(progress.totalLength));
  return 0;
}

// ---- Additional content -------------------------------------------------

int32_t EseActDlPkgGameAc::validatePkgInformation(uint32_t, const EsePkgInformation& info) {
  // Both add-on kinds, with or without an image, are accepted; every other kind is refused.
  if (info.kind != EsePkgInformation::kAddon && info.kind != EsePkgInformation::kAddonNoImage)
    return kEseErrNotSupported;
  return 0;
}

// Returns false when the content id cannot be read or the installer query fails. Otherwise it
// returns the installer's answer.
bool EseActDlPkgGameAc::canInstall(const esestring&, const esestring&) {
  esestring contentId;
  if (getValue(ESE_PARAM_KEY_CONTENT_ID, contentId) != 0) return false;
  bool may = false;
  if (EsePkgInstaller::CanInstallGameAc(contentId.c_str(), &may) != 0) return false;
  return may;
}

int32_t EseActDlPkgGameAc::getOutputPath(esestring& out) { return taskFile(*m_task, "ac.pkg", out); }

// ---- Automatic --------------------------------------------------------------

// Settles the task's sub type from the header and has the task rebuild its
// action as that kind.
int32_t EseActDlPkgAuto::validatePkgInformation(uint32_t, const EsePkgInformation& info) {
  int32_t subType = 0;
  switch (info.kind) {
    case EsePkgInformation::kAddon:
    case EsePkgInformation::kAddonNoImage: subType = VYK_VURU_TASK_SUB_TYPE_GAME_AC; break;
    case EsePkgInformation::kPatch: subType = VYK_VURU_TASK_SUB_TYPE_GAME_PATCH; break;
    case EsePkgInformation::kApplication: subType = VYK_VURU_TASK_SUB_TYPE_GAME; break;
    // An unrecognised kind fails before setSubType, so the task's sub type stays as it was.
    default: return kEseErrUnexpected;
  }
  m_task->setSubType(subType);
  return kEseRebuildAction;
}

// The automatic kind never installs anything itself. Its validation either fails or asks for the
// action to be rebuilt as a concrete kind, so these hooks only report not-supported.
int32_t EseActDlPkgAuto::preInstall(const esestring&, const esestring&) { return kEseErrNotSupported; }
int32_t EseActDlPkgAuto::postInstall(const esestring&, const esestring&) { return kEseErrNotSupported; }
int32_t EseActDlPkgAuto::getOutputPath(esestring&) { return kEseErrNotSupported; }

}  // namespace ese
