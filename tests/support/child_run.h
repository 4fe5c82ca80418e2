// The running test again in a child process: the same program, filtered to
// the current test, with settings added to (or replacing those in) its
// environment and its output in a file, for tests that kill an engine in
// the middle of its work and start it again on the same data root.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace vyk::test {

class ChildRun {
 public:
  ChildRun(const std::map<std::string, std::string>& settings, const std::string& output);
  // A child still running is killed and reaped.
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the child has ended (reaping it).
  bool ended();
  // Kills the child with SIGKILL and reaps it; false when it was gone.
  bool kill();
  // Waits for the end; true when the child exited with status 0.
  bool succeeded();
  // What the child wrote so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  std::string output_;
};

// For checks of state a library keeps once per process (a value cached at
// its first read, a library whose end leaves it running) and for checks
// whose failure is a hang: true in a fresh process of this program that
// runs only the current test, where the checks are made; anywhere else it
// runs that child, fails the test with the child's output unless the child
// passed within a few minutes (killing it when it did not end), and
// answers false.
bool inFreshProcess();

}  // namespace vyk::test
