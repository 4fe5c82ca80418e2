// Address text: dotted IPv4 text in the strict and lenient forms, address
// to text, and link-level address text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

namespace {

// One text and what each parser must answer. expected is compared with vykNetInetNtop's text of
// the lenient result.
struct PtonCase {
  const char* text;
  int strict;            // vykNetInetPton's result
  int lenient;           // vykNetInetPtonEx's result
  const char* expected;  // dotted form when lenient parses it
};

const PtonCase kPtonCases[] = {
    {"192.168.0.1", 1, 1, "192.168.0.1"},
    {"192.168.1", 0, 1, "192.168.0.1"},
    {"0x7f.0.0.1", 0, 1, "127.0.0.1"},
    {"010.0.0.1", 0, 1, "8.0.0.1"},
    {"127.1", 0, 1, "127.0.0.1"},
    {"10.0.0.1  ", 1, 1, "10.0.0.1"},
    {"10.0.0.1\t", 1, 1, "10.0.0.1"},
    {"10.0.0.1\n", 1, 1, "10.0.0.1"},
    {"167772161", 0, 1, "10.0.0.1"},
    {"0XfF.1.2.3", 0, 1, "255.1.2.3"},
    {"255.255.255.255", 1, 1, "255.255.255.255"},
    {"10.0.0.1.", 0, 0, nullptr},
    {"256.1.1.1", 0, 0, nullptr},
    {"1..2.3", 0, 0, nullptr},
    {"1.2.3.4.5", 0, 0, nullptr},
    {"1.2.3.4x", 0, 0, nullptr},
    {"", 0, 0, nullptr},
    {".1.2.3", 0, 0, nullptr},
    {"1.2.256", 0, 1, "1.2.1.0"},
    {"1.2.65536", 0, 0, nullptr},
    {"1.16777216", 0, 0, nullptr},
    {"4294967296", 0, 0, nullptr},
    {"08.1.1.1", 0, 0, nullptr},
    {"abc", 0, 0, nullptr},
    {"-1.0.0.0", 0, 0, nullptr},
};

class NetAddressText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vykNetInit(), 0); }
};

// Both outputs start as 0xaa. A refused text must leave the lenient output untouched, and when
// both parsers accept, their bytes must match.
TEST_F(NetAddressText, StrictAndLenientFormsFollowTheTable) {
  for (const auto& c : kPtonCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    uint8_t strictOut[4] = {0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_EQ(vykNetInetPton(VYK_NET_AF_INET, c.text, strictOut), c.strict);
    uint8_t out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_EQ(vykNetInetPtonEx(VYK_NET_AF_INET, c.text, out), c.lenient);
    if (c.lenient == 1) {
      char text[16];
      ASSERT_NE(vykNetInetNtop(VYK_NET_AF_INET, out, text, sizeof(text)), nullptr);
      EXPECT_STREQ(text, c.expected);
      if (c.strict == 1) {
        EXPECT_EQ(std::memcmp(strictOut, out, 4), 0);
      }
    } else {
      const uint8_t untouched[4] = {0xaa, 0xaa, 0xaa, 0xaa};
      EXPECT_EQ(std::memcmp(out, untouched, 4), 0);
    }
  }
}

TEST_F(NetAddressText, BadArgumentsSetTheErrorSlot) {
  uint32_t a = 0;
  EXPECT_EQ(vykNetInetPton(VYK_NET_AF_INET, nullptr, &a), vyk::net::kNetErrInvalid);
  EXPECT_EQ(*vykNetErrnoLoc(), 22);
  EXPECT_EQ(vykNetInetPtonEx(10, "1.2.3.4", &a), vyk::net::kNetErrAfNoSupport);
  EXPECT_EQ(*vykNetErrnoLoc(), 47);
  EXPECT_EQ(vykNetInetPton(10, "1.2.3.4", &a), static_cast<int32_t>(0x8041012f));

  const uint8_t all[4] = {255, 255, 255, 255};
  char text[16];
  *vykNetErrnoLoc() = 0;
  EXPECT_EQ(vykNetInetNtop(VYK_NET_AF_INET, all, text, 15), nullptr);
  EXPECT_EQ(*vykNetErrnoLoc(), 28);
  EXPECT_EQ(vykNetInetNtop(VYK_NET_AF_INET, all, text, 16), text);
  EXPECT_STREQ(text, "255.255.255.255");
  EXPECT_EQ(vykNetInetNtop(10, all, text, 16), nullptr);
  EXPECT_EQ(*vykNetErrnoLoc(), 47);
  EXPECT_EQ(vykNetInetNtop(VYK_NET_AF_INET, nullptr, text, 16), nullptr);
  EXPECT_EQ(*vykNetErrnoLoc(), 28);
}

// Mixed-case hex is accepted, and the text comes back in lowercase with two digits per byte. That
// takes 17 characters plus a terminator, so a buffer of 17 is refused.
TEST_F(NetAddressText, LinkLevelTextRoundTripsAndRefusesShortOrBadText) {
  uint8_t mac[6];
  ASSERT_EQ(vykNetEtherStrton("02:aB:0c:FF:10:9e", mac), 0);
  const uint8_t expected[6] = {0x02, 0xab, 0x0c, 0xff, 0x10, 0x9e};
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
  char text[18];
  ASSERT_EQ(vykNetEtherNtostr(mac, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "02:ab:0c:ff:10:9e");

  // A short text ends before byte 5: it must not be read past its end.
  const char* bad[] = {"", "02", "02:ab:0c:ff:10", "02:ab:0c:ff:10:9", "02:ab:0c:ff:1g:9e", "zz:ab:0c:ff:10:9e"};
  // Each bad text is copied into a heap buffer of exactly its length and must fail without
  // changing out.
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    size_t n = std::strlen(t) + 1;
    auto* exact = new char[n];  // exactly the text: ASan sees a read past it
    std::memcpy(exact, t, n);
    uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(vykNetEtherStrton(exact, out), vyk::net::kNetErrInvalid);
    const uint8_t untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(out, untouched, 6), 0);
    delete[] exact;
  }
  EXPECT_EQ(vykNetEtherStrton(nullptr, mac), vyk::net::kNetErrInvalid);
  EXPECT_EQ(vykNetEtherNtostr(mac, text, 17), vyk::net::kNetErrInvalid);
  EXPECT_EQ(vykNetEtherNtostr(nullptr, text, 18), vyk::net::kNetErrInvalid);
}

// Indexes 0 to 9 name a fixed table of interfaces. Index 10 gives an empty name and sets slot 22.
TEST_F(NetAddressText, InterfaceNamesByIndex) {
  const char* names[] = {"lo0", "eth0", "eth1", "dbg0", "wlan0", "wlan1", "gbe0", "bt0", "phone0", "pppoe0"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(vykNetGetIfName(i), names[i]);
  *vykNetErrnoLoc() = 0;
  EXPECT_STREQ(vykNetGetIfName(10), "");
  EXPECT_EQ(*vykNetErrnoLoc(), 22);
}

}  // namespace
