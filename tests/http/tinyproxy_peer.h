// tinyproxy in the foreground on a free loopback port, for the proxy tests:
// the caller adds its own configuration lines (ConnectPort, BasicAuth...).
// Its log has one "Request" line per request it read.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace vyk::test::http {

class TinyproxyPeer {
 public:
  TinyproxyPeer(const std::string& dir, const std::string& extraConfig)
      : server_([dir, extraConfig](uint16_t port) {
          std::string conf = dir + "/tinyproxy.conf";
          std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                              << "MaxClients 20\nLogLevel Info\nAllow 127.0.0.1\n"
                              << extraConfig;
          return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf};
        }, dir + "/tinyproxy.log"),
        log_(dir + "/tinyproxy.log") {}

  uint16_t port() const { return server_.port(); }

  // Request lines read since the last call ("GET http://... HTTP/1.1",
  // "CONNECT host:port HTTP/1.1"), once the `expected` ones are there.
  std::vector<std::string> requests(size_t expected = 0) {
    std::vector<std::string> out;
    for (const std::string& line : log_.fresh("]: Request (file descriptor ", expected))
      out.push_back(line.substr(line.find("): ") + 3));
    return out;
  }

 private:
  ServerProcess server_;
  LogLines log_;
};

}  // namespace vyk::test::http
