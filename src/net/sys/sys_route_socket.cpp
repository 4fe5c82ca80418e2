// System-call layer: the BSD routing socket and the routing-table sysctl
// over rtnetlink.  Messages written to a routing socket are carried out at
// once (add/delete of routes, and of neighbours when the gateway is a
// link-level address); a get builds the BSD answer from the neighbour and
// route tables.  Every message done is queued back to the socket with its
// sequence number, as the BSD kernel echoes it; a rejected one fails the
// send.  The dump turns routes and resolved neighbours into BSD messages.
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/sys/if_map.h"
#include "net/sys/libnet_sys.h"
#include "net/sys/sys_netlink.h"
#include "net/sys/sys_table.h"
#include "net/vyk_net_config.h"
#include "platform/bsd_abi.h"

namespace vyk::net::sys {
namespace {

constexpr int kHeaderSize = 92;
constexpr int kLinkAddrSize = 56;
constexpr uint8_t kTypeAdd = 1, kTypeDelete = 2, kTypeGet = 4;
constexpr uint32_t kAddrDst = 0x1, kAddrGateway = 0x2, kAddrNetmask = 0x4, kAddrIfp = 0x10;
constexpr int kIftEther = 6, kIftLoop = 24, kIftOther = 1;

struct RouteMsg {
  uint8_t type = 0;
  uint16_t index = 0;
  uint32_t flags = 0, addrs = 0;
  int32_t pid = 0, seq = 0;
  // The addresses as given (at most 56 bytes each), by bit 0..7.
  uint8_t sa[8][kLinkAddrSize] = {};
  bool has[8] = {};
};

int roundUp4(int len) { return len == 0 ? 4 : (len + 3) & ~3; }

uint32_t inAddrOf(const uint8_t* sa) {
  uint32_t a;
  std::memcpy(&a, sa + 4, 4);
  return a;
}

int prefixOf(const uint8_t* sa, bool present) {
  if (!present) return -1;
  uint32_t m = ntohl(inAddrOf(sa));
  int n = 0;
  while (n < 32 && (m & (0x80000000u >> n))) ++n;
  return n;
}

int parse(const uint8_t* buf, int len, RouteMsg& m) {
  if (len < kHeaderSize) return -vyk::bsd::kEINVAL;
  uint16_t msglen;
  std::memcpy(&msglen, buf, 2);
  if (msglen < kHeaderSize || msglen > len || buf[2] != 5) return -vyk::bsd::kEINVAL;
  m.type = buf[3];
  std::memcpy(&m.index, buf + 4, 2);
  std::memcpy(&m.flags, buf + 8, 4);
  std::memcpy(&m.addrs, buf + 12, 4);
  std::memcpy(&m.pid, buf + 16, 4);
  std::memcpy(&m.seq, buf + 20, 4);
  int at = kHeaderSize;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(m.addrs & (1u << bit))) continue;
    if (at >= msglen) return -vyk::bsd::kEINVAL;
    int salen = buf[at];
    if (at + salen > msglen) return -vyk::bsd::kEINVAL;
    std::memcpy(m.sa[bit], buf + at, std::min(salen, kLinkAddrSize));
    m.has[bit] = true;
    at += roundUp4(salen);
  }
  return 0;
}

// Appends a socket address to a message under construction.
void append(std::vector<uint8_t>& msg, const uint8_t* sa, int len) {
  size_t at = msg.size();
  msg.resize(at + static_cast<size_t>(roundUp4(len)), 0);
  std::memcpy(msg.data() + at, sa, static_cast<size_t>(len));
}

void sockaddrIn(uint8_t* out, uint32_t addr) {
  std::memset(out, 0, 16);
  out[0] = 16;
  out[1] = VYK_NET_AF_INET;
  std::memcpy(out + 4, &addr, 4);
}

uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : htonl(~0u << (32 - prefix)); }

struct LinkInfo {
  int type = kIftOther;
  std::string name;
};

LinkInfo linkInfo(int index, const std::vector<NlLink>& links) {
  LinkInfo li;
  for (const auto& l : links) {
    if (l.index != index) continue;
    li.type = l.type == ARPHRD_ETHER ? kIftEther : l.type == ARPHRD_LOOPBACK ? kIftLoop : kIftOther;
    int key = ifmapKeyOfHostName(l.name.c_str());
    li.name = key >= 0 ? ifmapDaemonName(key) : l.name;
  }
  return li;
}

// Link-level address: {56, 18, index, type, name length, address length, 0, name, address}.
void linkAddr(uint8_t* out, int index, int type, const std::string& name, const uint8_t* mac, int alen) {
  std::memset(out, 0, kLinkAddrSize);
  out[0] = kLinkAddrSize;
  out[1] = VYK_NET_AF_LINK;
  uint16_t idx = static_cast<uint16_t>(index);
  std::memcpy(out + 2, &idx, 2);
  out[4] = static_cast<uint8_t>(type);
  size_t nlen = std::min<size_t>(name.size(), 15);
  out[5] = static_cast<uint8_t>(nlen);
  out[6] = static_cast<uint8_t>(alen);
  std::memcpy(out + 8, name.data(), nlen);
  if (alen > 0) std::memcpy(out + 8 + nlen, mac, static_cast<size_t>(alen));
}

std::vector<uint8_t> header(uint8_t type, int index, uint32_t flags, int32_t pid, int32_t seq,
                            int32_t err, uint32_t mtu) {
  std::vector<uint8_t> m(kHeaderSize, 0);
  m[2] = 5;
  m[3] = type;
  uint16_t idx = static_cast<uint16_t>(index);
  std::memcpy(m.data() + 4, &idx, 2);
  std::memcpy(m.data() + 8, &flags, 4);
  std::memcpy(m.data() + 16, &pid, 4);
  std::memcpy(m.data() + 20, &seq, 4);
  std::memcpy(m.data() + 24, &err, 4);
  std::memcpy(m.data() + 40, &mtu, 4);  // metrics: locks, mtu, hopcount, expire, ...
  return m;
}

void finish(std::vector<uint8_t>& m, uint32_t addrs) {
  uint16_t len = static_cast<uint16_t>(m.size());
  std::memcpy(m.data(), &len, 2);
  std::memcpy(m.data() + 12, &addrs, 4);
}

struct Tables {
  std::vector<NlLink> links;
  std::vector<NlRoute> routes;
  std::vector<NlNeigh> neighs;
};

// The tables as the daemon may see them: only routes and neighbour entries
// of mapped interfaces.
int readTables(Tables& t) {
  int r = nlLinks(t.links);
  if (r == 0) r = nlRoutes(t.routes);
  if (r == 0) r = nlNeighs(t.neighs);
  if (r != 0) return r;
  std::vector<int> mapped;
  for (int key = 0; key < kIfNameCount; ++key)
    if (uint32_t index = ifmapKernelIndex(key); index != 0) mapped.push_back(static_cast<int>(index));
  auto unmapped = [&](int index) { return std::find(mapped.begin(), mapped.end(), index) == mapped.end(); };
  std::erase_if(t.routes, [&](const NlRoute& x) { return unmapped(x.oif); });
  std::erase_if(t.neighs, [&](const NlNeigh& x) { return unmapped(x.index); });
  return 0;
}

bool usableNeigh(const NlNeigh& n) {
  return n.hasMac && !(n.state & (NUD_FAILED | NUD_INCOMPLETE | NUD_NOARP));
}

bool usableRoute(const NlRoute& r) { return r.type == RTN_UNICAST || r.type == RTN_MULTICAST; }

// One route as a BSD message; with ifp the interface's link-level address
// (with its name) follows the netmask.
std::vector<uint8_t> routeMessage(uint8_t type, const NlRoute& r, const Tables& t, int32_t pid,
                                  int32_t seq) {
  uint32_t flags = VYK_NET_RTF_UP;
  if (r.gateway != 0) flags |= VYK_NET_RTF_GATEWAY;
  if (r.prefix == 32) flags |= VYK_NET_RTF_HOST;
  if (r.protocol == RTPROT_BOOT || r.protocol == RTPROT_STATIC) flags |= VYK_NET_RTF_STATIC;
  auto m = header(type, r.oif, flags, pid, seq, 0, r.mtu);
  uint8_t sa[kLinkAddrSize];
  LinkInfo li = linkInfo(r.oif, t.links);
  sockaddrIn(sa, r.dst);
  append(m, sa, 16);
  if (r.gateway != 0) {
    sockaddrIn(sa, r.gateway);
    append(m, sa, 16);
  } else {
    linkAddr(sa, r.oif, li.type, "", nullptr, 0);
    append(m, sa, kLinkAddrSize);
  }
  // Host routes carry no netmask, as the BSD kernel reports them.
  uint32_t addrs = kAddrDst | kAddrGateway | kAddrIfp;
  if (r.prefix != 32) {
    sockaddrIn(sa, maskOf(r.prefix));
    append(m, sa, 16);
    addrs |= kAddrNetmask;
  }
  uint8_t mac[6] = {};
  for (const auto& l : t.links)
    if (l.index == r.oif) std::memcpy(mac, l.mac, 6);
  linkAddr(sa, r.oif, li.type, li.name, mac, 6);
  append(m, sa, kLinkAddrSize);
  finish(m, addrs);
  return m;
}

std::vector<uint8_t> neighMessage(uint8_t type, const NlNeigh& n, const Tables& t, int32_t pid,
                                  int32_t seq) {
  uint32_t flags = VYK_NET_RTF_UP | VYK_NET_RTF_HOST | VYK_NET_RTF_LLINFO;
  if (n.state & NUD_PERMANENT) flags |= VYK_NET_RTF_STATIC;
  auto m = header(type, n.index, flags, pid, seq, 0, 0);
  uint8_t sa[kLinkAddrSize];
  LinkInfo li = linkInfo(n.index, t.links);
  sockaddrIn(sa, n.dst);
  append(m, sa, 16);
  linkAddr(sa, n.index, li.type, "", n.mac, 6);
  append(m, sa, kLinkAddrSize);
  uint8_t ifp[kLinkAddrSize];
  uint8_t mac[6] = {};
  for (const auto& l : t.links)
    if (l.index == n.index) std::memcpy(mac, l.mac, 6);
  linkAddr(ifp, n.index, li.type, li.name, mac, 6);
  append(m, ifp, kLinkAddrSize);
  finish(m, kAddrDst | kAddrGateway | kAddrIfp);
  return m;
}

// The entry covering an address: its neighbour entry, else the longest
// matching route.
int get(const RouteMsg& in, std::vector<uint8_t>& reply) {
  if (!in.has[0] || in.sa[0][1] != VYK_NET_AF_INET) return -vyk::bsd::kEINVAL;
  uint32_t addr = inAddrOf(in.sa[0]);
  Tables t;
  if (int r = readTables(t); r < 0) return r;
  for (const auto& n : t.neighs)
    if (n.dst == addr && usableNeigh(n)) {
      reply = neighMessage(kTypeGet, n, t, in.pid, in.seq);
      return 0;
    }
  const NlRoute* best = nullptr;
  for (const auto& r : t.routes) {
    if (!usableRoute(r)) continue;
    if ((addr & maskOf(r.prefix)) != r.dst) continue;
    if (best == nullptr || r.prefix > best->prefix) best = &r;
  }
  if (best == nullptr) return -vyk::bsd::kESRCH;
  reply = routeMessage(kTypeGet, *best, t, in.pid, in.seq);
  return 0;
}

// Interface holding an address (the multicast route's gateway).
int indexOfAddress(uint32_t addr) {
  std::vector<NlAddr> addrs;
  if (nlAddrs(addrs) != 0) return 0;
  for (const auto& a : addrs)
    if (a.local == addr) return a.index;
  return 0;
}

bool isMappedIndex(int index) { return ifmapKeyOfKernelIndex(index) >= 0; }

// The mapped interface whose subnet holds the gateway, or 0.
int mappedIndexReaching(uint32_t gateway) {
  if (gateway == 0) return 0;
  std::vector<NlAddr> addrs;
  if (nlAddrs(addrs) != 0) return 0;
  for (const auto& a : addrs) {
    if (!isMappedIndex(a.index)) continue;
    const uint32_t mask = a.prefix == 0 ? 0 : htonl(~0u << (32 - a.prefix));
    // A point-to-point link reaches its peer whatever the prefix.
    if (a.peer == gateway || (a.local & mask) == (gateway & mask)) return a.index;
  }
  return 0;
}

int neighbourRequest(bool add, int index, uint32_t dst, const uint8_t* mac) {
  ndmsg nd{};
  nd.ndm_family = AF_INET;
  nd.ndm_ifindex = index;
  nd.ndm_state = NUD_PERMANENT;
  NlRequest req(add ? RTM_NEWNEIGH : RTM_DELNEIGH, add ? NLM_F_CREATE | NLM_F_REPLACE : 0, &nd,
                sizeof(nd));
  req.attr(NDA_DST, &dst, 4);
  if (add) req.attr(NDA_LLADDR, mac, 6);
  return nlTransact(req);
}

// Neighbour entries are pinned to mapped interfaces as routes are: an entry
// on a link nobody handed over is neither added nor removed.
int neighbour(const RouteMsg& m, bool add) {
  const uint8_t* g = m.sa[1];
  uint16_t index;
  std::memcpy(&index, g + 2, 2);
  if (index == 0) index = static_cast<uint16_t>(m.index);
  const uint32_t dst = inAddrOf(m.sa[0]);
  if (add && g[6] != 6) return -vyk::bsd::kEINVAL;
  const uint8_t* mac = g + 8 + g[5];
  if (index == 0 && add) index = static_cast<uint16_t>(mappedIndexReaching(dst));
  if (index != 0) {
    if (!isMappedIndex(index)) return -vyk::bsd::kENETUNREACH;
    return neighbourRequest(add, index, dst, mac);
  }
  if (add) return -vyk::bsd::kENETUNREACH;
  int result = -vyk::bsd::kESRCH;
  for (int key = 0; key < kIfNameCount; ++key) {
    const int mapped = static_cast<int>(ifmapKernelIndex(key));
    if (mapped != 0 && neighbourRequest(false, mapped, dst, nullptr) == 0) result = 0;
  }
  return result;
}

int routeRequest(rtmsg rt, bool add, uint32_t dst, uint32_t gateway, int oif) {
  NlRequest req(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &rt,
                sizeof(rt));
  req.attr(RTA_DST, &dst, 4);
  if (gateway != 0) req.attr(RTA_GATEWAY, &gateway, 4);
  req.attr32(RTA_OIF, static_cast<uint32_t>(oif));
  return nlTransact(req);
}

int route(const RouteMsg& m, bool add) {
  if (!m.has[0] || m.sa[0][1] != VYK_NET_AF_INET) return -vyk::bsd::kEINVAL;
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_table = RT_TABLE_MAIN;
  uint32_t dst = inAddrOf(m.sa[0]);
  int prefix = (m.flags & VYK_NET_RTF_HOST) ? 32 : prefixOf(m.sa[2], m.has[2]);
  if (prefix < 0) prefix = 32;
  rt.rtm_dst_len = static_cast<uint8_t>(prefix);
  bool viaGateway = (m.flags & VYK_NET_RTF_GATEWAY) && m.has[1] && m.sa[1][1] == VYK_NET_AF_INET;
  int oif = 0;
  if (add) {
    rt.rtm_protocol = RTPROT_STATIC;
    rt.rtm_type = RTN_UNICAST;
    rt.rtm_scope = viaGateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  } else {
    rt.rtm_scope = RT_SCOPE_NOWHERE;
  }
  if (!viaGateway && m.has[1]) {
    // Without the gateway flag the gateway names the interface: its
    // address, or its link-level address.
    if (m.sa[1][1] == VYK_NET_AF_INET) {
      oif = indexOfAddress(inAddrOf(m.sa[1]));
      if (oif == 0) return -vyk::bsd::kENETUNREACH;
    } else if (m.sa[1][1] == VYK_NET_AF_LINK) {
      uint16_t idx;
      std::memcpy(&idx, m.sa[1] + 2, 2);
      oif = idx;
    }
  }
  if (oif == 0 && !add && !viaGateway) oif = m.index;
  const uint32_t gw = viaGateway ? inAddrOf(m.sa[1]) : 0;
  // Routes are the namespace's, not an interface's: pin every change to an
  // interface of the map so that nothing the daemon was not handed (the
  // host's own default route above all) is ever added to or removed.
  if (oif == 0 && add) oif = mappedIndexReaching(gw);
  if (oif != 0) {
    if (!isMappedIndex(oif)) return -vyk::bsd::kENETUNREACH;
    return routeRequest(rt, add, dst, gw, oif);
  }
  if (add) return -vyk::bsd::kENETUNREACH;
  // A delete without an interface removes the matching route of every
  // mapped interface that has one.
  int result = -vyk::bsd::kESRCH;
  for (int key = 0; key < kIfNameCount; ++key) {
    const int index = static_cast<int>(ifmapKernelIndex(key));
    if (index == 0) continue;
    if (routeRequest(rt, false, dst, gw, index) == 0) result = 0;
  }
  return result;
}

}  // namespace

int routeSocketOpen(std::shared_ptr<Desc>& d) {
  d->kind = DescKind::Route;
  d->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return d->fd < 0 ? hostError(errno) : 0;
}

int routeSocketSend(Desc& d, const void* buf, int len) {
  if (buf == nullptr || len < 0) return -vyk::bsd::kEINVAL;
  RouteMsg m;
  const auto* p = static_cast<const uint8_t*>(buf);
  if (int r = parse(p, len, m); r < 0) return r;
  std::vector<uint8_t> reply;
  int r;
  bool link = m.has[1] && m.sa[1][1] == VYK_NET_AF_LINK && (m.flags & VYK_NET_RTF_LLINFO);
  switch (m.type) {
    case kTypeGet: r = get(m, reply); break;
    case kTypeAdd: r = link ? neighbour(m, true) : route(m, true); break;
    case kTypeDelete: r = link ? neighbour(m, false) : route(m, false); break;
    default: r = -vyk::bsd::kEOPNOTSUPP;
  }
  if (r < 0) return r;
  if (reply.empty()) reply.assign(p, p + len);
  std::lock_guard<std::mutex> g(d.m);
  d.replies.push_back(std::move(reply));
  return len;
}

int routeSocketRecv(Desc& d, void* buf, int len) {
  if (buf == nullptr || len < 0) return -vyk::bsd::kEINVAL;
  std::lock_guard<std::mutex> g(d.m);
  if (d.replies.empty()) return -vyk::bsd::kEAGAIN;
  auto msg = std::move(d.replies.front());
  d.replies.pop_front();
  int n = std::min(len, static_cast<int>(msg.size()));
  std::memcpy(buf, msg.data(), static_cast<size_t>(n));
  return n;
}

int sysctl(const int32_t* name, uint32_t nameLength, void* old, size_t* oldLength,
           const void* newp, size_t newLength) {
  (void)newLength;
  if (name == nullptr || oldLength == nullptr) return -vyk::bsd::kEINVAL;
  if (nameLength != 6 || name[0] != 4 || name[1] != VYK_NET_AF_ROUTE || name[3] != VYK_NET_AF_INET)
    return -vyk::bsd::kENOENT;
  if (newp != nullptr) return -vyk::bsd::kEPERM;
  Tables t;
  if (int r = readTables(t); r < 0) return r;
  std::vector<uint8_t> all;
  for (const auto& r : t.routes) {
    if (!usableRoute(r)) continue;
    auto m = routeMessage(kTypeGet, r, t, 0, 0);
    all.insert(all.end(), m.begin(), m.end());
  }
  for (const auto& n : t.neighs) {
    if (!usableNeigh(n)) continue;
    auto m = neighMessage(kTypeGet, n, t, 0, 0);
    all.insert(all.end(), m.begin(), m.end());
  }
  if (old == nullptr) {
    *oldLength = all.size();
    return 0;
  }
  if (*oldLength < all.size()) {
    *oldLength = all.size();
    return -vyk::bsd::kENOMEM;
  }
  // The table may have emptied since the caller asked for its size.
  if (!all.empty()) std::memcpy(old, all.data(), all.size());
  *oldLength = all.size();
  return 0;
}

}  // namespace vyk::net::sys
