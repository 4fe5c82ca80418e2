// Entries of access-point control.  The access point itself is not part of
// this build yet: a start request is refused as not initialised and a
// restart does nothing.  The subnet-clash check connection control calls
// is the real one.
#include <atomic>

#include "net/vyk_net_apctl.h"
#include "net/vyk_net_config.h"

namespace {

constexpr int32_t kApInterface = 5;  // "wlan1"

std::atomic<bool> g_inited{false};

}  // namespace

int32_t vykNetApctlInitJaq(int32_t, int32_t) {
  if (g_inited.exchange(true)) return VYK_NET_APCTL_ERROR_ALREADY_INITIALIZED;
  return 0;
}

int32_t vykNetApctlTermJaq(void) {
  g_inited = false;
  return 0;
}

int32_t vykNetApctlStartWithRetryJaq(void) { return VYK_NET_APCTL_ERROR_NOT_INITIALIZED; }

int32_t vykNetApctlRestartJaq(void) {
  return g_inited ? 0 : VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
}

// Runs on connection control's threads and takes no lock of this library.
// A clash drops the access point's address, so that the next LAN setting
// picks the other subnet.
int32_t vykNetApctlCheckIpAddrConflictJaq(const VykNetInAddr* address, const VykNetInAddr* netmask,
                                          uint8_t* conflict) {
  if (!g_inited) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  if (address == nullptr || netmask == nullptr || conflict == nullptr) {
    return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  }
  *conflict = 0;
  VykNetIfAddrEntry own{};
  if (vykNetConfigGetIfaddr(kApInterface, &own, 1) < 0 || own.address == 0) return 0;
  if ((own.address & own.netmask) == (*address & *netmask)) {
    *conflict = 1;
    vykNetConfigDelIfaddr(kApInterface);
  }
  return 0;
}
