/*
 * Pre-sizes a file as a queued job. The constructor opens or creates the file and records the
 * result. Run checks free space, then truncates to the requested size. Finished passes the result
 * to the callback. One process-wide recursive mutex is held by both Cancel and Finished, so a
 * cancel cannot interleave with the callback. A cancel that comes first makes the callback see
 * kEseErrCancelled.
 */
#include "common_lib/vuru/core/task/ese_truncate_job.h"

#include <exception>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/vyk_kernel.h"

namespace ese {
namespace {

// Keeps a cancel and the completion callback of truncate jobs apart.
qib::thread::RMutex g_truncateLock("VykVuruFsUtilTruncate");

}  // namespace

EseJobTruncate::EseJobTruncate(const TruncateParam& param)
    : EseJob(""),
      m_callback(param.callback),
      m_argument(param.argument),
      m_size(param.size),
      m_create_result(kEseErrInvalidArgument) {
  if (param.path == nullptr) return;
  try {
    m_path.assign(param.path);
  } catch (const std::exception&) {
    m_create_result = kEseErrOutOfMemory;
    return;
  }
  // Opened without truncation, so a request that fails later leaves an
  // existing file as it was.
  m_create_result = m_file.Open(m_path.c_str(), VYK_KERNEL_O_WRONLY);
  // Only a missing file is created; any other open error is kept and Run returns it.
  if (m_create_result == VYK_KERNEL_ERROR_ENOENT) m_create_result = m_file.Create(m_path.c_str());
}

EseJobTruncate::~EseJobTruncate() { m_file.Close(); }

void EseJobTruncate::Cancel() {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_truncateLock);
  EseJob::Cancel();
  m_file.UfsCancelTruncate();
}

int32_t EseJobTruncate::Run() {
  if (!m_file.IsValid()) return m_create_result;
  uint64_t available = 0;
  int32_t rc = EseFileUT::getAvailableFreeSpace(&available);
  if (rc != 0) return rc;
  // The whole target size is compared with free space, not only the growth.
  if (m_size > available) return kEseErrNoFreeSpace;
  rc = m_file.UfsTruncate(m_size);
  m_file.Close();
  return rc;
}

void EseJobTruncate::Finished(int32_t result) {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_truncateLock);
  if (m_callback != nullptr) m_callback(IsCanceled() ? kEseErrCancelled : result, m_argument);
}

}  // namespace ese
