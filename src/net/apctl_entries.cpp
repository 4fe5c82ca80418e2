// Entries of access-point control.  The access point is not part of this
// build: initialisation succeeds, a start request is refused as not
// initialised, no subnet ever clashes and a restart does nothing.
#include "net/vyk_net_apctl.h"

int32_t vykNetApctlInitJaq(int32_t, int32_t) { return 0; }
int32_t vykNetApctlTermJaq(void) { return 0; }
int32_t vykNetApctlStartWithRetryJaq(void) { return VYK_NET_APCTL_ERROR_NOT_INITIALIZED; }
int32_t vykNetApctlRestartJaq(void) { return 0; }

int32_t vykNetApctlCheckIpAddrConflictJaq(const VykNetInAddr* address, const VykNetInAddr* netmask,
                                          uint8_t* conflict) {
  if (address == nullptr || netmask == nullptr || conflict == nullptr) {
    return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  }
  *conflict = 0;
  return 0;
}
