// Server programs for tests: one started in the foreground on a free
// loopback port and stopped by its pid, and the lines it appends to a log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyk::test {

class ServerProcess {
 public:
  // Writes the server's configuration for a port and gives its argv
  // (argv[0] an absolute path).  Tried on up to five ports, until the
  // server listens on one; its standard output and error go to `output`
  // when given.  A fixed port (a service's own, in a test namespace) is
  // tried alone.
  using Configure = std::function<std::vector<std::string>(uint16_t port)>;
  explicit ServerProcess(const Configure& configure, const std::string& output = "", uint16_t fixedPort = 0);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }

 private:
  void stop();
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The lines of a log that hold a marker.  Servers write a line after they
// have answered, so a client that got its answer may look too early.
class LogLines {
 public:
  explicit LogLines(std::string path) : path_(std::move(path)) {}
  // Lines added since the last call, each as the text after the marker:
  // read once at least `expected` are there (the requests the caller had
  // answered) and their number has settled.
  std::vector<std::string> fresh(const std::string& marker, size_t expected = 0);

 private:
  std::string path_;
  size_t seen_ = 0;
};

}  // namespace vyk::test
