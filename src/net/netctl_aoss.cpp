// AOSS choice of connection control: scans for access points that offer
// one-touch set-up and takes the first stored profile, from 4 down to 1,
// whose SSID one of them announces.  The profile's key goes into the
// settings for the join and nowhere else.
#include <cstring>

#include "net/netctl_internal.h"

namespace {

constexpr int kPasses = 3;
constexpr size_t kSsidMax = 32;
constexpr size_t kKeyMax = 64;
// Security of the chosen network by profile (1..4).
constexpr int32_t kProfileSecurity[4] = {1, 1, 3, 4};

struct Match {
  const char* ssid;
  size_t length;
  bool found;
};

bool announces(const VykNetCtlScanRecordView& record, void* arg) {
  auto* m = static_cast<Match*>(arg);
  if (record.aoss != 1 || record.ssidLength != m->length) return false;
  m->found = std::memcmp(record.ssid, m->ssid, m->length) == 0;
  return m->found;
}

// The highest profile (3..0) that a marked record announces, -1 none:
// profile 4 wins over profile 2 whatever the order of the records.
int chooseProfile(const VykNetCtlSetting& s) {
  for (int p = 3; p >= 0; --p) {
    Match m = {s.aoss[p].ssid, strnlen(s.aoss[p].ssid, kSsidMax), false};
    if (m.length == 0) continue;
    _vyk_net_ctl_scan_walk_general(announces, &m);
    if (m.found) return p;
  }
  return -1;
}

}  // namespace

int32_t _vyk_net_ctl_choose_aoss(VykNetCtlContext* ctx) {
  if (_vyk_net_ctl_scan_busy()) return VYK_NET_CTL_ERROR_BUSY;
  for (int pass = 0; pass < kPasses; ++pass) {
    _vyk_net_ctl_scan_clear_ssids();
    int32_t rc = _vyk_net_ctl_scan(ctx);
    if (rc != 0) return rc;
    const int profile = chooseProfile(ctx->setting);
    if (profile < 0) continue;
    VykNetCtlSetting& s = ctx->setting;
    const VykNetCtlAossProfile& p = s.aoss[profile];
    std::memset(s.ssid, 0, sizeof(s.ssid));
    std::memcpy(s.ssid, p.ssid, strnlen(p.ssid, kSsidMax));
    s.security = kProfileSecurity[profile];
    std::memset(s.key, 0, sizeof(s.key));
    std::memcpy(s.key, p.key, strnlen(p.key, kKeyMax));
    return 0;
  }
  return VYK_NET_CTL_ERROR_AOSS_NOT_FOUND;
}
