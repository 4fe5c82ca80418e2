/*
 * Writes each connection's script entry into a JSON file, starts push_ws_peer.py under python3
 * with the address, port, certificate, key, script and log paths, and answers queries by reading
 * the log the script appends to. The push helpers build the JSON step arrays that a script entry
 * carries. hex and jsonString keep arbitrary bytes as text on the way out, and unhex undoes the
 * hex form on the way back. The log queries keep lines that begin with a kind word, and headers
 * and messages split those lines into whitespace-separated fields.
 */
#include "support/push_peer.h"

#include <fstream>
#include <sstream>

#include "support/data_root.h"
#include "support/wait.h"

namespace vyk::test {

namespace {

// Two lowercase digits per byte, high nibble first: byte 0x5D becomes "5d", and an empty input
// gives an empty string.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  // Decodes digit pairs with base-16 std::stoi; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// A JSON string of any bytes: the peer reads it back as text.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

namespace push {
std::string text(const std::string& message) { return "[\"text\"," + jsonString(message) + "]"; }
std::string binary(const std::string& bytes) { return "[\"binary\",\"" + hex(bytes) + "\"]"; }
std::string textRepeat(const std::string& piece, int count) {
  return "[\"textrep\"," + jsonString(piece) + "," + std::to_string(count) + "]";
}
std::string recv() { return "[\"recv\"]"; }
std::string reply(int returnCode) { return "[\"reply\"," + std::to_string(returnCode) + "]"; }
std::string waitPing() { return "[\"waitping\"]"; }
std::string gate(const std::string& path) { return "[\"gate\"," + jsonString(path) + "]"; }
std::string mark(const std::string& name) { return "[\"mark\"," + jsonString(name) + "]"; }
std::string hold() { return "[\"hold\"]"; }
std::string close() { return "[\"close\"]"; }
}  // namespace push

PushPeer::PushPeer(const std::string& dir, const TlsCert& cert, const std::vector<PushPeerConnection>& script,
                   uint16_t port, const std::string& address)
    : log_(dir + "/push_peer.log") {
  // Numbers the script files so that several peers sharing one directory each get a file of their
  // own.
  static int counter = 0;
  const std::string scriptPath = dir + "/push_script_" + std::to_string(counter++) + ".json";
  {
    std::ofstream f(scriptPath);
    f << "[";
    for (size_t c = 0; c < script.size(); ++c) {
      const PushPeerConnection& e = script[c];
      f << (c ? "," : "") << "{\"status\":" << e.status << ",\"headers\":[";
      for (size_t h = 0; h < e.headers.size(); ++h)
        f << (h ? "," : "") << "[" << jsonString(e.headers[h].first) << "," << jsonString(e.headers[h].second) << "]";
      f << "]";
      // Raw bytes go as hex because the script file must be valid JSON text.
      if (!e.raw.empty()) f << ",\"raw\":\"" << hex(e.raw) << "\"";
      if (e.noPong) f << ",\"nopong\":true";
      if (e.silent) f << ",\"silent\":true";
      f << ",\"steps\":[";
      for (size_t s = 0; s < e.steps.size(); ++s) f << (s ? "," : "") << e.steps[s];
      f << "]}";
    }
    f << "]";
  }
  // Empties the log, so that lines from an earlier peer at the same path are not counted by lines
  // or wait.
  std::ofstream(log_, std::ios::trunc);
  const std::string program = sourceDir() + "/tests/support/push_ws_peer.py";
  // The lambda captures by reference; this is sound because ServerProcess calls it only inside its
  // own constructor, while cert, address and scriptPath are still alive.
  process_ = std::make_unique<ServerProcess>(
      [&](uint16_t p) {
        return std::vector<std::string>{"/usr/bin/python3", program,     address, std::to_string(p),
                                        cert.certPath,      cert.keyPath, scriptPath,  log_};
      },
      dir + "/push_peer.out", port);
}

PushPeer::~PushPeer() = default;

std::vector<std::string> PushPeer::lines(const std::string& kind) const {
  std::vector<std::string> out;
  std::ifstream f(log_);
  std::string line;
  // Matching the kind plus a space at position 0 keeps "MARK" from matching a longer word; "HDR 0
  // host 6c" for kind "HDR" yields "0 host 6c".
  while (std::getline(f, line))
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
  return out;
}

std::vector<std::pair<std::string, std::string>> PushPeer::headers(int conn) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& l : lines("HDR")) {
    std::istringstream fields(l);
    int n = -1;
    std::string name, value;
    fields >> n >> name >> value;
    if (n == conn) out.emplace_back(name, unhex(value));
  }
  return out;
}

std::vector<PushPeerMessage> PushPeer::messages() const {
  std::vector<PushPeerMessage> out;
  for (const std::string& l : lines("MSG")) {
    std::istringstream fields(l);
    PushPeerMessage m;
    size_t length = 0;
    std::string payload;
    // The logged length is read only to step past it; the payload is decoded from hex.
    fields >> m.conn >> m.type >> length >> payload;
    m.payload = unhex(payload);
    out.push_back(m);
  }
  return out;
}

bool PushPeer::wait(const std::string& kind, size_t n) const {
  // Each poll rereads the whole log file.
  return waitUntil([&] { return lines(kind).size() >= n; });
}

}  // namespace vyk::test
