// DNS server settings: the kernel's pair with its changed bit, and the
// library's override pair.
#include <atomic>
#include <cstring>

#include "net/libnet_syscall.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Keeps a library-side pair of DNS servers that, once its first entry is set, replaces the
// kernel's pair in reads. Reads and writes of the kernel's pair pass through 40-byte control
// records. A read also calls an optional cache-clear hook when the kernel marks its servers as
// changed.
VykNetInAddr g_override[2] = {0, 0};
std::atomic<VykNetDnsCacheClearHook> g_clearHook{nullptr};

}  // namespace

void vykNetSetDnsCacheClearHook(VykNetDnsCacheClearHook hook) { g_clearHook = hook; }

int32_t vykNetGetDnsInfo(VykNetInAddr servers[2], int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (servers == nullptr || flags != 0) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  uint8_t record[40] = {};
  int32_t rc = libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_DNS_READ, record, sizeof(record)); });
  if (rc < 0) return libnetLockLeave(rc);
  uint32_t changed;
  std::memcpy(&changed, record + 8, 4);
  // The hook runs under the library lock, before the servers are copied out.
  if (changed & 1) {
    if (auto hook = g_clearHook.load()) hook();
  }
  if (g_override[0] != 0) {
    servers[0] = g_override[0];
    servers[1] = g_override[1];
  } else {
    std::memcpy(servers, record, 8);
  }
  // Counts leading non-zero servers: {a, 0} gives 1, and a zero first entry gives 0 whatever the
  // second holds.
  int32_t n = servers[0] == 0 ? 0 : servers[1] == 0 ? 1 : 2;
  return libnetLockLeave(n);
}

int32_t vykNetSetDnsInfo(const VykNetInAddr* servers, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (flags != 0) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  if (servers == nullptr) {
    // Null clears the override, so reads show the kernel pair again. A zero second server is
    // accepted and makes reads count one server.
    g_override[0] = g_override[1] = 0;
  } else if (servers[0] == 0) {
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  } else {
    g_override[0] = servers[0];
    g_override[1] = servers[1];
  }
  return libnetLockLeave(0);
}

int32_t vykNetSetDnsInfoToKernel(const VykNetInAddr servers[2], int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (servers == nullptr || flags != 0) return libnetResult(kNetErrInvalid);
  uint8_t record[40] = {};
  // Only the two servers in bytes 0-7 are written; the rest of the record stays zero.
  std::memcpy(record, servers, 8);
  return libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_DNS_WRITE, record, sizeof(record)); });
}
