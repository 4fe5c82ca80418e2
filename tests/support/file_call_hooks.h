// Hooks on the host's file calls for crash tests: the order of the calls
// made below one watched folder, a call failed with a chosen errno (once
// or several times in a row), and a process killed just before or just
// after a chosen call.
//
// Include this header in exactly one source file of a test program: it
// defines the program's own write, pread, fsync, sync_file_range, ftruncate, unlink, mkdir and open (of the
// open calls only those that may create a file are watched), which reach
// the kernel through raw system calls.  It is a header rather than a
// source of the support library so that these definitions land only in the
// programs that ask for them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vyk::test::file_calls {

enum class Action { kKillBefore, kKillAfter, kFail };

// One call to act on: its name ("write", "pread", "fsync", "sync_file_range", "ftruncate",
// "unlink", "mkdir", "open"), its path below the watched folder (the folder's own
// last name for the folder itself; empty for any path below it) and which
// occurrence of the two together; a failure repeats for `times` occurrences
// from that one.
struct Plan {
  std::string call;
  std::string path;
  int nth = 1;
  Action action = Action::kFail;
  int error = 0;  // for kFail
  int times = 1;  // for kFail
};

// Daemon path of the watched folder; calls elsewhere pass untouched.
inline std::string g_watched = "/user/vuru";
inline bool g_armed = false;
inline Plan g_plan;
inline int g_seen = 0;  // occurrences of the planned call so far
inline bool g_recording = false;
inline std::vector<std::string> g_log;  // "<call> <path>" while recording, writes left out

// The path below the watched folder, or "" for a path elsewhere.
inline std::string below(const std::string& hostPath) {
  size_t at = hostPath.find(g_watched);
  if (at == std::string::npos) return "";
  std::string rest = hostPath.substr(at + g_watched.size());
  if (rest.empty()) return g_watched.substr(g_watched.rfind('/') + 1);
  return rest[0] == '/' ? rest.substr(1) : "";
}

inline std::string fdPath(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Records the call, then runs it, fails it (-1 with errno set) or kills
// the process around it, as the plan says.
inline long enter(const char* call, const std::string& hostPath, const std::function<long()>& run) {
  if (!g_armed && !g_recording) return run();
  std::string path = below(hostPath);
  if (path.empty()) return run();
  if (g_recording && std::string(call) != "write") g_log.push_back(std::string(call) + " " + path);
  if (g_armed && g_plan.call == call && (g_plan.path.empty() || g_plan.path == path) && ++g_seen >= g_plan.nth &&
      g_seen < g_plan.nth + (g_plan.action == Action::kFail ? g_plan.times : 1)) {
    switch (g_plan.action) {
      case Action::kKillBefore:
        raise(SIGKILL);
        break;
      case Action::kKillAfter:
        run();
        raise(SIGKILL);
        break;
      case Action::kFail:
        errno = g_plan.error;
        return -1;
    }
  }
  return run();
}

inline void arm(const Plan& plan) {
  g_plan = plan;
  g_seen = 0;
  g_armed = true;
}

inline void disarm() { g_armed = false; }

// Runs the work in a child process armed with a kill plan; succeeds when
// the child died of SIGKILL, that is at the planned call.
inline testing::AssertionResult killedAt(const Plan& plan, const std::function<void()>& work) {
  pid_t child = fork();
  if (child < 0) return testing::AssertionFailure() << "fork: errno " << errno;
  if (child == 0) {
    arm(plan);
    work();
    _exit(3);  // the planned call never came
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return testing::AssertionFailure() << "waitpid failed";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "child status " << status;
}

}  // namespace vyk::test::file_calls

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
  auto run = [&] { return syscall(SYS_write, fd, buffer, count); };
  // Writes are only acted on, never recorded: skip the path lookup else.
  if (!vyk::test::file_calls::g_armed) return run();
  return vyk::test::file_calls::enter("write", vyk::test::file_calls::fdPath(fd), run);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  auto run = [&] { return syscall(SYS_pread64, fd, buffer, count, offset); };
  if (!vyk::test::file_calls::g_armed) return run();
  return vyk::test::file_calls::enter("pread", vyk::test::file_calls::fdPath(fd), run);
}

int fsync(int fd) {
  auto run = [&] { return syscall(SYS_fsync, fd); };
  if (!vyk::test::file_calls::g_armed && !vyk::test::file_calls::g_recording)
    return static_cast<int>(run());
  return static_cast<int>(
      vyk::test::file_calls::enter("fsync", vyk::test::file_calls::fdPath(fd), run));
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  auto run = [&] { return syscall(SYS_sync_file_range, fd, offset, count, flags); };
  if (!vyk::test::file_calls::g_armed && !vyk::test::file_calls::g_recording)
    return static_cast<int>(run());
  return static_cast<int>(
      vyk::test::file_calls::enter("sync_file_range", vyk::test::file_calls::fdPath(fd), run));
}

int ftruncate(int fd, off_t length) noexcept {
  auto run = [&] { return syscall(SYS_ftruncate, fd, length); };
  if (!vyk::test::file_calls::g_armed && !vyk::test::file_calls::g_recording)
    return static_cast<int>(run());
  return static_cast<int>(
      vyk::test::file_calls::enter("ftruncate", vyk::test::file_calls::fdPath(fd), run));
}

int unlink(const char* path) noexcept {
  auto run = [&] { return syscall(SYS_unlinkat, AT_FDCWD, path, 0); };
  return static_cast<int>(vyk::test::file_calls::enter("unlink", path, run));
}

int mkdir(const char* path, mode_t mode) noexcept {
  auto run = [&] { return syscall(SYS_mkdirat, AT_FDCWD, path, mode); };
  return static_cast<int>(vyk::test::file_calls::enter("mkdir", path, run));
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  auto run = [&] { return syscall(SYS_openat, AT_FDCWD, path, flags, mode); };
  if ((flags & O_CREAT) == 0) return static_cast<int>(run());
  return static_cast<int>(vyk::test::file_calls::enter("open", path, run));
}

}  // extern "C"
