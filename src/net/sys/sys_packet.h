// Link-level sockets of the system-call layer for the DHCP workers: this
// host's kernel has no interface-bound DHCP socket or ARP socket, so both
// are packet sockets that carry the receiving interface into the control
// data, and a wake event lets a worker's event wait be cut short again and
// again (an event-wait set's abort is final).
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

namespace vyk::net::sys {

constexpr int kPacketDhcp = 0x0800;  // IPv4 frames carrying UDP to port 68
constexpr int kPacketArp = 0x0806;

// BSD control message of the receive-interface option: header {length,
// level 0, type 20} and a link-level address {length, family 18, index,
// type, name length, address length, selector length, data}.
constexpr int32_t kRecvIfLevel = 0;
constexpr int32_t kRecvIfType = 20;
constexpr uint32_t kRecvIfControlLength = 12 + 20;

int packetSocketNamed(const char* name, int etherType);
// One datagram (the UDP payload, or the ARP packet) into msg's first
// buffer, with the receive-interface message as control data.
int packetRecvmsg(int s, VykNetMsghdr* msg);
// A UDP datagram from port 68 to port 67 out of the kernel interface,
// addresses in network order, in a link-level broadcast frame.
int packetSendUdp(int s, int ifindex, uint32_t source, uint32_t destination, const void* data,
                  int len);
// An ARP request with the given sender hardware address and sender and
// target addresses (network order), broadcast out of the interface.
int packetSendArp(int s, int ifindex, const uint8_t mac[6], uint32_t sender, uint32_t target);

// The DHCP server's UDP socket: receive-interface data and the multicast
// interface, one datagram with the receive-interface message as control
// data, a datagram to port 68 of the destination (network order) out of
// ifindex.
int dhcpdSocketSetup(int s, int ifindex);
int dhcpdRecvmsg(int s, VykNetMsghdr* msg);
int dhcpdSendto(int s, int ifindex, uint32_t destination, const void* data, int len);

int wakeEventOpen(const char* name);
int wakeEventPost(int s);
// Takes every pending wake.
int wakeEventTake(int s);

}  // namespace vyk::net::sys
