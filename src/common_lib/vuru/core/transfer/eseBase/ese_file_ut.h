// File and directory utilities of the transfer engine.  Paths are daemon
// paths (mapped under the data root by the platform layer).  Failures that
// are logged go through the engine's error trace with source-file code
// 0x1007.
#pragma once

#include <cstdint>

namespace ese {

class EseFileUT {
 public:
  // The engine's storage area and the reserve kept free on it.
  static constexpr const char* kStorageArea = "/user/vuru";
  static constexpr uint64_t kFreeSpaceReserve = 1000000000u;  // decimal, not 1 GiB

  // Copies a regular file in 32 KiB blocks taken from the engine heap
  // (kEseErrOutOfMemory without them); an empty source gives an empty
  // target.  A missing source gives its stat error, a directory or the
  // target itself kEseErrInvalidArgument; a failed open, read or write
  // gives -1, and a target that had received bytes is removed.  The flag
  // is not used.
  static int32_t copy(const char* source, const char* target, bool flag = false);
  static int32_t rename(const char* oldPath, const char* newPath);
  // Creates the file when missing, then sets its length.
  static int32_t truncate(const char* path, uint64_t length);
  // Writes the file out in full (zeros), 1 MiB at a time from the engine
  // heap.
  static int32_t truncate2(const char* path, uint64_t length);
  static int32_t remove(const char* path);
  static int32_t DeleteFile(const char* path);
  static int32_t removeDir(const char* path);
  // Remove a file or a whole tree.  Symbolic links are unlinked, never
  // followed.
  static int32_t removeDirUfs(const char* path);
  static int32_t removeDirExfat(const char* path);
  static bool IsDirectoryExists(const char* path);
  static bool IsFileExists(const char* path);
  // The last mkdir's result; kFrameworkDirExists when the path exists.
  static int32_t createDir(const char* path, uint32_t mode, bool recursive);
  static int32_t CreateDirectory(const char* path);
  // One directory level: regular files only.
  static int32_t copyFiles(const char* source, const char* target, bool overwrite);
  static int32_t moveFiles(const char* source, const char* target, bool overwrite);
  static int32_t getAvailableFreeSpace(uint64_t* freeBytes);
  static int32_t CheckUserFreeSpace();
  // A new empty file; an existing one is an error.
  static int32_t CreateFile(const char* path);
  static int32_t GetFileLength(const char* path, uint64_t* length);
  static int32_t Move(const char* oldPath, const char* newPath);

 private:
  // Free bytes for unprivileged users on the file system of a path; 0 or a
  // kernel code.  In a source file of its own, so that a test program may
  // link its own reading in its place.
  static int32_t readFreeSpace(const char* path, uint64_t* freeBytes);
};

}  // namespace ese
