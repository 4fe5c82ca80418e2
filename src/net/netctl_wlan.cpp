// Wireless association of connection control: builds the join parameter
// from the settings, repeats a refused WEP join with shared-key
// authentication and retries a network that was not found.
#include <cstring>

#include "net/netctl_internal.h"
#include "net/vyk_net_config.h"
#include "platform/wlan_sim.h"

namespace {

namespace wlan = vyk::platform::wlan;

constexpr int kJoinAttempts = 4;
constexpr uint32_t kJoinAreaSize = 2240;
constexpr size_t kWepSlot = 16;
// Bytes of the join parameter's second reserved field: authentication mode
// and key size kind.
constexpr size_t kAuthModeByte = 0;
constexpr size_t kKeyKindByte = 1;

struct JoinArea {
  wlan::WlanJoinParam param;
  uint8_t extra[2 * VYK_NET_CTL_DATA_BLOCK_MAX];
};

size_t buildJoinParam(const VykNetCtlContext* ctx, int32_t authMode, JoinArea* area) {
  std::memset(area, 0, sizeof(*area));
  wlan::WlanJoinParam& p = area->param;
  const VykNetCtlSetting& s = ctx->setting;
  if (s.security == 1) {
    p.security = 1;
    p.reserved1[kAuthModeByte] = static_cast<uint8_t>(authMode);
    p.reserved1[kKeyKindByte] = ctx->wifiKeyLength == 5 ? 1 : 2;
    for (size_t slot = 0; slot < 4; ++slot) {
      std::memcpy(p.key + slot * kWepSlot, ctx->wifiKey, ctx->wifiKeyLength > kWepSlot ? kWepSlot : ctx->wifiKeyLength);
    }
    p.keyLength = static_cast<uint8_t>(ctx->wifiKeyLength);
  } else if (s.security >= 2 && s.security <= 6) {
    p.security = 2;
    p.reserved1[kKeyKindByte] = ctx->wifiKeyHex ? 2 : 1;
    std::memcpy(p.key, ctx->wifiKey, sizeof(p.key));
    p.keyLength = static_cast<uint8_t>(ctx->wifiKeyLength);
  }
  const size_t ssidLength = strnlen(s.ssid, 32);
  p.ssidLength = static_cast<uint8_t>(ssidLength);
  std::memcpy(p.ssid, s.ssid, ssidLength);
  p.reserved0[0] = s.channel;
  size_t extra = 0;
  if (ctx->connectType == kNetCtlConnectConf) {
    const VykNetCtlDataBlock* blocks[2] = {&s.block1, &s.block2};
    for (int i = 0; i < 2; ++i) {
      const VykNetCtlDataBlock& b = *blocks[i];
      if (b.data == nullptr || b.length >= VYK_NET_CTL_DATA_BLOCK_MAX) continue;
      std::memcpy(area->extra + extra, b.data, b.length);
      extra += b.length;
      p.extraFlags |= static_cast<uint8_t>(1u << i);
      (i == 0 ? p.extraLength0 : p.extraLength1) = b.length;
    }
  }
  return sizeof(p) + extra;
}

// Security of the joined access point, from the security elements of its
// record: the privacy bit alone cannot tell WEP from WPA.
int32_t securityOf(const uint8_t* record) {
  wlan::WlanApRecord ap;
  std::memcpy(&ap, record, sizeof(ap));
  VykNetCtlApSecurityInfo info = {};
  info.privacy = (ap.capability & wlan::kCapPrivacy) != 0;
  info.hasRsn = ap.hasRsn != 0;
  info.rsnPairwise = ap.rsnPairwise;
  info.rsnKeyMgmt = ap.rsnKeyMgmt;
  info.rsnGroup = ap.rsnGroup;
  info.hasWpa = ap.hasWpa != 0;
  info.wpaPairwise = ap.wpaPairwise;
  info.wpaKeyMgmt = ap.wpaKeyMgmt;
  info.wpaGroup = ap.wpaGroup;
  return _vyk_net_ctl_classify_ap_security(info);
}

}  // namespace

int32_t _vyk_net_ctl_join_wlan(VykNetCtlContext* ctx) {
  int32_t rc = _vyk_net_ctl_set_wifi_setting(ctx);
  if (rc != 0) return rc;
  static JoinArea area;  // only the IPv4 thread joins
  // The driver command carries its header before the result area.
  static uint8_t result[sizeof(VykNetWlanHeader) + kJoinAreaSize];
  for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
    buildJoinParam(ctx, 0, &area);
    void* record = nullptr;
    rc = vykNetConfigWlanInfraScanJoin(kNetCtlIfWlan, &area, result, kJoinAreaSize, &record);
    if (rc == wlan::kErrJoinRefused && ctx->setting.security == 1) {
      buildJoinParam(ctx, 1, &area);
      rc = vykNetConfigWlanInfraScanJoin(kNetCtlIfWlan, &area, result, kJoinAreaSize, &record);
    }
    // The key stays only with the driver.
    std::memset(&area, 0, sizeof(area));
    if (rc >= 0) {
      if (record != nullptr) {
        std::memcpy(ctx->apRecord, record, sizeof(ctx->apRecord));
        ctx->apSecurity = securityOf(ctx->apRecord);
      }
      std::memset(result, 0, sizeof(result));
      netCtlFlagsSet(ctx, kNetCtlFlagLink);
      return 0;
    }
    std::memset(result, 0, sizeof(result));
    if (rc != wlan::kErrNetworkNotFound) return rc;
    uint64_t bits = _vyk_net_ctl_poll_event(ctx, kNetCtlBitDisconnect | kNetCtlBitNetOff);
    if (bits & kNetCtlBitDisconnect) return VYK_NET_CTL_ERROR_DISCONNECT_REQ;
    if (bits & kNetCtlBitNetOff) return VYK_NET_CTL_ERROR_NET_DISABLED;
  }
  return rc;
}
