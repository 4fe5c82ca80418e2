// System-call layer: the capture device on a packet socket.  Reads hand
// out whole packets, each behind the device's 26-byte header {64-bit
// seconds, 64-bit microseconds, 32-bit captured length, 32-bit original
// length, 16-bit header length}, packets aligned to 4 bytes.  An abort
// wakes a blocked read, which then fails once with "aborted".
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/sys/libnet_sys.h"
#include "net/sys/sys_table.h"
#include "net/vyk_net_errors.h"
#include "platform/bsd_abi.h"
#include "platform/vyk_kernel.h"

namespace vyk::net::sys {
namespace {

constexpr int kCaptureHeader = 26;

std::shared_ptr<Desc> captureDesc(int c) {
  auto d = lookup(c);
  return d && d->kind == DescKind::Capture ? d : nullptr;
}

bool takeAbort(Desc& d) {
  if (!d.aborted.exchange(false)) return false;
  uint64_t v;
  while (::read(d.abortFd, &v, sizeof(v)) == sizeof(v)) {
  }
  return true;
}

}  // namespace

int captureOpen(const char* name) {
  if (name == nullptr) return -vyk::bsd::kEINVAL;
  auto d = std::make_shared<Desc>();
  std::strncpy(d->name, name, sizeof(d->name) - 1);
  d->kind = DescKind::Capture;
  // Protocol 0 receives nothing until the bind to an interface.
  d->fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (d->fd < 0) return hostError(errno);
  d->abortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->abortFd < 0) return hostError(errno);
  return enter(std::move(d));
}

int captureSetup(int c, int bufferLength, const char* hostIfName) {
  auto d = captureDesc(c);
  if (!d) return -vyk::bsd::kEBADF;
  if (bufferLength < kCaptureHeader) return -vyk::bsd::kEINVAL;
  d->captureBufLen = bufferLength;
  ::setsockopt(d->fd, SOL_SOCKET, SO_RCVBUF, &bufferLength, sizeof(bufferLength));
  unsigned index = hostIfName != nullptr ? ::if_nametoindex(hostIfName) : 0;
  d->captureIfindex = static_cast<int>(index);
  // An absent interface is no error: the capture then sees nothing.
  if (index != 0) {
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(index);
    if (::bind(d->fd, reinterpret_cast<sockaddr*>(&sll), sizeof(sll)) != 0) return hostError(errno);
  }
  tpacket_stats st{};
  socklen_t sl = sizeof(st);
  ::getsockopt(d->fd, SOL_PACKET, PACKET_STATISTICS, &st, &sl);  // starts the count afresh
  return 0;
}

int captureRead(int c, void* buf, int len, bool nonblocking) {
  auto d = captureDesc(c);
  if (!d) return -vyk::bsd::kEBADF;
  if (buf == nullptr || len < 0) return -vyk::bsd::kEINVAL;
  auto* out = static_cast<uint8_t*>(buf);
  int at = 0;
  std::vector<uint8_t> pkt(65536);
  for (;;) {
    if (takeAbort(*d)) return -kNetKernAborted;
    if (d->closed) return -vyk::bsd::kEBADF;
    for (;;) {
      int room = len - at - kCaptureHeader;
      if (room <= 0) break;
      // Peek first so a packet that does not fit stays for the next read.
      ssize_t n = ::recv(d->fd, pkt.data(), pkt.size(), MSG_PEEK | MSG_TRUNC);
      if (n < 0) break;
      int caplen = static_cast<int>(std::min<ssize_t>(n, static_cast<ssize_t>(pkt.size())));
      if (caplen > room) {
        if (at > 0) break;
        caplen = room;  // a packet larger than the whole buffer is cut
      }
      ::recv(d->fd, pkt.data(), pkt.size(), 0);
      timeval tv{};
      vykKernelGettimeofday(&tv);
      uint64_t sec = static_cast<uint64_t>(tv.tv_sec), usec = static_cast<uint64_t>(tv.tv_usec);
      uint32_t cl = static_cast<uint32_t>(caplen), ol = static_cast<uint32_t>(n);
      uint16_t hl = kCaptureHeader;
      uint8_t* h = out + at;
      std::memcpy(h, &sec, 8);
      std::memcpy(h + 8, &usec, 8);
      std::memcpy(h + 16, &cl, 4);
      std::memcpy(h + 20, &ol, 4);
      std::memcpy(h + 24, &hl, 2);
      std::memcpy(h + kCaptureHeader, pkt.data(), cl);
      at += (kCaptureHeader + caplen + 3) & ~3;
      if (at >= len) break;
    }
    if (at > 0) return std::min(at, len);
    if (nonblocking) return -vyk::bsd::kEAGAIN;
    pollfd p[2] = {{d->fd, POLLIN, 0}, {d->abortFd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return hostError(errno);
  }
}

int captureAbort(int c) {
  auto d = captureDesc(c);
  if (!d) return -vyk::bsd::kEBADF;
  d->aborted = true;
  wake(*d);
  return 0;
}

uint64_t captureTakeDrops(int c) {
  auto d = captureDesc(c);
  if (!d) return 0;
  tpacket_stats st{};
  socklen_t sl = sizeof(st);
  if (::getsockopt(d->fd, SOL_PACKET, PACKET_STATISTICS, &st, &sl) != 0) return 0;
  return st.tp_drops;
}

}  // namespace vyk::net::sys
