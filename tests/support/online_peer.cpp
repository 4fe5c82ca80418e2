/*
 * Drives the Python HTTPS peer. The peer::* helpers build the JSON for each script step and raw
 * HTTP replies. The constructor writes the script to a numbered file, empties the log and starts
 * the program through ServerProcess. The query methods reread the log, where each line reads "KIND
 * rest"; the wait methods poll them through waitUntil. parseRequest splits one request, as
 * returned by requests(), into its request line, headers and body.
 */
#include "support/online_peer.h"

#include <strings.h>

#include <fstream>
#include <sstream>

#include "support/data_root.h"
#include "support/wait.h"

namespace vyk::test {

namespace {

// Each byte becomes two lowercase digits, so "\n" gives "0a". Step bytes therefore pass through
// the JSON string without escaping.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Inverts hex; an odd last digit is ignored, and stoi throws on a non-hex pair.
std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
  return out;
}

}  // namespace

namespace peer {

// Each step is a JSON array whose first element names the action.
PeerStep read() { return {"[\"read\"]"}; }
PeerStep send(const std::string& bytes) { return {"[\"send\"," + quoted(hex(bytes)) + "]"}; }
PeerStep sendRepeat(const std::string& bytes, int count) {
  return {"[\"sendrep\"," + quoted(hex(bytes)) + "," + std::to_string(count) + "]"};
}
// The name is sent hex-encoded, and waitMark compares logged marks against hex(name).
PeerStep mark(const std::string& name) { return {"[\"mark\"," + quoted(hex(name)) + "]"}; }
PeerStep drain() { return {"[\"drain\"]"}; }
PeerStep repeat(const std::string& bytes, int ms) {
  return {"[\"repeat\"," + quoted(hex(bytes)) + "," + std::to_string(ms) + "]"};
}
PeerStep close() { return {"[\"close\"]"}; }
PeerStep gate(const std::string& path) { return {"[\"gate\"," + quoted(path) + "]"}; }

std::string reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, bool contentLength) {
  // The reason phrase is the fixed word "Status", and every reply asks for the connection to
  // close.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headerLines(headers);
  // Without Content-Length, the body's end is marked only by the close.
  if (contentLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + body;
  return out;
}

std::string chunkedReply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body) {
  // Chunk sizes are hex: a 26-byte body gives "1a".
  std::ostringstream size;
  size << std::hex << body.size();
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headerLines(headers) +
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size.str() + "\r\n" + body + "\r\n0\r\n\r\n";
}

// A single connection's script.
std::vector<PeerStep> answer(const std::string& bytes) { return {read(), send(bytes), close()}; }

}  // namespace peer

OnlinePeer::OnlinePeer(const std::string& dir, const TlsCert& cert, const PeerScript& script, uint16_t port,
                       const std::string& address)
    : dir_(dir), log_(dir + "/peer.log") {
  // The counter gives each peer made by this process its own script file, even when several share
  // dir.
  static int counter = 0;
  const std::string scriptPath = dir + "/peer_script_" + std::to_string(counter++) + ".json";
  {
    std::ofstream f(scriptPath);
    // The file holds one array per connection, each listing that connection's steps: {{read(),
    // close()}} is written as [[["read"],["close"]]].
    f << "[";
    for (size_t c = 0; c < script.size(); ++c) {
      f << (c ? "," : "") << "[";
      for (size_t s = 0; s < script[c].size(); ++s) f << (s ? "," : "") << script[c][s].json;
      f << "]";
    }
    f << "]";
  }
  // Emptying the log keeps lines from an earlier peer in the same folder out of lines() and the
  // waits.
  std::ofstream(log_, std::ios::trunc);
  const std::string program = sourceDir() + "/tests/support/online_peer.py";
  process_ = std::make_unique<ServerProcess>(
      [&](uint16_t p) {
        return std::vector<std::string>{"/usr/bin/python3", program, address, std::to_string(p),
                                        cert.certPath,      cert.keyPath, scriptPath, log_};
      },
      dir + "/peer.out", port);
}

OnlinePeer::~OnlinePeer() = default;

// Rereads the whole log on every call. The "KIND " prefix with its space keeps "REQ" from matching
// a longer kind.
std::vector<std::string> OnlinePeer::lines(const std::string& kind) const {
  std::vector<std::string> out;
  std::ifstream f(log_);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
  return out;
}

std::vector<std::string> OnlinePeer::requests() const {
  std::vector<std::string> out;
  for (const std::string& l : lines("REQ")) {
    // A REQ line's rest is a first token, then the request as hex; a line without a space gives an
    // empty request.
    const size_t space = l.find(' ');
    out.push_back(space == std::string::npos ? "" : unhex(l.substr(space + 1)));
  }
  return out;
}

bool OnlinePeer::waitRequests(size_t n) const {
  return waitUntil([&] { return lines("REQ").size() >= n; });
}

bool OnlinePeer::waitMark(const std::string& name) const {
  return waitUntil([&] {
    for (const std::string& l : lines("MARK"))
      if (l.substr(l.find(' ') + 1) == hex(name)) return true;
    return false;
  });
}

bool OnlinePeer::waitClosed(int conn) const {
  return waitUntil([&] {
    for (const std::string& l : lines("CLOSED"))
      if (l == std::to_string(conn)) return true;
    return false;
  });
}

bool OnlinePeer::waitTlsFailure() const {
  return waitUntil([&] { return !lines("TLSFAIL").empty(); });
}

// Names match without regard to case, and the first match wins; an absent header and an empty
// value both give "", which has() tells apart.
std::string PeerRequest::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return "";
}

bool PeerRequest::has(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

PeerRequest parseRequest(const std::string& bytes) {
  PeerRequest r;
  // Without a blank line, the whole input counts as the head and the body is empty.
  const size_t end = bytes.find("\r\n\r\n");
  const std::string head = bytes.substr(0, end);
  r.body = end == std::string::npos ? "" : bytes.substr(end + 4);
  size_t pos = 0;
  bool first = true;
  // Using <= lets a last line with no CRLF still be read; pos = eol + 2 then passes the end and
  // stops the loop.
  while (pos <= head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    if (first) {
      r.requestLine = line;
      first = false;
    } else if (!line.empty()) {
      const size_t colon = line.find(':');
      // A line with no colon becomes a name equal to the whole line with an empty value. Only
      // leading spaces are stripped from a value.
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = eol + 2;
  }
  return r;
}

}  // namespace vyk::test
