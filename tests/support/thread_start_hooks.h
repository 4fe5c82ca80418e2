// A hook on thread creation for ordering tests: while armed, a thread's
// creator goes on only once the new thread waits (or has ended), the worst
// order for code that makes ready what a new thread needs only after
// starting it.
//
// Include this header in exactly one source file of a test program: it
// defines the program's own pthread_create, which reaches the next one
// (the sanitizer's, then the C library's) through dlsym, as
// file_call_hooks.h does for file calls.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace vyk::test::thread_start {

inline std::atomic<bool> g_armed{false};

// Arms the hook for the life of the object.
class NewThreadsRunFirst {
 public:
  NewThreadsRunFirst() { g_armed.store(true); }
  ~NewThreadsRunFirst() { g_armed.store(false); }
  NewThreadsRunFirst(const NewThreadsRunFirst&) = delete;
  NewThreadsRunFirst& operator=(const NewThreadsRunFirst&) = delete;
};

struct Start {
  void* (*routine)(void*) = nullptr;
  void* arg = nullptr;
  std::atomic<pid_t> tid{0};
};

// Shared by creator and thread, so that a creator that gave up waiting
// leaves nothing dangling.
inline void* trampoline(void* p) {
  std::shared_ptr<Start> start = std::move(*static_cast<std::shared_ptr<Start>*>(p));
  delete static_cast<std::shared_ptr<Start>*>(p);
  start->tid.store(gettid());
  return start->routine(start->arg);
}

// The scheduler state of a thread of this process: 'R' running or ready to
// run, another letter when it waits, '\0' once it is gone.
inline char stateOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '\0';
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

// Bounded: a thread that never waits lets its creator go after a minute.
inline void waitUntilWaiting(const Start& start) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t tid = start.tid.load();
    if (tid != 0 && stateOf(tid) != 'R') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vyk::test::thread_start

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  namespace ts = vyk::test::thread_start;
  if (!ts::g_armed.load()) return next(thread, attr, routine, arg);
  auto start = std::make_shared<ts::Start>();
  start->routine = routine;
  start->arg = arg;
  auto* handed = new std::shared_ptr<ts::Start>(start);
  const int rc = next(thread, attr, &ts::trampoline, handed);
  if (rc != 0) {
    delete handed;
    return rc;
  }
  ts::waitUntilWaiting(*start);
  return rc;
}
