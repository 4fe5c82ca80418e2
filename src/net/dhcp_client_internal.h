// The DHCP client's records, shared by the protocol and link-local files.
#pragma once

#include <cstdint>

#include "net/dhcp_worker.h"
#include "net/vyk_net_dhcp.h"

namespace vyk::net {

struct DhcpLease {
  uint32_t address, netmask, router, dns1, dns2, serverId, lease, t1, t2;
};

struct DhcpClient {
  DhcpClient* next;
  DhcpClient* prev;
  int32_t nameIndex;
  const char* hostName;
  uint32_t hostNameLength;  // with the terminating zero; 0 for none
  const char* vendorClass;
  uint32_t vendorClassLength;
  DhcpLease applied;  // address, netmask, router, name servers
  uint32_t llAddress, llNetmask;
  uint8_t mac[6];
  int32_t ifindex;
  VykNetDhcpCallback callback;
  void* arg;
  VykNetDhcpSettings settings;
  int32_t state;
  int32_t llState;
  DhcpTimeout* stateTimer;
  DhcpTimeout* t1Timer;
  DhcpTimeout* t2Timer;
  DhcpTimeout* arpTimer;
  DhcpTimeout* probeTimer;
  DhcpLease offer;
  uint32_t xid;
  uint32_t boundServerId, boundLease, boundT1, boundT2;
  bool retransmitActive;
  int32_t requestsSent;
  int32_t discoversLeft;
  int32_t t1Steps, t2Steps;
  int32_t probesLeft;
  uint32_t mroute;  // bit 0: this client added the multicast route
};

struct DhcpClientShared {
  VykNetThreadRecord thread{};
  VykPthread threadId{};
  DhcpClient* first = nullptr;
  DhcpClient* last = nullptr;
  DhcpWorker worker;  // lock, flag word, time-outs, set, receive buffer
  int32_t dhcpSocket = -1;
  int32_t arpSocket = -1;
};

extern DhcpClientShared g_dhcpc;
// The clock of the client's time-outs, taken when the worker is made;
// null is the monotonic clock (tests put in their own).
extern int64_t (*g_dhcpcClockUs)();

enum DhcpState : int32_t { kInit = 0, kSelecting, kRequesting, kBound, kRenewing, kRebinding };
enum LinkLocalState : int32_t { kLlOff = 0, kLlProbing, kLlConfigured, kLlGivenUp };

uint32_t dhcpcRandom();
void dhcpcNotify(DhcpClient* c, int32_t code, int32_t value);
DhcpTimeout* dhcpcArm(DhcpClient* c, void (*routine)(void*), int64_t milliseconds);
void dhcpcCancel(DhcpTimeout** handle);
// An ARP request out of the client's interface (host-order addresses).
void dhcpcSendArp(DhcpClient* c, uint32_t sender, uint32_t target);

// Link-local addressing.
uint16_t linkLocalSeed(const uint8_t mac[6]);
// A usable offset (neither 0 nor 0xFFFF) from a starting value.
uint16_t linkLocalOffset(uint32_t start, uint32_t (*random)());
void start_autoip(DhcpClient* c);
// A probe answered by another host: a new candidate, probed from the start.
void autoip_conflict(DhcpClient* c);

}  // namespace vyk::net
