// DHCP client messages and the lease-time rules.
#include "net/dhcp_packet.h"

#include <cstring>

namespace vyk::net {
namespace {

// Options follow the 236-byte header and the 4-byte cookie.
constexpr int32_t kOptionsAt = 240;
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint8_t* putAddressOption(uint8_t* o, uint8_t code, uint32_t v) {
  o[0] = code;
  o[1] = 4;
  put32(o + 2, v);
  return o + 6;
}

// Writes the text plus a terminating zero and uses the counted length as the option length.
// Example: length 4 → 6 bytes in total.
uint8_t* putTextOption(uint8_t* o, uint8_t code, const char* text, uint32_t length) {
  o[0] = code;
  o[1] = static_cast<uint8_t>(length);
  std::memcpy(o + 2, text, length - 1);
  o[1 + length] = 0;
  return o + 2 + length;
}

}  // namespace

// The buffer is zeroed first, so every header field not set stays 0. The client-identifier option
// is type 1 followed by the MAC.
int32_t dhcpBuildMessage(const DhcpOutMessage& m, uint8_t* out) {
  std::memset(out, 0, kDhcpMaxMessage);
  out[0] = 1;
  out[1] = 1;
  out[2] = 6;
  put32(out + 4, m.xid);
  put32(out + 12, m.ciaddr);
  std::memcpy(out + 28, m.mac, 6);
  std::memcpy(out + 236, kCookie, 4);
  uint8_t* o = out + kOptionsAt;
  *o++ = 53;
  *o++ = 1;
  *o++ = m.type;
  if (m.requested != 0) o = putAddressOption(o, 50, m.requested);
  if (m.serverId != 0) o = putAddressOption(o, 54, m.serverId);
  if (m.parameterList) {
    const uint8_t list[] = {55, 4, 1, 3, 15, 6};
    std::memcpy(o, list, sizeof(list));
    o += sizeof(list);
  }
  *o++ = 61;
  *o++ = 7;
  *o++ = 1;
  std::memcpy(o, m.mac, 6);
  o += 6;
  // A length of 1 is the zero alone, so no option is written.
  if (m.hostName != nullptr && m.hostNameLength > 1) o = putTextOption(o, 12, m.hostName, m.hostNameLength);
  if (m.vendorClass != nullptr && m.vendorClassLength > 1)
    o = putTextOption(o, 60, m.vendorClass, m.vendorClassLength);
  *o++ = 255;
  // The length counts from the cookie. Example: a plain discover has cookie 4 + type 3 + client id
  // 9 + end 1 = 17 → rounded to 20 → 256 bytes, raised to the 300 minimum.
  int32_t optionBytes = static_cast<int32_t>(o - (out + 236));
  int32_t length = 236 + ((optionBytes + 3) & ~3);
  return length < kDhcpMinMessage ? kDhcpMinMessage : length;
}

// A reply shorter than the header and cookie, or not a BOOTP reply for 6-byte Ethernet, is
// rejected.
bool dhcpReadHeader(const uint8_t* p, int32_t len, DhcpReply* out) {
  if (len < kDhcpMinReply || p[0] != 2 || p[1] != 1 || p[2] != 6) return false;
  *out = DhcpReply{};
  out->xid = get32(p + 4);
  out->yiaddr = get32(p + 16);
  out->siaddr = get32(p + 20);
  return true;
}

bool dhcpReadOptions(const uint8_t* p, int32_t len, DhcpReply* out) {
  if (std::memcmp(p + 236, kCookie, 4) != 0) return false;
  int32_t at = kOptionsAt;
  while (at < len) {
    uint8_t code = p[at];
    if (code == 0) {
      ++at;
      continue;
    }
    // A truncated length or value stops parsing but keeps what has been read. Repeated options
    // overwrite earlier ones.
    if (code == 255 || at + 1 >= len) break;
    int32_t n = p[at + 1];
    const uint8_t* v = p + at + 2;
    if (at + 2 + n > len) break;
    switch (code) {
      case 1: if (n == 4) out->netmask = get32(v); break;
      case 3: if (n >= 4) out->router = get32(v); break;
      case 6:
        if (n >= 4) out->dns1 = get32(v);
        if (n >= 8) out->dns2 = get32(v + 4);
        break;
      case 51: if (n == 4) out->lease = get32(v); break;
      case 54:
        if (n == 4) {
          out->serverId = get32(v);
          out->hasServerId = true;
        }
        break;
      case 58: if (n == 4) out->t1 = get32(v); break;
      case 59: if (n == 4) out->t2 = get32(v); break;
      case 53: if (n == 1) out->type = v[0]; break;
      default: break;
    }
    at += 2 + n;
  }
  // The reply is usable only when it carried a message-type option.
  return out->type != 0;
}

// Example: lease 3600 with t1 and t2 missing → T1 1800 and T2 2700 + 450 = 3150. Lease 0 or 1
// leaves a zero and fails.
bool dhcpLeaseTimes(uint32_t lease, uint32_t t1, uint32_t t2, uint32_t out[3]) {
  uint32_t T1 = ((t1 > 0 && t1 < lease) || t1 == kDhcpInfinite) ? t1 : lease / 2;
  uint32_t T2 = ((t2 > T1 && t2 < lease) || t2 == kDhcpInfinite) ? t2 : (lease / 4) * 3 + T1 / 4;
  out[0] = lease;
  out[1] = T1;
  out[2] = T2;
  return lease != 0 && T1 != 0 && T2 != 0;
}

// Example: 192.168.x.x → 0xFFFFFF00; 172.16.x.x → 0xFFFF0000. Anything with a first octet of 192
// or more gets 0xFFFFFF00.
uint32_t dhcpClassNetmask(uint32_t address) {
  uint32_t first = address >> 24;
  if (first >= 192) return 0xFFFFFF00u;
  if (first >= 128) return 0xFFFF0000u;
  return 0xFF000000u;
}

}  // namespace vyk::net
