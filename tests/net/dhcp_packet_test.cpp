// DHCP client messages on the byte level, reading replies (also broken
// ones), the lease-time rules and the link-local candidate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/dhcp_client_internal.h"
#include "net/dhcp_packet.h"

using namespace vyk::net;

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The buffer is prefilled with 0xAA, so any byte the builder leaves unwritten shows as nonzero. It
// is then cut to the length the builder answers.
std::vector<uint8_t> build(const DhcpOutMessage& m) {
  std::vector<uint8_t> out(kDhcpMaxMessage, 0xAA);
  out.resize(static_cast<size_t>(dhcpBuildMessage(m, out.data())));
  return out;
}

// Option codes in order, up to and including the end option.
std::vector<int> optionCodes(const std::vector<uint8_t>& p) {
  std::vector<int> codes;
  for (size_t at = 240; at < p.size();) {
    codes.push_back(p[at]);
    if (p[at] == 255) break;
    at += 2 + p[at + 1];
  }
  return codes;
}

TEST(DhcpMessage, HeaderLayoutIsTheRequestLayout) {
  // Field order as the cases use it: type, xid, client address, requested address, server id,
  // parameter-list flag, MAC, host name and its length, vendor class and its length.
  DhcpOutMessage m{kDhcpRequest, 0x01020304, 0x0a000005, 0, 0x0a000001, false, kMac, nullptr, 0, nullptr, 0};
  auto p = build(m);
  // 300 is the least length a message gets.
  ASSERT_EQ(p.size(), 300u);
  // op 1 (BOOTREQUEST), htype 1 (Ethernet), hlen 6, hops 0; the xid follows big-endian.
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), (std::vector<uint8_t>{1, 1, 6, 0}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 4, p.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 12, p.begin() + 16), (std::vector<uint8_t>{10, 0, 0, 5}));
  EXPECT_EQ(std::memcmp(p.data() + 28, kMac, 6), 0);
  // Samples of secs and flags (8–11), yiaddr, siaddr and giaddr (16, 20, 24), the chaddr padding
  // after the MAC (34–43), sname (44–107) and file (108–235), all zero.
  for (size_t i : {8u, 9u, 10u, 11u, 16u, 20u, 24u, 34u, 43u, 44u, 107u, 108u, 235u})
    EXPECT_EQ(p[i], 0) << "byte " << i;
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 236, p.begin() + 240), (std::vector<uint8_t>{99, 130, 83, 99}));
  // Everything after the end option is zero, the filler of the old buffer included.
  auto codes = optionCodes(p);
  // Adds up the sizes of all options before the end option to find its index.
  size_t end = 240;
  for (size_t i = 0; i + 1 < codes.size(); ++i) end += 2 + p[end + 1];
  for (size_t i = end + 1; i < p.size(); ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
}

TEST(DhcpMessage, OwnOptionsThenTrailingOptionsInOrder) {
  const char name[] = "console";
  // Expected order: 53 first, then 50 and 54 when those addresses are set, 55 when the flag is
  // set, 61 always, 12 with a name, 60 with a vendor class, and 255 last.
  struct Case {
    const char* what;
    DhcpOutMessage m;
    std::vector<int> codes;
  } cases[] = {
      {"discover", {kDhcpDiscover, 1, 0, 0, 0, false, kMac, nullptr, 0, "QZ7", 4}, {53, 61, 60, 255}},
      {"discover asking", {kDhcpDiscover, 1, 0, 0x0a000009, 0, false, kMac, name, 8, "QZ7", 4}, {53, 50, 61, 12, 60, 255}},
      {"selecting request", {kDhcpRequest, 1, 0, 0x0a000009, 0x0a000001, true, kMac, name, 8, nullptr, 0}, {53, 50, 54, 55, 61, 12, 255}},
      {"renewing request", {kDhcpRequest, 1, 0x0a000009, 0, 0, false, kMac, nullptr, 0, nullptr, 0}, {53, 61, 255}},
      {"decline", {kDhcpDecline, 1, 0, 0x0a000009, 0x0a000001, false, kMac, nullptr, 0, "QZ7", 4}, {53, 50, 54, 61, 60, 255}},
      {"release", {kDhcpRelease, 1, 0x0a000009, 0, 0x0a000001, false, kMac, nullptr, 0, nullptr, 0}, {53, 54, 61, 255}},
  };
  for (const auto& c : cases) {
    auto p = build(c.m);
    EXPECT_EQ(optionCodes(p), c.codes) << c.what;
    // Byte 242 is the value of option 53, since bytes 240 and 241 hold its code and length 1.
    EXPECT_EQ(p[242], c.m.type) << c.what;
  }
  // In the selecting request, option 53 fills 240–242, option 50 fills 243–248 and option 54 fills
  // 249–254, so option 55 starts at 255.
  auto p = build(cases[2].m);
  // 55 {1, 3, 15, 6}; 61 {7, 1, mac}; 12 with the name and its zero.
  const uint8_t params[] = {55, 4, 1, 3, 15, 6};
  EXPECT_EQ(std::memcmp(p.data() + 255, params, sizeof(params)), 0);
  // Client id 61 has length 7: hardware type 1 and the six MAC bytes at 264–269. The host name
  // follows at 270 with length 8, for "console" and its zero.
  EXPECT_EQ(p[261], 61);
  EXPECT_EQ(p[262], 7);
  EXPECT_EQ(p[263], 1);
  EXPECT_EQ(std::memcmp(p.data() + 264, kMac, 6), 0);
  EXPECT_EQ(p[270], 12);
  EXPECT_EQ(p[271], 8);
  EXPECT_EQ(std::memcmp(p.data() + 272, name, 8), 0);
}

TEST(DhcpMessage, LengthRoundsUpToFourAndNeverBelow300) {
  std::string longName(200, 'h');
  DhcpOutMessage m{kDhcpDiscover, 1, 0, 0, 0, false, kMac, longName.c_str(), 201, "QZ7", 4};
  auto p = build(m);
  // Cookie and options: 4 + 3 + 9 + 203 + 6 + 1 = 226 bytes -> 236 + 228.
  EXPECT_EQ(p.size(), 464u);
  // The end option sits at 240 + 3 (53) + 9 (61) + 203 (12) + 6 (60) = 461. Byte 462 is where the
  // message would end, and it is padded to 464.
  EXPECT_EQ(p[240 + 3 + 9 + 203 + 6], 255);
  EXPECT_EQ(p.size() % 4, 0u);
}

// A well-formed OFFER to start the broken variants from.
std::vector<uint8_t> offer() {
  std::vector<uint8_t> p(300, 0);
  p[0] = 2;
  p[1] = 1;
  p[2] = 6;
  p[4] = 0xde; p[5] = 0xad; p[6] = 0xbe; p[7] = 0xef;
  p[16] = 10; p[19] = 50;
  p[20] = 10; p[23] = 1;
  const uint8_t tail[] = {99, 130, 83, 99, 53, 1, 2, 54, 4, 10, 0, 0, 1, 1, 4, 255, 255, 255, 0,
                          3, 8, 10, 0, 0, 1, 10, 0, 0, 2, 6, 8, 10, 0, 0, 3, 10, 0, 0, 4,
                          51, 4, 0, 0, 14, 16, 0, 0, 255};
  std::memcpy(p.data() + 236, tail, sizeof(tail));
  return p;
}

TEST(DhcpReply, ReadsTheOptionsItTakes) {
  auto p = offer();
  DhcpReply r;
  ASSERT_TRUE(dhcpReadHeader(p.data(), static_cast<int32_t>(p.size()), &r));
  ASSERT_TRUE(dhcpReadOptions(p.data(), static_cast<int32_t>(p.size()), &r));
  EXPECT_EQ(r.xid, 0xdeadbeefu);
  EXPECT_EQ(r.yiaddr, 0x0a000032u);
  EXPECT_EQ(r.siaddr, 0x0a000001u);
  EXPECT_EQ(r.type, kDhcpOffer);
  EXPECT_TRUE(r.hasServerId);
  EXPECT_EQ(r.serverId, 0x0a000001u);
  EXPECT_EQ(r.netmask, 0xffffff00u);
  EXPECT_EQ(r.router, 0x0a000001u);  // the first router
  EXPECT_EQ(r.dns1, 0x0a000003u);
  EXPECT_EQ(r.dns2, 0x0a000004u);
  EXPECT_EQ(r.lease, 3600u);
}

// Bytes 240–242 are the type option and 249–254 the netmask option of `offer()`, which the cases
// below change.
TEST(DhcpReply, BrokenRepliesAreDroppedOrReadOnlyAsFarAsTheyAreWhole) {
  struct Case {
    const char* what;
    void (*mend)(std::vector<uint8_t>&);
    bool header, options;
    uint32_t netmask;
  } cases[] = {
      {"243 bytes", [](std::vector<uint8_t>& p) { p.resize(243); }, false, false, 0},
      {"op 1", [](std::vector<uint8_t>& p) { p[0] = 1; }, false, false, 0},
      {"htype 6", [](std::vector<uint8_t>& p) { p[1] = 6; }, false, false, 0},
      {"hlen 16", [](std::vector<uint8_t>& p) { p[2] = 16; }, false, false, 0},
      {"bad cookie", [](std::vector<uint8_t>& p) { p[239] = 0; }, true, false, 0},
      {"no message type", [](std::vector<uint8_t>& p) { p[240] = 0; p[241] = 0; p[242] = 0; }, true, false, 0},
      {"netmask of length 3", [](std::vector<uint8_t>& p) { p[250] = 3; p[251] = 0; p[252] = 255; p[253] = 255; p[254] = 255; }, true, true, 0},
      // The options run past the datagram: what was read before counts.
      {"length past the end", [](std::vector<uint8_t>& p) { p.resize(256); p[249] = 1; p[250] = 200; }, true, true, 0},
      {"type in the cut part", [](std::vector<uint8_t>& p) { p.resize(244); p[241] = 9; }, true, false, 0},
  };
  // Options are read only when the header passes. The netmask is checked only when the options are
  // accepted: 0 means it was not taken.
  for (const auto& c : cases) {
    auto p = offer();
    c.mend(p);
    DhcpReply r;
    bool header = dhcpReadHeader(p.data(), static_cast<int32_t>(p.size()), &r);
    EXPECT_EQ(header, c.header) << c.what;
    if (!header) continue;
    EXPECT_EQ(dhcpReadOptions(p.data(), static_cast<int32_t>(p.size()), &r), c.options) << c.what;
    if (c.options) {
      EXPECT_EQ(r.netmask, c.netmask) << c.what;
    }
  }
}

// Defaults: T1 = lease / 2 and T2 = (lease / 4) * 3 + T1 / 4, e.g. 3600 gives 1800 and 2700 + 450
// = 3150. A given T2 outside (T1, lease) becomes 2700 + 600 / 4 = 2850. Any zero result makes the
// lease invalid.
TEST(DhcpLeaseTimes, RulesForT1AndT2) {
  constexpr uint32_t inf = kDhcpInfinite;
  struct Case {
    uint32_t lease, t1, t2;
    bool valid;
    uint32_t want[3];
  } cases[] = {
      {3600, 3600, 0, true, {3600, 1800, 3150}},  // T1 >= lease, no T2
      {3600, 0, 0, true, {3600, 1800, 3150}},
      {3600, 600, 900, true, {3600, 600, 900}},
      {3600, 600, 500, true, {3600, 600, 2850}},  // T2 not after T1
      {3600, 600, 3600, true, {3600, 600, 2850}},
      {inf, 0, 0, true, {inf, inf / 2, (inf / 4) * 3 + (inf / 2) / 4}},
      {inf, inf, inf, true, {inf, inf, inf}},
      {5000000, 0, 0, true, {5000000, 2500000, 4375000}},  // over 49.7 days in ms
      {0, 0, 0, false, {0, 0, 0}},
      {1, 0, 0, false, {1, 0, 0}},  // T1 = 1 / 2 = 0
      {2, 0, 0, false, {2, 1, 0}},  // T2 = (2 / 4) * 3 + 1 / 4 = 0
  };
  // Outputs are compared only for valid cases.
  for (const auto& c : cases) {
    uint32_t out[3];
    EXPECT_EQ(dhcpLeaseTimes(c.lease, c.t1, c.t2, out), c.valid) << c.lease << "/" << c.t1 << "/" << c.t2;
    if (c.valid) {
      EXPECT_EQ(std::vector<uint32_t>(out, out + 3), std::vector<uint32_t>(c.want, c.want + 3))
          << c.lease << "/" << c.t1 << "/" << c.t2;
    }
  }
}

// Classful masks: 192 is class C (/24), 191 and 128 are class B (/16), 127 is class A (/8).
TEST(DhcpLeaseTimes, ClassNetmask) {
  EXPECT_EQ(dhcpClassNetmask(0xC0A80001u), 0xFFFFFF00u);
  EXPECT_EQ(dhcpClassNetmask(0xBFFF0001u), 0xFFFF0000u);
  EXPECT_EQ(dhcpClassNetmask(0x80000001u), 0xFFFF0000u);
  EXPECT_EQ(dhcpClassNetmask(0x7F000001u), 0xFF000000u);
}

// A scripted sequence of draws for `linkLocalOffset`. `nextDraw` takes the front one, and an empty
// list means the test expects no draw at all.
std::vector<uint32_t> g_draws;
uint32_t nextDraw() {
  uint32_t v = g_draws.front();
  g_draws.erase(g_draws.begin());
  return v;
}

TEST(LinkLocal, CandidateFromTheWeightedHardwareAddress) {
  // 0x02 + 0x22 + 0x44 = 104, plus 257 × 153 = 39321, gives 39425 (0x9A01). It fits 16 bits and is
  // neither 0 nor 0xFFFF, so no draw is made.
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // 2 + 0x22 + 0x44 + 257 * (0x11 + 0x33 + 0x55)
  EXPECT_EQ(linkLocalSeed(mac), static_cast<uint16_t>(0x02 + 0x22 + 0x44 + 257 * (0x11 + 0x33 + 0x55)));
  g_draws = {};
  EXPECT_EQ(linkLocalOffset(linkLocalSeed(mac), nextDraw), linkLocalSeed(mac));
}

TEST(LinkLocal, OffsetsZeroAndAllOnesRedraw) {
  const uint8_t zeroSum[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t onesSum[6] = {0, 0xFF, 0, 0, 0, 0};  // 257 * 255 = 0xFFFF
  EXPECT_EQ(linkLocalSeed(zeroSum), 0);
  EXPECT_EQ(linkLocalSeed(onesSum), 0xFFFF);
  // Each draw is added to the offset; only its low 16 bits count.
  g_draws = {0x10000, 0x1FFFF, 0x00020005};  // -> 0, 0xFFFF, 4
  // 0 + 0x10000 keeps 0, 0 + 0x1FFFF gives 0xFFFF, and 0xFFFF + 0x20005 gives 0x30004, whose low
  // 16 bits are 4. All three draws are used.
  EXPECT_EQ(linkLocalOffset(linkLocalSeed(zeroSum), nextDraw), 4);
  EXPECT_TRUE(g_draws.empty());
  g_draws = {1, 7};  // 0xFFFF + 1 wraps to 0, then 7
  EXPECT_EQ(linkLocalOffset(linkLocalSeed(onesSum), nextDraw), 7);
  EXPECT_TRUE(g_draws.empty());
}

}  // namespace
