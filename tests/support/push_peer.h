// A stand-in for the push server: push_ws_peer.py, a python3-websockets
// server over TLS on 127.0.0.1 of the test namespace the calling thread is
// in (port 443 unless told), answering each connection by a script entry
// and logging its handshake headers, the messages it reads and the pings
// it gets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test {

// One connection's script entry, written as the peer reads it.
struct PushPeerConnection {
  int status = 101;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string raw;                       // bytes sent instead of an answer
  bool noPong = false;                   // pings logged, never answered
  bool silent = false;                   // the handshake request logged, never answered
  std::vector<std::string> steps;        // JSON arrays, see push::step
};

namespace push {
std::string text(const std::string& message);
std::string binary(const std::string& bytes);
std::string textRepeat(const std::string& piece, int count);
std::string recv();
// Reads a request and answers it with its method and transaction id.
std::string reply(int returnCode);
std::string waitPing();
std::string gate(const std::string& path);
std::string mark(const std::string& name);
std::string hold();
std::string close();
}  // namespace push

struct PushPeerMessage {
  int conn = 0;
  std::string type;  // "text" or "binary"
  std::string payload;
};

class PushPeer {
 public:
  // Listens on `address` (as OnlinePeer does).
  PushPeer(const std::string& dir, const TlsCert& cert, const std::vector<PushPeerConnection>& script,
           uint16_t port = 443, const std::string& address = "127.0.0.1");
  ~PushPeer();
  PushPeer(const PushPeer&) = delete;
  PushPeer& operator=(const PushPeer&) = delete;

  bool ok() const { return process_ != nullptr && process_->port() != 0; }

  // Log lines of a kind ("CONN", "PATH", "HDR", "MSG", "PING", "MARK",
  // "CLOSED"), after the kind.
  std::vector<std::string> lines(const std::string& kind) const;
  // The handshake request headers of connection `conn`, in order.
  std::vector<std::pair<std::string, std::string>> headers(int conn) const;
  std::vector<PushPeerMessage> messages() const;
  // Waits (with a bound that only catches hangs) for n lines of a kind.
  bool wait(const std::string& kind, size_t n) const;

 private:
  std::string log_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace vyk::test
