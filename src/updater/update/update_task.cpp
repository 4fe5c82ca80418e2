/*
 * Implements Task, one update download together with its phase machine. A Task owns a copy of its
 * DownloadTask description. phase_, previousPhase_, cancelled_ and the progress records are
 * guarded by phaseMutex_, and phaseCond_ wakes threads waiting in handlers when Start, DoUpdate or
 * Cancel change them. A driver calls process with the current phase, which dispatches through
 * s_handlers: Created waits for Start, Started clears earlier engine tasks and registers a new
 * one, Downloading polls engine progress until complete, and FatalError reports to the engine and
 * waits for cancellation.
 */
#include "updater/update/update_task.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/vyk_kernel.h"
#include "updater/update/task_manager.h"
#include "updater/update/vuru_wrapper.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Update {

using vyk::updater::kErrorBusy;
using vyk::updater::kErrorCancelled;
using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorInvalidState;
using vyk::updater::kErrorNoMemory;
using vyk::updater::kErrorNotSupported;
using Guard = qib::thread::ScopedLock<qib::thread::Mutex>;

namespace {

// Half a second between progress polls while downloading.
constexpr uint32_t kDownloadPollMicroseconds = 500000;
constexpr const char* kFeatureListPath = "/update/qz7/html/%s/%s/qz7-updatefeature.html";

// Fields of the engine's progress status word.
constexpr uint32_t transferState(uint32_t status) { return status & 0x3u; }
// The state sits in bits 0–1 and the run state in bits 2–4; for example, status 0x0D gives state 1
// and run state 3.
constexpr uint32_t transferRunState(uint32_t status) { return (status >> 2) & 0x7u; }

bool isDoneRunState(uint32_t runState) {
  return runState == VYK_VURU_TASK_RUN_STATE_INSTALL || runState == VYK_VURU_TASK_RUN_STATE_NOTIFIED;
}

// The feature pages' host with "%s" standing for the region (the first one
// only; any other '%' is taken as it stands).
std::string hostFor(const char* pattern, const std::string& region) {
  std::string host(pattern);
  size_t at = host.find("%s");
  // Example: pattern "host-%s" with region "eu" gives "host-eu"; a pattern without "%s" is
  // returned as it is.
  if (at != std::string::npos) host.replace(at, 2, region);
  return host;
}

}  // namespace

// Rows are in phase order and searched by process; phases 3 to 7 have no work. The TaskPhaseEnd
// row has no handler, so process skips it.
const Task::HandlerRow Task::s_handlers[kNumOfPhases + 1] = {
    {Created, &Task::processTaskPhaseCreated},
    {Started, &Task::processTaskPhaseStarted},
    {Downloading, &Task::processTaskPhaseDownloading},
    {GettingMetadata, &Task::processTaskPhaseNothing},
    {ImageWriting, &Task::processTaskPhaseNothing},
    {WaitingForEula, &Task::processTaskPhaseNothing},
    {WaitingForUpdate, &Task::processTaskPhaseNothing},
    {ChangingUpdateMode, &Task::processTaskPhaseNothing},
    {WaitingForReboot, &Task::processTaskPhaseWaitingForReboot},
    {FatalError, &Task::processTaskPhaseFatalError},
    {TaskPhaseEnd, nullptr},
};

Task::Task(int32_t taskId) : taskId_(taskId) {}

Task::~Task() {
  // The engine task and licence file are kept only when the task waits for reboot or never got an
  // engine task.
  if (phase_ != WaitingForReboot && download_ != nullptr && download_->GetVuruTaskId() != -1) {
    VuruWrapper::UnregisterTask(download_->GetVuruTaskId());
    try {
      deleteEula(eulaPath().c_str());
    } catch (const std::bad_alloc&) {
    }
  }
  delete download_;
}

std::string Task::eulaPath() const { return TaskManager::s_workdir + kEulaFileName; }

int32_t Task::GetVuruTaskId() const { return download_ != nullptr ? download_->GetVuruTaskId() : -1; }

int32_t Task::SetDownloadTask(const DownloadTask& task) {
  // Copying before replacing means a failed copy leaves the current description in place.
  DownloadTask* copy = new (std::nothrow) DownloadTask();
  if (copy == nullptr) return kErrorNoMemory;
  try {
    *copy = task;
  } catch (const std::bad_alloc&) {
    delete copy;
    return kErrorNoMemory;
  }
  delete download_;
  download_ = copy;
  return 0;
}

bool Task::HasDownloadItem(const DownloadItem& item) const {
  return download_ != nullptr && download_->HasItem(item);
}

int32_t Task::GetDownloadItems(std::vector<DownloadItem>& out) const {
  if (download_ == nullptr) {
    out.clear();
    return 0;
  }
  return download_->GetItems(out);
}

TaskSrcType Task::GetSrcType() const { return download_ != nullptr ? download_->GetSrcType() : TASK_SRC_TYPE_NONE; }
void Task::SetSrcType(TaskSrcType type) {
  if (download_ != nullptr) download_->SetSrcType(type);
}
TaskFileType Task::GetFileType() const {
  return download_ != nullptr ? download_->GetFileType() : TASK_FILE_TYPE_NONE;
}
void Task::SetFileType(TaskFileType type) {
  if (download_ != nullptr) download_->SetFileType(type);
}
uint32_t Task::GetSdkVersion() const { return download_ != nullptr ? download_->GetSdkVersion() : 0; }

TaskPhase Task::GetPhase() {
  Guard lock(phaseMutex_);
  return phase_;
}

TaskPhase Task::GetPreviousPhase() {
  Guard lock(phaseMutex_);
  return previousPhase_;
}

bool Task::IsCancelled() {
  Guard lock(phaseMutex_);
  return cancelled_;
}

void Task::SetPhase(TaskPhase phase) {
  Guard lock(phaseMutex_);
  phase_ = phase;
}

void Task::movePhase(TaskPhase to) {
  // The phase being left is recorded as complete. previousPhase_ later tells the FatalError
  // handler which event to send.
  progress_[phase_].progress = 1.0f;
  progress_[phase_].remainingSec = 0;
  previousPhase_ = phase_;
  phase_ = to;
}

int32_t Task::changePhase(TaskPhase phase) {
  if (phase < Started || phase > FatalError) return kErrorInvalidParam;
  // Only one step forward is allowed, or FatalError from any phase: from Downloading (2),
  // GettingMetadata (3) is accepted and ImageWriting (4) is rejected.
  if (phase != FatalError && phase_ != phase - 1) return kErrorInvalidParam;
  movePhase(phase);
  return 0;
}

int32_t Task::Start() {
  Guard lock(phaseMutex_);
  if (cancelled_) return kErrorCancelled;
  // Start is accepted only once, from Created, and only with a description.
  if (download_ == nullptr || phase_ != Created) return kErrorInvalidState;
  movePhase(Started);
  // Wakes processTaskPhaseCreated, which is waiting for the phase to leave Created.
  phaseCond_.NotifyAll();
  return 0;
}

int32_t Task::DoUpdate() {
  Guard lock(phaseMutex_);
  if (cancelled_) return kErrorCancelled;
  if (phase_ != WaitingForUpdate) return kErrorInvalidState;
  movePhase(ChangingUpdateMode);
  phaseCond_.NotifyAll();
  return 0;
}

// Repeat calls change nothing and also return 0.
int32_t Task::Cancel() {
  Guard lock(phaseMutex_);
  if (!cancelled_) {
    cancelled_ = true;
    phaseCond_.NotifyAll();
  }
  return 0;
}

int32_t Task::DoTask() {
  Guard lock(phaseMutex_);
  while (!cancelled_) phaseCond_.Wait(0);
  return kErrorCancelled;
}

int32_t Task::process(int32_t phase) {
  for (const HandlerRow& row : s_handlers) {
    // Returns kErrorBusy when no row with a handler matches the phase.
    if (row.handler != nullptr && row.phase == phase) return (this->*row.handler)();
  }
  return kErrorBusy;
}

int32_t Task::waitWhile(TaskPhase phase) {
  Guard lock(phaseMutex_);
  while (phase_ == phase && !cancelled_) phaseCond_.Wait(0);
  return cancelled_ ? kErrorCancelled : 0;
}

int32_t Task::processTaskPhaseCreated() { return waitWhile(Created); }

int32_t Task::processTaskPhaseWaitingForReboot() { return waitWhile(WaitingForReboot); }

int32_t Task::processTaskPhaseNothing() { return 0; }

int32_t Task::processTaskPhaseStarted() {
  if (IsCancelled()) return kErrorCancelled;
  if (download_ == nullptr) return kErrorInvalidState;
  VykVuruDownloadZubParam param;
  int32_t rc = download_->Get(&param);
  if (rc != 0) return rc;
  // Every listed system-update engine task is cleared before the new one is registered.
  rc = cleanVuruTaskQueue();
  if (rc != 0) return rc;
  int32_t id = -1;
  // Registration runs without the phase lock, so cancellation is checked again once the lock is
  // taken.
  rc = VuruWrapper::RegisterTask(&param, &id);
  if (rc != 0) return rc;
  Guard lock(phaseMutex_);
  if (cancelled_) return kErrorCancelled;
  download_->SetVuruTaskId(id);
  // The phase moves on only if nothing else changed it during registration.
  if (phase_ == Started) movePhase(Downloading);
  return 0;
}

int32_t Task::processTaskPhaseDownloading() {
  StopWatch watch("processTaskPhaseDownloading");
  watch.Start();
  for (;;) {
    VykUpsrvUpdateProgressParams record;
    {
      Guard lock(phaseMutex_);
      // The previous record is copied out because getDownloadProgress keeps the old fraction when
      // the engine reports a total length of 0. The engine is then asked without the phase lock
      // held.
      record = progress_[Downloading];
    }
    int32_t rc = getDownloadProgress(&record);
    if (rc != 0) return rc;
    Guard lock(phaseMutex_);
    progress_[Downloading] = record;
    // Only exactly 1.0 ends the loop; applyTransferProgress caps a running transfer at 0.99.
    if (record.progress == 1.0f) {
      if (phase_ == Downloading) movePhase(GettingMetadata);
      break;
    }
    // The lock is dropped while sleeping so Cancel and the getters are not blocked. It is taken
    // again so the Guard's unlock stays balanced.
    phaseMutex_.Unlock();
    vykKernelUsleep(kDownloadPollMicroseconds);
    phaseMutex_.Lock();
    if (phase_ != Downloading || cancelled_) break;
  }
  watch.Stop();
  // Gives 0 when the loop ends on completion or a phase change, and kErrorCancelled when the task
  // was cancelled.
  return IsCancelled() ? kErrorCancelled : 0;
}

int32_t Task::processTaskPhaseFatalError() {
  Guard lock(phaseMutex_);
  const int32_t vuruTaskId = GetVuruTaskId();
  // The event depends on where the error happened: the later phases send INSTALL_DONE, metadata or
  // image writing sends INSTALL_READY, and earlier phases send nothing. Any of them carries
  // errorCode_.
  switch (previousPhase_) {
    case WaitingForEula:
    case WaitingForUpdate:
    case ChangingUpdateMode:
    case WaitingForReboot:
      VuruWrapper::NotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_DONE, vuruTaskId, errorCode_);
      break;
    case GettingMetadata:
    case ImageWriting:
      VuruWrapper::NotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_READY, vuruTaskId, errorCode_);
      break;
    default:
      break;
  }
  while (!cancelled_) phaseCond_.Wait(0);
  return kErrorCancelled;
}

int32_t Task::cleanVuruTaskQueue() {
  uint32_t count = 0;
  VykVuruQueryTaskResult results[kQueryTaskMax];
  int32_t rc = VuruWrapper::QueryTask(0, kQueryTaskMax, VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE,
                                      VYK_VURU_TASK_SORT_ORDER_NORMAL, VYK_VURU_TASK_FILTER_ALL, &count, results);
  if (rc != 0) return rc;
  // A query for at most 8 never lists more; unregistering removes nothing
  // here, so asking again would only list the same tasks once more.
  if (count > kQueryTaskMax) count = kQueryTaskMax;
  int32_t last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Only the last unregister result is returned; earlier failures are dropped, and an empty list
    // gives 0.
    last = VuruWrapper::UnregisterTask(results[i].taskId);
    try {
      deleteEula(eulaPath().c_str());
    } catch (const std::bad_alloc&) {
    }
  }
  return last;
}

int32_t Task::applyTransferProgress(const VykVuruTaskProgress& transfer, VykUpsrvUpdateProgressParams* out) {
  // A total length of 0 leaves the fraction unchanged; 300 of 1200 bytes gives 0.25.
  if (transfer.totalLength != 0) {
    out->progress = transfer.totalTransferred == transfer.totalLength
                        ? 1.0f
                        : static_cast<float>(transfer.totalTransferred) / static_cast<float>(transfer.totalLength);
  }
  const uint32_t state = transferState(transfer.status);
  const uint32_t runState = transferRunState(transfer.status);
  switch (state) {
    case VYK_VURU_TASK_STATE_STOPPED:
      // A stopped task with a negative error returns that error without updating the remaining
      // fields.
      if (transfer.error < 0) return transfer.error;
      if (isDoneRunState(runState)) out->progress = 1.0f;
      break;
    case VYK_VURU_TASK_STATE_WAITING:
      if (runState == VYK_VURU_TASK_RUN_STATE_NONE || runState == VYK_VURU_TASK_RUN_STATE_TRANSFER)
        out->progress = 0.0f;
      else if (isDoneRunState(runState))
        out->progress = 1.0f;
      break;
    case VYK_VURU_TASK_STATE_RUNNING:
      if (isDoneRunState(runState))
        out->progress = 1.0f;
      else if (runState == VYK_VURU_TASK_RUN_STATE_TRANSFER && out->progress >= 0.99f)
        out->progress = 0.99f;  // a running transfer never shows done
      break;
    default:
      // An unknown state counts as finished.
      out->progress = 1.0f;
      break;
  }
  // The time and sizes are copied even when the fraction was kept.
  out->remainingSec = transfer.totalRestSec;
  out->transferredSize = transfer.totalTransferred;
  out->totalSize = transfer.totalLength;
  return 0;
}

int32_t Task::getDownloadProgress(VykUpsrvUpdateProgressParams* out) {
  if (out == nullptr) return kErrorInvalidArgument;
  if (download_ == nullptr) return kErrorInvalidState;
  VykVuruTaskProgress transfer{};
  int32_t rc = VuruWrapper::GetProgress(download_->GetVuruTaskId(), &transfer);
  if (rc != 0) return rc;
  return applyTransferProgress(transfer, out);
}

int32_t Task::getImageWriteProgress(VykUpsrvUpdateProgressParams*) {
  Guard lock(phaseMutex_);
  return 0;
}

int32_t Task::GetProgress(VykUpsrvUpdateProgressParams* out) {
  if (out == nullptr) return kErrorInvalidArgument;
  // Downloading asks the engine live and leaves progress_ untouched. Later phases report 1.0,
  // while Created, Started, ImageWriting and FatalError report 0.
  out->progress = 0.0f;
  out->remainingSec = 0;
  switch (GetPhase()) {
    case Downloading: return getDownloadProgress(out);
    case GettingMetadata:
    case WaitingForEula:
    case WaitingForUpdate:
    case ChangingUpdateMode:
    case WaitingForReboot: out->progress = 1.0f; break;
    default: break;
  }
  return 0;
}

int32_t Task::GetProgress(int32_t phase, VykUpsrvUpdateProgressParams* out) {
  if (out == nullptr || phase < Created || phase > FatalError) return kErrorInvalidArgument;
  // For ImageWriting, out is left untouched and the result is 0.
  if (phase == ImageWriting) return 0;
  Guard lock(phaseMutex_);
  *out = progress_[phase];
  return 0;
}

int32_t Task::IsEulaReuired(bool*) { return kErrorNotSupported; }
int32_t Task::GetEula(std::string*) { return kErrorNotSupported; }
int32_t Task::AcceptEula() { return kErrorNotSupported; }

int32_t Task::GetFeatureList(std::string* url) {
  std::string region, language;
  // The results of getRegion and getSystemLanguage are ignored, so empty strings go into the
  // address.
  getRegion(&region);
  getSystemLanguage(&language);
  const char* pattern = std::getenv(kFeatureHostSetting);
  try {
    std::string built;
    if (pattern == nullptr || *pattern == '\0') {
      // No built-in server: the address stays empty.
      std::printf("[Updater] feature list host not set: %s\n", kFeatureHostSetting);
    } else {
      const char* scheme = std::getenv(kFeatureSchemeSetting);
      // Only the exact value "http" selects plain HTTP; any other value, or none, gives https.
      built = scheme != nullptr && std::strcmp(scheme, "http") == 0 ? "http" : "https";
      built += "://";
      built += hostFor(pattern, region);
      char path[kFeatureListUrlSize];
      // snprintf cuts the path to fit the 1025-byte buffer.
      std::snprintf(path, sizeof path, kFeatureListPath, region.c_str(), language.c_str());
      built += path;
      // The address has always fitted 1024 characters.
      if (built.size() > kFeatureListUrlSize - 1) built.resize(kFeatureListUrlSize - 1);
    }
    // An unset host stores and returns an empty address; url may be null, and then the address is
    // only stored.
    featureListUrl_ = built;
    if (url != nullptr) *url = featureListUrl_;
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

}  // namespace vyk::Updater::Update
