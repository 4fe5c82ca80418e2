// Runs the daemon binary on the current data root: standard input from a
// pipe (or /dev/null, or closed), standard output and error into files.
// Binary::kTestCa runs the build that trusts the test CAs (end-to-end runs
// against the test servers).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/data_root.h"

namespace daemontest {

enum class Stdin { kPipe, kDevNull, kClosed };
enum class Binary { kShipped, kTestCa };

class DaemonProcess {
 public:
  DaemonProcess(const std::string& logDir, Stdin in, Binary binary = Binary::kShipped)
      : out_(logDir + "/stdout.log"), err_(logDir + "/stderr.log") {
    const std::string exe = vyk::test::binaryDir() + (binary == Binary::kTestCa
                                                          ? "/tests/shell/xom_core/vykxomcore_testca"
                                                          : "/src/shell/xom_core/vykxomcore");
    int p[2] = {-1, -1};
    if (in == Stdin::kPipe && pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (in == Stdin::kPipe) {
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
      } else if (in == Stdin::kDevNull) {
        const int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
      } else {
        close(0);
      }
      if (freopen(out_.c_str(), "w", stdout) == nullptr || freopen(err_.c_str(), "w", stderr) == nullptr)
        _exit(127);
      // A process that ends by hand-over is not checked for leaks.
      setenv("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1", 1);
      unsetenv("VYK_COPROC_BOOT_RETURNS");
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (in == Stdin::kPipe) {
      close(p[0]);
      in_ = p[1];
    }
  }

  ~DaemonProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void input(const std::string& bytes) {
    if (in_ >= 0 && write(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    }
  }
  std::string out() const { return read(out_); }
  std::string err() const { return read(err_); }

  // Waits up to `ms` for the condition on (stdout, stderr).
  bool waitFor(const std::function<bool(const std::string&, const std::string&)>& cond, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond(out(), err())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond(out(), err());
  }
  bool waitForOut(const std::string& text, int ms = 20000) {
    return waitFor([&](const std::string& o, const std::string&) { return o.find(text) != std::string::npos; }, ms);
  }

  // Waits for the process to end; its exit status, or -1 (killed after `ms`).
  int wait(int ms = 20000) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // User and system CPU seconds used so far (from /proc).
  double cpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream in(stat.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string out_, err_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
};

}  // namespace daemontest
