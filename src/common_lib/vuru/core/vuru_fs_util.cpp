// The file-truncation service: a client's request to size a file runs as
// a job on the engine's job thread and reports through its callback.
//
// The client names the file, so the path is confined: normalised, it must
// lie inside one of the engine's download areas, and no part of it may be
// a symbolic link (a link's target is a host name the daemon cannot
// judge).  A refused path touches no file.
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <new>

#include "common_lib/qib/shared_ptr.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_truncate_job.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "platform/link_stat.h"
#include "platform/vyk_kernel.h"

struct VykVuruFsUtilHandle {
  ese::EseJobManager::JobPtr job;
};

namespace {

constexpr const char* kAreas[] = {"/user/vuru/", "/user/app/", "/user/patch/", "/update/"};

bool inArea(const ese::esestring& path) {
  for (const char* area : kAreas) {
    const size_t n = std::strlen(area);
    if (path.size() > n && path.compare(0, n, area) == 0) return true;
  }
  return false;
}

// No empty, "." or ".." part is left (a normalisation that ran out of
// engine memory leaves the path as it was).
bool plain(const ese::esestring& path) {
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == ese::esestring::npos) end = path.size();
    const ese::esestring part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Every existing part of the path, from the first folder down, is checked
// without following it.
bool linkFree(const ese::esestring& path) {
  size_t end = 0;
  do {
    end = path.find('/', end + 1);
    const ese::esestring prefix = path.substr(0, end);
    struct stat st {};
    const int32_t rc = vykKernelLinkStat(prefix.c_str(), &st);
    if (rc == VYK_KERNEL_ERROR_ENOENT) return true;  // nothing further exists
    if (rc != 0 || S_ISLNK(st.st_mode)) return false;
  } while (end != ese::esestring::npos);
  return true;
}

int32_t confine(const char* path, ese::esestring& out) {
  out.assign(path);
  ese::EseUT::normalize(out);
  if (out.empty() || out[0] != '/' || !plain(out) || !inArea(out) || !linkFree(out))
    return ese::kEseErrNotAllowed;
  return 0;
}

int32_t truncate(const VykVuruFsUtilTruncateParam* param, VykVuruFsUtilHandle** handleOut) {
  ese::esestring path;
  int32_t rc = confine(param->path, path);
  if (rc != 0) return rc;

  ese::EseJobTruncate::TruncateParam request;
  request.callback = param->callback;
  request.argument = param->arg;
  request.path = path.c_str();
  request.size = param->size;
  // Opens (or creates) the file at once; the job keeps the outcome.
  ese::EseJobManager::JobPtr job(new (std::nothrow) ese::EseJobTruncate(request),
                                 &ese::EseJobManager::JobPtr::DeleteAs<ese::EseJobTruncate>);
  if (!job) return ese::kEseErrOutOfMemory;
  auto* handle = new (std::nothrow) VykVuruFsUtilHandle{job};
  if (handle == nullptr) return ese::kEseErrOutOfMemory;
  rc = ese::EseJobManager::Enqueue(handle->job);
  if (rc != 0) {
    delete handle;
    return rc;
  }
  *handleOut = handle;
  return 0;
}

}  // namespace

int32_t vykVuruFsUtilTruncate(const VykVuruFsUtilTruncateParam* param, VykVuruFsUtilHandle** handle) {
  if (!ese::EseTaskManager::is_initialized()) return ese::kEseErrNotInitialized;
  if (param == nullptr || handle == nullptr || param->path == nullptr) return ese::kEseErrInvalidArgument;
  try {
    return truncate(param, handle);
  } catch (const std::exception&) {
    return ese::kEseErrOutOfMemory;
  }
}

int32_t vykVuruFsUtilCancel(VykVuruFsUtilHandle* handle) {
  // A job that already ran is neither queued nor running: nothing changes.
  if (handle != nullptr) ese::EseJobManager::Cancel(handle->job);
  return 0;
}

int32_t vykVuruFsUtilClose(VykVuruFsUtilHandle* handle) {
  delete handle;
  return 0;
}
