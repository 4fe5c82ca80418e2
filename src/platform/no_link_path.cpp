#include "platform/no_link_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/data_root.h"
#include "platform/kernel_internal.h"

namespace {

using vyk::kernel::hostError;
using vyk::kernel::lastError;

// The folder that holds the last entry of a daemon path, reached from the
// data root one folder at a time without following a link, and the name of
// that entry ("." for the root itself).
class Parent {
 public:
  Parent() = default;
  ~Parent() {
    if (fd_ >= 0) ::close(fd_);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  // 0 or a result code.
  int32_t open(const char* path) {
    if (path == nullptr) return VYK_KERNEL_ERROR_EFAULT;
    if (path[0] != '/') return VYK_KERNEL_ERROR_EINVAL;
    const std::string root = vyk::platform::dataRoot();
    const std::string host = vyk::platform::hostPath(path);  // the root, then the normalised parts
    std::vector<std::string> parts;
    for (size_t i = root.size(); i < host.size();) {
      while (i < host.size() && host[i] == '/') ++i;
      const size_t start = i;
      while (i < host.size() && host[i] != '/') ++i;
      if (i > start) parts.emplace_back(host, start, i - start);
    }
    fd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return lastError();
    if (parts.empty()) {
      name_.assign(1, '.');
      return 0;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const int next = ::openat(fd_, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int error = errno;
        // A link on the way is refused as one, whatever else it points at.
        struct stat st;
        const bool link = ::fstatat(fd_, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        return hostError(link ? ELOOP : error);
      }
      ::close(fd_);
      fd_ = next;
    }
    name_ = parts.back();
    return 0;
  }
  int fd() const { return fd_; }
  const char* name() const { return name_.c_str(); }

 private:
  int fd_ = -1;
  std::string name_;
};

int32_t status(int ret) { return ret < 0 ? lastError() : 0; }

}  // namespace

namespace vyk::kernel {

int32_t openNoLinks(const char* path, int32_t flags, uint16_t mode) {
  Parent parent;
  const int32_t rc = parent.open(path);
  if (rc != 0) return rc;
  const int fd = ::openat(parent.fd(), parent.name(), vyk::bsd::openFlagsToHost(flags) | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
  return fd < 0 ? lastError() : fd;
}

}  // namespace vyk::kernel

int32_t vykKernelLinkStatNoLinks(const char* path, struct stat* st) {
  if (st == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  Parent parent;
  const int32_t rc = parent.open(path);
  if (rc != 0) return rc;
  return status(::fstatat(parent.fd(), parent.name(), st, AT_SYMLINK_NOFOLLOW));
}

int32_t vykKernelUnlinkNoLinks(const char* path) {
  Parent parent;
  const int32_t rc = parent.open(path);
  return rc != 0 ? rc : status(::unlinkat(parent.fd(), parent.name(), 0));
}

int32_t vykKernelRmdirNoLinks(const char* path) {
  Parent parent;
  const int32_t rc = parent.open(path);
  return rc != 0 ? rc : status(::unlinkat(parent.fd(), parent.name(), AT_REMOVEDIR));
}

int32_t vykKernelMkdirNoLinks(const char* path, uint16_t mode) {
  Parent parent;
  const int32_t rc = parent.open(path);
  return rc != 0 ? rc : status(::mkdirat(parent.fd(), parent.name(), static_cast<mode_t>(mode)));
}

int32_t vykKernelRenameNoLinks(const char* oldPath, const char* newPath) {
  Parent from, to;
  int32_t rc = from.open(oldPath);
  if (rc == 0) rc = to.open(newPath);
  return rc != 0 ? rc : status(::renameat(from.fd(), from.name(), to.fd(), to.name()));
}

int32_t vykKernelChmodNoLinks(const char* path, uint16_t mode) {
  Parent parent;
  const int32_t rc = parent.open(path);
  if (rc != 0) return rc;
  if (::fchmodat(parent.fd(), parent.name(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int error = errno;
  // A link as the last entry has no mode of its own to change.
  struct stat st;
  const bool link = ::fstatat(parent.fd(), parent.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  return hostError(link ? ELOOP : error);
}
