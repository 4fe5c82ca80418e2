#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/nginx_peer.h"
#include "support/wait.h"

extern char** environ;

namespace vyk::test {

ServerProcess::ServerProcess(const Configure& configure, const std::string& output, uint16_t fixedPort) {
  for (int attempt = 0; attempt < (fixedPort != 0 ? 1 : 5) && port_ == 0; ++attempt) {
    uint16_t port = fixedPort != 0 ? fixedPort : freeLoopbackPort();
    std::vector<std::string> args = configure(port);
    if (args.empty()) return;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Ready once its own listener takes a connection; an interpreter
    // starting on a busy machine can take seconds before that.  Another
    // test's server on the port is never connected to.
    bool ended = false;
    const bool ready = waitUntil([&] {
      if (listenerOwnedBy(pid_, port) && loopbackListening(port)) return true;
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      return ended;
    });
    if (ended) pid_ = -1;
    else if (ready) port_ = port;
    if (port_ == 0) stop();
  }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::vector<std::string> LogLines::fresh(const std::string& marker, size_t expected) {
  auto read = [&] {
    std::vector<std::string> now;
    std::ifstream f(path_);
    std::string line;
    while (std::getline(f, line)) {
      size_t at = line.find(marker);
      if (at != std::string::npos) now.push_back(line.substr(at + marker.size()));
    }
    return now;
  };
  std::vector<std::string> all;
  // The lines the caller knows are coming, however late the server writes
  // them; then any extra ones it wrote at about the same time.
  waitUntil([&] {
    all = read();
    return all.size() >= seen_ + expected;
  });
  for (int i = 0, stable = 0; i < 100 && stable < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> now = read();
    stable = now.size() == all.size() ? stable + 1 : 0;
    all = std::move(now);
  }
  std::vector<std::string> out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
  seen_ = all.size();
  return out;
}

}  // namespace vyk::test
