// Access-point settings: reading them from the registry, validating a
// record, deriving the key handed to the driver and the enable switch.
#include <cstring>

#include "net/apctl_internal.h"
#include "net/netctl_internal.h"
#include "platform/vyk_registry.h"

namespace {

// Registry keys for the network name, the key text and the channel that a registry start reads,
// and the two enable switches that must both be non-zero.
constexpr uint32_t kKeySsid = 0x47CE261D;
constexpr uint32_t kKeyKey = 0xB83023EE;
constexpr uint32_t kKeyChannel = 0x7800C07D;
constexpr uint32_t kKeyEnable1 = 0x33412CC4;
constexpr uint32_t kKeyEnable2 = 0xECD1E024;

// The registry holds no security kind, so every registry setting gets kind 6, which derive_key
// treats as a WPA kind (3 or more) and buildApParam maps to WPA2.
constexpr int32_t kRegistrySecurity = 6;

// Value of one hex digit: '7' gives 7, and both 'b' and 'B' give 11.
uint8_t hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

}  // namespace

int32_t _vyk_net_apctl_get_setting_registry(VykNetApctlSetting* s) {
  // The record starts zeroed, so the fields the registry does not supply stay 0 until they are set
  // below.
  std::memset(s, 0, sizeof(*s));
  int32_t rc;
  if ((rc = vykRegMgrGetStr(kKeySsid, s->ssid, sizeof(s->ssid))) != 0) return rc;
  // A failing read clears the whole record before returning its code, so a caller never sees a
  // name without its key.
  if ((rc = vykRegMgrGetStr(kKeyKey, s->key, sizeof(s->key))) != 0) {
    std::memset(s, 0, sizeof(*s));
    return rc;
  }
  int32_t channel = 0;
  if ((rc = vykRegMgrGetInt(kKeyChannel, &channel)) != 0) {
    std::memset(s, 0, sizeof(*s));
    return rc;
  }
  // Narrowed to a byte, so a stored 257 becomes channel 1.
  s->channel = static_cast<uint8_t>(channel);
  s->security = kRegistrySecurity;
  s->dhcpServer = 1;
  return 0;
}

// The key rules are connection control's; only the codes and the
// security kinds the access point offers differ.
int32_t _vyk_net_apctl_check_setting(const VykNetApctlSetting* s) {
  // Kind 2 is refused here even though the shared check knows it, as are negatives and kinds above
  // 6. Every other failing code of the shared check becomes INVALID_SECURITY.
  if (s->ssid[0] == '\0') return VYK_NET_APCTL_ERROR_NO_SSID;
  if (s->security < 0 || s->security == 2 || s->security > 6) return VYK_NET_APCTL_ERROR_INVALID_SECURITY;
  switch (_vyk_net_ctl_check_ssid_and_wifi_security(s->ssid, s->security, s->key, false)) {
    case 0: return 0;
    case VYK_NET_CTL_ERROR_INVALID_KEY_LEN: return VYK_NET_APCTL_ERROR_INVALID_KEY_LEN;
    case VYK_NET_CTL_ERROR_INVALID_KEY_CHAR: return VYK_NET_APCTL_ERROR_INVALID_KEY_CHAR;
    case VYK_NET_CTL_ERROR_NO_SSID: return VYK_NET_APCTL_ERROR_NO_SSID;
    default: return VYK_NET_APCTL_ERROR_INVALID_SECURITY;
  }
}

int32_t _vyk_net_apctl_derive_key(VykNetApctlContext* ctx) {
  // The previous key is wiped first, so a failing check leaves no key from an earlier start in the
  // context.
  std::memset(ctx->key, 0, sizeof(ctx->key));
  ctx->keyLength = 0;
  ctx->keyHex = 0;
  int32_t rc = _vyk_net_apctl_check_setting(&ctx->setting);
  if (rc != 0) return rc;
  const VykNetApctlSetting& s = ctx->setting;
  const size_t length = strnlen(s.key, sizeof(s.key));
  if (s.security == 0) return 0;
  // Hex text is recognised by length alone: 10 or 26 characters for WEP, 64 for WPA. For example,
  // a 64-character key packs into 32 bytes and sets keyHex, while hex WEP leaves keyHex 0.
  const bool hexWep = s.security == 1 && (length == 10 || length == 26);
  const bool hexWpa = s.security >= 3 && length == 64;
  if (hexWep || hexWpa) {
    for (size_t i = 0; i < length / 2; ++i) {
      ctx->key[i] = static_cast<uint8_t>(hexValue(s.key[2 * i]) << 4 | hexValue(s.key[2 * i + 1]));
    }
    ctx->keyLength = static_cast<uint32_t>(length / 2);
    ctx->keyHex = hexWpa ? 1 : 0;
  } else {
    // Any other key is taken as its text without the NUL, so an 8-character passphrase gives
    // keyLength 8.
    std::memcpy(ctx->key, s.key, length);
    ctx->keyLength = static_cast<uint32_t>(length);
  }
  return 0;
}

int32_t _vyk_net_apctl_ap_enabled(void) {
  int32_t a = 0;
  int32_t b = 0;
  // A failed read of either switch counts as disabled.
  if (vykRegMgrGetInt(kKeyEnable1, &a) != 0 || vykRegMgrGetInt(kKeyEnable2, &b) != 0) return 0;
  return a != 0 && b != 0 ? 1 : 0;
}
