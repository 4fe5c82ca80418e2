// A gate that one thread passes only once the test opens it, with a wait
// for the moment the thread has reached it: holds a worker in the middle of
// its work without sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vyk::test {

class Gate {
 public:
  // Called by the held thread: notes the arrival, then waits for openUp.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void waitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return reached_; });
  }
  // The same for at most `bound`: whether the thread has reached the gate.
  bool waitReached(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return reached_; });
  }
  void openUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace vyk::test
