// Entries of the PPPoE client.  The client is not part of this build: a
// start fails as if the PPPoE interface could not be created, so PPPoE
// mode ends in an error event.
#include "net/vyk_net_pppoe.h"

int32_t vykNetPppoeStart(int32_t, int32_t, VykNetPppoeCallback, void*, int32_t, int32_t,
                         const VykNetPppoeSettings*) {
  return VYK_NET_PPPOE_ERROR_CREATE_IF;
}

int32_t vykNetPppoeStop(int32_t) { return VYK_NET_PPPOE_ERROR_NOT_STARTED; }
