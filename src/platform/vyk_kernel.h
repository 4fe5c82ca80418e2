// Kernel-interface layer: one plain function per co-processor system
// service.  Every entry answers 0 (or a non-negative count) on success and
// 0x80020000 + the co-processor's errno on failure.
//
// Numbering follows the co-processor, not this host: errno values inside
// result codes, open flags (0x601 = write + create + truncate), clock ids,
// fcntl commands, mmap and msync flags are the co-processor's and are
// translated here (platform/bsd_abi.h).  Every path argument is a daemon
// path and is mapped under the data root (platform/data_root.h).
//
// Power modes, boot requests and mounts run against the simulated
// co-processor (platform/coproc_sim.h): nothing here reboots, remounts or
// re-clocks the host.
#pragma once

#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// ---------------------------------------------------------------------------
// Result codes of the kernel facility: 0x80020000 + co-processor errno.
constexpr int32_t VYK_KERNEL_ERROR_BASE = static_cast<int32_t>(0x80020000u);
constexpr int32_t VYK_KERNEL_ERROR_EPERM = static_cast<int32_t>(0x80020001u);
constexpr int32_t VYK_KERNEL_ERROR_ENOENT = static_cast<int32_t>(0x80020002u);
constexpr int32_t VYK_KERNEL_ERROR_ESRCH = static_cast<int32_t>(0x80020003u);
constexpr int32_t VYK_KERNEL_ERROR_EINTR = static_cast<int32_t>(0x80020004u);
constexpr int32_t VYK_KERNEL_ERROR_EIO = static_cast<int32_t>(0x80020005u);
constexpr int32_t VYK_KERNEL_ERROR_ENXIO = static_cast<int32_t>(0x80020006u);
constexpr int32_t VYK_KERNEL_ERROR_EBADF = static_cast<int32_t>(0x80020009u);
constexpr int32_t VYK_KERNEL_ERROR_EDEADLK = static_cast<int32_t>(0x8002000Bu);
constexpr int32_t VYK_KERNEL_ERROR_ENOMEM = static_cast<int32_t>(0x8002000Cu);
constexpr int32_t VYK_KERNEL_ERROR_EACCES = static_cast<int32_t>(0x8002000Du);
constexpr int32_t VYK_KERNEL_ERROR_EFAULT = static_cast<int32_t>(0x8002000Eu);
constexpr int32_t VYK_KERNEL_ERROR_EBUSY = static_cast<int32_t>(0x80020010u);
constexpr int32_t VYK_KERNEL_ERROR_EEXIST = static_cast<int32_t>(0x80020011u);
constexpr int32_t VYK_KERNEL_ERROR_ENOTDIR = static_cast<int32_t>(0x80020014u);
constexpr int32_t VYK_KERNEL_ERROR_EISDIR = static_cast<int32_t>(0x80020015u);
constexpr int32_t VYK_KERNEL_ERROR_EINVAL = static_cast<int32_t>(0x80020016u);
constexpr int32_t VYK_KERNEL_ERROR_ENOSPC = static_cast<int32_t>(0x8002001Cu);
constexpr int32_t VYK_KERNEL_ERROR_EROFS = static_cast<int32_t>(0x8002001Eu);
constexpr int32_t VYK_KERNEL_ERROR_EAGAIN = static_cast<int32_t>(0x80020023u);
constexpr int32_t VYK_KERNEL_ERROR_ENOTSUP = static_cast<int32_t>(0x8002002Du);
constexpr int32_t VYK_KERNEL_ERROR_ETIMEDOUT = static_cast<int32_t>(0x8002003Cu);
constexpr int32_t VYK_KERNEL_ERROR_ENAMETOOLONG = static_cast<int32_t>(0x8002003Fu);
constexpr int32_t VYK_KERNEL_ERROR_ENOTEMPTY = static_cast<int32_t>(0x80020042u);
constexpr int32_t VYK_KERNEL_ERROR_ENOSYS = static_cast<int32_t>(0x8002004Eu);

// error2vyk of a co-processor errno: 0 stays 0, else 0x80020000 + e.
// A host errno must go through vyk::bsd::errnoFromHost() first.
int32_t vykKernelError(int32_t coprocErrno);

// ---------------------------------------------------------------------------
// Co-processor numbering used by the arguments below.

// Open flags (see vyk::bsd::OpenFlag).
constexpr int32_t VYK_KERNEL_O_RDONLY = 0x0000;
constexpr int32_t VYK_KERNEL_O_WRONLY = 0x0001;
constexpr int32_t VYK_KERNEL_O_RDWR = 0x0002;
constexpr int32_t VYK_KERNEL_O_APPEND = 0x0008;
constexpr int32_t VYK_KERNEL_O_CREAT = 0x0200;
constexpr int32_t VYK_KERNEL_O_TRUNC = 0x0400;
constexpr int32_t VYK_KERNEL_O_EXCL = 0x0800;
constexpr int32_t VYK_KERNEL_O_NONBLOCK = 0x0004;
constexpr int32_t VYK_KERNEL_O_NOFOLLOW = 0x0100;
// No component of the path below the data root may be a link, the last
// one included (platform/no_link_path.h).
constexpr int32_t VYK_KERNEL_O_NOFOLLOW_ANY = 0x20000000;

// Clock ids.
constexpr int32_t VYK_KERNEL_CLOCK_REALTIME = 0;
constexpr int32_t VYK_KERNEL_CLOCK_VIRTUAL = 1;
constexpr int32_t VYK_KERNEL_CLOCK_PROF = 2;
constexpr int32_t VYK_KERNEL_CLOCK_MONOTONIC = 4;
constexpr int32_t VYK_KERNEL_CLOCK_UPTIME = 5;  // seconds since the co-processor started
constexpr int32_t VYK_KERNEL_CLOCK_UPTIME_PRECISE = 7;
constexpr int32_t VYK_KERNEL_CLOCK_UPTIME_FAST = 8;
constexpr int32_t VYK_KERNEL_CLOCK_REALTIME_PRECISE = 9;
constexpr int32_t VYK_KERNEL_CLOCK_REALTIME_FAST = 10;
constexpr int32_t VYK_KERNEL_CLOCK_MONOTONIC_PRECISE = 11;
constexpr int32_t VYK_KERNEL_CLOCK_MONOTONIC_FAST = 12;
constexpr int32_t VYK_KERNEL_CLOCK_SECOND = 13;
constexpr int32_t VYK_KERNEL_CLOCK_THREAD_CPUTIME_ID = 14;
constexpr int32_t VYK_KERNEL_CLOCK_PROCESS_CPUTIME_ID = 15;

// fcntl commands (only those taking one integer argument).
constexpr int32_t VYK_KERNEL_F_DUPFD = 0;
constexpr int32_t VYK_KERNEL_F_GETFD = 1;
constexpr int32_t VYK_KERNEL_F_SETFD = 2;
constexpr int32_t VYK_KERNEL_F_GETFL = 3;  // answers co-processor open flags
constexpr int32_t VYK_KERNEL_F_SETFL = 4;  // takes co-processor open flags
constexpr int32_t VYK_KERNEL_F_GETOWN = 5;
constexpr int32_t VYK_KERNEL_F_SETOWN = 6;
constexpr int32_t VYK_KERNEL_F_DUPFD_CLOEXEC = 17;

// mmap flags and protection, msync flags.
constexpr int32_t VYK_KERNEL_PROT_NONE = 0;
constexpr int32_t VYK_KERNEL_PROT_READ = 1;
constexpr int32_t VYK_KERNEL_PROT_WRITE = 2;
constexpr int32_t VYK_KERNEL_PROT_EXEC = 4;
constexpr int32_t VYK_KERNEL_MAP_SHARED = 0x0001;
constexpr int32_t VYK_KERNEL_MAP_PRIVATE = 0x0002;
constexpr int32_t VYK_KERNEL_MAP_FIXED = 0x0010;
constexpr int32_t VYK_KERNEL_MAP_STACK = 0x0400;
constexpr int32_t VYK_KERNEL_MAP_NOSYNC = 0x0800;
constexpr int32_t VYK_KERNEL_MAP_ANON = 0x1000;
constexpr int32_t VYK_KERNEL_MAP_NOCORE = 0x00020000;
constexpr int32_t VYK_KERNEL_MS_SYNC = 0x0000;
constexpr int32_t VYK_KERNEL_MS_ASYNC = 0x0001;
constexpr int32_t VYK_KERNEL_MS_INVALIDATE = 0x0002;
constexpr int32_t VYK_KERNEL_MCL_CURRENT = 0x0001;
constexpr int32_t VYK_KERNEL_MCL_FUTURE = 0x0002;

// reboot flags.
constexpr int32_t VYK_KERNEL_RB_AUTOBOOT = 0;
constexpr int32_t VYK_KERNEL_RB_HALT = 0x0008;
constexpr int32_t VYK_KERNEL_RB_POWEROFF = 0x4000;

// Mount flags and the hard disk's partitions.
constexpr int32_t VYK_KERNEL_MNT_RDONLY = 0x0001;
#define VYK_KERNEL_MNT_PART_USER "/dev/da0x13.crypt"
#define VYK_KERNEL_MNT_PART_XOM_USER "/dev/da0x14.crypt"

// ---------------------------------------------------------------------------
// Files.
int32_t vykKernelRead(int32_t fd, void* buf, size_t size);
// Waits for descriptors as select() does: the ready count, 0 after the
// timeout, or an error code (VYK_KERNEL_ERROR_EINTR when a signal came first).
int32_t vykKernelSelect(int32_t nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                        struct timeval* timeout);
int32_t vykKernelWrite(int32_t fd, const void* buf, size_t size);
// A pipe, both ends closed on exec: fds[0] reads, fds[1] writes.  0 or an
// error code.
int32_t vykKernelPipe(int32_t fds[2]);
int32_t vykKernelOpen(const char* path, int32_t flags, uint16_t mode);
int32_t vykKernelClose(int32_t fd);
int32_t vykKernelUnlink(const char* path);
int32_t vykKernelChmod(const char* path, uint16_t mode);
int32_t vykKernelSync(void);
int32_t vykKernelFsync(int32_t fd);
// Write-back of a byte range of a file, its metadata aside: start writing
// the range's dirty pages (VYK_KERNEL_SYNC_RANGE_WRITE), and wait for
// write-back already under way before (WAIT_BEFORE) or for all of it after
// (WAIT_AFTER).  A length of 0 means to the end of the file.  Nothing of
// it makes the range durable by itself: the file's sync still does.
constexpr uint32_t VYK_KERNEL_SYNC_RANGE_WAIT_BEFORE = 1;
constexpr uint32_t VYK_KERNEL_SYNC_RANGE_WRITE = 2;
constexpr uint32_t VYK_KERNEL_SYNC_RANGE_WAIT_AFTER = 4;
int32_t vykKernelSyncFileRange(int32_t fd, int64_t offset, int64_t length, uint32_t flags);
int32_t vykKernelFcntl(int32_t fd, int32_t cmd, int32_t arg);
int32_t vykKernelReadv(int32_t fd, const struct iovec* iov, int32_t count);
int32_t vykKernelWritev(int32_t fd, const struct iovec* iov, int32_t count);
int32_t vykKernelFchmod(int32_t fd, uint16_t mode);
int32_t vykKernelRename(const char* oldPath, const char* newPath);
int32_t vykKernelFlock(int32_t fd, int32_t operation);
int32_t vykKernelMkdir(const char* path, uint16_t mode);
int32_t vykKernelRmdir(const char* path);
int32_t vykKernelUtimes(const char* path, const struct timeval times[2]);
int32_t vykKernelFutimes(int32_t fd, const struct timeval times[2]);
int32_t vykKernelStat(const char* path, struct stat* st);
int32_t vykKernelFstat(int32_t fd, struct stat* st);
// Directory records come in the host's 64-bit dirent layout.
int32_t vykKernelGetdirentries(int32_t fd, char* buf, int32_t size, int64_t* basep);
int32_t vykKernelGetdents(int32_t fd, char* buf, int32_t size);
int32_t vykKernelPreadv(int32_t fd, const struct iovec* iov, int32_t count, int64_t offset);
int32_t vykKernelPwritev(int32_t fd, const struct iovec* iov, int32_t count, int64_t offset);
int32_t vykKernelPread(int32_t fd, void* buf, size_t size, int64_t offset);
int32_t vykKernelPwrite(int32_t fd, const void* buf, size_t size, int64_t offset);
// New position, or the failure code widened with its sign.
int64_t vykKernelLseek(int32_t fd, int64_t offset, int32_t whence);
int32_t vykKernelTruncate(const char* path, int64_t length);
int32_t vykKernelFtruncate(int32_t fd, int64_t length);

// ---------------------------------------------------------------------------
// Memory.
int32_t vykKernelMmap(void* addr, size_t length, int32_t prot, int32_t flags, int32_t fd,
                      int64_t offset, void** mapped);
int32_t vykKernelMprotect(void* addr, size_t length, int32_t prot);
int32_t vykKernelMsync(void* addr, size_t length, int32_t flags);
int32_t vykKernelMlock(const void* addr, size_t length);
int32_t vykKernelMunlock(const void* addr, size_t length);
int32_t vykKernelMunmap(void* addr, size_t length);
int32_t vykKernelMlockall(int32_t flags);
int32_t vykKernelMunlockall(void);
// A block of `size` bytes that reads as zero, on pages of its own that are
// not touched here: a heap laid over it pays only for the pages it uses,
// where calloc may clear the whole block.  Null for 0 bytes or when no
// memory is left.  Freed with the same size; null is accepted.
void* vykKernelZeroedBlockAlloc(size_t size);
void vykKernelZeroedBlockFree(void* block, size_t size);

// ---------------------------------------------------------------------------
// Time.  The wall clock can be set only for this process: vykKernelSettimeofday
// keeps an offset that the realtime readings below add; the host clock is
// never set.  The time-zone pair {minutes, daylight-saving minutes} is the
// simulated kernel's, kept in this process.
uint32_t vykKernelSleep(uint32_t seconds);  // seconds left, unmapped
int32_t vykKernelUsleep(uint32_t microseconds);
int32_t vykKernelNanosleep(const struct timespec* request, struct timespec* remainder);
int32_t vykKernelClockGetres(int32_t clockId, struct timespec* ts);
int32_t vykKernelClockGettime(int32_t clockId, struct timespec* ts);
int32_t vykKernelGettimeofday(struct timeval* tv);
// Local calendar time of the host's time zone for seconds since the epoch.
int32_t vykKernelLocaltime(int64_t seconds, struct tm* out);
int32_t vykKernelGettimezone(struct timezone* tz);
int32_t vykKernelSettimeofday(const struct timeval* tv, const struct timezone* tz);

// ---------------------------------------------------------------------------
// Process information and start-up.

// Path of a named IPC object: "/system_tmp/" + at most 31 characters of the
// name.  The output must hold VYK_KERNEL_IPC_PATH_SIZE bytes.
constexpr size_t VYK_KERNEL_IPC_PATH_SIZE = 44;
int32_t vykKernelGetIpcPath(const char* name, char* path);

// Names the calling thread.
int32_t vykKernelSetProcessName(const char* name);

struct VykKernelSystemSwVersion {
  uint32_t size;        // left alone (callers put the record size here)
  char version[28];     // "%2x.%03x.%03x"
  uint32_t number;
};
int32_t vykKernelGetSystemSwVersion(VykKernelSystemSwVersion* record);

// Module table row "KernelXomInit": loads the registry database.
int32_t vykKernelXomInit(void);

// Asks the simulated co-processor to reboot (recorded, never the host).
int32_t vykKernelReboot(int32_t how);

// ---------------------------------------------------------------------------
// Mounts.  The partitions are folders under the data root; the simulated
// co-processor records what is mounted.
struct VykKernelMountOptions {
  uint32_t waitMs;  // time to wait for the device node; 0 = mount at once
  uint32_t reserved;
};
int32_t vykKernelMount(const char* fsType, const char* mountPoint, const char* device,
                       int32_t flags, const VykKernelMountOptions* options);
int32_t vykKernelUmount(const char* mountPoint, int32_t flags);

// Internal steps of vykKernelMount, public for the tests.
// Waits (microseconds) for a device node; 0 when it exists, -1 when not.
int32_t vykKerneWaitUntilExistDev(const char* path, int64_t waitUs, int64_t periodUs);
// Mounts through the simulated nmount; 0 or the co-processor errno.
int32_t vykKernelNmountWrapper(const char* fsType, const char* mountPoint, const char* device,
                               int32_t flags);
// Appends {name, value} to a growable option vector; a count of -1 marks a
// failed build.  A length of SIZE_MAX takes the value's text length + 1.
void vykKerneBuildIovec(struct iovec** vector, int32_t* count, const char* name,
                        const void* value, size_t length);
void vykKerneFreeIovec(struct iovec* vector, int32_t count);

// ---------------------------------------------------------------------------
// Power modes and boot requests.
constexpr int32_t VYK_KERNEL_POWER_SEL_HDD = 0;
constexpr int32_t VYK_KERNEL_POWER_SEL_USB = 1;
constexpr int32_t VYK_KERNEL_POWER_MODE_OFF = 0;
constexpr int32_t VYK_KERNEL_POWER_MODE_ON = 1;
constexpr int32_t VYK_KERNEL_POWER_MODE_SUSPEND = 2;

constexpr int32_t VYK_KERNEL_SHUTDOWN_POWEROFF = 0;   // power the co-processor off
constexpr int32_t VYK_KERNEL_SHUTDOWN_BOOT_MAIN = 1;  // boot the main processor
constexpr int32_t VYK_KERNEL_SHUTDOWN_REBOOT = 2;     // reboot the co-processor

struct VykKernelPowerInfo {
  uint32_t word;
  uint8_t bytes[5];
};

int32_t vykKernelSetPowerMode(int32_t selector, int32_t mode);
int32_t vykKernelGetPowerMode(int32_t selector, int32_t* mode);
// These four answer 0 or a co-processor errno (mapped by the caller).
int32_t vykKernelGetPowerModeHdd(int32_t* mode);
int32_t vykKernelGetPowerModeUsb(int32_t* mode);
int32_t vykKernelSetPowerModeHdd(int32_t mode);
int32_t vykKernelSetPowerModeUsb(int32_t mode);
int32_t vykKernelGetPowerInfo(VykKernelPowerInfo* info);

// A successful kind-1 request hands over to the main processor: the
// simulation records it and ends the process with status 0 (unless
// VYK_COPROC_BOOT_RETURNS=1).
int32_t vykKernelShutdown(int32_t kind, uint32_t cause);
int32_t vykKernelShutdownEx(int32_t kind, uint32_t cause, uint32_t size, const void* data);
int32_t vykKernelShutdownInternal(int32_t kind, uint32_t cause, uint32_t size, const void* data);
void vykKernelShutdownInit(void);
