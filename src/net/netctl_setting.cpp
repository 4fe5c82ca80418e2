// Connection settings: reading them from the registry, validating a
// record, deriving the wireless key and the network-enable flag.
#include <cstring>

#include "net/netctl_internal.h"
#include "platform/vyk_registry.h"

namespace {

constexpr uint32_t kKeyMethod = 0x34F754E3;
constexpr uint32_t kKeyDevice = 0xB80421EE;
constexpr uint32_t kKeySsid = 0x34F052E3;
constexpr uint32_t kKeySecurity = 0xD063A3F0;
constexpr uint32_t kKeyWepKey = 0x09396F2D;
constexpr uint32_t kKeyWpaKey = 0xFA4DE724;
constexpr uint32_t kKeyNetEnable1 = 0x3004216C;
constexpr uint32_t kKeyNetEnable2 = 0x1FA56E2D;

// AOSS profiles in reading order: 4, 3, 2, 1.
struct AossKeys {
  int profile;
  uint32_t ssid;
  uint32_t key;
  size_t keySize;
};
// Read in this order, each entry fills aoss[profile - 1]. keySize bounds the key read: 65 bytes
// for profiles 4 and 3, 27 for profiles 2 and 1.
constexpr AossKeys kAossKeys[] = {
    {4, 0x47C0251D, 0x0903EB53, 65},
    {3, 0xB83E22EE, 0x39E77BA1, 65},
    {2, 0x780EC77D, 0x303E206C, 27},
    {1, 0xF7071927, 0x34CD5BE3, 27},
};

// Address keys of one device, in reading order.
struct AddressKeys {
  // One registry key per setting field, read by readAddressKeys in this order into the matching
  // field.
  uint32_t mtu, ipConfig, hostName, userName, password, address, netmask, route, dnsMode,
      primaryDns, secondaryDns, proxyMode, proxyServer, proxyPort;
};
constexpr AddressKeys kWired = {0xD064A9F0, 0xB80927EE, 0x7839CC7D, 0x30092B6C, 0x34FA5EE3,
                                0xD069A0F0, 0x09336E2D, 0xFA47E024, 0x69B5F4A5, 0x337828C4,
                                0x47F7221D, 0x3035266C, 0x34C651E3, 0xD055A2F0};
constexpr AddressKeys kWireless = {0xD063E1F1, 0xB80340EF, 0x093E8E51, 0x34F033E0, 0xFA4D8320,
                                   0x47FD4418, 0xF73A7D21, 0x3003476B, 0x09390C25, 0x33724DCD,
                                   0x7833A477, 0x34F0D3E2, 0xFA4D6326, 0x47FDA41E};

// True for the ASCII range from space to tilde, both ends included.
bool isPrintable(char c) { return c >= ' ' && c <= '~'; }
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only meaningful for characters that pass isHex; every caller checks the key with allOf first.
uint8_t hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

// A zero length returns true, since no character fails the test.
bool allOf(const char* text, size_t length, bool (*test)(char)) {
  for (size_t i = 0; i < length; ++i) {
    if (!test(text[i])) return false;
  }
  return true;
}

// Stops at the first failing read and returns its code. Fields read before the failure keep their
// values.
int32_t readAddressKeys(const AddressKeys& k, VykNetCtlSetting* s) {
  int32_t rc;
  if ((rc = vykRegMgrGetInt(k.mtu, &s->mtu)) != 0) return rc;
  if ((rc = vykRegMgrGetInt(k.ipConfig, &s->ipConfig)) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.hostName, s->dhcpHostName, sizeof(s->dhcpHostName))) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.userName, s->pppoeUserName, sizeof(s->pppoeUserName))) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.password, s->pppoePassword, sizeof(s->pppoePassword))) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.address, s->ipAddress, sizeof(s->ipAddress))) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.netmask, s->netmask, sizeof(s->netmask))) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.route, s->defaultRoute, sizeof(s->defaultRoute))) != 0) return rc;
  if ((rc = vykRegMgrGetInt(k.dnsMode, &s->dnsMode)) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.primaryDns, s->primaryDns, sizeof(s->primaryDns))) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.secondaryDns, s->secondaryDns, sizeof(s->secondaryDns))) != 0) return rc;
  if ((rc = vykRegMgrGetInt(k.proxyMode, &s->proxyMode)) != 0) return rc;
  if ((rc = vykRegMgrGetStr(k.proxyServer, s->proxyServer, sizeof(s->proxyServer))) != 0) return rc;
  return vykRegMgrGetInt(k.proxyPort, &s->proxyPort);
}

// True only when the conversion returns 1; text that does not parse or that fails gives false.
bool addressConverts(const char* text) {
  VykNetInAddr a;
  return vykNetInetPton(2, text, &a) == 1;
}

}  // namespace

// Zeroes the record, then reads method and device. Method 1 reads the AOSS profiles, method 0 the
// SSID, security and key, and any other method reads neither. Device 1 reads the wireless address
// keys and device 0 the wired ones; any other device returns 0 without them, and
// _vyk_net_ctl_check_setting then rejects it.
int32_t _vyk_net_ctl_get_setting_registry(VykNetCtlSetting* s) {
  std::memset(s, 0, sizeof(*s));
  int32_t rc;
  if ((rc = vykRegMgrGetInt(kKeyMethod, &s->method)) != 0) return rc;
  if ((rc = vykRegMgrGetInt(kKeyDevice, &s->device)) != 0) return rc;
  if (s->method == 1) {
    for (const AossKeys& k : kAossKeys) {
      VykNetCtlAossProfile& p = s->aoss[k.profile - 1];
      if ((rc = vykRegMgrGetStr(k.ssid, p.ssid, sizeof(p.ssid))) != 0) return rc;
      if ((rc = vykRegMgrGetStr(k.key, p.key, k.keySize)) != 0) return rc;
    }
  } else if (s->method == 0) {
    if ((rc = vykRegMgrGetStr(kKeySsid, s->ssid, sizeof(s->ssid))) != 0) return rc;
    if ((rc = vykRegMgrGetInt(kKeySecurity, &s->security)) != 0) return rc;
    if (s->security == 1) {
      // The key read size follows security: 27 bytes for 1 and 65 for 2. Any other security value
      // leaves the key zeroed.
      if ((rc = vykRegMgrGetStr(kKeyWepKey, s->key, 27)) != 0) return rc;
    } else if (s->security == 2) {
      if ((rc = vykRegMgrGetStr(kKeyWpaKey, s->key, 65)) != 0) return rc;
    }
  }
  if (s->device == 1) return readAddressKeys(kWireless, s);
  if (s->device == 0) return readAddressKeys(kWired, s);
  return 0;
}

int32_t _vyk_net_ctl_check_ssid_and_wifi_security(const char* ssid, int32_t security, const char* key,
                                                  bool allowEmptySsid) {
  // The SSID is tested before security, so an empty SSID fails with NO_SSID even when security is
  // 0.
  if (ssid[0] == '\0' && !allowEmptySsid) return VYK_NET_CTL_ERROR_NO_SSID;
  // strnlen stops at 65, so an unterminated key reads as length 65, which no length rule below
  // accepts.
  const size_t length = strnlen(key, 65);
  if (security == 0) return 0;
  // Security 1 takes 5 or 13 printable characters, or 10 or 26 hex digits. A 9-character key gives
  // INVALID_KEY_LEN, and "12345" with length 5 returns 0.
  if (security == 1) {
    if (length == 5 || length == 13) {
      return allOf(key, length, isPrintable) ? 0 : VYK_NET_CTL_ERROR_INVALID_KEY_CHAR;
    }
    if (length == 10 || length == 26) {
      return allOf(key, length, isHex) ? 0 : VYK_NET_CTL_ERROR_INVALID_KEY_CHAR;
    }
    return VYK_NET_CTL_ERROR_INVALID_KEY_LEN;
  }
  // Security 2 to 6 takes 8 to 63 printable characters, or exactly 64 hex digits; "abcdefgh"
  // passes as 8 printable characters.
  if (security >= 2 && security <= 6) {
    if (length >= 8 && length <= 63) {
      return allOf(key, length, isPrintable) ? 0 : VYK_NET_CTL_ERROR_INVALID_KEY_CHAR;
    }
    if (length == 64) return allOf(key, length, isHex) ? 0 : VYK_NET_CTL_ERROR_INVALID_KEY_CHAR;
    return VYK_NET_CTL_ERROR_INVALID_KEY_LEN;
  }
  return VYK_NET_CTL_ERROR_INVALID_SECURITY;
}

int32_t _vyk_net_ctl_check_setting(const VykNetCtlSetting* s) {
  int32_t rc;
  if (s->device == 1) {
    if (s->method == 1) {
      // The four AOSS slots are checked as if their security were 1, 1, 3 and 4, in slot order.
      // Empty SSIDs are allowed, so unused profiles pass.
      static constexpr int32_t kProfileSecurity[4] = {1, 1, 3, 4};
      for (int i = 0; i < 4; ++i) {
        rc = _vyk_net_ctl_check_ssid_and_wifi_security(s->aoss[i].ssid, kProfileSecurity[i],
                                                       s->aoss[i].key, true);
        if (rc != 0) return rc;
      }
    } else {
      rc = _vyk_net_ctl_check_ssid_and_wifi_security(s->ssid, s->security, s->key, false);
      if (rc != 0) return rc;
    }
  } else if (s->device != 0) {
    return VYK_NET_CTL_ERROR_INVALID_DEVICE;
  }
  // The upper bound is 1500, and no lower bound is checked here.
  if (s->mtu > 1500) return VYK_NET_CTL_ERROR_INVALID_MTU;
  // Only static addressing (1) needs parseable address and netmask text; 0 and 2 need none. The
  // route and DNS text are not checked.
  if (s->ipConfig == 1) {
    if (!addressConverts(s->ipAddress) || !addressConverts(s->netmask)) {
      return VYK_NET_CTL_ERROR_INVALID_ADDR_TEXT;
    }
  } else if (s->ipConfig != 0 && s->ipConfig != 2) {
    return VYK_NET_CTL_ERROR_INVALID_IP_CONFIG;
  }
  if (s->dnsMode > 1) return VYK_NET_CTL_ERROR_INVALID_DNS_MODE;
  if (s->proxyMode >= 2) return VYK_NET_CTL_ERROR_INVALID_PROXY_MODE;
  return 0;
}

// Derives the raw wireless key into ctx. It clears it first, so a wired setting or security 0
// leaves it empty. A WEP key of 10 or 26 hex digits packs into 5 or 13 bytes, and 64 hex digits
// pack into 32 bytes with wifiKeyHex set. Any other key is copied as text, so "0A1B2C3D4E" becomes
// bytes 0A 1B 2C 3D 4E, length 5.
int32_t _vyk_net_ctl_set_wifi_setting(VykNetCtlContext* ctx) {
  std::memset(ctx->wifiKey, 0, sizeof(ctx->wifiKey));
  ctx->wifiKeyLength = 0;
  ctx->wifiKeyHex = 0;
  const VykNetCtlSetting& s = ctx->setting;
  if (s.device != 1) return 0;
  // An empty SSID is allowed here, unlike the connect check, since the SSID plays no part in the
  // derived key.
  int32_t rc = _vyk_net_ctl_check_ssid_and_wifi_security(s.ssid, s.security, s.key, true);
  if (rc != 0) return rc;
  const size_t length = strnlen(s.key, sizeof(s.key));
  if (s.security == 0) return 0;
  if (s.security == 1 && (length == 10 || length == 26)) {
    for (size_t i = 0; i < length / 2; ++i) {
      ctx->wifiKey[i] = static_cast<uint8_t>(hexValue(s.key[2 * i]) << 4 | hexValue(s.key[2 * i + 1]));
    }
    ctx->wifiKeyLength = static_cast<uint32_t>(length / 2);
  } else if (s.security >= 2 && length == 64) {
    for (size_t i = 0; i < 32; ++i) {
      ctx->wifiKey[i] = static_cast<uint8_t>(hexValue(s.key[2 * i]) << 4 | hexValue(s.key[2 * i + 1]));
    }
    ctx->wifiKeyLength = 32;
    ctx->wifiKeyHex = 1;
  } else {
    std::memcpy(ctx->wifiKey, s.key, length);
    ctx->wifiKeyLength = static_cast<uint32_t>(length);
  }
  return 0;
}

// Both registry values must read and be nonzero for the flag to be 1. The flag is written as 0
// even when a read fails, and the read's code is still returned; the state machine's netFlag
// ignores that code.
int32_t _vyk_net_ctl_get_net_flag_registry(int32_t* flag) {
  int32_t a = 0;
  int32_t b = 0;
  int32_t rc = vykRegMgrGetInt(kKeyNetEnable1, &a);
  if (rc == 0) rc = vykRegMgrGetInt(kKeyNetEnable2, &b);
  *flag = (rc == 0 && a != 0 && b != 0) ? 1 : 0;
  return rc;
}

// Without the privacy bit the result is 0. RSN is classified before WPA. A pairwise 0x08 with key
// management 0x02 gives the strong code (6 RSN, 4 WPA), pairwise 0x04 gives the weak code (5, 3),
// group bits 0x03 give 1, and anything else gives 7. Privacy with neither RSN nor WPA gives 1.
int32_t _vyk_net_ctl_classify_ap_security(const VykNetCtlApSecurityInfo& info) {
  if (!info.privacy) return 0;
  auto classify = [](uint32_t pairwise, uint32_t keyMgmt, uint32_t group, int32_t strong,
                     int32_t weak) -> int32_t {
    if ((pairwise & 0x08) && (keyMgmt & 0x02)) return strong;
    if ((pairwise & 0x04) && (keyMgmt & 0x02)) return weak;
    if (group & 0x03) return 1;
    return 7;
  };
  if (info.hasRsn) return classify(info.rsnPairwise, info.rsnKeyMgmt, info.rsnGroup, 6, 5);
  if (info.hasWpa) return classify(info.wpaPairwise, info.wpaKeyMgmt, info.wpaGroup, 4, 3);
  return 1;
}
