// System-call layer: interface events.  One rtnetlink listener thread
// follows the host's links and posts bits to the bound event descriptors:
// to the interface's own descriptors 0x20000000 when it goes up,
// 0x40000000 when it goes down and 0x01 when its carrier changes while it
// stays up; to the all-interfaces descriptors 0x01 when a mapped interface
// appears (or changes index) and 0x02 when one vanishes.  Only interfaces
// in the interface map are followed.  The listener lives in the network
// namespace of the thread that binds the first event descriptor.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "net/sys/if_map.h"
#include "net/sys/libnet_sys.h"
#include "net/sys/sys_table.h"
#include "platform/bsd_abi.h"
#include "platform/vyk_pthread.h"

namespace vyk::net::sys {
namespace {

// Carrier flag of the link (linux/if.h, which clashes with net/if.h).
constexpr unsigned kIffLowerUp = 0x10000;

struct Link {
  std::string name;
  unsigned flags = 0;
};

std::mutex g_startMutex;
bool g_started = false;
int g_listenFd = -1;
// Never destroyed: the detached listener runs until the process ends.
std::mutex& g_linksMutex = *new std::mutex;
std::map<int, Link>& g_links = *new std::map<int, Link>;

struct PostCtx {
  int ifindex;
  uint64_t bits;
  int32_t error;
};

void postOne(Desc& d, void* ctx) {
  auto* p = static_cast<PostCtx*>(ctx);
  if (d.kind != DescKind::Event) return;
  std::lock_guard<std::mutex> g(d.m);
  if (d.boundIndex != p->ifindex) return;
  d.pending |= p->bits;
  if (p->error != 0) d.errorWord = p->error;
  uint64_t one = 1;
  (void)!::write(d.fd, &one, sizeof(one));
  if (d.notify != nullptr) d.notify(d.notifyArg);
}

void linkChanged(int index, const char* name, unsigned flags, bool removed) {
  std::lock_guard<std::mutex> g(g_linksMutex);
  auto it = g_links.find(index);
  if (removed) {
    if (it == g_links.end()) return;
    bool wasMapped = ifmapKeyOfHostName(it->second.name.c_str()) >= 0;
    g_links.erase(it);
    if (wasMapped) postInterfaceEvent(-1, VYK_NET_IFEVENT_REMOVED, 0);
    return;
  }
  if (name == nullptr) return;
  bool mapped = ifmapKeyOfHostName(name) >= 0;
  if (it == g_links.end()) {
    g_links[index] = Link{name, flags};
    if (mapped) postInterfaceEvent(-1, VYK_NET_IFEVENT_ADDED, 0);
    return;
  }
  Link before = it->second;
  it->second = Link{name, flags};
  if (before.name != name && (mapped || ifmapKeyOfHostName(before.name.c_str()) >= 0))
    postInterfaceEvent(-1, VYK_NET_IFEVENT_ADDED, 0);
  if (!mapped) return;
  bool wasUp = before.flags & IFF_UP, isUp = flags & IFF_UP;
  bool hadCarrier = before.flags & kIffLowerUp, hasCarrier = flags & kIffLowerUp;
  if (wasUp != isUp) postInterfaceEvent(index, isUp ? VYK_NET_IFEVENT_UP : VYK_NET_IFEVENT_DOWN, 0);
  else if (isUp && hadCarrier != hasCarrier) postInterfaceEvent(index, VYK_NET_IFEVENT_LINK_CHANGE, 0);
}

// Handles one buffer of netlink messages; answers false when the dump is done.
bool handleMessages(const char* buf, ssize_t len) {
  bool more = true;
  for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(len));
       h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
      more = false;
      continue;
    }
    if (h->nlmsg_type != RTM_NEWLINK && h->nlmsg_type != RTM_DELLINK) continue;
    const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    int attrLen = static_cast<int>(IFLA_PAYLOAD(h));
    const char* name = nullptr;
    for (const rtattr* a = IFLA_RTA(ifi); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen))
      if (a->rta_type == IFLA_IFNAME) name = static_cast<const char*>(RTA_DATA(a));
    linkChanged(ifi->ifi_index, name, ifi->ifi_flags, h->nlmsg_type == RTM_DELLINK);
  }
  return more;
}

int dumpLinks() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return hostError(errno);
  struct {
    nlmsghdr h;
    ifinfomsg i;
  } req{};
  req.h.nlmsg_len = sizeof(req);
  req.h.nlmsg_type = RTM_GETLINK;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.i.ifi_family = AF_UNSPEC;
  if (::send(fd, &req, sizeof(req), 0) < 0) {
    int e = hostError(errno);
    ::close(fd);
    return e;
  }
  static char buf[32768];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!handleMessages(buf, n)) break;
  }
  ::close(fd);
  return 0;
}

void* listenerThread(void*) {
  static char buf[32768];
  for (;;) {
    ssize_t n = ::recv(g_listenFd, buf, sizeof(buf), 0);
    if (n < 0) {
      // A lost burst (ENOBUFS): learn the current state again.
      if (errno == ENOBUFS) dumpLinks();
      continue;
    }
    handleMessages(buf, n);
  }
  return nullptr;
}

}  // namespace

int startInterfaceEvents() {
  std::lock_guard<std::mutex> g(g_startMutex);
  if (g_started) return 0;
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return hostError(errno);
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    int e = hostError(errno);
    ::close(fd);
    return e;
  }
  g_listenFd = fd;
  // Subscribed first, so nothing between the dump and the thread is lost.
  if (int r = dumpLinks(); r < 0) {
    ::close(fd);
    return r;
  }
  VykPthread t;
  int32_t rc = vykPthreadCreate(&t, nullptr, listenerThread, nullptr, "VykNetIfEvents");
  if (rc != 0) {
    ::close(fd);
    g_listenFd = -1;
    return -((rc & 0xff) ? (rc & 0xff) : vyk::bsd::kEAGAIN);
  }
  vykPthreadDetach(t);
  g_started = true;
  return 0;
}

void postInterfaceEvent(int ifindex, uint64_t bits, int32_t error) {
  PostCtx ctx{ifindex, bits, error};
  forEachDesc(postOne, &ctx);
}

}  // namespace vyk::net::sys
