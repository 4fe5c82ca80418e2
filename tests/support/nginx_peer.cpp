/*
 * Helpers for tests that run servers on loopback ports, plus an nginx runner built on them.
 * freePort asks the kernel for a port, listening probes one by connecting, and listenerOwnedBy
 * matches listening sockets in the calling thread's TCP tables against the file descriptors of a
 * process tree. NginxPeer makes a temporary folder and hands ServerProcess a builder that, given a
 * port, writes nginx.conf there and answers the command line. The destructor stops the process
 * before it deletes the folder.
 */
#include "support/nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace vyk::test {

namespace {

// A port the kernel just handed out; nginx binds it right after.
uint16_t freePort() {
  // Port 0, left by the zeroed address, makes bind take any free loopback port; getsockname reads
  // back which one. The socket is closed before returning, so the port is free again and anyone
  // may take it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  // If bind or getsockname fails, the answer stays 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool listening(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Socket inodes listening on the port, from the kernel's TCP tables.
std::set<std::string> listenerInodes(uint16_t port) {
  std::set<std::string> inodes;
  // thread-self gives the tables of the network namespace the calling thread is in, so a thread
  // that entered a test namespace sees that namespace's sockets.
  for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    // Drops the column heading line.
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Rows that do not yield ten fields are skipped.
      if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      // The local address is hex "address:port" and state 0A is a listening socket; for example
      // "0100007F:1F90" gives port 0x1F90, which is 8080.
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos &&
          std::stoul(local.substr(colon + 1), nullptr, 16) == port)
        inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

uint16_t freeLoopbackPort() { return freePort(); }
bool loopbackListening(uint16_t port) { return listening(port); }

// Searches the tree depth first: it starts with pid, then adds the children listed under each
// thread's "children" file.
bool listenerOwnedBy(pid_t pid, uint16_t port) {
  const std::set<std::string> inodes = listenerInodes(port);
  // With no listener on the port there is nothing to match, so no process is read.
  if (inodes.empty()) return false;
  // Errors go to ec, so a process or descriptor that vanishes mid-walk yields an empty listing
  // instead of an exception.
  std::error_code ec;
  std::vector<std::string> pending{std::to_string(pid)};
  while (!pending.empty()) {
    const std::string p = pending.back();
    pending.pop_back();
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + p + "/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      // A socket descriptor links to "socket:[12345]"; substr(8, size - 9) strips the 8-character
      // prefix and the bracket, leaving "12345".
      if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + p + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (std::string child; children >> child;) pending.push_back(child);
    }
  }
  return false;
}

NginxPeer::NginxPeer(const std::string& locations, const std::string& listenOptions,
                     const std::string& httpExtra) {
  char tmpl[] = "/tmp/vyk_nginx_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  // The builder gets the port to use and returns nginx's argument list.
  process_ = std::make_unique<ServerProcess>([&](uint16_t port) {
    // Running without daemonising or a master process keeps nginx as one foreground process. The
    // pid file, error log and every temp path point into dir_.
    std::ofstream(dir_ + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << dir_ << "/body;\n"
        << "  proxy_temp_path " << dir_ << "/proxy;\n"
        << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
        << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
        << "  scgi_temp_path " << dir_ << "/scgi;\n"
        << "  default_type text/plain;\n" << httpExtra << "\n"
        << "  server {\n    listen 127.0.0.1:" << port
        << (listenOptions.empty() ? "" : " " + listenOptions) << ";\n"
        << locations << "\n  }\n}\n";
    // -p sets nginx's prefix to the folder, and -c points it at the generated file.
    return std::vector<std::string>{"/usr/sbin/nginx", "-p", dir_, "-c", dir_ + "/nginx.conf"};
  });
}

NginxPeer::~NginxPeer() {
  // The process is stopped first so nginx no longer writes into the folder being removed.
  process_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// When mkdtemp failed there is no process and the answer is 0, which makes ok() false.
uint16_t NginxPeer::port() const { return process_ != nullptr ? process_->port() : 0; }

std::string NginxPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

}  // namespace vyk::test
