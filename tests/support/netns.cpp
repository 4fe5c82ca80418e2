/*
 * NetNs creates a named network namespace with the ip tool, makes a veth pair inside it and brings
 * loopback up. run executes shell commands inside the namespace. enter and leave switch the
 * calling thread into it and back. The destructor leaves before deleting the namespace.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "support/data_root.h"

namespace vyk::test {
namespace {
std::atomic<int> g_counter{0};
}

NetNs::NetNs() {
  // The pid and a process-wide counter keep names unique: pid 4242 and the third object give
  // "vyknet4242x2", "va4242x2" and "vb4242x2".
  std::string id = std::to_string(::getpid()) + "x" + std::to_string(g_counter++);
  name_ = "vyknet" + id;
  vethA_ = "va" + id;
  vethB_ = "vb" + id;
  ok_ = runCommand("ip netns add " + name_ + " 2>&1") == 0 &&
        runCommand("ip -n " + name_ + " link add " + vethA_ + " type veth peer name " + vethB_ + " 2>&1") == 0 &&
        runCommand("ip -n " + name_ + " link set lo up 2>&1") == 0;
}

NetNs::~NetNs() {
  leave();
  runCommand("ip netns del " + name_ + " 2>/dev/null");
}

int NetNs::run(const std::string& command, std::string* out) const {
  return runCommand("ip netns exec " + name_ + " sh -c '" + command + "' 2>&1", out);
}

bool NetNs::enter() {
  // Only the first enter saves the original, so leave returns to the namespace from before that
  // first enter.
  if (originalFd_ < 0) {
    // A per-thread path is used because setns moves only the calling thread.
    std::string self = "/proc/self/task/" + std::to_string(::gettid()) + "/ns/net";
    originalFd_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (originalFd_ < 0) return false;
  }
  int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return done;
}

bool NetNs::leave() {
  // Never entered means nothing to undo.
  if (originalFd_ < 0) return true;
  bool done = ::setns(originalFd_, CLONE_NEWNET) == 0;
  ::close(originalFd_);
  // Resetting the fd makes a second leave, such as the destructor's after an explicit one, do
  // nothing.
  originalFd_ = -1;
  return done;
}

}  // namespace vyk::test

namespace vyk::test {

bool moveLink(const NetNs& from, const std::string& link, const NetNs& to) {
  return runCommand("ip -n " + from.name() + " link set " + link + " netns " + to.name() + " 2>&1") == 0;
}

}  // namespace vyk::test
