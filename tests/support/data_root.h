// Test data roots: every test executable runs in a fresh VYK_ROOT of its
// own (set up by the shared main), and a fixture may take a fresh one per
// test with TempRoot.
#pragma once

#include <string>

namespace vyk::test {

// Creates an empty folder under the system's temporary directory, points
// VYK_ROOT at it for its lifetime and removes it (recursively) afterwards.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // Host path of a daemon path under this root ("/user/x" -> <root>/user/x).
  std::string host(const std::string& daemonPath) const;
  // Creates the host folders of a daemon path.
  void mkdirs(const std::string& daemonPath) const;
  // Writes a file (creating its folders) / reads it whole ("" when missing).
  void write(const std::string& daemonPath, const std::string& bytes) const;
  std::string read(const std::string& daemonPath) const;
  bool exists(const std::string& daemonPath) const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Removes a host folder tree; used by TempRoot and by tests that make their own.
void removeTree(const std::string& hostPath);

// Source and build folders of the project (for fixtures and tools).
std::string sourceDir();
std::string binaryDir();

// Runs a shell command, returning its exit status; output goes to *out when given.
int runCommand(const std::string& command, std::string* out = nullptr);

// True when the tests run as root (needed for network namespaces).
bool isRoot();

}  // namespace vyk::test
