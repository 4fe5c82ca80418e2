// The subnet-clash check connection control calls when its uplink gets an
// address: "wlan1" is a veth end in a test namespace holding the access
// point's address.
#include "net/dhcpd_fixture.h"
#include "net/vyk_net_apctl.h"

using namespace vyk::test;

namespace {

class ApctlConflict : public DhcpdNs {
 protected:
  void SetUp() override {
    DhcpdNs::SetUp();
    // When the base fixture skipped or failed, access-point control is not initialised here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(vykNetApctlInitJaq(0x8000, 20), 0);
  }
  void TearDown() override {
    if (inited_) vykNetApctlTermJaq();
    DhcpdNs::TearDown();
  }
  // Lists the IPv4 addresses of the veth end va() in this namespace, or "" when it has none.
  static std::string wlan1() { return here("ip -4 -o addr show dev " + va()); }
};

// A row with the access point's address and the uplink in the same /24 clashes. A different third
// octet, the /16 uplink row and a row with no access-point address do not.
TEST_F(ApctlConflict, TheUplinksOwnNetmaskDecides) {
  struct Row {
    const char* apAddress;  // "" for none
    const char* uplink;
    const char* uplinkMask;
    uint8_t conflict;
  };
  const Row rows[] = {
      {"192.168.52.1/24", "192.168.52.20", "255.255.255.0", 1},
      {"192.168.52.1/24", "192.168.0.5", "255.255.0.0", 0},
      {"192.168.52.1/24", "192.168.53.20", "255.255.255.0", 0},
      {"192.168.53.1/24", "192.168.53.7", "255.255.255.0", 1},
      {"", "0.0.0.0", "0.0.0.0", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.apAddress) + " vs " + row.uplink);
    // Flushed first, so each row starts with only its own access-point address on the link.
    here("ip addr flush dev " + va());
    if (*row.apAddress) { ASSERT_EQ(here(std::string("ip addr add ") + row.apAddress + " dev " + va() + " && echo ok"), "ok\n"); }
    VykNetInAddr a = addr(row.uplink), m = addr(row.uplinkMask);
    // Any value other than 0 or 1 shows whether the check wrote the flag.
    uint8_t conflict = 7;
    EXPECT_EQ(vykNetApctlCheckIpAddrConflictJaq(&a, &m, &conflict), 0);
    EXPECT_EQ(conflict, row.conflict);
    // A clash leaves "wlan1" without an address until the next LAN setting.
    if (row.conflict) EXPECT_EQ(wlan1(), "");
    else if (*row.apAddress) { EXPECT_NE(wlan1().find(row.apAddress), std::string::npos); }
  }
}

// Each null pointer gives INVALID_ADDR. A second init is refused, and a second term also answers
// 0. After term, calls give NOT_INITIALIZED. The final init leaves the library initialised, as
// SetUp did.
TEST_F(ApctlConflict, CodesOfTheEntries) {
  VykNetInAddr a = addr("192.168.52.20"), m = addr("255.255.255.0");
  uint8_t conflict = 0;
  EXPECT_EQ(vykNetApctlCheckIpAddrConflictJaq(nullptr, &m, &conflict), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetApctlCheckIpAddrConflictJaq(&a, nullptr, &conflict), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetApctlCheckIpAddrConflictJaq(&a, &m, nullptr), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetApctlInitJaq(0x8000, 20), VYK_NET_APCTL_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(vykNetApctlTermJaq(), 0);
  EXPECT_EQ(vykNetApctlTermJaq(), 0);
  EXPECT_EQ(vykNetApctlCheckIpAddrConflictJaq(&a, &m, &conflict), VYK_NET_APCTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetApctlRestartJaq(), VYK_NET_APCTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetApctlInitJaq(0x8000, 20), 0);
}

}  // namespace
