// The server socket's host side: this host's kernel reports the arrival
// interface through IP_PKTINFO, which is turned into the co-processor's
// receive-interface message, and sends name their interface the same way.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/sys/sys_packet.h"
#include "net/sys/sys_table.h"
#include "platform/bsd_abi.h"

namespace vyk::net::sys {

// IP_PKTINFO makes every received datagram carry its arrival interface. IP_MULTICAST_IF picks the
// outgoing interface for multicast by index only.
int dhcpdSocketSetup(int s, int ifindex) {
  auto d = lookup(s);
  if (!d) return -vyk::bsd::kEBADF;
  int on = 1;
  if (::setsockopt(d->fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) return hostError(errno);
  ip_mreqn m{};
  m.imr_ifindex = ifindex;
  if (::setsockopt(d->fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof(m)) != 0) return hostError(errno);
  return 0;
}

// Only the caller's first iov is filled. The read never blocks and is retried only on EINTR.
int dhcpdRecvmsg(int s, VykNetMsghdr* msg) {
  auto d = lookup(s);
  if (!d) return -vyk::bsd::kEBADF;
  alignas(cmsghdr) uint8_t control[256];
  sockaddr_in from{};
  iovec iov{msg->msg_iov[0].iov_base, msg->msg_iov[0].iov_len};
  msghdr h{};
  h.msg_name = &from;
  h.msg_namelen = sizeof(from);
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof(control);
  ssize_t r;
  do {
    r = ::recvmsg(d->fd, &h, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return hostError(errno);
  int ifindex = -1;
  // If several pktinfo messages appear, the last one decides the interface.
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof(pi));
      ifindex = pi.ipi_ifindex;
    }
  }
  msg->msg_flags = 0;
  // With no arrival interface, or no room for the record, the datagram is still returned, with
  // control length 0 telling the caller there is no interface record.
  if (ifindex < 0 || msg->msg_control == nullptr || msg->msg_controllen < kRecvIfControlLength) {
    msg->msg_controllen = 0;
    return static_cast<int>(r);
  }
  // Laid out as the co-processor's kernel does: header, then a link-level
  // address whose index field names the interface.
  uint8_t* c = static_cast<uint8_t*>(msg->msg_control);
  std::memset(c, 0, kRecvIfControlLength);
  uint32_t words[3] = {kRecvIfControlLength, static_cast<uint32_t>(kRecvIfLevel),
                       static_cast<uint32_t>(kRecvIfType)};
  std::memcpy(c, words, sizeof(words));
  c[12] = 20;
  c[13] = 18;
  // The host interface index is cut to 16 bits and stored at offset 14 in host byte order.
  uint16_t index = static_cast<uint16_t>(ifindex);
  std::memcpy(c + 14, &index, 2);
  msg->msg_controllen = kRecvIfControlLength;
  return static_cast<int>(r);
}

// Replies go to port 68 at destination, which is used as given, so it must already be in network
// order. The pktinfo names the outgoing interface.
int dhcpdSendto(int s, int ifindex, uint32_t destination, const void* data, int len) {
  auto d = lookup(s);
  if (!d) return -vyk::bsd::kEBADF;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(68);
  to.sin_addr.s_addr = destination;
  iovec iov{const_cast<void*>(data), static_cast<size_t>(len)};
  // Sized for one pktinfo and zeroed, so the unset address fields of the pktinfo stay 0.
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr h{};
  h.msg_name = &to;
  h.msg_namelen = sizeof(to);
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&h);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo pi{};
  pi.ipi_ifindex = ifindex;
  std::memcpy(CMSG_DATA(c), &pi, sizeof(pi));
  ssize_t r;
  do {
    r = ::sendmsg(d->fd, &h, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? hostError(errno) : static_cast<int>(r);
}

}  // namespace vyk::net::sys
