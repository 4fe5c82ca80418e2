// The access point itself: bringing "wlan1" up and starting the access
// point through the driver, its LAN address with the multicast route, the
// DHCP server for its clients, and stopping all of it again.  Runs on the
// state-machine thread.  The derived key goes to the driver only: nothing
// here prints it.
#include <cstring>

#include "net/apctl_internal.h"
#include "net/dhcp_server.h"
#include "net/vyk_net_config.h"
#include "platform/wlan_sim.h"

namespace {

namespace wlan = vyk::platform::wlan;

// Bounds the driver and the kernel leave open: a driver that keeps
// refusing the channel, an interface that never reports up or down.
constexpr int kApStartRepeats = 3;
constexpr int32_t kIfReportLimitUs = 10 * 1000 * 1000;
constexpr int32_t kDispatchStepUs = 100 * 1000;
constexpr int32_t kDhcpsStack = 4096;

constexpr const char* kApAddress = "192.168.52.1";
constexpr const char* kApNetmask = "255.255.255.0";

uint8_t dhcpsStarted = 0;

// Dispatches interface events until one of the wanted bits arrives, or
// the limit passes (0).
uint64_t waitIfBits(VykNetApctlContext* ctx, uint64_t wanted) {
  for (int32_t waited = 0; waited < kIfReportLimitUs; waited += kDispatchStepUs) {
    VykNetApctlWaitRecord rec = {0, ctx, wanted, 0};
    _vyk_net_apctl_wait_if_event(&rec, kDispatchStepUs);
    if (rec.result & wanted) return rec.result;
  }
  return 0;
}

void discardIfEvents(VykNetApctlContext* ctx, int32_t kind) {
  VykNetApctlWaitRecord rec = {kind, ctx, 0, 0};
  _vyk_net_apctl_wait_if_event(&rec, 0);
}

// The driver's access-point parameter from the setting and derived key.
void buildApParam(const VykNetApctlContext* ctx, wlan::WlanApParam* p) {
  std::memset(p, 0, sizeof(*p));
  const VykNetApctlSetting& s = ctx->setting;
  const size_t ssidLength = strnlen(s.ssid, 32);
  p->ssidLength = static_cast<uint8_t>(ssidLength);
  std::memcpy(p->ssid, s.ssid, ssidLength);
  p->channel = s.channel;
  if (s.security >= 3 && s.security <= 6) {
    p->security = s.security <= 4 ? wlan::kApSecWpa : wlan::kApSecWpa2;
    p->keyLength = static_cast<uint8_t>(ctx->keyLength);
    std::memcpy(p->key, ctx->key, ctx->keyLength);
    p->keyKind = ctx->keyHex ? 2 : 1;
  } else if (s.security == 1) {
    p->security = wlan::kApSecWep;
    p->authMode = 0;
    p->keyLength = static_cast<uint8_t>(ctx->keyLength);
    p->keyKind = ctx->keyLength == 5 ? 1 : 2;
    for (auto& slot : p->wepKeys) std::memcpy(slot, ctx->key, ctx->keyLength);
  } else {
    p->security = wlan::kApSecNone;
  }
}

void dhcpd_cb(void*, int32_t, int32_t) {}

int32_t startDhcps(VykNetApctlContext* ctx) {
  VykNetIfAddrEntry own = {};
  int32_t rc = vykNetConfigGetIfaddr(kApctlIf, &own, 1);
  if (rc < 0) return rc;
  VykNetDhcpdSettings settings = {};
  settings.server = own.address;
  settings.netmask = own.netmask;
  rc = vykNetDhcpdStart(kApctlIf, dhcpd_cb, ctx, kDhcpsStack, ctx->subPriority, &settings);
  if (rc < 0) return rc;
  dhcpsStarted = 1;
  return 0;
}

void getIpInfo(VykNetApctlContext* ctx) {
  VykNetIfAddrEntry own = {};
  if (vykNetConfigGetIfaddr(kApctlIf, &own, 1) < 0) return;
  ctx->address = own.address;
  ctx->netmask = own.netmask;
}

}  // namespace

void _vyk_net_apctl_ap_init(void) { dhcpsStarted = 0; }

int32_t _vyk_net_apctl_start(VykNetApctlContext* ctx) {
  if (!_vyk_net_apctl_ap_enabled()) return VYK_NET_APCTL_ERROR_AP_DISABLED;

  discardIfEvents(ctx, 2);
  vykNacClearEventFlag(ctx->eventFlagId, ~(kApctlBitIfUp | kApctlBitIfError));
  int32_t rc = vykNetConfigUpInterface(kApctlIf);
  if (rc < 0) return rc;
  const uint64_t got = waitIfBits(ctx, kApctlBitIfUp | kApctlBitIfError);
  if (got == 0) return VYK_NET_CTL_ERROR_IF_NO_REPORT;
  if ((got & kApctlBitIfError) && ctx->error < 0) return ctx->error;

  rc = _vyk_net_apctl_derive_key(ctx);
  if (rc != 0) return rc;

  uint8_t buffer[sizeof(VykNetWlanHeader) + sizeof(wlan::WlanApParam)];
  wlan::WlanApParam param;
  buildApParam(ctx, &param);
  // A refused channel is tried again with the driver's choice, a bounded
  // number of times; the last answer ends the start.
  for (int attempt = 0; attempt <= kApStartRepeats; ++attempt) {
    std::memset(buffer, 0, sizeof(buffer));
    std::memcpy(buffer + sizeof(VykNetWlanHeader), &param, sizeof(param));
    rc = vykNetConfigWlanApStart(kApctlIf, buffer);
    if (rc != wlan::kErrApFailed) break;
    param.channel = 0;
  }
  std::memset(&param, 0, sizeof(param));
  if (rc < 0) {
    std::memset(buffer, 0, sizeof(buffer));
    return rc;
  }
  std::memcpy(ctx->apRecord, buffer + sizeof(VykNetWlanHeader), sizeof(ctx->apRecord));
  return 0;
}

int32_t _vyk_net_apctl_set_ap_ip_address(VykNetApctlContext* ctx) {
  VykNetIfAddrEntry uplink = {};
  if (vykNetConfigGetIfaddr(kApctlIfEther, &uplink, 1) < 0 || uplink.address == 0 || uplink.netmask == 0) {
    uplink = {};
    if (vykNetConfigGetIfaddr(kApctlIfWlan, &uplink, 1) < 0) uplink = {};
  }
  VykNetInAddr address = 0;
  VykNetInAddr netmask = 0;
  vykNetInetPton(VYK_NET_AF_INET, kApAddress, &address);
  vykNetInetPton(VYK_NET_AF_INET, kApNetmask, &netmask);
  if ((uplink.address & uplink.netmask) == (address & netmask)) {
    address = vykNetHtonl(vykNetNtohl(address) - vykNetNtohl(netmask));
  }
  int32_t rc = vykNetConfigSetIfaddr(kApctlIf, address, 0, netmask);
  if (rc < 0) {
    vykNetConfigDelIfaddr(kApctlIf);
    return rc;
  }
  vykNetConfigAddMRoute(address);
  if (ctx->setting.dhcpServer != 0) {
    rc = startDhcps(ctx);
    if (rc < 0) return rc;
  }
  getIpInfo(ctx);
  return 0;
}

void _vyk_net_apctl_stop_all_submodules(VykNetApctlContext* ctx) {
  if (dhcpsStarted) {
    vykNetDhcpdStop(kApctlIf);
    dhcpsStarted = 0;
  }
  vykNetConfigDelIfaddr(kApctlIf);
  if (ctx->address != 0) vykNetConfigDelMRoute(ctx->address);
  ctx->address = 0;
  ctx->netmask = 0;
}

void _vyk_net_apctl_stop(VykNetApctlContext* ctx) {
  vykNetConfigWlanApStop(kApctlIf);
  discardIfEvents(ctx, 3);
  vykNacClearEventFlag(ctx->eventFlagId, ~(kApctlBitIfDown | kApctlBitIfError));
  if (vykNetConfigDownInterface(kApctlIf) >= 0) waitIfBits(ctx, kApctlBitIfDown | kApctlBitIfError);
}
