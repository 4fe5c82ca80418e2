// A stand-in for the online service's servers: online_peer.py, an HTTPS
// server on 127.0.0.1:443 of the test namespace the calling thread is in,
// with a certificate of the test's choosing, answering each connection by
// a script of steps (reads, replies, partial replies and stalls) and
// logging the bytes of every request it reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test {

// One step of a connection's script.
struct PeerStep {
  std::string json;
};

namespace peer {
PeerStep read();
PeerStep send(const std::string& bytes);
PeerStep sendRepeat(const std::string& bytes, int count);
PeerStep mark(const std::string& name);
// Reads until the client closes (a peer that stalls), then logs it.
PeerStep drain();
// Sends the bytes again and again, `ms` apart (0: as fast as the client
// reads), until the client closes, then logs that.
PeerStep repeat(const std::string& bytes, int ms);
PeerStep close();
// Waits until the file exists: the test opens the gate when it is ready.
PeerStep gate(const std::string& path);

// A reply: status line, the given header lines, "Content-Length" (unless
// chunked or told otherwise) and the body.
std::string reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, bool contentLength = true);
// The same body as one chunk and the last chunk.
std::string chunkedReply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body);
// Read one request, send the reply, close.
std::vector<PeerStep> answer(const std::string& bytes);
}  // namespace peer

using PeerScript = std::vector<std::vector<PeerStep>>;

class OnlinePeer {
 public:
  // Starts the peer in `dir` (its script, log and output live there),
  // listening on `address` ("0.0.0.0": every address of the namespace,
  // for a peer that a test namespace's neighbour reaches).
  OnlinePeer(const std::string& dir, const TlsCert& cert, const PeerScript& script, uint16_t port = 443,
             const std::string& address = "127.0.0.1");
  ~OnlinePeer();
  OnlinePeer(const OnlinePeer&) = delete;
  OnlinePeer& operator=(const OnlinePeer&) = delete;

  bool ok() const { return process_ != nullptr && process_->port() != 0; }

  // The requests read so far, in the order they were read.
  std::vector<std::string> requests() const;
  // Waits (with a bound that only catches hangs) for n requests, a mark,
  // a client's close of connection `conn`, or a failed handshake.
  bool waitRequests(size_t n) const;
  bool waitMark(const std::string& name) const;
  bool waitClosed(int conn) const;
  bool waitTlsFailure() const;
  // Log lines of a kind ("REQ", "MARK", "CLOSED", "TLSFAIL"), after the kind.
  std::vector<std::string> lines(const std::string& kind) const;

 private:
  std::string dir_, log_;
  std::unique_ptr<ServerProcess> process_;
};

// Pieces of one logged request.
struct PeerRequest {
  std::string requestLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent
  bool has(const std::string& name) const;
};
PeerRequest parseRequest(const std::string& bytes);

}  // namespace vyk::test
