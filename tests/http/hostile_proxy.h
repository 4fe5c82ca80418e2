// A tunnelling proxy (hostile_proxy.py) on a loopback port: it answers a
// CONNECT with a reply of the test's choosing, then relays each piece as it
// comes between the client and the requested port of 127.0.0.1.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace vyk::test::http {

class HostileProxy {
 public:
  // The reply, then `pad` bytes "x".
  HostileProxy(const std::string& reply, size_t pad)
      : server_([reply, pad](uint16_t port) {
          const char* src = getenv("VYK_TEST_SOURCE_DIR");
          return std::vector<std::string>{
              "/usr/bin/python3", std::string(src != nullptr ? src : ".") + "/tests/http/hostile_proxy.py",
              std::to_string(port), hex(reply), std::to_string(pad)};
        }) {}
  uint16_t port() const { return server_.port(); }

 private:
  static std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
      out += digits[ch >> 4];
      out += digits[ch & 15];
    }
    return out;
  }
  ServerProcess server_;
};

// The honest answer to a CONNECT.
inline constexpr char kTunnelEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

}  // namespace vyk::test::http
