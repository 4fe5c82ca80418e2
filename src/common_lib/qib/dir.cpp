/*
 * Lists directories by reading raw records from the kernel's getdents call into a buffer held per
 * handle, and provides create, test and remove helpers over the kernel calls. removeTree walks a
 * tree without recursion, keeping one open Dir per level on a stack. It takes its stat, unlink and
 * rmdir calls and its open flag from a Calls table, so one walk serves both the link-following and
 * the no-link variants.
 */
#include "common_lib/qib/dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common_lib/qib/qib_result.h"
#include "platform/bsd_abi.h"
#include "platform/link_stat.h"
#include "platform/no_link_path.h"
#include "platform/vyk_kernel.h"

namespace qib {

// An open directory: its descriptor and a buffer of records as the kernel
// layer hands them out (the host's 64-bit dirent layout).
struct Dir::Stream {
  int32_t fd = -1;
  std::string path;
  // pos is the offset of the next record in buf; len is how many bytes the last getdents filled.
  int32_t pos = 0;
  int32_t len = 0;
  alignas(8) char buf[8192];
};

namespace {

// Offsets of the 64-bit dirent record: inode, offset, record length, type, name.
constexpr size_t kRecLenOffset = 16;
constexpr size_t kTypeOffset = 18;
// The name runs from here to its NUL or to the end of the record.
constexpr size_t kNameOffset = 19;

// Any nonzero kernel code becomes -1.
int32_t plain(int32_t rc) { return rc == 0 ? 0 : -1; }

int32_t kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return DirEnt::kDirectory;
  if (S_ISREG(mode)) return DirEnt::kFile;
  if (S_ISLNK(mode)) return DirEnt::kSymlink;
  return DirEnt::kOther;
}

int32_t kindOfType(unsigned char type, const std::string& fullPath) {
  switch (type) {
    case DT_DIR: return DirEnt::kDirectory;
    case DT_REG: return DirEnt::kFile;
    case DT_LNK: return DirEnt::kSymlink;
    // The link stat does not follow, so a link of unknown type is still reported as a link.
    case DT_UNKNOWN: {
      // Some file systems leave the type out: ask the entry itself.
      struct stat st;
      if (vykKernelLinkStat(fullPath.c_str(), &st) == 0) return kindOfMode(st.st_mode);
      return DirEnt::kOther;
    }
    default: return DirEnt::kOther;
  }
}

}  // namespace

Dir::~Dir() { Close(); }

int32_t Dir::Open(const char* path) { return OpenFlags(path, 0); }

int32_t Dir::OpenNoLinks(const char* path) { return OpenFlags(path, VYK_KERNEL_O_NOFOLLOW_ANY); }

int32_t Dir::OpenFlags(const char* path, int32_t extraFlags) {
  // Reopening first releases the stream held before.
  Close();
  if (path == nullptr) return kResultDirCannotOpen;
  // The directory flag makes a path that is not a directory fail the open.
  int32_t fd = vykKernelOpen(
      path, VYK_KERNEL_O_RDONLY | vyk::bsd::kO_DIRECTORY | vyk::bsd::kO_CLOEXEC | extraFlags, 0);
  if (fd < 0) return kResultDirCannotOpen;
  auto* stream = new (std::nothrow) Stream;
  if (stream == nullptr) {
    // The descriptor is closed when the stream cannot be allocated, so nothing leaks.
    vykKernelClose(fd);
    return kResultDirCannotOpen;
  }
  stream->fd = fd;
  stream->path = path;
  stream_ = stream;
  return 0;
}

int32_t Dir::Read(DirEnt* entry) {
  if (entry == nullptr || stream_ == nullptr) return kResultDirCannotOpen;
  Stream& s = *stream_;
  // The kernel is asked again only once every buffered record has been handed out; 0 bytes means
  // the end.
  if (s.pos >= s.len) {
    int32_t n = vykKernelGetdents(s.fd, s.buf, static_cast<int32_t>(sizeof(s.buf)));
    if (n == 0) return kResultDirEnd;
    if (n < 0) return -1;
    s.pos = 0;
    s.len = n;
  }
  const char* rec = s.buf + s.pos;
  uint16_t recLen;
  std::memcpy(&recLen, rec + kRecLenOffset, sizeof(recLen));
  // A record too short for a name (a length of 19 or less) or one running past the filled bytes
  // drops the buffer and fails; the next Read fetches afresh.
  if (recLen <= kNameOffset || s.pos + recLen > s.len) {
    s.pos = s.len;
    return -1;
  }
  auto type = static_cast<unsigned char>(rec[kTypeOffset]);
  // strnlen keeps the name within its record even without a NUL.
  entry->name.assign(rec + kNameOffset, strnlen(rec + kNameOffset, recLen - kNameOffset));
  entry->type = kindOfType(type, s.path + "/" + entry->name);
  s.pos += recLen;
  return 0;
}

void Dir::Close() {
  if (stream_ == nullptr) return;
  vykKernelClose(stream_->fd);
  delete stream_;
  stream_ = nullptr;
}

int32_t Dir::Create(const char* path, uint32_t mode) {
  if (path == nullptr) return -1;
  // Only the low 16 bits of the mode reach the kernel.
  return plain(vykKernelMkdir(path, static_cast<uint16_t>(mode & 0xFFFF)));
}

int32_t Dir::CreateRecursive(const char* path, uint32_t mode) {
  if (path == nullptr) return -1;
  std::string p(path);
  // Starting at index 1 skips a leading slash: "/a/b/c" tries "/a" and "/a/b" with their results
  // ignored, then "/a/b/c", whose result is returned.
  for (size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1))
    Create(p.substr(0, i).c_str(), mode);  // most fail because the folder is there
  return Create(path, mode);
}

int32_t Dir::Remove(const char* path) {
  if (path == nullptr) return kResultDirCannotOpen;
  struct stat st;
  int32_t rc = vykKernelLinkStat(path, &st);
  // A missing path, or one under a non-directory, counts as removed.
  if (rc == VYK_KERNEL_ERROR_ENOENT || rc == VYK_KERNEL_ERROR_ENOTDIR) return 0;
  if (rc != 0) return -1;
  if (S_ISDIR(st.st_mode)) return plain(vykKernelRmdir(path));
  return plain(vykKernelUnlink(path));
}

bool Dir::IsExist(const char* path) {
  struct stat st;
  return path != nullptr && vykKernelStat(path, &st) == 0;
}

bool Dir::IsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && vykKernelStat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The kernel calls a tree removal makes, and the flag its folder opens add.
struct Dir::Calls {
  int32_t (*linkStat)(const char*, struct stat*);
  int32_t (*unlink)(const char*);
  int32_t (*rmdir)(const char*);
  int32_t openFlag;
};

int32_t Dir::RemoveRecursive(const char* path) {
  // The table is built once and shared by every call.
  static const Calls calls{vykKernelLinkStat, vykKernelUnlink, vykKernelRmdir, vyk::bsd::kO_NOFOLLOW};
  return removeTree(path, calls);
}

int32_t Dir::RemoveRecursiveNoLinks(const char* path) {
  static const Calls calls{vykKernelLinkStatNoLinks, vykKernelUnlinkNoLinks, vykKernelRmdirNoLinks,
                           VYK_KERNEL_O_NOFOLLOW_ANY};
  return removeTree(path, calls);
}

int32_t Dir::removeTree(const char* path, const Calls& calls) {
  if (path == nullptr) return kResultDirCannotOpen;
  struct stat st;
  int32_t rc = calls.linkStat(path, &st);
  if (rc == VYK_KERNEL_ERROR_ENOENT || rc == VYK_KERNEL_ERROR_ENOTDIR) return 0;
  if (rc != 0) return -1;
  // A link is stat'ed without following, so it is unlinked here and never entered.
  if (!S_ISDIR(st.st_mode)) return plain(calls.unlink(path));

  // One open stream per level; a folder swapped for a link meanwhile is
  // refused by the no-follow open instead of being entered.
  struct Level {
    std::unique_ptr<Dir> dir;
    std::string path;
  };
  std::vector<Level> levels;
  // A failed allocation, a refused open or a failed push_back all report false; the Dir is freed
  // by its unique_ptr.
  auto push = [&levels, &calls](const std::string& p) -> bool {
    auto dir = std::unique_ptr<Dir>(new (std::nothrow) Dir);
    if (!dir || dir->OpenFlags(p.c_str(), calls.openFlag) != 0) return false;
    try {
      levels.push_back(Level{std::move(dir), p});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  if (!push(path)) return kResultDirCannotOpen;

  while (!levels.empty()) {
    Level& top = levels.back();
    DirEnt entry;
    rc = top.dir->Read(&entry);
    if (rc == kResultDirEnd) {
      // Each level is closed before its rmdir, and a failed rmdir stops the walk; the open streams
      // close as the stack is destroyed.
      top.dir->Close();
      rc = plain(calls.rmdir(top.path.c_str()));
      if (rc != 0) return rc;
      levels.pop_back();
      continue;
    }
    if (rc != 0) return rc;
    if (entry.name == "." || entry.name == "..") continue;
    std::string full = top.path + "/" + entry.name;
    // A directory gets a level of its own, and the loop goes on with it before the rest of its
    // parent.
    if (entry.type == DirEnt::kDirectory) {
      if (!push(full)) return kResultDirCannotOpen;
      continue;
    }
    // An entry that vanished since it was listed is skipped instead of failing the walk.
    if (calls.linkStat(full.c_str(), &st) == 0) {
      rc = plain(calls.unlink(full.c_str()));
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace qib
