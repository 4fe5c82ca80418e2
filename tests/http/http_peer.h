// Pieces of the request engine tests: the scripted raw peer (raw_peer.py)
// on a loopback port with the request bytes it captured, and a client
// context with one template.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_engine.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "support/data_root.h"
#include "support/wait.h"

extern char** environ;

namespace vyk::test::http {

// One connection's steps, as raw_peer.py reads them.
using Steps = std::vector<std::string>;  // JSON texts of the steps

inline std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}
inline std::string readStep() { return "[\"read\"]"; }
inline std::string sendStep(const std::string& text) { return "[\"send\"," + jsonText(text) + "]"; }
inline std::string sendRepStep(const std::string& text, int n) {
  return "[\"sendrep\"," + jsonText(text) + "," + std::to_string(n) + "]";
}
inline std::string closeStep() { return "[\"close\"]"; }
inline std::string drainStep() { return "[\"drain\"]"; }
inline std::string headCloseStep() { return "[\"headclose\"]"; }
inline std::string sleepStep(double s) { return "[\"sleep\"," + std::to_string(s) + "]"; }
// The text in pieces of `piece` bytes, `gap` seconds apart; the peer closes
// the connection once `cap` seconds have passed.
inline std::string pacedStep(const char* kind, const std::string& text, int piece, double gap,
                             double cap) {
  return "[\"" + std::string(kind) + "\"," + jsonText(text) + "," + std::to_string(piece) + "," +
         std::to_string(gap) + "," + std::to_string(cap) + "]";
}
inline std::string trickleStep(const std::string& text, int piece, double gap, double cap) {
  return pacedStep("trickle", text, piece, gap, cap);
}
// Over TLS: the text as one record, whose bytes on the socket are paced
// as trickleStep paces its text.
inline std::string recordTrickleStep(const std::string& text, int piece, double gap, double cap) {
  return pacedStep("recordtrickle", text, piece, gap, cap);
}

// The scripted peer; stopped when destroyed.  Given a certificate and its
// key (PEM files) it speaks TLS on every connection.
class RawPeer {
 public:
  explicit RawPeer(const std::vector<Steps>& script, const std::string& certPath = "",
                   const std::string& keyPath = "")
      : tls_(!certPath.empty()) {
    static int serial = 0;
    std::string dir = std::string(getenv("VYK_ROOT") ? getenv("VYK_ROOT") : "/tmp");
    base_ = dir + "/raw_peer_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    std::ofstream(base_ + ".json") << scriptJson(script);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* src = getenv("VYK_TEST_SOURCE_DIR");
    std::string peerPy = std::string(src != nullptr ? src : ".") + "/tests/http/raw_peer.py";
    std::string json = base_ + ".json", log = base_ + ".log";
    // Debian's interpreter; a shim in PATH costs seconds per start.
    const char* py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<char*> argv = {const_cast<char*>(py), const_cast<char*>(peerPy.c_str()),
                               const_cast<char*>(json.c_str()), const_cast<char*>(log.c_str())};
    if (tls_) {
      argv.push_back(const_cast<char*>(certPath.c_str()));
      argv.push_back(const_cast<char*>(keyPath.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, py, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    if (f != nullptr && std::fscanf(f, "%hu", &port_) != 1) port_ = 0;
    if (f != nullptr) std::fclose(f);
  }
  ~RawPeer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::remove((base_ + ".json").c_str());
    std::remove((base_ + ".log").c_str());
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  uint16_t port() const { return port_; }
  // A TLS peer is named "localhost", the name its certificates carry.
  std::string url(const std::string& path = "/") const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }

  // The requests captured so far: {connection index, bytes}.
  std::vector<std::pair<int, std::string>> requests() const {
    std::vector<std::pair<int, std::string>> out;
    std::ifstream f(base_ + ".log");
    std::string line;
    while (std::getline(f, line)) {
      int conn = std::atoi(line.c_str() + line.find(':') + 1);
      size_t q = line.find("\"req\": \"") + 8;
      std::string hex = line.substr(q, line.find('"', q) - q);
      std::string bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.emplace_back(conn, bytes);
    }
    return out;
  }
  // Waits until n requests were captured (bounded).
  std::vector<std::pair<int, std::string>> waitRequests(size_t n) const {
    waitUntil([&] { return requests().size() >= n; });
    return requests();
  }

 private:
  static std::string scriptJson(const std::vector<Steps>& script) {
    std::string s = "[";
    for (size_t i = 0; i < script.size(); ++i) {
      s += i ? ",[" : "[";
      for (size_t k = 0; k < script[i].size(); ++k) s += (k ? "," : "") + script[i][k];
      s += "]";
    }
    return s + "]";
  }
  bool tls_;
  std::string base_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  uint16_t port_ = 0;
};

// The network library, a client context and one template (HTTP/1.1 unless
// said otherwise) with short time-outs.
class Client {
 public:
  explicit Client(int32_t httpVer = VYK_HTTP_VERSION_1_1, size_t heap = 256 * 1024) {
    EXPECT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("httptest", 64 * 1024, 0);
    ctx_ = vykHttpInit(pool_, 0, heap);
    EXPECT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "Tester", httpVer, 0);
    EXPECT_GT(tmpl_, 0);
    EXPECT_EQ(vykHttpSetRecvTimeOut(tmpl_, 5000000), 0);
    EXPECT_EQ(vykHttpSetSendTimeOut(tmpl_, 5000000), 0);
    EXPECT_EQ(vykHttpSetConnectTimeOut(tmpl_, 5000000), 0);
  }
  ~Client() {
    if (ctx_ > 0) {
      EXPECT_EQ(vykHttpTerm(ctx_), 0);
    }
    if (pool_ >= 0) vykNetPoolDestroy(pool_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int32_t ctx() const { return ctx_; }
  int32_t tmpl() const { return tmpl_; }
  int32_t conn(const std::string& url, int32_t keepAlive = 1) const {
    return vykHttpCreateConnectionWithURL(tmpl_, url.c_str(), keepAlive);
  }

 private:
  int32_t pool_ = -1;
  int32_t ctx_ = -1;
  int32_t tmpl_ = -1;
};

// Reads a body to its end; the last result (0 or an error) in *last.
inline std::string readAll(int32_t req, int32_t* last = nullptr, size_t piece = 4096) {
  std::string body;
  std::vector<char> buf(piece);
  for (;;) {
    int32_t n = vykHttpReadData(req, buf.data(), buf.size());
    if (n <= 0) {
      if (last != nullptr) *last = n;
      return body;
    }
    body.append(buf.data(), static_cast<size_t>(n));
  }
}

// One blocking GET on a connection: its status, the body in *body.
inline int32_t getStatus(int32_t conn, const std::string& path, std::string* body = nullptr) {
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path.c_str(), 0);
  EXPECT_GT(req, 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  int32_t status = 0;
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
  std::string text = readAll(req);
  if (body != nullptr) *body = text;
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  return status;
}

}  // namespace vyk::test::http
