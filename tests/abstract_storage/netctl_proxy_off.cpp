// Network control is not started in these tests: its proxy items say
// "no proxy", as a console without one configured does.
#include <cstdint>
#include <cstring>

#include "net/vyk_net_ctl.h"

int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG) {
    const uint32_t off = 0;
    std::memcpy(buffer, &off, sizeof off);
  }
  return 0;
}

// Its neighbour, which the transfer engine's wait for an address links.
int32_t vykNetCtlGetStateJaq(int32_t*) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }

// The update scheduler's network watcher registers for connection events:
// with control not started there is nothing to register with.
int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback, void*, int32_t*) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }
int32_t vykNetCtlUnregisterCallbackJaq(int32_t) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }
