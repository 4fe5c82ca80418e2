// The interface map (VYK_NET_IFMAP), read on every use so that a test or
// the start script can point the daemon's names at other host interfaces.
// It lives in the system-call layer: every name or index the layer hands
// to the host passes through it.
#include "net/sys/if_map.h"

#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vyk::net {
namespace {

const char* const kIfNames[kIfNameCount] = {"lo0",  "eth0", "eth1", "dbg0",   "wlan0",
                                            "wlan1", "gbe0", "bt0",  "phone0", "pppoe0"};

bool validHostName(const std::string& n) {
  if (n.empty() || n.size() >= IF_NAMESIZE) return false;
  for (char c : n)
    if (c == '/' || c == ':' || c == ',' || c == '=' || c <= ' ' || c > '~') return false;
  return true;
}

// Parses the setting; malformed or unknown pairs are reported and skipped.
// A name the setting does not list stands for no interface: the library
// must never reach a host interface that nobody handed to it.
void readMap(std::string out[kIfNameCount]) {
  for (int i = 0; i < kIfNameCount; ++i) out[i].clear();
  const char* env = std::getenv("VYK_NET_IFMAP");
  if (env == nullptr) return;
  std::string text(env);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string pair = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    int key = -1;
    if (eq != std::string::npos)
      for (int i = 0; i < kIfNameCount; ++i)
        if (pair.compare(0, eq, kIfNames[i]) == 0 && eq == std::strlen(kIfNames[i])) key = i;
    std::string host = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (key < 0 || !validHostName(host)) {
      std::fprintf(stderr, "[LIBNET] VYK_NET_IFMAP: ignoring \"%s\"\n", pair.c_str());
      continue;
    }
    out[key] = host;
  }
}

}  // namespace

const char* ifmapDaemonName(int key) {
  return key >= 0 && key < kIfNameCount ? kIfNames[key] : nullptr;
}

std::string ifmapHostName(int key) {
  if (key < 0 || key >= kIfNameCount) return "";
  std::string map[kIfNameCount];
  readMap(map);
  return map[key];
}

int ifmapKeyOfHostName(const char* hostName) {
  if (hostName == nullptr) return -1;
  std::string map[kIfNameCount];
  readMap(map);
  for (int i = 0; i < kIfNameCount; ++i)
    if (map[i] == hostName) return i;
  return -1;
}

uint32_t ifmapKernelIndex(int key) {
  std::string host = ifmapHostName(key);
  return host.empty() ? 0 : ::if_nametoindex(host.c_str());
}

int ifmapKeyOfKernelIndex(int index) {
  char name[IF_NAMESIZE] = {};
  if (index <= 0 || ::if_indextoname(static_cast<unsigned>(index), name) == nullptr) return -1;
  return ifmapKeyOfHostName(name);
}

}  // namespace vyk::net
