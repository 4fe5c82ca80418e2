// The interface map: the daemon's interface names ("lo0" .. "pppoe0") to
// the host's interface names.  Set by VYK_NET_IFMAP, a comma-separated list
// of name=host pairs (e.g. "eth0=veth-a,lo0=lo"); a name not listed stands
// for no interface.  The library acts on no interface outside the map.
#pragma once

#include <cstdint>
#include <string>

namespace vyk::net {

constexpr int kIfNameCount = 10;

// The daemon's name of an interface name index, or null past the table.
const char* ifmapDaemonName(int key);
// The host name a name index maps to ("" for an index past the table).
std::string ifmapHostName(int key);
// The name index whose host name this is, or -1 when it is not mapped.
int ifmapKeyOfHostName(const char* hostName);
// Kernel index of a name index's host interface; 0 when it does not exist.
uint32_t ifmapKernelIndex(int key);
// The name index of the host interface with this kernel index, or -1 when
// the interface is absent or not mapped.
int ifmapKeyOfKernelIndex(int index);

}  // namespace vyk::net
