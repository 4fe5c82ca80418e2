#include <sys/stat.h>

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_status_xml_doc_builder.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/link_stat.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

// No part of the path that exists is a symbolic link, so a link placed in
// the snapshot folder cannot send the document elsewhere.
bool reachedWithoutLink(const esestring& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const esestring part(path, 0, end);
    struct stat st {};
    const int32_t rc = vykKernelLinkStat(part.c_str(), &st);
    if (rc == VYK_KERNEL_ERROR_ENOENT) return true;
    if (rc != 0 || S_ISLNK(st.st_mode)) return false;
    if (end == esestring::npos || end + 1 == path.size()) return true;
  }
}

// Normalised: no empty, "." or ".." part before the last "/" or after it.
bool plainPath(const esestring& path) {
  for (size_t start = 1; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == esestring::npos) end = path.size();
    const esestring part(path, start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

int32_t EseQavel::snapshot(const char* path) {
  if (path == nullptr) return kVykQavelErrInvalidArgument;
  try {
    // A relative path would be taken as one below the data root's top.
    if (path[0] != '/') return kEseErrNotAllowed;
    esestring normal(path);
    EseUT::normalize(normal);
    const esestring folder(kSnapshotFolder);
    if (normal.compare(0, folder.size(), folder) != 0 || !plainPath(normal) || !reachedWithoutLink(normal))
      return kEseErrNotAllowed;
    qib::thread::ScopedLock<qib::thread::RMutex> hold(g_mutex);
    EseQavelStatusXmlDocBuilder builder;
    const int32_t rc = builder.build(normal.c_str(), m_status, m_todo, m_languageMask);
    return rc < 0 ? rc : 0;
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
}

}  // namespace ese
