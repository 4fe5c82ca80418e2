// File wrappers: daemon paths go under the data root, co-processor open
// flags and fcntl commands are translated, errno becomes a result code.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "platform/data_root.h"
#include "platform/kernel_internal.h"

using vyk::kernel::clampCount;
using vyk::kernel::lastError;

namespace {

// Maps a daemon path; a null path fails like the kernel's copy-in does.
bool mapPath(const char* path, std::string* out) {
  // A null path returns false, which each caller reports as EFAULT before any host call.
  if (path == nullptr) return false;
  *out = vyk::platform::hostPath(path);
  return true;
}

// Negative host returns become the result code for errno; others are narrowed, which fits because
// read and write sizes are clamped by clampCount first.
int32_t result(long ret) {
  if (ret < 0) return lastError();
  return static_cast<int32_t>(ret);
}

// For calls whose success is just 0: any non-negative return becomes 0.
int32_t status(int ret) { return ret < 0 ? lastError() : 0; }

}  // namespace

int32_t vykKernelRead(int32_t fd, void* buf, size_t size) {
  // clampCount cuts requests above INT32_MAX, so a 3 GiB read returns at most 2147483647 bytes and
  // the caller sees a short read.
  return result(::read(fd, buf, clampCount(size)));
}

int32_t vykKernelSelect(int32_t nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                        struct timeval* timeout) {
  return result(::select(nfds, readfds, writefds, exceptfds, timeout));
}

int32_t vykKernelWrite(int32_t fd, const void* buf, size_t size) {
  return result(::write(fd, buf, clampCount(size)));
}

int32_t vykKernelPipe(int32_t fds[2]) {
  int host[2];
  // Descriptors are opened close-on-exec and copied out only on success, so fds is left untouched
  // on failure.
  if (::pipe2(host, O_CLOEXEC) != 0) return lastError();
  fds[0] = host[0];
  fds[1] = host[1];
  return 0;
}

int32_t vykKernelOpen(const char* path, int32_t flags, uint16_t mode) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  // Flags are translated to host bits; mode is passed through as permission bits.
  return result(::open(host.c_str(), vyk::bsd::openFlagsToHost(flags), static_cast<mode_t>(mode)));
}

int32_t vykKernelClose(int32_t fd) { return status(::close(fd)); }

int32_t vykKernelUnlink(const char* path) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::unlink(host.c_str()));
}

int32_t vykKernelChmod(const char* path, uint16_t mode) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::chmod(host.c_str(), static_cast<mode_t>(mode)));
}

int32_t vykKernelSync(void) {
  ::sync();
  // sync reports no error, so this always returns 0.
  return 0;
}

int32_t vykKernelFsync(int32_t fd) { return status(::fsync(fd)); }

int32_t vykKernelFcntl(int32_t fd, int32_t cmd, int32_t arg) {
  int hostCmd = vyk::bsd::fcntlCmdToHost(cmd);
  // An untranslatable command fails with EINVAL before any host call; F_SETFL's argument and
  // F_GETFL's result are converted between flag layouts, other commands pass through as is.
  if (hostCmd < 0) return VYK_KERNEL_ERROR_EINVAL;
  if (hostCmd == F_SETFL) arg = vyk::bsd::openFlagsToHost(arg);
  int ret = ::fcntl(fd, hostCmd, arg);
  if (ret < 0) return lastError();
  if (hostCmd == F_GETFL) return vyk::bsd::openFlagsFromHost(ret);
  return ret;
}

int32_t vykKernelReadv(int32_t fd, const struct iovec* iov, int32_t count) {
  // iov and count go to the host unchanged, with no clamping here.
  return result(::readv(fd, iov, count));
}

int32_t vykKernelWritev(int32_t fd, const struct iovec* iov, int32_t count) {
  return result(::writev(fd, iov, count));
}

int32_t vykKernelFchmod(int32_t fd, uint16_t mode) {
  return status(::fchmod(fd, static_cast<mode_t>(mode)));
}

int32_t vykKernelRename(const char* oldPath, const char* newPath) {
  std::string from, to;
  // Either path null gives EFAULT; the new path is not mapped once the old one fails.
  if (!mapPath(oldPath, &from) || !mapPath(newPath, &to)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::rename(from.c_str(), to.c_str()));
}

// LOCK_SH 1, LOCK_EX 2, LOCK_NB 4 and LOCK_UN 8 agree on both systems.
int32_t vykKernelFlock(int32_t fd, int32_t operation) { return status(::flock(fd, operation)); }

int32_t vykKernelMkdir(const char* path, uint16_t mode) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::mkdir(host.c_str(), static_cast<mode_t>(mode)));
}

int32_t vykKernelRmdir(const char* path) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::rmdir(host.c_str()));
}

int32_t vykKernelUtimes(const char* path, const struct timeval times[2]) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::utimes(host.c_str(), times));
}

int32_t vykKernelFutimes(int32_t fd, const struct timeval times[2]) {
  return status(::futimes(fd, times));
}

int32_t vykKernelStat(const char* path, struct stat* st) {
  std::string host;
  // A null st also gives EFAULT, checked after the path.
  if (!mapPath(path, &host) || st == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  return status(::stat(host.c_str(), st));
}

int32_t vykKernelFstat(int32_t fd, struct stat* st) {
  if (st == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  return status(::fstat(fd, st));
}

int32_t vykKernelGetdirentries(int32_t fd, char* buf, int32_t size, int64_t* basep) {
  // A negative size would become huge as size_t, so it is refused.
  if (size < 0) return VYK_KERNEL_ERROR_EINVAL;
  // The position before reading is reported as the base, written to basep only when the read
  // succeeds; the records are in the host's getdents64 format.
  off_t base = ::lseek(fd, 0, SEEK_CUR);
  if (base < 0) return lastError();
  ssize_t n = ::getdents64(fd, buf, static_cast<size_t>(size));
  if (n < 0) return lastError();
  if (basep != nullptr) *basep = base;
  return static_cast<int32_t>(n);
}

int32_t vykKernelGetdents(int32_t fd, char* buf, int32_t size) {
  if (size < 0) return VYK_KERNEL_ERROR_EINVAL;
  // Same as above without the base offset; a negative size is refused.
  return result(::getdents64(fd, buf, static_cast<size_t>(size)));
}

int32_t vykKernelPreadv(int32_t fd, const struct iovec* iov, int32_t count, int64_t offset) {
  return result(::preadv(fd, iov, count, offset));
}

int32_t vykKernelPwritev(int32_t fd, const struct iovec* iov, int32_t count, int64_t offset) {
  return result(::pwritev(fd, iov, count, offset));
}

int32_t vykKernelPread(int32_t fd, void* buf, size_t size, int64_t offset) {
  return result(::pread(fd, buf, clampCount(size), offset));
}

int32_t vykKernelPwrite(int32_t fd, const void* buf, size_t size, int64_t offset) {
  return result(::pwrite(fd, buf, clampCount(size), offset));
}

int64_t vykKernelLseek(int32_t fd, int64_t offset, int32_t whence) {
  // SEEK_SET/CUR/END are 0/1/2 on both systems.
  off_t pos = ::lseek(fd, offset, whence);
  // The result code is negative as an int32 and stays negative when widened, so it cannot be
  // mistaken for an offset.
  if (pos < 0) return static_cast<int64_t>(lastError());
  return static_cast<int64_t>(pos);
}

int32_t vykKernelTruncate(const char* path, int64_t length) {
  std::string host;
  if (!mapPath(path, &host)) return VYK_KERNEL_ERROR_EFAULT;
  return status(::truncate(host.c_str(), length));
}

int32_t vykKernelFtruncate(int32_t fd, int64_t length) { return status(::ftruncate(fd, length)); }
