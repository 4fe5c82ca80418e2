#include "support/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait.h"

extern char** environ;

namespace vyk::test {

ChildRun::ChildRun(const std::map<std::string, std::string>& settings, const std::string& output)
    : output_(output) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return;
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (settings.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : settings) env.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  argv = {self.data(), filter.data(), nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    execve(self.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

ChildRun::~ChildRun() { kill(); }

bool ChildRun::ended() {
  if (pid_ <= 0) return true;
  if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

bool ChildRun::kill() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
  return true;
}

bool ChildRun::succeeded() {
  if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
  return pid_ <= 0 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string ChildRun::output() const {
  std::ifstream in(output_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool inFreshProcess() {
  constexpr const char* kMarker = "VYK_TEST_FRESH_PROCESS";
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return false;
  // The marker names the one test it was set for: a process running any
  // other test with it in its environment is not that test's fresh one.
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const char* marker = std::getenv(kMarker);
  if (marker != nullptr && name == marker) return true;
  const char* root = std::getenv("VYK_ROOT");
  const std::string output =
      std::string(root != nullptr ? root : "/tmp") + "/fresh." + std::to_string(getpid()) + ".out";
  {
    // The child runs the test once, whatever repeat the parent was given,
    // and leaves the parent's report file alone.
    ChildRun child({{kMarker, name}, {"GTEST_REPEAT", "1"}, {"GTEST_OUTPUT", ""}}, output);
    EXPECT_TRUE(child.started());
    // A child that hangs is ended here, with what it wrote so far.
    if (!waitUntil([&] { return child.ended(); }, std::chrono::minutes(3))) {
      child.kill();
      ADD_FAILURE() << "the fresh process did not end within 3 minutes\n" << child.output();
    } else {
      EXPECT_TRUE(child.succeeded()) << child.output();
    }
  }
  std::remove(output.c_str());
  return false;
}

}  // namespace vyk::test
