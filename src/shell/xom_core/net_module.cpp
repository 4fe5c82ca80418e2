/*
 * Starts the network library, then access-point control, then connection control with the
 * access-point hooks. A failing start stops the network library and returns its code. Term stops
 * the three in reverse order.
 */
#include "shell/xom_core/net_module.h"

#include "net/vyk_net.h"
#include "net/vyk_net_apctl.h"
#include "net/vyk_net_ctl.h"

namespace {

constexpr int32_t kStackSize = 0x8000;
constexpr int32_t kPriority = 20;

}  // namespace

int32_t netInit() {
  int32_t rc = vykNetInit();
  if (rc < 0) return rc;
  rc = vykNetApctlInitJaq(kStackSize, kPriority);
  if (rc == 0) {
    const VykNetCtlApHooks hooks = {vykNetApctlCheckIpAddrConflictJaq, vykNetApctlRestartJaq};
    rc = vykNetCtlInitJaq(kStackSize, kPriority, kStackSize, kPriority, &hooks);
  }
  if (rc != 0) {
    vykNetTerm();
    return rc;
  }
  vykNetCtlConnectWithRetryJaq();
  vykNetApctlStartWithRetryJaq();
  return 0;
}

int32_t netTerm() {
  vykNetCtlTermJaq();
  vykNetApctlTermJaq();
  return vykNetTerm();
}
