// Directory access of the framework: listing one directory, and helpers to
// create, test and remove paths and whole trees.  Results are 0 or -1
// except where a framework code is named.
#pragma once

#include <cstdint>
#include <string>

namespace qib {

struct DirEnt {
  enum Kind : int32_t { kDirectory = 0, kFile = 1, kSymlink = 2, kOther = 3 };
  int32_t type = kOther;
  std::string name;
};

class Dir {
 public:
  Dir() = default;
  // Closes a stream the owner left open.
  ~Dir();
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  // 0, or kResultDirCannotOpen.
  int32_t Open(const char* path);
  // The same where no component of the path below the data root may be a
  // symbolic link (platform/no_link_path.h).
  int32_t OpenNoLinks(const char* path);
  // 0 and the next entry ("." and ".." included), kResultDirEnd at the end,
  // kResultDirCannotOpen for a null entry or a closed handle, -1 when the
  // listing fails.
  int32_t Read(DirEnt* entry);
  void Close();

  static int32_t Create(const char* path, uint32_t mode = 0700);
  // Creates every missing directory along the path; the result of the last.
  static int32_t CreateRecursive(const char* path, uint32_t mode = 0700);
  // Removes a file or an empty directory; 0 when nothing is there.
  static int32_t Remove(const char* path);
  static bool IsExist(const char* path);
  static bool IsDirectory(const char* path);
  // Removes a file, or a directory with everything below it.  Symbolic
  // links are removed, never followed.  0 when nothing is there.
  static int32_t RemoveRecursive(const char* path);
  // The same where no component of the path below the data root may be a
  // link: a link on the way fails it, a link as the path's last entry is
  // removed itself.
  static int32_t RemoveRecursiveNoLinks(const char* path);

 private:
  struct Stream;
  struct Calls;
  int32_t OpenFlags(const char* path, int32_t extraFlags);
  static int32_t removeTree(const char* path, const Calls& calls);

  Stream* stream_ = nullptr;
};

}  // namespace qib
