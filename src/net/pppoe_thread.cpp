// The PPPoE client's worker: waits for the link, applies the negotiated
// address, default route and name servers, watches the link and cleans up.
#include <cstdint>

#include "net/pppoe_internal.h"
#include "net/vyk_net_config.h"
#include "platform/pppoe_engine.h"

namespace vyk::net {
namespace {

// The counter grows only while the phase reads AUTHENTICATE, once per one-second poll. The 11th
// such poll, about ten seconds in, reports failure.
constexpr int kAuthenticatePolls = 11;
constexpr int32_t kSecondUs = 1000000;

// The in-callback bit is set only while the callback runs. fetch_and clears just that bit, so a
// stop request set meanwhile survives.
void notify(PppoeClient& c, int32_t code, int32_t value) {
  c.flags.fetch_or(kPppoeInCallback);
  c.callback(c.arg, code, value);
  c.flags.fetch_and(~kPppoeInCallback);
}

bool stopRequested(const PppoeClient& c) { return (c.flags.load() & kPppoeStopRequested) != 0; }

int32_t readPhase(int32_t* phase) {
  return vyk::platform::pppoeEngineGetPhase(phase) == 0 ? 0 : VYK_NET_PPPOE_ERROR_PHASE;
}

// Answers 0 when the discovery state shows no failure it can name. States 2 and 4 are resolved
// through the error tag, and an unlisted tag also yields 0.
int32_t discoveryResult() {
  int32_t state;
  if (vyk::platform::pppoeEngineGetDiscoveryState(&state) != 0) return VYK_NET_PPPOE_ERROR_DISCOVERY_STATE;
  switch (state) {
    case 0:
      return VYK_NET_PPPOE_ERROR_DISCOVERY_0;
    case 1:
      return VYK_NET_PPPOE_ERROR_DISCOVERY_1;
    case 2:
    case 4: {
      uint16_t tag;
      if (vyk::platform::pppoeEngineGetErrorTag(&tag) != 0) return VYK_NET_PPPOE_ERROR_TAG;
      if (tag == 0x0201) return VYK_NET_PPPOE_ERROR_SERVICE_NAME;
      if (tag == 0x0202) return VYK_NET_PPPOE_ERROR_AC_SYSTEM;
      if (tag == 0x0203) return VYK_NET_PPPOE_ERROR_GENERIC;
      return 0;
    }
    case 3:
      return VYK_NET_PPPOE_ERROR_DISCOVERY_3;
    case 6:
      return VYK_NET_PPPOE_ERROR_DISCOVERY_6;
    default:
      return 0;
  }
}

}  // namespace

int32_t pppoe_set_errno() {
  int32_t first = discoveryResult();
  // A failed engine read ends the search at once. Otherwise the discovery result serves as the
  // answer for failure states 0 and 1.
  if (first == VYK_NET_PPPOE_ERROR_DISCOVERY_STATE || first == VYK_NET_PPPOE_ERROR_TAG) return first;
  int32_t failure;
  if (vyk::platform::pppoeEngineGetFailureState(&failure) != 0) return VYK_NET_PPPOE_ERROR_PHASE;
  int32_t rc;
  switch (failure) {
    case 0:
    case 1:
      rc = first;
      break;
    case 2:
      rc = VYK_NET_PPPOE_ERROR_LCP_FAILED;
      break;
    case 3:
      rc = VYK_NET_PPPOE_ERROR_AUTH_FAILED;
      break;
    case 4:
      rc = VYK_NET_PPPOE_ERROR_IPCP_FAILED;
      break;
    default:
      rc = 0;
  }
  // The caller reads notification 3 with 0 as success: a failure it
  // cannot place still fails.
  return rc != 0 ? rc : VYK_NET_PPPOE_ERROR_UNKNOWN;
}

namespace {

// Steps 1 to 5; answers the failure code, or 0 when a stop was asked.
int32_t runLink(PppoeClient& c, VykNetInAddr* applied) {
  // The BSD kernel starts the session on the first address request; the
  // placeholder address itself adds nothing here.
  if (vyk::platform::pppoeEngineBringUp() != 0) return VYK_NET_PPPOE_ERROR_PHASE;
  // From here on, any return before the address is applied leaves *applied at 0, and the worker
  // then skips the multicast route removal.
  int32_t phase;
  int32_t rc = readPhase(&phase);
  if (rc != 0) return rc;
  int authenticatePolls = 0;
  VykNetIfAddrEntry entry{};
  for (;;) {
    // Authentication polls are counted even if the phase later moves on; only observations in
    // AUTHENTICATE add to the count.
    if (phase == vyk::platform::kPppPhaseAuthenticate && ++authenticatePolls >= kAuthenticatePolls)
      return pppoe_set_errno();
    if (phase == vyk::platform::kPppPhaseDead) return pppoe_set_errno();
    // Reset on each pass so a read that fills nothing cannot leave an old address looking
    // assigned.
    entry = VykNetIfAddrEntry{};
    rc = vykNetConfigGetIfaddr(c.pppoeIf, &entry, 1);
    if (rc < 0) return rc;
    // A non-zero address means the link has been given one, which ends the waiting loop.
    if (entry.address != 0) break;
    // A stop answers 0, so the worker sends no ERROR notification, only DOWN.
    if (stopRequested(c)) return 0;
    vykNetUsleep(kSecondUs);
    rc = readPhase(&phase);
    if (rc != 0) return rc;
  }
  // The peer's destination address on the point-to-point link becomes the default route.
  rc = vykNetConfigSetDefaultRoute(entry.destination);
  if (rc < 0) return rc;
  VykNetInAddr dns[2];
  if (c.settings.flags & VYK_NET_PPPOE_OWN_DNS) {
    dns[0] = c.settings.dns1;
    dns[1] = c.settings.dns2;
  } else {
    uint32_t peer[2];
    if (vyk::platform::pppoeEngineGetDns(peer) != 0) return VYK_NET_PPPOE_ERROR_PEER_DNS;
    dns[0] = peer[0];
    dns[1] = peer[1];
  }
  rc = vykNetSetDnsInfoToKernel(dns, 0);
  if (rc < 0) return rc;
  // Its result is ignored, so a failed multicast route does not stop the link from coming up.
  vykNetConfigAddMRoute(entry.address);
  *applied = entry.address;
  // UP is sent only after the route and name servers are in place.
  notify(c, VYK_NET_PPPOE_NOTIFY_UP, 0);
  // Watches the link once a second until it dies (a failure code) or a stop is asked (0).
  for (;;) {
    rc = readPhase(&phase);
    if (rc != 0) return rc;
    if (phase == vyk::platform::kPppPhaseDead) return pppoe_set_errno();
    if (stopRequested(c)) return 0;
    vykNetUsleep(kSecondUs);
  }
}

}  // namespace

// Runs once on the worker. However runLink ends, the interface is taken down, its address, routes
// and name servers are removed, and DOWN carries runLink's code (0 after a stop).
void pppoe_thread(void* arg) {
  auto& c = *static_cast<PppoeClient*>(arg);
  VykNetInAddr address = 0;
  int32_t rc = runLink(c, &address);
  if (rc != 0) notify(c, VYK_NET_PPPOE_NOTIFY_ERROR, rc);
  vykNetConfigDownInterface(c.pppoeIf);
  vykNetUsleep(kSecondUs);
  vykNetConfigDelIfaddr(c.pppoeIf);
  if (address != 0) vykNetConfigDelMRoute(address);
  vykNetConfigDelDefaultRoute();
  // Two zero addresses clear the name servers that runLink installed.
  const VykNetInAddr none[2] = {0, 0};
  vykNetSetDnsInfoToKernel(none, 0);
  notify(c, VYK_NET_PPPOE_NOTIFY_DOWN, rc);
}

}  // namespace vyk::net
