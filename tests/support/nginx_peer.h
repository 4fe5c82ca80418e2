// nginx on an ephemeral loopback port for tests: a generated configuration
// in a temporary folder, started in the foreground as a ServerProcess,
// stopped (and the folder removed) when destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/server_process.h"

namespace vyk::test {

// A loopback port the kernel just handed out (0 when none), and whether
// something listens on a loopback port.
uint16_t freeLoopbackPort();
bool loopbackListening(uint16_t port);
// Whether the listener on the port belongs to `pid` or a descendant of it.
// A free port picked here may be picked by a parallel test too; its server
// then fails to bind while the other one answers, so a connect alone would
// hand this test the other test's server.
bool listenerOwnedBy(pid_t pid, uint16_t port);

class NginxPeer {
 public:
  // `locations` is pasted into the server block (nginx syntax).
  explicit NginxPeer(const std::string& locations) : NginxPeer(locations, "", "") {}
  // `listenOptions` follows the address on the listen line (e.g. "ssl");
  // `httpExtra` goes into the http block (e.g. a log_format).
  NginxPeer(const std::string& locations, const std::string& listenOptions,
            const std::string& httpExtra);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  bool ok() const { return port() != 0; }
  uint16_t port() const;
  std::string url(const std::string& path = "/") const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace vyk::test
