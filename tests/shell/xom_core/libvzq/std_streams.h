// Puts pipes in place of this process's standard input, output and error
// for the life of the object, collecting what is written to the two
// outputs.  The console library reads fd 0 and writes fds 1 and 2.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vzqtest {

class StdStreams {
 public:
  explicit StdStreams(bool drainErr = true) {
    std::fflush(stdout);
    std::fflush(stderr);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();
    dup2(in[0], 0);
    close(in[0]);
    inWrite_ = in[1];
    dup2(out[1], 1);
    close(out[1]);
    dup2(err[1], 2);
    close(err[1]);
    outRead_ = out[0];
    errRead_ = err[0];
    outThread_ = std::thread([this] { drain(outRead_, &out_); });
    if (drainErr) startErrDrain();
  }

  ~StdStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    closeInput();
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    dup2(savedIn_, 0);
    close(savedIn_);
    close(savedOut_);
    close(savedErr_);
    outThread_.join();  // fds 1 and 2 no longer point at the pipes: readers see EOF
    startErrDrain();
    errThread_.join();
    close(outRead_);
    close(errRead_);
  }

  // Writes to standard input in one call (atomic up to the pipe's buffer).
  void input(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(inWrite_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void closeInput() {
    if (inWrite_ >= 0) close(inWrite_);
    inWrite_ = -1;
  }

  // Standard error is read only from here on (until then writers block once
  // the pipe is full).
  void startErrDrain() {
    if (!errThread_.joinable()) errThread_ = std::thread([this] { drain(errRead_, &err_); });
  }
  int errPipe() const { return errRead_; }

  std::string out() {
    std::lock_guard<std::mutex> l(m_);
    return out_;
  }
  std::string err() {
    std::lock_guard<std::mutex> l(m_);
    return err_;
  }

  // Waits up to `ms` for the condition on (stdout, stderr).
  bool waitFor(const std::function<bool(const std::string&, const std::string&)>& cond,
               int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond(out(), err())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond(out(), err());
  }

 private:
  void drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard<std::mutex> l(m_);
      into->append(buf, static_cast<size_t>(n));
    }
  }

  int savedIn_, savedOut_, savedErr_;
  int inWrite_ = -1, outRead_ = -1, errRead_ = -1;
  std::mutex m_;
  std::string out_, err_;
  std::thread outThread_, errThread_;
};

}  // namespace vzqtest
