// System-call layer: the rtnetlink transport under the interface, route and
// neighbour substitutes.
#include "net/sys/sys_netlink.h"

#include <linux/if_link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "net/sys/sys_table.h"
#include "platform/bsd_abi.h"

namespace vyk::net::sys {
namespace {

// The counter is shared by all threads; being atomic, concurrent requests get distinct sequence
// numbers, which readAnswers uses to pick out its own replies.
std::atomic<uint32_t> g_seq{1};

// Each request opens a fresh socket and closes it afterwards, so answers to different requests
// never share a queue.
int openNl() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return hostError(errno);
  timeval tv{5, 0};  // a kernel that never answers must not hang a caller
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

// Reads answers to sequence `seq` until the acknowledgement or the end of a
// dump; fn sees every data message.
int readAnswers(int fd, uint32_t seq, const std::function<void(const nlmsghdr*)>* fn) {
  // Not zeroed: only what recv writes is read, and every interface lookup
  // comes through here (zeroing touched all 16 pages each time).
  constexpr size_t kSize = 65536;
  // The nothrow allocation turns a failed allocation into ENOMEM instead of an exception.
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
  if (buf == nullptr) return -vyk::bsd::kENOMEM;
  for (;;) {
    // When the five-second receive time-out expires, recv fails and the host error is returned.
    ssize_t n = ::recv(fd, buf.get(), kSize, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return hostError(errno);
    }
    // An empty read means the socket ended without a DONE or an acknowledgement.
    if (n == 0) return -vyk::bsd::kEIO;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.get()); NLMSG_OK(h, static_cast<unsigned>(len));
         h = NLMSG_NEXT(h, len)) {
      // Messages carrying another sequence number are skipped, not treated as errors.
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel puts a negated errno in the error field, and 0 means acknowledged; it is
        // negated back before mapping.
        return e->error == 0 ? 0 : hostError(-e->error);
      }
      if (fn != nullptr) (*fn)(h);
    }
  }
}

}  // namespace

// The buffer starts as the header plus the body; the body is copied only when it fits, otherwise
// it stays zero.
NlRequest::NlRequest(uint16_t type, uint16_t flags, const void* body, size_t bodyLen)
    : buf_(NLMSG_LENGTH(bodyLen)) {
  auto* h = header();
  h->nlmsg_len = static_cast<uint32_t>(buf_.size());
  h->nlmsg_type = type;
  h->nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
  if (body != nullptr && bodyLen > 0 && bodyLen <= buf_.size() - NLMSG_HDRLEN)
    std::memcpy(NLMSG_DATA(h), body, bodyLen);
  // Padding to the alignment lets attr append at an aligned offset: a 16-byte body gives a 32-byte
  // message.
  buf_.resize(NLMSG_ALIGN(buf_.size()));
}

void NlRequest::attr(uint16_t type, const void* data, size_t len) {
  size_t at = NLMSG_ALIGN(buf_.size());
  // A 4-byte value takes RTA_LENGTH 8 and RTA_SPACE 8, so the buffer grows by exactly 8 bytes.
  buf_.resize(at + RTA_SPACE(len));
  auto* a = reinterpret_cast<rtattr*>(buf_.data() + at);
  a->rta_type = type;
  a->rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
  std::memcpy(RTA_DATA(a), data, len);
  // The header length is refreshed after every attribute, so the request can be sent at any point.
  header()->nlmsg_len = static_cast<uint32_t>(buf_.size());
}

int nlTransact(NlRequest& req) {
  int fd = openNl();
  if (fd < 0) return fd;
  uint32_t seq = g_seq++;
  req.header()->nlmsg_seq = seq;
  // NLM_F_ACK makes the kernel answer a request that succeeds with an error message carrying code
  // 0, which readAnswers reports as success.
  req.header()->nlmsg_flags |= NLM_F_ACK;
  int r = ::send(fd, req.header(), req.size(), 0) < 0 ? hostError(errno) : readAnswers(fd, seq, nullptr);
  ::close(fd);
  return r;
}

int nlDump(uint16_t type, uint8_t family, const std::function<void(const nlmsghdr*)>& fn) {
  int fd = openNl();
  if (fd < 0) return fd;
  rtgenmsg g{};
  g.rtgen_family = family;
  // Link dumps need the whole ifinfomsg; the others take the family byte.
  ifinfomsg ifi{};
  ifi.ifi_family = family;
  // Dumps carry no ACK flag; readAnswers ends at NLMSG_DONE or at an error message.
  NlRequest req(type, NLM_F_DUMP, type == RTM_GETLINK ? static_cast<const void*>(&ifi) : &g,
                type == RTM_GETLINK ? sizeof(ifi) : sizeof(g));
  uint32_t seq = g_seq++;
  req.header()->nlmsg_seq = seq;
  int r = ::send(fd, req.header(), req.size(), 0) < 0 ? hostError(errno) : readAnswers(fd, seq, &fn);
  ::close(fd);
  return r;
}

std::vector<const rtattr*> nlAttrs(const rtattr* a, int len, int max) {
  // The table is indexed by attribute type, with max + 1 slots; types above max are ignored, and a
  // later duplicate replaces an earlier one.
  std::vector<const rtattr*> t(static_cast<size_t>(max) + 1, nullptr);
  for (; RTA_OK(a, len); a = RTA_NEXT(a, len))
    if (a->rta_type <= max) t[a->rta_type] = a;
  return t;
}

namespace {

uint32_t u32(const rtattr* a) {
  uint32_t v = 0;
  // A missing attribute, or one shorter than four bytes, reads as 0.
  if (a != nullptr && RTA_PAYLOAD(a) >= 4) std::memcpy(&v, RTA_DATA(a), 4);
  return v;
}

}  // namespace

// Links are appended to out, never cleared first, so callers pass an empty vector.
int nlLinks(std::vector<NlLink>& out) {
  return nlDump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWLINK) return;
    const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    auto t = nlAttrs(IFLA_RTA(ifi), static_cast<int>(IFLA_PAYLOAD(h)), IFLA_MAX);
    NlLink l;
    l.index = ifi->ifi_index;
    l.flags = ifi->ifi_flags;
    l.type = ifi->ifi_type;
    if (t[IFLA_IFNAME]) l.name = static_cast<const char*>(RTA_DATA(t[IFLA_IFNAME]));
    l.mtu = u32(t[IFLA_MTU]);
    l.maxMtu = u32(t[IFLA_MAX_MTU]);
    if (t[IFLA_ADDRESS] && RTA_PAYLOAD(t[IFLA_ADDRESS]) >= 6) std::memcpy(l.mac, RTA_DATA(t[IFLA_ADDRESS]), 6);
    // Counters are filled only when the full stats64 block is present; otherwise hasStats stays
    // false.
    if (t[IFLA_STATS64] && RTA_PAYLOAD(t[IFLA_STATS64]) >= sizeof(rtnl_link_stats64)) {
      rtnl_link_stats64 s;
      std::memcpy(&s, RTA_DATA(t[IFLA_STATS64]), sizeof(s));
      l.hasStats = true;
      l.rxPackets = s.rx_packets; l.txPackets = s.tx_packets;
      l.rxBytes = s.rx_bytes; l.txBytes = s.tx_bytes;
      l.rxErrors = s.rx_errors; l.txErrors = s.tx_errors;
      l.rxDropped = s.rx_dropped; l.txDropped = s.tx_dropped;
      l.multicast = s.multicast; l.collisions = s.collisions;
    }
    out.push_back(l);
  });
}

int nlAddrs(std::vector<NlAddr>& out) {
  return nlDump(RTM_GETADDR, AF_INET, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (ifa->ifa_family != AF_INET) return;
    auto t = nlAttrs(IFA_RTA(ifa), static_cast<int>(IFA_PAYLOAD(h)), IFA_MAX);
    NlAddr a;
    a.index = static_cast<int>(ifa->ifa_index);
    a.prefix = ifa->ifa_prefixlen;
    // Without IFA_LOCAL the address itself is taken as the local one.
    a.local = u32(t[IFA_LOCAL] ? t[IFA_LOCAL] : t[IFA_ADDRESS]);
    // A peer address differs from the local one only on point-to-point links.
    uint32_t addr = u32(t[IFA_ADDRESS]);
    a.peer = t[IFA_LOCAL] && addr != a.local ? addr : 0;
    a.broadcast = u32(t[IFA_BROADCAST]);
    out.push_back(a);
  });
}

int nlRoutes(std::vector<NlRoute>& out) {
  return nlDump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (rt->rtm_family != AF_INET) return;
    auto t = nlAttrs(RTM_RTA(rt), static_cast<int>(RTM_PAYLOAD(h)), RTA_MAX);
    // RTA_TABLE, when present, takes precedence over the 8-bit rtm_table field, and only routes of
    // the main table are kept.
    uint32_t table = t[RTA_TABLE] ? u32(t[RTA_TABLE]) : rt->rtm_table;
    if (table != RT_TABLE_MAIN) return;
    NlRoute r;
    r.dst = u32(t[RTA_DST]);
    r.gateway = u32(t[RTA_GATEWAY]);
    r.prefsrc = u32(t[RTA_PREFSRC]);
    r.prefix = rt->rtm_dst_len;
    r.type = rt->rtm_type;
    r.protocol = rt->rtm_protocol;
    r.scope = rt->rtm_scope;
    r.oif = static_cast<int>(u32(t[RTA_OIF]));
    if (t[RTA_METRICS]) {
      // Metrics are nested attributes; only the MTU is read from them, and a route without metrics
      // keeps its default value.
      auto m = nlAttrs(static_cast<const rtattr*>(RTA_DATA(t[RTA_METRICS])),
                       static_cast<int>(RTA_PAYLOAD(t[RTA_METRICS])), RTAX_MAX);
      r.mtu = u32(m[RTAX_MTU]);
    }
    out.push_back(r);
  });
}

int nlNeighs(std::vector<NlNeigh>& out) {
  return nlDump(RTM_GETNEIGH, AF_INET, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWNEIGH) return;
    const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(h));
    if (nd->ndm_family != AF_INET) return;
    // The attributes follow the aligned ndmsg, and their length is the message length minus that
    // header.
    auto t = nlAttrs(reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(nd) + NLMSG_ALIGN(sizeof(ndmsg))),
                     static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg))), NDA_MAX);
    NlNeigh n;
    n.dst = u32(t[NDA_DST]);
    n.index = nd->ndm_ifindex;
    n.state = nd->ndm_state;
    // A MAC is taken only when the link-layer address is exactly six bytes; hasMac records whether
    // one was found.
    if (t[NDA_LLADDR] && RTA_PAYLOAD(t[NDA_LLADDR]) == 6) {
      std::memcpy(n.mac, RTA_DATA(t[NDA_LLADDR]), 6);
      n.hasMac = true;
    }
    out.push_back(n);
  });
}

}  // namespace vyk::net::sys
