// Pre-sizing through the job thread, and the patch check a downloaded
// game queues there.
#include <exception>
#include <new>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_truncate_job.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"

namespace ese {

namespace {

constexpr uint32_t kPollMs = 200;

struct Outcome {
  qib::thread::Mutex lock{"VykVuruUfsTruncate"};
  qib::thread::Cond ended{lock, "VykVuruUfsTruncate"};
  int32_t result = kEseErrCancelled;
  bool finished = false;
};

void finished(int32_t result, void* argument) {
  auto* outcome = static_cast<Outcome*>(argument);
  qib::thread::ScopedLock<qib::thread::Mutex> hold(outcome->lock);
  outcome->result = result;
  outcome->finished = true;
  outcome->ended.NotifyAll();
}

}  // namespace

int32_t RequestUfsTruncate(const char* path, uint64_t size, const EseCancel& cancel) {
  Outcome outcome;
  EseJobTruncate::TruncateParam param;
  param.callback = &finished;
  param.argument = &outcome;
  param.path = path;
  param.size = size;
  EseJobManager::JobPtr job(new (std::nothrow) EseJobTruncate(param),
                            &EseJobManager::JobPtr::DeleteAs<EseJobTruncate>);
  if (!job) return kEseErrOutOfMemory;
  int32_t rc = EseJobManager::Enqueue(job);
  if (rc != 0) return rc;
  bool cancelled = false;
  outcome.lock.Lock();
  while (!outcome.finished) {
    // Ours is the last reference: the queue dropped the job unreported.
    if (job.use_count() == 1) break;
    if (!cancelled && cancel.IsCanceledOrEnded()) {
      cancelled = true;
      // The job's end may report from inside the cancel.
      outcome.lock.Unlock();
      EseJobManager::Cancel(job);
      outcome.lock.Lock();
      continue;
    }
    // Woken by the job's end; the cancel and the queue are looked at
    // every poll period.
    outcome.ended.Wait(static_cast<int32_t>(kPollMs));
  }
  const int32_t result = outcome.result;
  outcome.lock.Unlock();
  if (cancelled || cancel.IsCanceled()) return kEseErrCancelled;
  return result;
}

EseJobPatchChecker::EseJobPatchChecker(const PatchCheckParam& param) : EseJob(""), m_param(param) {}

int32_t EseJobPatchChecker::Run() { return 0; }

int32_t RequestPatchCheck(const char* contentId) {
  if (contentId == nullptr) return kEseErrInvalidArgument;
  try {
    EseJobPatchChecker::PatchCheckParam param;
    param.contentId = contentId;
    param.flag = true;
    EseJobManager::JobPtr job(new (std::nothrow) EseJobPatchChecker(param),
                              &EseJobManager::JobPtr::DeleteAs<EseJobPatchChecker>);
    if (!job) return kEseErrOutOfMemory;
    int32_t rc = EseJobManager::Enqueue(job);
    return rc < 0 ? rc : 0;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
