// The patch kind: checked against its installed application and applied
// while the title cannot launch and its play-while-installing task is held
// and stopped.
#include <exception>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_pkg_installer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// Results for a patch whose header lacks the first or second chunk table, and for a patch file
// found neither where it was downloaded nor where it was moved.
constexpr int32_t kErrNoFirstTable = static_cast<int32_t>(0x80990067u);
constexpr int32_t kErrNoSecondTable = static_cast<int32_t>(0x80990068u);
constexpr int32_t kErrPatchGone = static_cast<int32_t>(0x8099005Fu);

// Copies path and appends suffix. An allocation failure while building the string is reported as
// out-of-memory instead of escaping as an exception.
int32_t withSuffix(const esestring& path, const char* suffix, esestring& out) {
  try {
    out = path;
    out += suffix;
    return 0;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

// A folder that already exists counts as success. So does a creation that reports the folder
// already exists, which covers a folder made between the check and the create.
int32_t makeFolder(const esestring& folder) {
  if (EseFileUT::IsDirectoryExists(folder.c_str())) return 0;
  int32_t rc = EseFileUT::CreateDirectory(folder.c_str());
  return rc == kFrameworkDirExists ? 0 : rc;
}

}  // namespace

// Launch is prohibited first and the title recorded afterwards. If recording fails, the
// prohibition is lifted again, so no block is left that Unlock could not release.
int32_t EseActDlPkgGamePatch::ApplicationLaunchLock::Lock(const esestring& titleId) {
  int32_t rc = EsePkgInstaller::ProhibitLaunchOfApplication(titleId.c_str());
  if (rc != 0) return rc;
  try {
    m_title = titleId;
  } catch (const std::exception&) {
    EsePkgInstaller::AllowLaunchOfApplication(titleId.c_str());
    return kEseErrOutOfMemory;
  }
  return 0;
}

// Does nothing when no title is held. The title is cleared only when allowing launch succeeds, so
// a failed Unlock can be retried.
int32_t EseActDlPkgGamePatch::ApplicationLaunchLock::Unlock() {
  if (m_title.empty()) return 0;
  int32_t rc = EsePkgInstaller::AllowLaunchOfApplication(m_title.c_str());
  if (rc == 0) m_title.clear();
  return rc;
}

// The task id is recorded only after the fetch lock is taken. The value -1 marks that nothing is
// held, which makes Unlock a no-op.
int32_t EseActDlPkgGamePatch::QavelTaskFetchLock::Lock(int32_t taskId) {
  int32_t rc = EseTaskManager::task_fetch_lock(taskId);
  if (rc != 0) return rc;
  m_task_id = taskId;
  return 0;
}

int32_t EseActDlPkgGamePatch::QavelTaskFetchLock::Unlock() {
  if (m_task_id == -1) return 0;
  int32_t rc = EseTaskManager::task_fetch_unlock(m_task_id);
  if (rc == 0) m_task_id = -1;
  return rc;
}

int32_t EseActDlPkgGamePatch::validatePkgInformation(uint32_t, const EsePkgInformation& info) {
  return info.kind == EsePkgInformation::kPatch ? 0 : kEseErrNotSupported;
}

// If the running state cannot be determined, installing is allowed. Install is refused only when
// the title is known to be running.
bool EseActDlPkgGamePatch::canInstall(const esestring& titleId, const esestring&) {
  bool running = false;
  if (EseAppUT::IsApplicationRunning(titleId.c_str(), &running) != 0) return true;
  return !running;
}

int32_t EseActDlPkgGamePatch::getOutputPath(esestring& out) {
  return EseTaskPathUtil::GetFullPath(m_task->getTaskId(), esestring("patch.pkg"), out);
}

// A patch whose application is not installed stops the task without an error instead of failing
// it.
int32_t EseActDlPkgGamePatch::preInstall(const esestring& titleId, const esestring&) {
  bool installed = false;
  int32_t rc = EseAppUT::IsApplicationInstalled(titleId.c_str(), &installed);
  if (rc != 0) return rc;
  return installed ? 0 : kEseStopWithoutError;
}

// Keeps the title from launching for the whole apply. If the pre-installed query fails,
// preInstalled stays false and the download path is taken. The result of Unlock is ignored, and
// positive results become 0.
int32_t EseActDlPkgGamePatch::install(const esestring& titleId, const esestring& outputPath) {
  ApplicationLaunchLock launch;
  int32_t rc = launch.Lock(titleId);
  if (rc != 0) return rc;
  bool preInstalled = false;
  EseAppUT::IsApplicationPreInstalled(titleId.c_str(), &preInstalled);
  rc = preInstalled ? preInstallForGamePreInstalled(titleId, outputPath)
                    : preInstallForGameDownload(titleId, outputPath);
  launch.Unlock();
  return rc < 0 ? rc : 0;
}

// Moves the downloaded patch into the patch folder under its own file name plus ".new". For
// example, .../patch.pkg goes to <patch folder>/patch.pkg.new. If the download is already gone but
// the ".new" file exists, an earlier attempt moved it, and that counts as success.
int32_t EseActDlPkgGamePatch::movePatch(const esestring& titleId, const esestring& outputPath,
                                        esestring& newPath) {
  esestring folder, name, placed;
  int32_t rc = 0;
  if ((rc = EseTaskPathUtil::GetPatchDirectoryName(titleId, folder)) != 0 || (rc = makeFolder(folder)) != 0 ||
      (rc = EseTaskPathUtil::GetFileName(outputPath, name)) != 0 ||
      (rc = EseTaskPathUtil::CombinePath(folder, name, placed)) != 0 ||
      (rc = withSuffix(placed, ".new", newPath)) != 0)
    return rc;
  if (EseFileUT::IsFileExists(outputPath.c_str())) return EseFileUT::rename(outputPath.c_str(), newPath.c_str());
  // Moved by an earlier attempt.
  return EseFileUT::IsFileExists(newPath.c_str()) ? 0 : kErrPatchGone;
}

// A failed apply puts the patch back where it was downloaded and is
// reported, whether or not it had been moved.
int32_t EseActDlPkgGamePatch::applyPatch(const esestring& titleId, const esestring& outputPath,
                                         const esestring& newPath) {
  // The patch is renamed back only when the original path is empty and the moved file exists. The
  // rename's own result is ignored, and the apply error is what gets returned.
  int32_t rc = EsePkgInstaller::ApplyPatch(titleId.c_str());
  if (rc == 0) return 0;
  if (!EseFileUT::IsFileExists(outputPath.c_str()) && EseFileUT::IsFileExists(newPath.c_str()))
    EseFileUT::rename(newPath.c_str(), outputPath.c_str());
  return rc;
}

// Finds the title's play-while-installing task, holds its fetch lock and stops it. It then checks
// the patch against the installed app.pkg (same image count, both chunk tables present and
// loadable), copies the bitmap, moves and applies the patch, and finally releases the lock and
// restarts the task.
int32_t EseActDlPkgGamePatch::preInstallForGameDownload(const esestring& titleId, const esestring& outputPath) {
  int32_t qavelTask = -1;
  int32_t rc = EseTaskManager::callLocked(
      [&](EseTaskManager& m) { return m.findQavelTaskId(titleId.c_str(), &qavelTask); });
  // A failed lookup is treated the same as no task, and stops without an error.
  if (rc != 0 || qavelTask < 0) return kEseStopWithoutError;
  QavelTaskFetchLock hold;
  if ((rc = hold.Lock(qavelTask)) != 0) return rc;
  if ((rc = EseTaskManager::stop_download_task(qavelTask)) != 0) return rc;

  esestring appFolder, appPackage;
  if ((rc = EseTaskPathUtil::GetAppDirectoryName(titleId, appFolder)) != 0 ||
      (rc = EseTaskPathUtil::CombinePath(appFolder, esestring("app.pkg"), appPackage)) != 0)
    return rc;
  EseFileReader patchReader(&m_cancel), appReader(&m_cancel);
  if ((rc = patchReader.open(outputPath.c_str())) != 0) return rc;
  if ((rc = appReader.open(appPackage.c_str())) != 0) return rc;
  EsePkgInformation appInfo, patchInfo;
  if ((rc = EseOzmResolver::GetPkgInfo(appReader, patchReader, appInfo, patchInfo)) != 0) return rc;
  // The application and the patch must describe the same number of images.
  if (appInfo.imageCount != patchInfo.imageCount) return kEseErrUnexpected;
  if (!patchInfo.firstChunkTable.present) return kErrNoFirstTable;
  if (!patchInfo.secondChunkTable.present) return kErrNoSecondTable;
  // The tables are loaded only to prove they parse; the loaded resolvers are discarded.
  if ((rc = loadPatchTables(patchReader, patchInfo)) != 0) return rc;

  esestring folder, bitmap, bitmapName, bitmapTarget, newPath;
  if ((rc = EseTaskPathUtil::GetPatchDirectoryName(titleId, folder)) != 0 || (rc = makeFolder(folder)) != 0 ||
      (rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(outputPath, bitmap)) != 0 ||
      (rc = EseTaskPathUtil::GetFileName(bitmap, bitmapName)) != 0 ||
      (rc = EseTaskPathUtil::CombinePath(folder, bitmapName, bitmapTarget)) != 0 ||
      (rc = withSuffix(bitmapTarget, ".new", bitmapTarget)) != 0)
    return rc;
  // The bitmap goes to the patch folder with a ".new" suffix. A failed copy does not stop the
  // patch.
  EseFileUT::copy(bitmap.c_str(), bitmapTarget.c_str());
  if ((rc = movePatch(titleId, outputPath, newPath)) != 0) return rc;
  // The play-while-installing task is marked as patched before the apply. This set's result is
  // ignored.
  EseParamTransaction::set(qavelTask, ESE_PARAM_KEY_PATCH_FOR_GAME, true);
  if ((rc = applyPatch(titleId, outputPath, newPath)) != 0) return rc;
  // The lock is released and the task restarted only after a successful apply; every earlier
  // failure returns first.
  hold.Unlock();
  EseTaskManager::start_download_task(qavelTask);
  return 0;
}

// The second table is loaded only if the first one loaded.
int32_t EseActDlPkgGamePatch::loadPatchTables(EseReader& patch, const EsePkgInformation& info) {
  EseQavelChunkResolver first, second;
  int32_t rc = first.Load(patch, info.firstChunkTable.offset, info.firstChunkTable.size);
  if (rc != 0) return rc;
  return second.Load(patch, info.secondChunkTable.offset, info.secondChunkTable.size);
}

// A pre-installed title has no play-while-installing task to stop, so the patch is only moved and
// applied.
int32_t EseActDlPkgGamePatch::preInstallForGamePreInstalled(const esestring& titleId,
                                                            const esestring& outputPath) {
  esestring newPath;
  int32_t rc = movePatch(titleId, outputPath, newPath);
  if (rc != 0) return rc;
  return applyPatch(titleId, outputPath, newPath);
}

}  // namespace ese
