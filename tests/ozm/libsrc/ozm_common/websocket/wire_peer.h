// Pieces of the WebSocket tests: the peers of ws_peer.py (python3-websockets
// and a scripted raw server) on loopback, plain or TLS with a "localhost"
// certificate from the build's test CA, and a client driver made of the
// wire pieces over the network binding.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/vyk_net.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"
#include "ssl/vyk_ssl.h"
#include "support/data_root.h"
#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test::ws {

using namespace VykOzmWebSocket;

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
inline std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}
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

// The accept value RFC 6455 derives from a key, computed here with OpenSSL.
inline std::string acceptOf(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// A server frame (unmasked unless a key is given).
inline std::string frame(int op, const std::string& payload, bool fin = true,
                         const std::string& key = "") {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | op);
  const uint8_t mask = key.empty() ? 0 : 0x80;
  const uint64_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(mask | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(mask | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    f += static_cast<char>(mask | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
  }
  f += key;
  for (size_t i = 0; i < payload.size(); ++i)
    f += key.empty() ? payload[i] : static_cast<char>(payload[i] ^ key[i % 4]);
  return f;
}

inline std::string peerScript() {
  return sourceDir() + "/tests/ozm/libsrc/ozm_common/websocket/ws_peer.py";
}

// The network and TLS libraries, a root list holding the test CAs, and a
// "localhost" certificate from test CA 1.
class WireEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/tls";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    good_ = issueCert(dir_, "good", TlsCertRequest{}, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(good_.certPath.empty());
    ASSERT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("wstest", 64 * 1024, 0);
    ssl_ = vykSslInit(1024 * 1024);
    ASSERT_GT(ssl_, 0);
  }
  void TearDown() override {
    if (ssl_ > 0) vykSslTerm(ssl_);
    if (pool_ >= 0) vykNetPoolDestroy(pool_);
  }

  // python3-websockets, plain or with the given certificate.
  std::unique_ptr<ServerProcess> echoPeer(const TlsCert* cert = nullptr, bool keepalive = false) {
    return std::make_unique<ServerProcess>([this, cert, keepalive](uint16_t port) {
      std::vector<std::string> argv{"/usr/bin/python3", peerScript(),
                                    keepalive ? "echo-keepalive" : "echo", std::to_string(port)};
      if (cert != nullptr) {
        argv.push_back(cert->certPath);
        argv.push_back(cert->keyPath);
      }
      return argv;
    }, root_.path() + "/echo.out");
  }

  // The scripted peer: one JSON list of steps per connection.
  std::unique_ptr<ServerProcess> rawPeer(const std::vector<std::string>& connections,
                                         const TlsCert* cert = nullptr) {
    static int serial = 0;
    const std::string base = root_.path() + "/raw" + std::to_string(serial++);
    // The first connection is the probe that waits for the port.
    std::string json = "[[]";
    for (const std::string& c : connections) json += "," + c;
    std::ofstream(base + ".json") << json << "]";
    rawLog_ = base + ".log";
    return std::make_unique<ServerProcess>([=](uint16_t port) {
      std::vector<std::string> argv{"/usr/bin/python3", peerScript(), "raw", std::to_string(port),
                                    base + ".json", base + ".log"};
      if (cert != nullptr) {
        argv.push_back(cert->certPath);
        argv.push_back(cert->keyPath);
      }
      return argv;
    }, base + ".out");
  }

  // Lines of the raw peer's log holding a marker, waiting until `count` are there.
  std::vector<std::string> rawLog(const std::string& marker, size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {  // a bound that only catches a hang
      lines.clear();
      std::ifstream f(rawLog_);
      std::string line;
      while (std::getline(f, line))
        if (line.find(marker) != std::string::npos) lines.push_back(line);
      if (lines.size() >= count) break;
      usleep(10000);
    }
    return lines;
  }

  TempRoot root_;
  std::string dir_;
  TlsCert good_;
  std::string rawLog_;
  int32_t pool_ = -1, ssl_ = -1;
};

inline std::string handshakeOk(const std::string& protocol = "ozm-pushpacket",
                               const std::string& extra = "") {
  std::string t = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: {accept}\r\n";
  if (!protocol.empty()) t += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
  return t + extra + "\r\n";
}
inline std::string step(const std::string& kind, const std::string& text) {
  return "[\"" + kind + "\"," + jsonText(text) + "]";
}
inline std::string steps(const std::vector<std::string>& list) {
  std::string s = "[";
  for (size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + list[i];
  return s + "]";
}

}  // namespace vyk::test::ws
