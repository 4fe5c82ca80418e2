// The system-update download: files fetched under temporary names by
// source, renamed into place once all are complete.
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_basic.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// Source types as stored under the source-type key; disc and USB are both read as local files.
constexpr int32_t kSourceNetwork = 0, kSourceDisc = 1, kSourceUsb = 2;
// Run states that mainProcess resumes from.
constexpr int32_t kRunNotStarted = 0, kRunDownloading = 2, kRunPackageComplete = 3, kRunLaterStage = 7;

// The network source gets ".net" and any other source ".bd". For example, output path X fetched
// from USB downloads to X.bd.temp.
const char* suffixOf(int32_t source) { return source == kSourceNetwork ? ".net" : ".bd"; }

}  // namespace

// Only network sources are retried: ext param 0 gives 2 retries, and any other value gives 0.
int32_t EseActDlZub::getRetryCount() { return m_task->getExtParam() != kSourceNetwork ? 0 : 2; }

// An absent source key means network. A source outside the three known types leaves out null,
// which is reported as out-of-memory.
int32_t EseActDlZub::createReader(EseReader*& out) {
  out = nullptr;
  int32_t source = 0;
  int32_t rc = getValue(ESE_PARAM_KEY_SOURCE_TYPE, source);
  if (rc == kEseErrKeyAbsent) source = kSourceNetwork;
  else if (rc != 0) return rc;
  if (source == kSourceNetwork) out = new (std::nothrow) EseHttpReader(&m_cancel);
  else if (source == kSourceDisc || source == kSourceUsb) out = new (std::nothrow) EseFileReader(&m_cancel);
  return out != nullptr ? 0 : kEseErrOutOfMemory;
}

// The download target is the package's final path plus the source suffix plus ".temp". Unlike
// createReader, an absent source key is an error here.
int32_t EseActDlZub::getDstUri(esestring& out, uint32_t index) {
  int32_t source = 0;
  int32_t rc = getValue(ESE_PARAM_KEY_SOURCE_TYPE, source);
  if (rc != 0) return rc;
  if ((rc = getValue(EseParamPkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, index), out)) != 0) return rc;
  try {
    out += suffixOf(source);
    out += ".temp";
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

// Picks up at the stored run status, and each case falls through to the next. A new task is marked
// downloading, transfers, renames and is marked package-complete; a resumed task does only the
// remaining steps. Success always ends as a stop without error.
int32_t EseActDlZub::mainProcess() {
  int32_t rc = 0;
  switch (m_task->getRunStatus()) {
    case kRunNotStarted:
      if ((rc = setRunState(kRunDownloading)) != 0) return rc;
      [[fallthrough]];
    case kRunDownloading:
      // Only a negative transfer result stops here; positive results go on to renaming.
      if ((rc = transferFiles()) < 0) return rc;
      if ((rc = renameFiles()) != 0) return rc;
      [[fallthrough]];
    case kRunPackageComplete:
      if ((rc = setRunState(kRunPackageComplete)) != 0) return rc;
      return kEseStopWithoutError;
    // A task already past the package stage has nothing left to do here.
    case kRunLaterStage:
      return kEseStopWithoutError;
    default:
      return kEseErrUnexpected;
  }
}

// For each package index, renames the temporary download to its final output path, building the
// temporary name the same way getDstUri does.
int32_t EseActDlZub::renameFiles() {
  int32_t source = 0;
  uint32_t count = 0;
  int32_t rc = getValue(ESE_PARAM_KEY_SOURCE_TYPE, source);
  if (rc != 0) return rc;
  if ((rc = getValue(ESE_PARAM_KEY_PACKAGE_COUNT, count)) != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    esestring finalPath, temporary;
    if ((rc = getValue(EseParamPkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, i), finalPath)) != 0) return rc;
    try {
      temporary = finalPath;
      temporary += suffixOf(source);
      temporary += ".temp";
    } catch (const std::bad_alloc&) {
      return kEseErrOutOfMemory;
    } catch (const std::length_error&) {
      return kEseErrOutOfMemory;
    }
    const bool finalExists = EseFileUT::IsFileExists(finalPath.c_str());
    // A final file with no temporary beside it was renamed by an earlier run, so it is skipped and
    // a rerun stays harmless. Any other combination attempts the rename, and a failure stops the
    // loop.
    if (finalExists && !EseFileUT::IsFileExists(temporary.c_str())) continue;
    if ((rc = EseFileUT::rename(temporary.c_str(), finalPath.c_str())) != 0) return rc;
  }
  return 0;
}

}  // namespace ese
