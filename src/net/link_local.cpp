// Link-local addressing of the DHCP client: a 169.254/16 candidate from the
// hardware address, three ARP probes a second apart, then the address.
#include "net/dhcp_client_internal.h"
#include "net/vyk_net_config.h"

namespace vyk::net {
namespace {

constexpr uint32_t kLinkLocalNet = 0xA9FE0000u;  // 169.254.0.0
constexpr uint32_t kLinkLocalMask = 0xFFFF0000u;
constexpr int32_t kProbes = 3;
constexpr int64_t kProbeIntervalMs = 1000;

void probe(DhcpClient* c);

void enable_autoip(DhcpClient* c) {
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_APPLYING, 0);
  vykNetConfigAddIfaddr(c->nameIndex, vykNetHtonl(c->llAddress), 0, vykNetHtonl(c->llNetmask));
  if (!(c->mroute & 1)) {
    vykNetConfigAddMRoute(vykNetHtonl(c->llAddress));
    c->mroute |= 1;
  }
  dhcpcNotify(c, (c->settings.flags & VYK_NET_DHCP_LINK_LOCAL_ONLY) ? VYK_NET_DHCP_NOTIFY_BOUND
                                                                     : VYK_NET_DHCP_NOTIFY_LINK_LOCAL,
              0);
}

void probeFired(void* arg) {
  auto* c = static_cast<DhcpClient*>(arg);
  // The timer has fired, so its handle is dropped first; autoip_conflict then has no spent timer
  // to cancel.
  c->probeTimer = nullptr;
  if (c->llState != kLlProbing) return;
  // startCandidate leaves probesLeft at 2 after sending the first probe, so firings go 2 to 1
  // (second probe), 1 to 0 (third probe), and at 0 the address is taken one interval after the
  // third probe.
  if (c->probesLeft > 0) {
    --c->probesLeft;
    probe(c);
    return;
  }
  c->llState = kLlConfigured;
  enable_autoip(c);
}

void probe(DhcpClient* c) {
  if (c->llState != kLlProbing) return;
  dhcpcSendArp(c, c->llAddress, c->llAddress);
  c->probeTimer = dhcpcArm(c, probeFired, kProbeIntervalMs);
}

void startCandidate(DhcpClient* c, uint32_t start) {
  c->llAddress = kLinkLocalNet + linkLocalOffset(start, dhcpcRandom);
  c->llNetmask = kLinkLocalMask;
  c->probesLeft = kProbes - 1;
  probe(c);
}

}  // namespace

// Odd-position bytes count 257 times, adding into both bytes of the 16-bit sum: a hardware address
// of all 0x01 gives 3 + 3 x 257 = 774 (0x0306).
uint16_t linkLocalSeed(const uint8_t mac[6]) {
  uint32_t sum = 0;
  for (int i = 0; i < 6; ++i) sum += (i & 1) ? 257u * mac[i] : mac[i];
  return static_cast<uint16_t>(sum);
}

// The low 16 bits give the host part; 0 and 0xFFFF, the two ends of 169.254/16, are redrawn by
// adding random values until neither remains.
uint16_t linkLocalOffset(uint32_t start, uint32_t (*random)()) {
  uint32_t offset = start & 0xFFFF;
  while (offset == 0 || offset == 0xFFFF) offset = (offset + random()) & 0xFFFF;
  return static_cast<uint16_t>(offset);
}

// Only the off state starts probing; calls while probing or configured are ignored.
void start_autoip(DhcpClient* c) {
  if (c->llState != kLlOff) return;
  c->llState = kLlProbing;
  startCandidate(c, linkLocalSeed(c->mac));
}

// Drops the pending probe timer and draws the next candidate from the old host part plus a random
// value.
void autoip_conflict(DhcpClient* c) {
  dhcpcCancel(&c->probeTimer);
  startCandidate(c, (c->llAddress & 0xFFFF) + dhcpcRandom());
}

}  // namespace vyk::net
