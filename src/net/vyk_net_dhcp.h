// The DHCP client: obtains and keeps an IPv4 lease on one interface (name
// index) and falls back to a 169.254/16 link-local address.  One worker
// thread, "VykNetDhcp", serves every interface that runs a client; the
// outcome reaches the caller through the notification callback, which runs
// on that thread with the client lock held.
#pragma once

#include <cstdint>

#include "net/dhcp_errors.h"
#include "net/vyk_net.h"

// Settings flags.
constexpr uint32_t VYK_NET_DHCP_OWN_DNS = 0x1;        // the record's name servers, not the lease's
constexpr uint32_t VYK_NET_DHCP_KEEP_ROUTE = 0x2;     // default route and name servers left alone
constexpr uint32_t VYK_NET_DHCP_NO_RELEASE = 0x4;
constexpr uint32_t VYK_NET_DHCP_LINK_LOCAL_ONLY = 0x8;
constexpr uint32_t VYK_NET_DHCP_LINK_LOCAL_TOO = 0x10;
constexpr uint32_t VYK_NET_DHCP_NO_VENDOR_CLASS = 0x20;

struct VykNetDhcpSettings {
  VykNetInAddr dns1;  // network order
  VykNetInAddr dns2;
  char hostName[256];
  char vendorClass[16];
  VykNetInAddr requested;  // network order, 0 for none
  uint32_t flags;
};

// Notification codes.
constexpr int32_t VYK_NET_DHCP_NOTIFY_BOUND = 0;
constexpr int32_t VYK_NET_DHCP_NOTIFY_STOPPED = 1;
constexpr int32_t VYK_NET_DHCP_NOTIFY_RENEWED = 2;
constexpr int32_t VYK_NET_DHCP_NOTIFY_RENEWING = 3;
constexpr int32_t VYK_NET_DHCP_NOTIFY_REBINDING = 4;
constexpr int32_t VYK_NET_DHCP_NOTIFY_ERROR = 5;
constexpr int32_t VYK_NET_DHCP_NOTIFY_LINK_LOCAL = 6;
constexpr int32_t VYK_NET_DHCP_NOTIFY_APPLYING = 7;

typedef void (*VykNetDhcpCallback)(void* arg, int32_t code, int32_t value);

// Host order throughout.
struct VykNetDhcpInfo {
  int32_t state;  // 0 init, 1 selecting, 2 requesting, 3 bound, 4 renewing, 5 rebinding
  uint32_t lease;
  uint32_t serverId;
  uint32_t address;
  uint32_t netmask;
};

struct VykNetDhcpAutoipInfo {
  int32_t state;  // 0 off, 1 probing, 2 configured, 3 given up
  uint32_t address;
  uint32_t netmask;
};

int32_t vykNetDhcpStart(int32_t nameIndex, VykNetDhcpCallback callback, void* arg,
                        int32_t stackSize, int32_t priority, const VykNetDhcpSettings* settings);
// Answers the number of clients still running.
int32_t vykNetDhcpStop(int32_t nameIndex);
int32_t vykNetDhcpGetInfo(int32_t nameIndex, VykNetDhcpInfo* info);
int32_t vykNetDhcpGetAutoipInfo(int32_t nameIndex, VykNetDhcpAutoipInfo* info);
