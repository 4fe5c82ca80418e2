/*
 * Gives each test a private data root. TempRoot makes a unique folder under the system temporary
 * directory, points VYK_ROOT at it and, on destruction, removes the folder and restores or clears
 * the earlier VYK_ROOT. Its file helpers all map daemon paths onto that folder through host. The
 * free helpers read the project folders from the environment and run shell commands with their
 * output captured.
 */
#include "support/data_root.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vyk::test {

namespace fs = std::filesystem;

TempRoot::TempRoot() {
  // The earlier value is kept so the destructor can put it back instead of unsetting a root that
  // the shared main set.
  const char* prev = std::getenv("VYK_ROOT");
  if (prev != nullptr) {
    hadPrevious_ = true;
    previous_ = prev;
  }
  std::string tmpl = (fs::temp_directory_path() / "vykroot.XXXXXX").string();
  // mkdtemp fills in the XXXXXX of tmpl in place, so it needs a writable copy; on failure it
  // throws before VYK_ROOT is touched.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  setenv("VYK_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  removeTree(path_);
  if (hadPrevious_)
    setenv("VYK_ROOT", previous_.c_str(), 1);
  else
    unsetenv("VYK_ROOT");
}

std::string TempRoot::host(const std::string& daemonPath) const {
  // Both "user/x" and "/user/x" give <root>/user/x; an empty path gives "<root>/".
  if (daemonPath.empty() || daemonPath[0] != '/') return path_ + "/" + daemonPath;
  return path_ + daemonPath;
}

void TempRoot::mkdirs(const std::string& daemonPath) const {
  fs::create_directories(host(daemonPath));
}

void TempRoot::write(const std::string& daemonPath, const std::string& bytes) const {
  fs::path p(host(daemonPath));
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempRoot::read(const std::string& daemonPath) const {
  std::ifstream f(host(daemonPath), std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempRoot::exists(const std::string& daemonPath) const {
  std::error_code ec;
  // The error_code overload answers false instead of throwing when the path cannot be examined.
  return fs::exists(host(daemonPath), ec);
}

void removeTree(const std::string& hostPath) {
  // Refuses an empty path and the file system root outright.
  if (hostPath.empty() || hostPath == "/") return;
  std::error_code ec;
  fs::remove_all(hostPath, ec);
}

std::string sourceDir() {
  const char* s = std::getenv("VYK_TEST_SOURCE_DIR");
  return s ? s : ".";
}

std::string binaryDir() {
  const char* s = std::getenv("VYK_TEST_BINARY_DIR");
  return s ? s : ".";
}

int runCommand(const std::string& command, std::string* out) {
  // stderr is merged into the pipe, so *out holds both streams in the order they were written.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string buf;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) buf.append(chunk, n);
  int st = pclose(p);
  if (out) *out = buf;
  // A child ended by a signal answers -1, the same as a failed popen.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool isRoot() { return geteuid() == 0; }

}  // namespace vyk::test
