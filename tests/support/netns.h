// A network namespace for one test: created with a veth pair whose names
// carry the test process's pid, commands run inside it, and it is always
// removed again (on destruction, also after a failed assertion).
#pragma once

#include <string>

namespace vyk::test {

class NetNs {
 public:
  NetNs();
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  // False when the namespace or the veth pair could not be made.
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& vethA() const { return vethA_; }
  const std::string& vethB() const { return vethB_; }

  // Runs a shell command inside the namespace; answers its exit status.
  int run(const std::string& command, std::string* out = nullptr) const;
  // Its output alone.
  std::string output(const std::string& command) const {
    std::string out;
    run(command, &out);
    return out;
  }
  // Moves the calling thread into the namespace / back to where it was.
  // Threads it creates afterwards start in the namespace it is in.
  bool enter();
  bool leave();

 private:
  std::string name_, vethA_, vethB_;
  bool ok_ = false;
  int originalFd_ = -1;
};

}  // namespace vyk::test

namespace vyk::test {

// Moves a link of one namespace into another (a peer with its own stack);
// it is removed with the namespace it ends in.
bool moveLink(const NetNs& from, const std::string& link, const NetNs& to);

}  // namespace vyk::test
