// Reading the scripted DHCP server's log: one JSON object per line, of
// which the tests only need flat fields.
#pragma once

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/wait.h"

namespace vyk::test {

struct DhcpLogLine {
  std::string text;
  // The raw value of a field ("" when absent); strings without quotes.
  std::string get(const std::string& key) const {
    std::smatch m;
    std::regex re("\"" + key + "\": (\"[^\"]*\"|\\[[^\\]]*\\]|[^,}]+)");
    if (!std::regex_search(text, m, re)) return "";
    std::string v = m[1];
    if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  bool has(const std::string& key) const { return !get(key).empty(); }
  double t() const { return std::stod(get("t")); }
};

inline std::vector<DhcpLogLine> readDhcpLog(const std::string& file) {
  std::vector<DhcpLogLine> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '{') out.push_back({line});
  return out;
}

// Received messages of one DHCP type, or ARP requests with type "arp".
inline std::vector<DhcpLogLine> dhcpLogMessages(const std::string& file, const std::string& type) {
  std::vector<DhcpLogLine> out;
  for (auto& l : readDhcpLog(file))
    if (type == "arp" ? l.get("arp") == "1" : l.get("type") == type) out.push_back(l);
  return out;
}

// Waits until the log holds a line with this text; false after the wait
// bound.
inline bool waitDhcpLog(const std::string& file, const std::string& text) {
  return waitUntil([&] {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  });
}

}  // namespace vyk::test
