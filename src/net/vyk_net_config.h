// Interface, route, ARP and DNS configuration of the network library,
// address text, interface information, driver commands, packet capture and
// the status dumps.  Interfaces are given by their name index (0 "lo0" ..
// 9 "pppoe0"); addresses are IPv4 in network order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/net_config_errors.h"
#include "net/vyk_net.h"

// ---------------------------------------------------------------------------
// Interface records.
//
// The kernel's interface record, 480 bytes.  On this host it is made from
// the rtnetlink link, its addresses and its 64-bit statistics:
//   name          daemon name of the interface (the host name when unmapped)
//   peerName      second name, shown after the point-to-point destination
//   index         kernel interface index
//   type          1 Ethernet, 2 WLAN, 3 BT, 4 phone, 0 other (by name)
//   flags         BSD interface flags (VYK_NET_IFF_*)
//   linkStatus    Ethernet: 0x43 with carrier, 0 without; others 0
//   status        bit 2: counters were reset (never set on this host)
//   mac           link-level address
//   mtu, mtuMax   current MTU; the largest the link takes
//   counters      0..7 received, 8..15 sent: packets, bytes, errors,
//                 dropped, broadcast packets, broadcast bytes, multicast
//                 packets, multicast bytes (0 where Linux counts none)
//   addr[2]       the first two IPv4 addresses {address, destination,
//                 broadcast, netmask}, network order
//   rxRate/txRate two rates in bit/s (0: not measured here)
//   rxEmu/txEmu   emulation counters (0 here)
//   seconds       seconds since the interface went up (0 here)
//   extraCounter  collisions
struct VykNetIfAddrEntry {
  VykNetInAddr address;
  VykNetInAddr destination;
  VykNetInAddr broadcast;
  VykNetInAddr netmask;
};

struct VykNetIfRecord {
  char name[16];
  char peerName[16];
  uint32_t index;
  uint32_t type;
  uint32_t flags;
  uint32_t linkStatus;
  uint8_t reserved0[26];
  uint8_t status;
  uint8_t reserved1[5];
  uint8_t mac[6];
  uint8_t reserved2[2];
  uint32_t mtu;
  uint32_t mtuMax;
  uint64_t counters[16];
  VykNetIfAddrEntry addr[2];
  uint32_t rxRate[2];
  uint32_t txRate[2];
  uint64_t rxEmu[2];
  uint64_t txEmu[2];
  uint32_t seconds;
  uint8_t reserved3[52];
  uint32_t extraCounter;
  uint8_t reserved4[116];
};
static_assert(sizeof(VykNetIfRecord) == 480);
static_assert(offsetof(VykNetIfRecord, index) == 32);
static_assert(offsetof(VykNetIfRecord, status) == 74);
static_assert(offsetof(VykNetIfRecord, mac) == 80);
static_assert(offsetof(VykNetIfRecord, mtu) == 88);
static_assert(offsetof(VykNetIfRecord, counters) == 96);
static_assert(offsetof(VykNetIfRecord, extraCounter) == 360);

constexpr uint32_t VYK_NET_IFF_UP = 0x1;
constexpr uint32_t VYK_NET_IFF_BROADCAST = 0x2;
constexpr uint32_t VYK_NET_IFF_LOOPBACK = 0x8;
constexpr uint32_t VYK_NET_IFF_POINTOPOINT = 0x10;
constexpr uint32_t VYK_NET_IFF_RUNNING = 0x40;
constexpr uint32_t VYK_NET_IFF_MULTICAST = 0x8000;
constexpr uint8_t VYK_NET_IFSTATUS_RESET = 0x4;

// Counters since the previous call (vykNetGetIfListOnce).
struct VykNetIfCounters {
  uint64_t counters[16];
  uint32_t extraCounter;
};

// ---------------------------------------------------------------------------
// Routes and neighbours.
constexpr int32_t VYK_NET_AF_LINK = 18;
constexpr int32_t VYK_NET_AF_ROUTE = 17;

struct VykNetRouteInfo {
  char ifname[16];
  uint8_t destination[56];
  uint8_t netmask[56];
  uint8_t gateway[56];
  int32_t ifindex;
  uint32_t flags;
  uint32_t mtu;
};

constexpr uint32_t VYK_NET_RTF_UP = 0x1;
constexpr uint32_t VYK_NET_RTF_GATEWAY = 0x2;
constexpr uint32_t VYK_NET_RTF_HOST = 0x4;
constexpr uint32_t VYK_NET_RTF_LLINFO = 0x400;
constexpr uint32_t VYK_NET_RTF_STATIC = 0x800;

struct VykNetArpInfo {
  VykNetInAddr address;
  uint8_t mac[6];
};

// ---------------------------------------------------------------------------
// Address text and interfaces.
const char* vykNetInetNtop(int32_t family, const void* address, char* text, VykNetSocklen size);
int32_t vykNetInetPton(int32_t family, const char* text, void* address);
int32_t vykNetInetPtonEx(int32_t family, const char* text, void* address);
int32_t vykNetEtherStrton(const char* text, uint8_t* mac);
int32_t vykNetEtherNtostr(const uint8_t* mac, char* text, size_t size);
int32_t vykNetGetMacAddress(uint8_t* mac, int32_t flags);
const char* vykNetGetIfName(int32_t nameIndex);
int32_t vykNetGetNameToIndex(int32_t nameIndex);
int32_t vykNetGetIfList(int32_t nameIndex, VykNetIfRecord* records, int32_t count);
int32_t vykNetGetIfListOnce(int32_t nameIndex, VykNetIfCounters* counters, int32_t count);
int32_t vykNetGetIfnameNumList(int32_t* indices, int32_t count, int32_t which);
int32_t vykNetControl(int32_t nameIndex, int32_t kernelIndex, int32_t request, void* buffer,
                      int32_t length);
int32_t vykNetSysctl(const int32_t* name, uint32_t nameLength, void* oldp, size_t* oldLength,
                     const void* newp, size_t newLength);

// Routes, neighbours, DNS servers.
int32_t vykNetGetRouteInfo(int32_t family, VykNetRouteInfo* routes, int32_t count, int32_t flags);
VykNetRouteInfo* vykNetAllocateAllRouteInfo(int32_t nameIndex, int32_t* count);
int32_t vykNetFreeAllRouteInfo(VykNetRouteInfo* routes);
int32_t vykNetGetArpInfo(VykNetArpInfo* record, int32_t flags);
int32_t vykNetGetDnsInfo(VykNetInAddr servers[2], int32_t flags);
int32_t vykNetSetDnsInfo(const VykNetInAddr* servers, int32_t flags);
int32_t vykNetSetDnsInfoToKernel(const VykNetInAddr servers[2], int32_t flags);
// Run by vykNetGetDnsInfo when the kernel's servers changed: the DNS
// cache installs its clear here.
typedef void (*VykNetDnsCacheClearHook)(void);
void vykNetSetDnsCacheClearHook(VykNetDnsCacheClearHook hook);

constexpr int32_t VYK_NET_CTL_DNS_READ = 2;
constexpr int32_t VYK_NET_CTL_DNS_WRITE = 0x20000002;
constexpr int32_t VYK_NET_CTL_PLUG_EVENT = 0x20000010;
constexpr int32_t VYK_NET_CTL_BW_SET_POLICY = 0x20000012;
constexpr int32_t VYK_NET_CTL_BW_GET_POLICY = 0x10000012;
constexpr int32_t VYK_NET_CTL_BW_SET_DEFAULT = 0x20000025;
constexpr int32_t VYK_NET_CTL_BW_GET_DEFAULT = 0x10000025;
constexpr int32_t VYK_NET_CTL_BW_PROCESS_LIST = 0x10000026;
constexpr int32_t VYK_NET_CTL_BW_SET_IF = 0x20000027;
constexpr int32_t VYK_NET_CTL_BW_GET_IF = 0x10000027;

// Bandwidth control (records passed through).
int32_t vykNetBandwidthControlSetPolicy(void* record, int32_t flags);
int32_t vykNetBandwidthControlGetPolicy(void* record, int32_t flags);
int32_t vykNetBandwidthControlSetDefaultParam(void* record, int32_t flags);
int32_t vykNetBandwidthControlGetDefaultParam(void* record, int32_t flags);
int32_t vykNetBandwidthControlSetIfParam(int32_t nameIndex, void* record, int32_t flags);
int32_t vykNetBandwidthControlGetIfParam(int32_t nameIndex, void* record, int32_t flags);

// ---------------------------------------------------------------------------
// Configuration.
int32_t vykNetConfigUpInterface(int32_t nameIndex);
int32_t vykNetConfigDownInterface(int32_t nameIndex);
int32_t vykNetConfigCleanUpAllInterfaces(void);
int32_t vykNetConfigSetIfmtu(int32_t nameIndex, int32_t mtu);
int32_t vykNetConfigGetIfaddr(int32_t nameIndex, VykNetIfAddrEntry* entries, int32_t count);
int32_t vykNetConfigSetIfaddr(int32_t nameIndex, VykNetInAddr address, VykNetInAddr broadcast,
                              VykNetInAddr netmask);
int32_t vykNetConfigAddIfaddr(int32_t nameIndex, VykNetInAddr address, VykNetInAddr broadcast,
                              VykNetInAddr netmask);
int32_t vykNetConfigDelIfaddr(int32_t nameIndex);
int32_t vykNetConfigAddRoute(VykNetInAddr destination, VykNetInAddr gateway, VykNetInAddr netmask,
                             int32_t host);
int32_t vykNetConfigDelRoute(VykNetInAddr destination, VykNetInAddr gateway, VykNetInAddr netmask);
int32_t vykNetConfigAddMRoute(VykNetInAddr address);
int32_t vykNetConfigDelMRoute(VykNetInAddr address);
int32_t vykNetConfigSetDefaultRoute(VykNetInAddr gateway);
int32_t vykNetConfigDelDefaultRoute(void);
int32_t vykNetConfigGetDefaultRoute(VykNetInAddr* gateway);
int32_t vykNetConfigFlushRoute(int32_t nameIndex);
int32_t vykNetConfigAddArp(const uint8_t* mac, VykNetInAddr address);
int32_t vykNetConfigDelArp(const uint8_t* mac, VykNetInAddr address);

// ---------------------------------------------------------------------------
// Driver commands.  WLAN buffers begin with {input length, output capacity}.
struct VykNetWlanHeader {
  uint32_t inputLength;
  uint32_t outputCapacity;
};

int32_t vykNetConfigEtherGetLinkMode(int32_t nameIndex, uint32_t* linkMode);
int32_t vykNetConfigEtherSetLinkMode(int32_t nameIndex, uint32_t linkMode);
int32_t vykNetConfigEtherPostPlugInOutEvent(int32_t nameIndex);
int32_t vykNetConfigEtherDiagMdioAttach(int32_t nameIndex);
int32_t vykNetConfigEtherDiagMdioDetach(int32_t nameIndex);
int32_t vykNetConfigEtherDiagMdioReadReg(int32_t nameIndex, uint32_t phy, uint32_t reg,
                                         uint32_t* value);
int32_t vykNetConfigEtherDiagMdioWriteReg(int32_t nameIndex, uint32_t phy, uint32_t reg,
                                          uint32_t value);
int32_t vykNetConfigWlanGetDeviceConfig(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanSetDeviceConfig(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanScan(int32_t nameIndex, const void* params, uint32_t paramLength,
                             void* buffer, uint32_t capacity, void** results, uint32_t* count);
int32_t vykNetConfigWlanBackgroundScanStart(int32_t nameIndex, void* buffer, uint32_t length);
int32_t vykNetConfigWlanBackgroundScanQuery(int32_t nameIndex, void* buffer, uint32_t capacity,
                                            void** results, uint32_t* count);
int32_t vykNetConfigWlanBackgroundScanStop(int32_t nameIndex);
int32_t vykNetConfigWlanInfraScanJoin(int32_t nameIndex, const void* params, void* buffer,
                                      uint32_t capacity, void** result);
int32_t vykNetConfigWlanInfraLeave(int32_t nameIndex);
int32_t vykNetConfigWlanInfraGetRssiInfo(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanAdhocCreate(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanAdhocJoin(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanAdhocLeave(int32_t nameIndex);
int32_t vykNetConfigWlanAdhocScanJoin(int32_t nameIndex, const void* params, void* buffer,
                                      uint32_t capacity, void** result);
int32_t vykNetConfigWlanAdhocSetExtInfoElement(int32_t nameIndex, void* buffer, uint32_t length);
int32_t vykNetConfigWlanAdhocSetWakeOnWlan(int32_t nameIndex, void* buffer, uint32_t length);
int32_t vykNetConfigWlanAdhocClearWakeOnWlan(int32_t nameIndex);
int32_t vykNetConfigWlanAdhocGetWakeOnWlanInfo(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanAdhocQzvEmuSetWakeOnWlan(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanAdhocQzvEmuClearWakeOnWlan(int32_t nameIndex);
int32_t vykNetConfigWlanAdhocQzvEmuGetWakeOnWlanInfo(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanApStart(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanApStop(int32_t nameIndex);
int32_t vykNetConfigWlanDiagGetDeviceInfo(int32_t nameIndex, void* buffer);
int32_t vykNetConfigWlanDiagSetAntenna(int32_t nameIndex, void* buffer);

// ---------------------------------------------------------------------------
// Packet capture and dumps.
int32_t vykNetDumpCreate(const char* name, int32_t bufferLength, int32_t flags);
int32_t vykNetDumpRead(int32_t descriptor, void* buffer, int32_t length, int32_t* flags);
int32_t vykNetDumpDestroy(int32_t descriptor);
int32_t vykNetDumpAbort(int32_t descriptor, int32_t flags);

int32_t libnet_show_ifconfig(int32_t poolId);
int32_t libnet_show_route(int32_t poolId);
int32_t libnet_show_netstat(int32_t poolId);
int32_t libnet_show_policy(int32_t poolId);
int32_t vykNetShowIfconfig(void);
int32_t vykNetShowRoute(void);
int32_t vykNetShowNetstat(void);
int32_t vykNetShowPolicy(void);
int32_t vykNetShowIfconfigWithMemory(int32_t poolId);
int32_t vykNetShowRouteWithMemory(int32_t poolId);
int32_t vykNetShowNetstatWithMemory(int32_t poolId);
int32_t vykNetShowPolicyWithMemory(int32_t poolId);

// Bring-up helpers of the control libraries and the resolver file.
int32_t ___vyk_net_ctl_up(int32_t nameIndex, VykNetInAddr address, VykNetInAddr netmask,
                          VykNetInAddr gateway);
int32_t ___vyk_net_ctl_down(int32_t nameIndex);
int32_t ___vyk_net_ctl_set_dns(void);
