/*
 * Static file and directory helpers over the platform kernel calls and the qib file and directory
 * wrappers, each returning 0 or an error code. Paths are first screened for null or empty text.
 * Several failures are written to EseErrorTrace with a per-call code and returned as
 * kEseErrRefused, while others pass the underlying code straight through. Tree removal and the
 * one-level copy and move walk directories with qib::Dir and build child paths in esestring,
 * turning a failed string allocation into kEseErrOutOfMemory. Free space comes from readFreeSpace,
 * reduced by kFreeSpaceReserve.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "common_lib/qib/dir.h"
#include "common_lib/qib/local_file.h"
#include "common_lib/qib/qib_result.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_closer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_timer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "platform/link_stat.h"
#include "platform/vyk_kernel.h"

namespace ese {
namespace {

constexpr uint32_t kTraceFile = 0x1007;
constexpr int32_t kLineCreateParent = 565;
constexpr int32_t kLineCreatePath = 572;
constexpr int32_t kLineCreateFileOpen = 602;
constexpr int32_t kLineCreateFileClose = 608;
constexpr int32_t kLineUnlink = 624;
constexpr int32_t kLineFileLength = 639;
constexpr int32_t kLineMove = 660;

constexpr size_t kCopyBlock = 32768;
constexpr size_t kFillBlock = 1048576;
constexpr int32_t kCopyFailed = -1;
constexpr uint16_t kDirMode = 0777;

// Frees an engine-heap block on scope exit.
struct HeapBlock {
  // EseHeap::malloc may yield null, so every user checks p before touching it. Copying is deleted
  // so that two objects can never free the same block.
  explicit HeapBlock(size_t size) : p(static_cast<uint8_t*>(EseHeap::malloc(size))) {}
  ~HeapBlock() { EseHeap::free(p); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* p;
};

// Null and empty paths are bad arguments.
bool badPath(const char* path) { return path == nullptr || path[0] == '\0'; }

bool isDotEntry(const std::string& name) { return name == "." || name == ".."; }

// "<directory>/<name>"; false when the engine heap runs out.
bool childPath(esestring& out, const char* directory, const std::string& name) {
  try {
    out.assign(directory);
    out += '/';
    out.append(name.data(), name.size());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Follows links, unlike linkIsDirectory, so a link to a directory counts as a directory here. A
// null path gives false.
bool statIsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && vykKernelStat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlinks a file or link; the trace and kEseErrRefused on failure.
int32_t unlinkTraced(const char* path) {
  int32_t rc = vykKernelUnlink(path);
  if (rc == 0) return 0;
  // Only the trace keeps the kernel's code; the caller sees kEseErrRefused.
  EseErrorTrace(kTraceFile, kLineUnlink, "%x\n", static_cast<uint32_t>(rc));
  return kEseErrRefused;
}

// The entry is classified without following links, so a link to a
// directory is unlinked and whatever it points at stays intact.
bool linkIsDirectory(const char* path) {
  struct stat st;
  return vykKernelLinkStat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes all of a block; a write of nothing or an error ends the copy.
bool writeAll(qib::File& file, const uint8_t* data, size_t size) {
  while (size > 0) {
    int64_t n = file.Write(data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Calls step with every prefix of the path that ends before a "/" after
// its first character; stops at the first non-zero answer.
template <class Step>
int32_t forEachParent(const char* path, Step step) {
  esestring prefix;
  // The search starts at path + 1, so a leading "/" yields no empty prefix. Example: "/a/b/c"
  // gives "/a" then "/a/b"; "/a/b/" gives the same two; "/a" gives no call.
  for (const char* slash = std::strchr(path + 1, '/'); slash != nullptr;
       slash = std::strchr(slash + 1, '/')) {
    try {
      prefix.assign(path, static_cast<size_t>(slash - path));
    } catch (const std::exception&) {
      return kEseErrOutOfMemory;
    }
    int32_t rc = step(prefix.c_str());
    if (rc != 0) return rc;
  }
  return 0;
}

// Copies or renames the regular files of one directory level.
int32_t forEachRegularFile(const char* source, const char* target, bool overwrite, bool move) {
  if (badPath(source) || badPath(target)) return kEseErrInvalidArgument;
  if (!statIsDirectory(source)) return VYK_KERNEL_ERROR_ENOTDIR;
  // The target is made along with its parents. An existing target is accepted only when overwrite
  // is set; otherwise kFrameworkDirExists is returned.
  int32_t rc = EseFileUT::createDir(target, 0770, true);
  if (rc != 0 && !(rc == kFrameworkDirExists && overwrite)) return rc;
  qib::Dir dir;
  rc = dir.Open(source);
  if (rc != 0) return rc;
  esestring from;
  esestring to;
  qib::DirEnt entry;
  while ((rc = dir.Read(&entry)) == 0) {
    // Subdirectories, links and other entry types are skipped, so only one level of regular files
    // is handled.
    if (entry.type != qib::DirEnt::kFile || isDotEntry(entry.name)) continue;
    if (!childPath(from, source, entry.name) || !childPath(to, target, entry.name))
      return kEseErrOutOfMemory;
    // copy truncates an existing target file, so overwrite governs only the directory check above.
    // A failure stops the walk, and files already handled stay where they are.
    rc = move ? vykKernelRename(from.c_str(), to.c_str())
              : EseFileUT::copy(from.c_str(), to.c_str());
    if (rc != 0) return rc;
  }
  // kResultDirEnd is the normal end of the listing; any other read result is returned.
  if (rc != qib::kResultDirEnd) return rc;
  if (!move) return 0;
  // The listing is closed before the source directory is removed. A copy leaves the source
  // untouched.
  dir.Close();
  return qib::Dir::Remove(source);
}

}  // namespace

int32_t EseFileUT::copy(const char* source, const char* target, bool) {
  if (badPath(source) || badPath(target)) return kEseErrInvalidArgument;
  struct stat st;
  int32_t rc = vykKernelStat(source, &st);
  if (rc != 0) return rc;
  // Directories and other non-regular sources are refused.
  if (!S_ISREG(st.st_mode)) return kEseErrInvalidArgument;
  // Opening the target truncates it: a copy onto itself would lose the file.
  struct stat targetSt;
  // The same device and inode means both names reach one file.
  if (vykKernelStat(target, &targetSt) == 0 && targetSt.st_dev == st.st_dev &&
      targetSt.st_ino == st.st_ino)
    return kEseErrInvalidArgument;
  // The byte count is fixed here. The loop stops once this many bytes are written, and a read that
  // returns nothing earlier fails the copy.
  int64_t size = qib::LocalFile::GetFileSize(source);
  if (size < 0) return kCopyFailed;

  auto in = qib::LocalFile::Open(source, VYK_KERNEL_O_RDONLY, EseFileEx::kCreateMode, &rc);
  if (!in) return rc != 0 ? rc : kCopyFailed;
  EseFileCloser closeIn(in);
  auto out = qib::LocalFile::Open(
      target, VYK_KERNEL_O_WRONLY | VYK_KERNEL_O_CREAT | VYK_KERNEL_O_TRUNC, EseFileEx::kCreateMode,
      &rc);
  if (!out) return rc != 0 ? rc : kCopyFailed;

  int64_t written = 0;
  {
    EseFileCloser closeOut(out);
    HeapBlock block(kCopyBlock);
    if (block.p == nullptr) return kEseErrOutOfMemory;
    // An empty source skips the loop and leaves an empty target. Example: a 70000-byte source,
    // when each read fills its block, reads 32768, 32768, then 4464.
    while (written < size) {
      int64_t n = in->Read(block.p, kCopyBlock);
      if (n <= 0 || !writeAll(*out, block.p, static_cast<size_t>(n))) {
        rc = kCopyFailed;
        break;
      }
      written += n;
    }
  }
  // The target handle is released before the partial target of a failed copy is removed. Removal
  // happens only when some bytes were written.
  out.reset();
  if (rc != 0 && written > 0) qib::LocalFile::RemoveFile(target);
  return rc;
}

int32_t EseFileUT::rename(const char* oldPath, const char* newPath) {
  // No path checks here: the qib result passes straight through, unlike Move.
  return qib::LocalFile::RenameFile(oldPath, newPath);
}

int32_t EseFileUT::truncate(const char* path, uint64_t length) {
  if (badPath(path)) return kEseErrInvalidArgument;
  qib::LocalFileStat st;
  // A missing file is first created empty, so that the truncate call below acts on an existing
  // path.
  if (qib::LocalFile::Getstat(path, &st) != 0) {
    int32_t rc = 0;
    auto file = qib::LocalFile::Open(
        path, VYK_KERNEL_O_RDWR | VYK_KERNEL_O_CREAT | VYK_KERNEL_O_TRUNC, EseFileEx::kCreateMode,
        &rc);
    if (!file) return rc != 0 ? rc : kCopyFailed;
    file->Close();
  }
  // The second stat confirms the path exists before its length is set; its failure code is
  // returned.
  int32_t rc = qib::LocalFile::Getstat(path, &st);
  if (rc != 0) return rc;
  return vykKernelTruncate(path, static_cast<int64_t>(length));
}

int32_t EseFileUT::truncate2(const char* path, uint64_t length) {
  // Sets the length first, then overwrites every byte with zeros through EseFileEx.
  int32_t rc = truncate(path, length);
  if (rc != 0) return rc;
  EseFileEx file;
  rc = file.Create(path);
  if (rc != 0) return rc;
  HeapBlock block(kFillBlock);
  if (block.p == nullptr) return kEseErrOutOfMemory;
  // Zeros, so that nothing of the heap's earlier content reaches the disk.
  std::memset(block.p, 0, kFillBlock);
  EseTimer timer;
  timer.start();
  uint64_t done = 0;
  while (done < length) {
    // Each write is at most 1 MiB. Example: length 2621440 writes 1048576, 1048576, then 524288;
    // length 0 writes nothing and returns 0.
    uint64_t part = length - done < kFillBlock ? length - done : kFillBlock;
    int64_t n = 0;
    rc = file.Write(block.p, part, &n);
    if (rc != 0) return rc;
    // A short write ends the fill at once with kEseErrWriteShort; bytes already written stay.
    if (static_cast<uint64_t>(n) < part) return kEseErrWriteShort;
    done += part;
  }
  timer.stop();
  std::printf("@@@@@@@@@@@@@ size = %lld, %lld sec\n", static_cast<long long>(done),
              static_cast<long long>(timer.getElapsedSec()));
  return 0;
}

int32_t EseFileUT::remove(const char* path) {
  if (badPath(path)) return kEseErrInvalidArgument;
  return unlinkTraced(path);
}

int32_t EseFileUT::DeleteFile(const char* path) { return remove(path); }

int32_t EseFileUT::removeDir(const char* path) { return removeDirUfs(path); }

int32_t EseFileUT::removeDirUfs(const char* path) {
  if (badPath(path)) return kEseErrInvalidArgument;
  // Non-directories, including links to directories, are unlinked directly. The recursion also
  // removes the files inside the tree this way.
  if (!linkIsDirectory(path)) return unlinkTraced(path);
  esestring child;
  for (;;) {
    qib::Dir dir;
    int32_t rc = dir.Open(path);
    if (rc != 0) return rc;
    qib::DirEnt entry;
    // Dot entries are skipped. The loop stops at the first real entry, at the end of the listing,
    // or on an error.
    while ((rc = dir.Read(&entry)) == 0 && isDotEntry(entry.name)) {
    }
    if (rc == qib::kResultDirEnd) {
      dir.Close();
      return qib::Dir::Remove(path);
    }
    if (rc != 0) return rc;
    dir.Close();
    // Start over after each removal: the listing may not survive it.
    if (!childPath(child, path, entry.name)) return kEseErrOutOfMemory;
    // One child is handled per pass: a file is unlinked, or a subdirectory is emptied and removed;
    // then the directory is reopened. Recursion depth follows tree depth.
    rc = removeDirUfs(child.c_str());
    if (rc != 0) return rc;
  }
}

int32_t EseFileUT::removeDirExfat(const char* path) {
  if (badPath(path)) return kEseErrInvalidArgument;
  if (!linkIsDirectory(path)) return unlinkTraced(path);
  qib::Dir dir;
  int32_t rc = dir.Open(path);
  if (rc != 0) return rc;
  esestring child;
  qib::DirEnt entry;
  // Unlike removeDirUfs, entries are removed while this listing stays open, with one open listing
  // per level of the tree.
  while ((rc = dir.Read(&entry)) == 0) {
    if (isDotEntry(entry.name)) continue;
    if (!childPath(child, path, entry.name)) return kEseErrOutOfMemory;
    rc = removeDirExfat(child.c_str());
    if (rc != 0) return rc;
  }
  if (rc != qib::kResultDirEnd) return rc;
  dir.Close();
  return qib::Dir::Remove(path);
}

bool EseFileUT::IsDirectoryExists(const char* path) { return statIsDirectory(path); }

bool EseFileUT::IsFileExists(const char* path) {
  struct stat st;
  return path != nullptr && vykKernelStat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int32_t EseFileUT::createDir(const char* path, uint32_t mode, bool recursive) {
  if (badPath(path)) return kEseErrInvalidArgument;
  // EEXIST becomes kFrameworkDirExists, so callers can tell an existing directory apart from other
  // mkdir failures. The mode is narrowed to 16 bits.
  auto make = [mode](const char* p) {
    int32_t rc = vykKernelMkdir(p, static_cast<uint16_t>(mode));
    return rc == VYK_KERNEL_ERROR_EEXIST ? kFrameworkDirExists : rc;
  };
  if (recursive) {
    // Most of the parents exist already: their results do not count.
    int32_t rc = forEachParent(path, [&](const char* parent) {
      make(parent);
      return 0;
    });
    // Only a failed prefix allocation makes this non-zero.
    if (rc != 0) return rc;
  }
  return make(path);
}

int32_t EseFileUT::CreateDirectory(const char* path) {
  // Only absolute paths are accepted; an existing directory succeeds at once.
  if (path == nullptr || path[0] != '/') return kEseErrInvalidArgument;
  if (statIsDirectory(path)) return 0;
  int32_t rc = forEachParent(path, [](const char* parent) {
    // A parent that already exists as a directory, or is made now, passes. The first other parent
    // stops the walk with a trace.
    if (statIsDirectory(parent) || vykKernelMkdir(parent, kDirMode) == 0) return 0;
    EseErrorTrace(kTraceFile, kLineCreateParent, "%s\n", parent);
    return kEseErrRefused;
  });
  if (rc != 0) return rc;
  // A trailing "/" made the path itself above.
  if (vykKernelMkdir(path, kDirMode) != 0 && !statIsDirectory(path)) {
    EseErrorTrace(kTraceFile, kLineCreatePath, "%s\n", path);
    return kEseErrRefused;
  }
  return 0;
}

int32_t EseFileUT::copyFiles(const char* source, const char* target, bool overwrite) {
  return forEachRegularFile(source, target, overwrite, false);
}

int32_t EseFileUT::moveFiles(const char* source, const char* target, bool overwrite) {
  return forEachRegularFile(source, target, overwrite, true);
}

int32_t EseFileUT::getAvailableFreeSpace(uint64_t* freeBytes) {
  uint64_t available = 0;
  int32_t rc = readFreeSpace(kStorageArea, &available);
  if (rc != 0) return rc;
  if (freeBytes != nullptr)
    *freeBytes = available > kFreeSpaceReserve ? available - kFreeSpaceReserve : 0;
  return 0;
}

int32_t EseFileUT::CheckUserFreeSpace() {
  uint64_t available = 0;
  int32_t rc = readFreeSpace(kStorageArea, &available);
  // Negative codes pass through, and a positive one becomes kEseErrNoFreeSpace. Having exactly the
  // reserve or less also counts as no space.
  if (rc != 0) return rc < 0 ? rc : kEseErrNoFreeSpace;
  return available > kFreeSpaceReserve ? 0 : kEseErrNoFreeSpace;
}

int32_t EseFileUT::CreateFile(const char* path) {
  if (badPath(path)) return kEseErrInvalidArgument;
  // O_EXCL makes an existing path fail, so success always means a new empty file.
  int32_t fd = vykKernelOpen(
      path, VYK_KERNEL_O_WRONLY | VYK_KERNEL_O_CREAT | VYK_KERNEL_O_TRUNC | VYK_KERNEL_O_EXCL,
      EseFileEx::kCreateMode);
  if (fd < 0) {
    EseErrorTrace(kTraceFile, kLineCreateFileOpen, "%x\n", static_cast<uint32_t>(fd));
    return kEseErrRefused;
  }
  // A failed close is also refused, even though the file exists by then.
  int32_t rc = vykKernelClose(fd);
  if (rc < 0) {
    EseErrorTrace(kTraceFile, kLineCreateFileClose, "%x\n", static_cast<uint32_t>(rc));
    return kEseErrRefused;
  }
  return 0;
}

int32_t EseFileUT::GetFileLength(const char* path, uint64_t* length) {
  if (badPath(path)) return kEseErrInvalidArgument;
  struct stat st;
  if (vykKernelStat(path, &st) != 0) {
    EseErrorTrace(kTraceFile, kLineFileLength, "\n");
    return kEseErrRefused;
  }
  // Directories and other non-regular entries give kEseErrInvalidArgument. The length pointer may
  // be null.
  if (!S_ISREG(st.st_mode)) return kEseErrInvalidArgument;
  if (length != nullptr) *length = static_cast<uint64_t>(st.st_size);
  return 0;
}

int32_t EseFileUT::Move(const char* oldPath, const char* newPath) {
  if (badPath(oldPath) || badPath(newPath)) return kEseErrInvalidArgument;
  // As in unlinkTraced, only the trace keeps the kernel's code.
  int32_t rc = vykKernelRename(oldPath, newPath);
  if (rc == 0) return 0;
  EseErrorTrace(kTraceFile, kLineMove, "%x\n", static_cast<uint32_t>(rc));
  return kEseErrRefused;
}

}  // namespace ese
