// The PPPoE and PPP layers of the co-processor's kernel, run in user space:
// PPPoE discovery and a PPP session (LCP, PAP or CHAP-MD5, IPCP with name
// servers) over a packet socket on the Ethernet interface, with a TUN
// device standing for the PPP interface.  One engine at a time.
//
// Every call answers 0 or a negative host errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk::platform {

// PPP phases.
constexpr int32_t kPppPhaseDead = 0;
constexpr int32_t kPppPhaseEstablish = 1;
constexpr int32_t kPppPhaseTerminate = 2;
constexpr int32_t kPppPhaseAuthenticate = 3;
constexpr int32_t kPppPhaseNetwork = 4;

// Discovery states.
constexpr int32_t kPppoeStateInitial = 0;
constexpr int32_t kPppoeStatePadiSent = 1;
constexpr int32_t kPppoeStatePadrSent = 2;
constexpr int32_t kPppoeStateSession = 3;
constexpr int32_t kPppoeStatePadtReceived = 4;

// PPP failure states.
constexpr int32_t kPppFailNone = 0;
constexpr int32_t kPppFailLcp = 2;
constexpr int32_t kPppFailAuth = 3;
constexpr int32_t kPppFailIpcp = 4;

constexpr int32_t kPppoeDefaultMtu = 1492;

// Creates the TUN device `tunName` (down, MTU 1492).
int pppoeEngineCreate(const char* tunName);
// Stops the session (PADT when one is open), removes the TUN, wipes the secret.
int pppoeEngineDestroy();
// The Ethernet interface (host name) the session runs over.
int pppoeEngineSetEther(const char* etherName);
int pppoeEngineSetMtu(int32_t mtu);
// Own name and secret; empty ones configure nothing.
int pppoeEngineSetAuth(const char* name, size_t nameLength, const char* secret, size_t secretLength);
// Bit 0x1 asks the peer for the primary name server, 0x2 for the secondary.
int pppoeEngineSetDnsQuery(uint32_t mask);
// Brings the TUN up and starts discovery; the phase reads 1 from here on.
int pppoeEngineBringUp();

int pppoeEngineGetPhase(int32_t* phase);
int pppoeEngineGetDns(uint32_t servers[2]);  // network order
int pppoeEngineGetDiscoveryState(int32_t* state);
int pppoeEngineGetErrorTag(uint16_t* tagType);  // 0 when none came
int pppoeEngineGetFailureState(int32_t* state);

}  // namespace vyk::platform
