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

// For a test of what a process does before it keeps something for its life
// (a value cached on its first read, a library whose end leaves it
// running) and for checks whose failure is a hang: its steps run in a
// fresh process, however often the program repeats its tests.
//   if (!vyk::test::inFreshProcess()) return;
// In the test's own process this runs the program again, filtered to the
// test and run once, expects that to pass within a few minutes (killing it
// when it did not end; showing its output otherwise) and answers false; in
// that child it answers true.
bool inFreshProcess();

}  // namespace vyk::test
