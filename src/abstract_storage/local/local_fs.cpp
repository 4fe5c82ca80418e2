/*
 * Thin wrappers that hand each std::string path to a no-link platform call and return its code
 * unchanged. Only makeFolders and removeEntry add logic: one walks the path's prefixes, the other
 * picks a call by the entry's status.
 */
#include "abstract_storage/local/local_fs.h"

#include <sys/stat.h>

#include "common_lib/qib/dir.h"
#include "platform/no_link_path.h"
#include "platform/vyk_kernel.h"

namespace AbstractStorage::local {

// The caller's bits are kept; the no-follow flag is ORed in and the sum is reinterpreted as
// unsigned.
uint32_t openFlags(int32_t mode) { return static_cast<uint32_t>(mode | VYK_KERNEL_O_NOFOLLOW_ANY); }

bool exists(const std::string& path) {
  struct stat st;
  return vykKernelLinkStatNoLinks(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return vykKernelLinkStatNoLinks(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t status(const std::string& path, Stat* stat) {
  struct stat st;
  const int32_t rc = vykKernelLinkStatNoLinks(path.c_str(), &st);
  // On failure *stat is left as it was.
  if (rc != 0) return rc;
  stat->size = static_cast<uint64_t>(st.st_size);
  // Only the low 16 bits of the mode survive the narrowing.
  stat->mode = static_cast<uint16_t>(st.st_mode);
  stat->ctime = st.st_ctime;
  stat->atime = st.st_atime;
  stat->mtime = st.st_mtime;
  return 0;
}

int32_t makeFolder(const std::string& path, uint16_t mode) { return vykKernelMkdirNoLinks(path.c_str(), mode); }

int32_t makeFolders(const std::string& path, uint16_t mode) {
  // The search starts at index 1, so the root's own slash makes no empty prefix. For "/user/a/b"
  // it tries "/user", then "/user/a", then the full path below.
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
    makeFolder(path.substr(0, i), mode);  // most fail because the folder is there
  // Only this last call decides the result; the prefixes' own results are ignored.
  return makeFolder(path, mode);
}

int32_t removeEntry(const std::string& path) {
  struct stat st;
  const int32_t rc = vykKernelLinkStatNoLinks(path.c_str(), &st);
  // A missing entry, or a non-folder on the way, counts as already removed.
  if (rc == VYK_KERNEL_ERROR_ENOENT || rc == VYK_KERNEL_ERROR_ENOTDIR) return 0;
  if (rc != 0) return rc;
  // The status does not follow a link, so a link is unlinked itself rather than its target.
  return S_ISDIR(st.st_mode) ? vykKernelRmdirNoLinks(path.c_str()) : vykKernelUnlinkNoLinks(path.c_str());
}

int32_t removeTree(const std::string& path) { return qib::Dir::RemoveRecursiveNoLinks(path.c_str()); }

int32_t removeFile(const std::string& path) { return vykKernelUnlinkNoLinks(path.c_str()); }

int32_t renameEntry(const std::string& from, const std::string& to) {
  return vykKernelRenameNoLinks(from.c_str(), to.c_str());
}

int32_t changeMode(const std::string& path, uint16_t mode) { return vykKernelChmodNoLinks(path.c_str(), mode); }

}  // namespace AbstractStorage::local
