// Connection control's link bring-up and tear-down, the three address
// modes (DHCP, static, PPPoE) and reading the obtained address data.  Runs
// on the IPv4 state-machine thread; dhcp_cb and poeclient_cb run on the
// clients' threads and touch only the error, flag 0x40 and the event flag.
#include <cstdio>
#include <cstring>

#include "net/netctl_internal.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_dhcp.h"
#include "net/vyk_net_pppoe.h"

namespace {

// A link that never reports up or down must not hang the state machine.
constexpr int32_t kIfReportLimitUs = 10 * 1000 * 1000;
// Each dispatch in waitIfBits runs for up to 100 ms. When a dispatch comes back in under 10 ms
// without a wanted bit, the loop sleeps 10 ms. DHCP and PPPoE clients are started with a 4096-byte
// stack.
constexpr int32_t kDispatchStepUs = 100 * 1000;
constexpr int32_t kIdleStepUs = 10 * 1000;
constexpr int32_t kSubThreadStack = 4096;

// Address-mode markers.
bool gStaticSet = false;
// Each marker is set only after its mode succeeds. _vyk_net_ctl_stop_all_submodules reads it to
// decide what to undo, then clears it.
bool gDhcpStarted = false;
bool gPppoeStarted = false;

// Counts the raises of one interface. raise, lower and if_owner read and change it only under
// g_netCtlIntMutex. Example: family 0 raises (count 1, owner 0), then family 1 raises (count 2,
// owner stays 0).
struct UseCount {
  int32_t count;
  int32_t owner;  // family that raised it from 0, -1 none
};
UseCount gWlanUse = {0, -1};
UseCount gEtherUse = {0, -1};

// Loopback and PPPoE have no count. For them, raise returns 0 at once and lower does nothing.
UseCount* useCountOf(int32_t interface) {
  if (interface == kNetCtlIfWlan) return &gWlanUse;
  if (interface == kNetCtlIfEther) return &gEtherUse;
  return nullptr;
}

struct IfBits {
  uint64_t up, down, error;
};
// Any interface other than WLAN is given the Ether bits.
IfBits ifBitsOf(int32_t interface) {
  if (interface == kNetCtlIfWlan) return {kNetCtlBitWlanUp, kNetCtlBitWlanDown, kNetCtlBitWlanError};
  return {kNetCtlBitEtherUp, kNetCtlBitEtherDown, kNetCtlBitEtherError};
}

// Writes two zero DNS addresses to the kernel and drops the result. The rollback and stop paths
// use it where a failure cannot change the outcome.
void clearDns() {
  const VykNetInAddr zero[2] = {0, 0};
  vykNetSetDnsInfoToKernel(zero, 0);
}

// Passes negative codes through and folds any non-negative result to 0, so callers can test `rc !=
// 0`.
int32_t clearDnsChecked() {
  const VykNetInAddr zero[2] = {0, 0};
  int32_t rc = vykNetSetDnsInfoToKernel(zero, 0);
  return rc < 0 ? rc : 0;
}

// inet_pton returns 1 only on success. On any other result the address is 0, so callers may test
// either the flag or a zero address.
VykNetInAddr parseAddress(const char* text, bool* ok) {
  VykNetInAddr a = 0;
  *ok = vykNetInetPton(VYK_NET_AF_INET, text, &a) == 1;
  return *ok ? a : 0;
}

// Dispatches interface events until one of the wanted bits arrives, or
// the limit passes (false).
bool waitIfBits(VykNetCtlContext* ctx, int32_t interface, uint64_t wanted, bool scan, uint64_t* got) {
  // The 10 s limit is measured from the first dispatch, so a link that never reports ends the wait
  // after roughly 10 s. If every step runs its full 100 ms, that is about 100 dispatches. The
  // record is rebuilt each pass, so result starts at 0. With scan set, the record asks for scan
  // variant 1.
  const uint64_t start = vykNcGetSystemTimeWide();
  while (vykNcGetSystemTimeWide() - start < static_cast<uint64_t>(kIfReportLimitUs)) {
    VykNetCtlWaitRecord rec = {0, scan ? 1 : 0, ctx, wanted, 0, interface};
    const uint64_t before = vykNcGetSystemTimeWide();
    _vyk_net_ctl_wait_if_event(&rec, kDispatchStepUs);
    if (rec.result & wanted) {
      *got = rec.result;
      return true;
    }
    // Events left pending for a later wait come back at once: do not spin.
    if (vykNcGetSystemTimeWide() - before < static_cast<uint64_t>(kIdleStepUs)) vykNetUsleep(kIdleStepUs);
  }
  return false;
}

// Kinds 2 and 3 drop pending up or down events of this interface. The time-out of 0 means nothing
// is waited for.
void discardIfEvents(VykNetCtlContext* ctx, int32_t interface, int32_t kind) {
  VykNetCtlWaitRecord rec = {kind, 0, ctx, 0, 0, interface};
  _vyk_net_ctl_wait_if_event(&rec, 0);
}

// Lease store: this system keeps none, so the read yields an empty record.
struct LeaseRecord {
  char address[16];
  uint64_t expiry;
};
int32_t leaseRead(LeaseRecord* record) {
  std::memset(record, 0, sizeof(*record));
  return 0;
}
int32_t leaseWrite(const LeaseRecord*) { return 0; }

// Reads the client's current address, converts it to network order and stores it as text. If the
// info read fails, nothing is written.
void storeLease(VykNetCtlContext* ctx) {
  VykNetDhcpInfo info = {};
  if (vykNetDhcpGetInfo(ctx->interface, &info) < 0) return;
  LeaseRecord record = {};
  VykNetInAddr a = vykNetHtonl(info.address);
  vykNetInetNtop(VYK_NET_AF_INET, &a, record.address, sizeof(record.address));
  leaseWrite(&record);
}

// Runs on the DHCP client's thread, with the context passed to vykNetDhcpStart as arg.
void dhcp_cb(void* arg, int32_t code, int32_t value) {
  auto* ctx = static_cast<VykNetCtlContext*>(arg);
  switch (code) {
    case VYK_NET_DHCP_NOTIFY_APPLYING:
      // A clash found while the address is being applied is only recorded in flag 0x40. The
      // restart hook is called later, at BOUND.
      if (ctx->hooks.checkIpAddrConflict != nullptr) {
        VykNetDhcpInfo info = {};
        if (vykNetDhcpGetInfo(ctx->interface, &info) >= 0) {
          VykNetInAddr address = vykNetHtonl(info.address);
          VykNetInAddr netmask = vykNetHtonl(info.netmask);
          uint8_t clash = 0;
          ctx->hooks.checkIpAddrConflict(&address, &netmask, &clash);
          if (clash != 0) netCtlFlagsSet(ctx, kNetCtlFlagApClash);
        }
      }
      break;
    case VYK_NET_DHCP_NOTIFY_BOUND:
      // A bind outside IP-obtaining (for example after a disconnect request moved the state on)
      // wakes no one.
      if (ctx->state != VYK_NET_CTL_STATE_IPOBTAINING) break;
      if (ctx->hooks.restart != nullptr && (netCtlFlags(ctx) & kNetCtlFlagApClash)) ctx->hooks.restart();
      vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitObtained);
      break;
    case VYK_NET_DHCP_NOTIFY_RENEWED:
      storeLease(ctx);
      break;
    case VYK_NET_DHCP_NOTIFY_ERROR:
      // The error is written before the bit is set, so the state-machine thread that wakes on the
      // bit reads this value in waitForAddress.
      ctx->error = value;
      vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitError);
      break;
    default:
      break;
  }
}

// Runs on the PPPoE client's thread. Only two notifications matter: an error stores its code and
// raises the error bit, and "up" raises obtained only during IP-obtaining.
void poeclient_cb(void* arg, int32_t code, int32_t value) {
  auto* ctx = static_cast<VykNetCtlContext*>(arg);
  if (code == VYK_NET_PPPOE_NOTIFY_ERROR) {
    ctx->error = value;
    vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitError);
  } else if (code == VYK_NET_PPPOE_NOTIFY_UP && ctx->state == VYK_NET_CTL_STATE_IPOBTAINING) {
    vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitObtained);
  }
}

// The wait shared by the DHCP and PPPoE modes: 0 on an obtained address,
// else the code after the client was stopped.
int32_t waitForAddress(VykNetCtlContext* ctx, void (*stop)(VykNetCtlContext*), bool* started) {
  // Bits are ranked: disconnect beats net-off, net-off beats error, and error beats obtained. If
  // several arrive in one wake, the higher one decides. A scan bit on its own just loops.
  const uint64_t mask = kNetCtlBitDisconnect | kNetCtlBitScan | kNetCtlBitError | kNetCtlBitObtained |
                        kNetCtlBitNetOff;
  for (;;) {
    uint64_t bits = _vyk_net_ctl_wait_event(ctx, mask, false);
    int32_t rc;
    if (bits & kNetCtlBitDisconnect) {
      rc = VYK_NET_CTL_ERROR_DISCONNECT_REQ;
    } else if (bits & kNetCtlBitNetOff) {
      rc = ctx->error = VYK_NET_CTL_ERROR_NET_DISABLED;
    } else if (bits & kNetCtlBitError) {
      rc = ctx->error;
    } else if (bits & kNetCtlBitObtained) {
      *started = true;
      return 0;
    } else {
      continue;
    }
    // Stops the client and clears DNS before returning the code, so a failed attempt leaves no
    // running client.
    stop(ctx);
    clearDns();
    return rc;
  }
}

void stopDhcp(VykNetCtlContext* ctx) { vykNetDhcpStop(ctx->interface); }
void stopPppoe(VykNetCtlContext*) { vykNetPppoeStop(kNetCtlIfPppoe); }

}  // namespace

// Returns -1 for interfaces without a use count as well as for an unraised one. The owner is read
// under the mutex because other families' threads change it.
int32_t _vyk_net_ctl_if_owner(int32_t interface) {
  UseCount* use = useCountOf(interface);
  if (use == nullptr) return -1;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  int32_t owner = use->owner;
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  return owner;
}

void _vyk_net_ctl_link_init(void) {
  // Resets the markers and both use counts without taking g_netCtlIntMutex.
  gStaticSet = gDhcpStarted = gPppoeStarted = false;
  gWlanUse = {0, -1};
  gEtherUse = {0, -1};
}

int32_t _vyk_net_ctl_connect(VykNetCtlContext* ctx) {
  int32_t flag = 0;
  // A failed registry read leaves the flag at 0, which is treated like networking disabled.
  _vyk_net_ctl_get_net_flag_registry(&flag);
  if (flag == 0) return VYK_NET_CTL_ERROR_NET_DISABLED;
  ctx->interface = ctx->setting.device == 1 ? kNetCtlIfWlan : kNetCtlIfEther;

  // While reconnecting, the interface is still raised from the earlier connect. Skipping the raise
  // keeps the count matched with _vyk_net_ctl_disconnect, which also skips the lower.
  if (!(netCtlFlags(ctx) & kNetCtlFlagReconnecting)) {
    int32_t rc = _vyk_net_ctl_raise_if(ctx, ctx->interface, false);
    if (rc != 0) return rc;
  }

  // PPPoE (ipConfig 2) and an unset MTU use 1500. Example: ipConfig 0 with mtu 1400 gives 1400,
  // and ipConfig 2 with mtu 1400 gives 1500.
  int32_t mtu = ctx->setting.ipConfig == 2 || ctx->setting.mtu == 0 ? 1500 : ctx->setting.mtu;
  vykNetConfigSetIfmtu(ctx->interface, mtu);
  // Only the IPv4 context goes on to join or wait for the cable. Another family returns after the
  // interface is raised and its MTU set.
  if (ctx->family != 0) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;

  if (ctx->interface == kNetCtlIfWlan) return _vyk_net_ctl_join_wlan(ctx);

  // Posts a plug event for the Ether interface, so the cable state arrives as an error bit with a
  // cable code.
  vykNetConfigEtherPostPlugInOutEvent(kNetCtlIfEther);
  const uint64_t mask = kNetCtlBitDisconnect | kNetCtlBitScan | kNetCtlBitError | kNetCtlBitNetOff;
  for (;;) {
    uint64_t got = _vyk_net_ctl_wait_event(ctx, mask, false);
    if (got & kNetCtlBitDisconnect) return VYK_NET_CTL_ERROR_DISCONNECT_REQ;
    if (got & kNetCtlBitNetOff) return ctx->error = VYK_NET_CTL_ERROR_NET_DISABLED;
    if (!(got & kNetCtlBitError)) continue;
    // Both cable codes are answered by the link flag. If it is set, the connect succeeds. If not,
    // the cable is still missing and the loop waits for another report.
    if (ctx->error == VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN || ctx->error == VYK_NET_CTL_ERROR_ETHER_CABLE_UP) {
      if (netCtlFlags(ctx) & kNetCtlFlagLink) return 0;
      continue;  // no cable yet: wait for it
    }
    return ctx->error;
  }
}

int32_t _vyk_net_ctl_disconnect(VykNetCtlContext* ctx) {
  // The link flag is cleared before leaving, so readers of the flags no longer see a link.
  netCtlFlagsClear(ctx, kNetCtlFlagLink);
  if (ctx->interface == kNetCtlIfWlan) vykNetConfigWlanInfraLeave(kNetCtlIfWlan);
  if (netCtlFlags(ctx) & kNetCtlFlagReconnecting) return 0;
  _vyk_net_ctl_lower_if(ctx, ctx->interface, false);
  return 0;
}

// Only the first raiser brings the interface up, records its family as owner, and waits for the
// report. Later raisers return 0 without waiting.
int32_t _vyk_net_ctl_raise_if(VykNetCtlContext* ctx, int32_t interface, bool scan) {
  UseCount* use = useCountOf(interface);
  if (use == nullptr) return 0;
  const IfBits bits = ifBitsOf(interface);
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  const bool first = use->count++ == 0;
  if (first) use->owner = ctx->family;
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  if (!first) return 0;
  // Pending up events and stale up or error bits are dropped before the request. Otherwise an old
  // report could end the wait before this bring-up answers.
  discardIfEvents(ctx, interface, 2);
  // flagClear keeps the bits of its mask, so ~(up | error) removes exactly those two. Example: for
  // WLAN, bits 0x500 become 0x000 and other bits stay.
  vykNcClearEventFlag(ctx->eventFlagId, ~(bits.up | bits.error));
  int32_t rc = vykNetConfigUpInterface(interface);
  if (rc < 0) return rc;
  uint64_t got = 0;
  if (!waitIfBits(ctx, interface, bits.up | bits.error, scan, &got)) return VYK_NET_CTL_ERROR_IF_NO_REPORT;
  // An error bit fails the raise only if the recorded code is negative. Example: error bit with
  // scanResult -5 during a scan returns -5, while error bit with error 0 returns 0.
  const int32_t error = scan ? ctx->scanResult : ctx->error;
  if (!(got & bits.up) && error < 0) return error;
  return 0;
}

void _vyk_net_ctl_lower_if(VykNetCtlContext* ctx, int32_t interface, bool scan) {
  UseCount* use = useCountOf(interface);
  if (use == nullptr) return;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  bool last = false;
  // A lower without a matching raise leaves the count at 0 and does nothing.
  if (use->count > 0) {
    last = --use->count == 0;
    if (last) use->owner = -1;
  }
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  if (!last) return;
  const IfBits bits = ifBitsOf(interface);
  // Mirrors the raise: stale down events and bits are dropped before the down request. A failed
  // down request skips the wait, and the outcome of the wait is not returned.
  discardIfEvents(ctx, interface, 3);
  vykNcClearEventFlag(ctx->eventFlagId, ~(bits.down | bits.error));
  if (vykNetConfigDownInterface(interface) >= 0) {
    uint64_t got = 0;
    waitIfBits(ctx, interface, bits.down | bits.error, scan, &got);
  }
}

int32_t _vyk_net_ctl_start_dhcp(VykNetCtlContext* ctx) {
  int32_t rc = clearDnsChecked();
  if (rc != 0) return rc;
  VykNetDhcpSettings settings = {};
  // The host name is cut to 255 characters and to the settings buffer.
  settings.flags = VYK_NET_DHCP_NO_RELEASE;
  std::snprintf(settings.hostName, sizeof(settings.hostName), "%.255s", ctx->setting.dhcpHostName);
  LeaseRecord lease;
  // A known lease with a non-zero expiry is offered to the server as the requested address. An
  // unreadable address text is skipped.
  if (leaseRead(&lease) == 0 && lease.expiry != 0) {
    VykNetInAddr requested = 0;
    if (vykNetInetPton(VYK_NET_AF_INET, lease.address, &requested) == 1) settings.requested = requested;
  }
  // With DNS mode 1, the configured servers are passed to the client. A text that fails to parse
  // is passed as 0.
  if (ctx->setting.dnsMode == 1) {
    bool ok;
    settings.flags |= VYK_NET_DHCP_OWN_DNS;
    settings.dns1 = parseAddress(ctx->setting.primaryDns, &ok);
    settings.dns2 = parseAddress(ctx->setting.secondaryDns, &ok);
  }
  rc = vykNetDhcpStart(ctx->interface, dhcp_cb, ctx, kSubThreadStack, ctx->subPriority, &settings);
  if (rc < 0) return rc;
  return waitForAddress(ctx, stopDhcp, &gDhcpStarted);
}

int32_t _vyk_net_ctl_start_static(VykNetCtlContext* ctx) {
  // Every step below runs only while rc is 0. Any failure falls through to the rollback at the
  // end.
  int32_t rc = clearDnsChecked();
  const VykNetCtlSetting& s = ctx->setting;
  bool ok = true;
  VykNetInAddr address = 0, netmask = 0, route = 0, dns[2] = {0, 0};
  if (rc == 0) {
    bool maskOk = false;
    address = parseAddress(s.ipAddress, &ok);
    netmask = parseAddress(s.netmask, &maskOk);
    if (!ok || !maskOk) rc = VYK_NET_CTL_ERROR_INVALID_ADDR_TEXT;
  }
  if (rc == 0) {
    route = parseAddress(s.defaultRoute, &ok);
    dns[0] = parseAddress(s.primaryDns, &ok);
    // The secondary DNS is read only when a primary exists, so a secondary alone is never used.
    if (dns[0] != 0) dns[1] = parseAddress(s.secondaryDns, &ok);
    uint8_t clash = 0;
    // The conflict hook sees the address before it is applied. The restart hook runs only after
    // the address is set.
    if (ctx->hooks.checkIpAddrConflict != nullptr) ctx->hooks.checkIpAddrConflict(&address, &netmask, &clash);
    rc = vykNetConfigSetIfaddr(ctx->interface, address, 0, netmask);
    if (rc >= 0) {
      rc = 0;
      if (clash != 0 && ctx->hooks.restart != nullptr) ctx->hooks.restart();
      if (route != 0) vykNetConfigSetDefaultRoute(route);
      if (dns[0] != 0) {
        int32_t r = vykNetSetDnsInfoToKernel(dns, 0);
        // A DNS write failure makes the whole mode fail. The multicast route is then not added,
        // and the address is rolled back.
        if (r < 0) rc = r;
      }
      if (rc == 0) vykNetConfigAddMRoute(address);
    }
  }
  if (rc == 0) {
    gStaticSet = true;
    return 0;
  }
  // If the address cannot be removed, the marker and DNS are left as they are. A zero address
  // means parsing failed, so there is no multicast route to remove.
  if (vykNetConfigDelIfaddr(ctx->interface) >= 0) {
    gStaticSet = false;
    if (address != 0) vykNetConfigDelMRoute(address);
    clearDns();
  }
  return rc;
}

int32_t _vyk_net_ctl_start_poeclient(VykNetCtlContext* ctx) {
  int32_t rc = clearDnsChecked();
  if (rc != 0) return rc;
  VykNetPppoeSettings settings = {};
  if (ctx->setting.dnsMode == 1) {
    bool ok;
    settings.flags |= 1;
    settings.dns1 = parseAddress(ctx->setting.primaryDns, &ok);
    settings.dns2 = parseAddress(ctx->setting.secondaryDns, &ok);
  }
  std::snprintf(settings.userName, sizeof(settings.userName), "%.127s", ctx->setting.pppoeUserName);
  std::snprintf(settings.password, sizeof(settings.password), "%.127s", ctx->setting.pppoePassword);
  settings.mtu = ctx->setting.mtu;
  rc = vykNetPppoeStart(ctx->interface, kNetCtlIfPppoe, poeclient_cb, ctx, kSubThreadStack,
                        ctx->subPriority, &settings);
  // The password copy is wiped as soon as the client has its settings, whether or not the start
  // succeeded.
  std::memset(settings.password, 0, sizeof(settings.password));
  if (rc < 0) return rc;
  return waitForAddress(ctx, stopPppoe, &gPppoeStarted);
}

int32_t _vyk_net_ctl_stop_all_submodules(VykNetCtlContext* ctx) {
  // The static mode's multicast route is found again by re-parsing the setting's address, because
  // the applied address is not kept.
  if (gStaticSet && vykNetConfigDelIfaddr(ctx->interface) >= 0) {
    gStaticSet = false;
    bool ok;
    VykNetInAddr address = parseAddress(ctx->setting.ipAddress, &ok);
    if (ok) vykNetConfigDelMRoute(address);
    clearDns();
  }
  if (gDhcpStarted) {
    vykNetDhcpStop(ctx->interface);
    clearDns();
    gDhcpStarted = false;
  }
  if (gPppoeStarted) {
    vykNetPppoeStop(kNetCtlIfPppoe);
    clearDns();
    gPppoeStarted = false;
  }
  // After the per-mode undo, the address, default route and DNS are removed again whatever modes
  // were active. An interface of -1 (never connected) skips the address removal.
  if (ctx->interface >= 0) vykNetConfigDelIfaddr(ctx->interface);
  vykNetConfigDelDefaultRoute();
  clearDns();
  return 0;
}

int32_t _vyk_net_ctl_get_ip_info(VykNetCtlContext* ctx) {
  // With PPPoE (ipConfig 2), the address lives on the PPPoE interface (9), not on the Ether or
  // WLAN device.
  const int32_t interface = ctx->setting.ipConfig == 2 ? kNetCtlIfPppoe : ctx->interface;
  VykNetIfRecord record = {};
  if (vykNetGetIfList(interface, &record, 1) > 0) ctx->mtu = record.mtu;
  VykNetIfAddrEntry entries[2] = {};
  int32_t rc = vykNetConfigGetIfaddr(interface, entries, 2);
  if (rc < 0) return rc;
  // The first entry with a non-zero address wins. If both are zero, the second entry's zeros are
  // used.
  const VykNetIfAddrEntry& e = entries[0].address != 0 ? entries[0] : entries[1];
  ctx->address = e.address;
  ctx->netmask = e.netmask;
  // 16 bytes hold the longest dotted IPv4 text, 15 characters plus NUL. A failed format leaves an
  // empty string instead of stale text.
  if (vykNetInetNtop(VYK_NET_AF_INET, &ctx->address, ctx->addressText, sizeof(ctx->addressText)) == nullptr) {
    ctx->addressText[0] = '\0';
  }
  VykNetInAddr route = 0;
  rc = vykNetConfigGetDefaultRoute(&route);
  // This one code from the route query is taken as "no default route": 0 is stored and the read
  // goes on. Any other negative code ends the read.
  if (rc == static_cast<int32_t>(0x8041130c)) {
    route = 0;
  } else if (rc < 0) {
    return rc;
  }
  ctx->defaultRoute = route;
  VykNetInAddr dns[2] = {0, 0};
  rc = vykNetGetDnsInfo(dns, 0);
  if (rc < 0) return rc;
  ctx->primaryDns = dns[0];
  ctx->secondaryDns = dns[1];
  if (ctx->setting.ipConfig == 0) storeLease(ctx);
  return 0;
}

int32_t _vyk_net_ctl_get_ether_addr(VykNetCtlContext* ctx) {
  VykNetIfRecord record = {};
  int32_t rc = vykNetGetIfList(ctx->interface, &record, 1);
  if (rc < 0) return rc;
  // Copies the first 6 bytes of the interface record's hardware address.
  std::memcpy(ctx->etherAddr, record.mac, sizeof(ctx->etherAddr));
  return 0;
}
