#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/nginx_peer.h"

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
    for (int i = 0; i < 250 && port_ == 0; ++i) {
      if (loopbackListening(port) && listenerOwnedBy(pid_, port)) port_ = port;
      else if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      if (pid_ < 0) break;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

std::vector<std::string> LogLines::fresh(const std::string& marker) {
  std::vector<std::string> all;
  for (int i = 0, stable = 0; i < 100 && stable < 5; ++i) {
    std::ifstream f(path_);
    std::vector<std::string> now;
    std::string line;
    while (std::getline(f, line)) {
      size_t at = line.find(marker);
      if (at != std::string::npos) now.push_back(line.substr(at + marker.size()));
    }
    stable = now.size() == all.size() ? stable + 1 : 0;
    all = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
  seen_ = all.size();
  return out;
}

}  // namespace vyk::test
