// System-call layer: packet sockets for the DHCP workers and their wake
// events (see sys_packet.h).
#include "net/sys/sys_packet.h"

#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "net/sys/if_map.h"
#include "net/sys/libnet_sys.h"
#include "net/sys/sys_table.h"
#include "net/vyk_net_errors.h"
#include "platform/bsd_abi.h"

namespace vyk::net::sys {
namespace {

// Host errors are returned negated, in the co-processor's BSD numbering, so that callers can tell
// them apart from byte counts.
constexpr int kEINVAL = -vyk::bsd::kEINVAL;
constexpr int kEBADF = -vyk::bsd::kEBADF;
constexpr int kEAGAIN = -vyk::bsd::kEAGAIN;
constexpr int kIpHeader = 20;
constexpr int kUdpHeader = 8;
constexpr uint16_t kClientPort = 68;
constexpr uint16_t kServerPort = 67;

// Returns null for unknown handles and for any descriptor kind other than Socket.
std::shared_ptr<Desc> packetDesc(int s) {
  auto d = lookup(s);
  return d && d->kind == DescKind::Socket ? d : nullptr;
}

// Cooked IPv4 packets: UDP, not a later fragment, destination port 68.
int attachDhcpFilter(int fd) {
  // Every failing jump lands on the final reject instruction. For example, the first jump goes
  // 1+1+6 = 8 when the protocol is not UDP. The MSH load puts the IP header length in X, so the
  // port is read at X+2, and an accepted packet is passed whole, up to 0xffff bytes.
  static sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 4, 0),
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kClientPort, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xffff),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof(prog)) != 0) return hostError(errno);
  return 0;
}

// Sums big-endian 16-bit words, pads an odd last byte with zero, folds the carries and complements
// the result. For example, a sum of 0x1ABCD folds to 0xABCE and is returned as 0x5431. A non-zero
// sum seeds the UDP pseudo-header.
uint16_t checksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

int sendFrame(Desc& d, int ifindex, int etherType, const void* frame, size_t len) {
  // Refuses any interface not handed to the daemon, even though the packet socket could reach it.
  if (ifmapKeyOfKernelIndex(ifindex) < 0) return -vyk::bsd::kENXIO;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(static_cast<uint16_t>(etherType));
  to.sll_ifindex = ifindex;
  to.sll_halen = 6;
  // The destination is the all-ones broadcast address, so no ARP resolution is needed before
  // sending.
  std::memset(to.sll_addr, 0xff, 6);
  for (;;) {
    ssize_t r = ::sendto(d.fd, frame, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (r >= 0) return static_cast<int>(r);
    if (errno != EINTR) return hostError(errno);
  }
}

// The UDP payload of a cooked IPv4 packet, or null when it is not a whole
// datagram to port 68.
const uint8_t* udpPayload(const uint8_t* p, size_t n, size_t* len) {
  // Packets from the cooked socket begin at the IP header, with no link header in front.
  if (n < kIpHeader || (p[0] >> 4) != 4) return nullptr;
  size_t ihl = static_cast<size_t>(p[0] & 0xf) * 4;
  size_t total = static_cast<size_t>(p[2] << 8 | p[3]);
  if (ihl < kIpHeader || total > n || total < ihl + kUdpHeader || p[9] != IPPROTO_UDP) return nullptr;
  // The 0x3f mask covers the more-fragments flag and the fragment offset and ignores
  // don't-fragment. A first fragment and any later one are both dropped.
  if ((p[6] & 0x3f) != 0 || p[7] != 0) return nullptr;  // fragments
  const uint8_t* u = p + ihl;
  size_t ulen = static_cast<size_t>(u[4] << 8 | u[5]);
  // The UDP length must fit inside the IP total length, so trailing link padding beyond the total
  // length is ignored.
  if ((u[2] << 8 | u[3]) != kClientPort || ulen < kUdpHeader || ihl + ulen > total) return nullptr;
  *len = ulen - kUdpHeader;
  return u + kUdpHeader;
}

}  // namespace

int packetSocketNamed(const char* name, int etherType) {
  if (name == nullptr || (etherType != kPacketDhcp && etherType != kPacketArp)) return kEINVAL;
  // The name must leave room for its terminating zero.
  if (std::strlen(name) >= sizeof(Desc::name)) return -vyk::bsd::kENAMETOOLONG;
  auto d = std::make_shared<Desc>();
  std::strncpy(d->name, name, sizeof(d->name) - 1);
  d->type = VYK_NET_SOCK_RAW;
  d->fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   htons(static_cast<uint16_t>(etherType)));
  if (d->fd < 0) return hostError(errno);
  if (etherType == kPacketDhcp) {
    if (int r = attachDhcpFilter(d->fd); r < 0) return r;
  }
  d->abortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->abortFd < 0) return hostError(errno);
  d->protocol = etherType;
  return enter(std::move(d));
}

int packetRecvmsg(int s, VykNetMsghdr* msg) {
  auto d = packetDesc(s);
  if (!d) return kEBADF;
  if (msg == nullptr || msg->msg_iovlen < 1 || msg->msg_iov == nullptr) return kEINVAL;
  uint8_t frame[2048 + 64];
  sockaddr_ll from{};
  socklen_t fromLen = sizeof(from);
  ssize_t r;
  do {
    // MSG_TRUNC makes recvfrom report the real packet length. A packet longer than the buffer is
    // then caught below and dropped, not delivered cut short.
    r = ::recvfrom(d->fd, frame, sizeof(frame), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
  } while (r < 0 && errno == EINTR);
  // Every drop reports EAGAIN, so the caller treats it like an empty socket and waits again.
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kEAGAIN : hostError(errno);
  if (static_cast<size_t>(r) > sizeof(frame) || from.sll_pkttype == PACKET_OUTGOING) return kEAGAIN;
  // A packet socket hears every link; the daemon hears only those handed to it.
  if (ifmapKeyOfKernelIndex(from.sll_ifindex) < 0) return kEAGAIN;
  const uint8_t* data = frame;
  size_t len = static_cast<size_t>(r);
  if (d->protocol == kPacketDhcp) {
    data = udpPayload(frame, len, &len);
    if (data == nullptr) return kEAGAIN;
  }
  VykNetIovec& io = msg->msg_iov[0];
  // By this point the packet has already been read off the socket, so an undersized buffer loses
  // it.
  if (len > io.iov_len) return -vyk::bsd::kEMSGSIZE;
  std::memcpy(io.iov_base, data, len);
  // The receive-interface message, laid out as the co-processor's kernel does.
  if (msg->msg_control != nullptr && msg->msg_controllen >= kRecvIfControlLength) {
    uint8_t* c = static_cast<uint8_t*>(msg->msg_control);
    std::memset(c, 0, kRecvIfControlLength);
    uint32_t words[3] = {kRecvIfControlLength, static_cast<uint32_t>(kRecvIfLevel),
                         static_cast<uint32_t>(kRecvIfType)};
    std::memcpy(c, words, sizeof(words));
    // The link-level address starts after the three header words. It has length 20 and family 18,
    // interface type 6 at byte 4, a zero name length at byte 5, and the address length, capped at
    // 6, at byte 6. The address itself starts at byte 8.
    uint8_t* dl = c + 12;
    dl[0] = 20;
    dl[1] = 18;
    // The kernel index is cut to 16 bits and stored in host byte order.
    uint16_t index = static_cast<uint16_t>(from.sll_ifindex);
    std::memcpy(dl + 2, &index, 2);
    dl[4] = 6;
    dl[6] = static_cast<uint8_t>(from.sll_halen > 6 ? 6 : from.sll_halen);
    std::memcpy(dl + 8, from.sll_addr, dl[6]);
    msg->msg_controllen = kRecvIfControlLength;
  } else {
    msg->msg_controllen = 0;
  }
  msg->msg_flags = 0;
  return static_cast<int>(len);
}

int packetSendUdp(int s, int ifindex, uint32_t source, uint32_t destination, const void* data,
                  int len) {
  auto d = packetDesc(s);
  if (!d) return kEBADF;
  // The 2048 limit matches the payload room of the frame buffer below.
  if (data == nullptr || len < 0 || len > 2048) return kEINVAL;
  uint8_t p[kIpHeader + kUdpHeader + 2048] = {};
  size_t total = kIpHeader + kUdpHeader + static_cast<size_t>(len);
  // Byte 0x45 means version 4 with a five-word header, so the datagram carries no options. The
  // identification and fragment fields stay zero.
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = 64;
  p[9] = IPPROTO_UDP;
  std::memcpy(p + 12, &source, 4);
  std::memcpy(p + 16, &destination, 4);
  // The checksum covers the header while its own field is still zero, which the array's zero
  // initialisation guarantees.
  uint16_t ipsum = checksum(p, kIpHeader);
  p[10] = static_cast<uint8_t>(ipsum >> 8);
  p[11] = static_cast<uint8_t>(ipsum);
  uint8_t* u = p + kIpHeader;
  size_t ulen = kUdpHeader + static_cast<size_t>(len);
  u[0] = 0;
  u[1] = kClientPort;
  u[2] = 0;
  u[3] = kServerPort;
  u[4] = static_cast<uint8_t>(ulen >> 8);
  u[5] = static_cast<uint8_t>(ulen);
  std::memcpy(u + kUdpHeader, data, static_cast<size_t>(len));
  // The pseudo-header adds the source and destination words, the protocol and the UDP length to
  // the sum.
  uint32_t pseudo = 0;
  for (int i = 12; i < 20; i += 2) pseudo += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  pseudo += IPPROTO_UDP + static_cast<uint32_t>(ulen);
  uint16_t usum = checksum(u, ulen, pseudo);
  // A UDP checksum of zero means no checksum, so a computed zero is sent as 0xffff.
  if (usum == 0) usum = 0xffff;
  u[6] = static_cast<uint8_t>(usum >> 8);
  u[7] = static_cast<uint8_t>(usum);
  int r = sendFrame(*d, ifindex, ETH_P_IP, p, total);
  // On success this returns the payload length, not the frame length.
  return r < 0 ? r : len;
}

int packetSendArp(int s, int ifindex, const uint8_t mac[6], uint32_t sender, uint32_t target) {
  auto d = packetDesc(s);
  if (!d) return kEBADF;
  if (mac == nullptr) return kEINVAL;
  // The prefix sets Ethernet hardware, IPv4 protocol, address lengths 6 and 4, and opcode 1
  // (request). The target hardware address at bytes 18 to 23 stays zero.
  uint8_t a[28] = {0, 1, 8, 0, 6, 4, 0, 1};
  std::memcpy(a + 8, mac, 6);
  std::memcpy(a + 14, &sender, 4);
  std::memcpy(a + 24, &target, 4);
  return sendFrame(*d, ifindex, ETH_P_ARP, a, sizeof(a));
}

int wakeEventOpen(const char* name) {
  if (name == nullptr) return kEINVAL;
  auto d = std::make_shared<Desc>();
  std::strncpy(d->name, name, sizeof(d->name) - 1);
  d->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->fd < 0) return hostError(errno);
  d->abortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->abortFd < 0) return hostError(errno);
  return enter(std::move(d));
}

int wakeEventPost(int s) {
  auto d = packetDesc(s);
  if (!d) return kEBADF;
  uint64_t one = 1;
  // Each post adds one to the eventfd counter.
  return ::write(d->fd, &one, sizeof(one)) == sizeof(one) ? 0 : hostError(errno);
}

int wakeEventTake(int s) {
  auto d = packetDesc(s);
  if (!d) return kEBADF;
  uint64_t v;
  // A single read returns and clears the whole counter, so several posts are taken at once. When
  // nothing is pending, this returns EAGAIN.
  return ::read(d->fd, &v, sizeof(v)) == sizeof(v) ? 0 : kEAGAIN;
}

}  // namespace vyk::net::sys
