// User-space PPPoE discovery and PPP session (see pppoe_engine.h).  One
// thread owns the packet sockets, the TUN and every protocol state; the
// callers only read the published states, under the mutex.
#include "platform/pppoe_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/vyk_digest.h"

namespace vyk::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// PPPoE EtherTypes and discovery codes as RFC 2516 defines them; the tag types below are matched
// in parseTags and written by addTag.
constexpr uint16_t kEthDiscovery = 0x8863;
constexpr uint16_t kEthSession = 0x8864;
constexpr uint8_t kPadi = 0x09, kPado = 0x07, kPadr = 0x19, kPads = 0x65, kPadt = 0xa7;
constexpr uint16_t kTagEnd = 0x0000, kTagServiceName = 0x0101, kTagAcName = 0x0102,
                   kTagHostUniq = 0x0103, kTagAcCookie = 0x0104, kTagRelayId = 0x0110;
constexpr uint16_t kTagServiceNameError = 0x0201, kTagAcSystemError = 0x0202,
                   kTagGenericError = 0x0203;
constexpr uint16_t kProtoIp = 0x0021, kProtoIpcp = 0x8021, kProtoLcp = 0xc021,
                   kProtoPap = 0xc023, kProtoChap = 0xc223;
constexpr uint8_t kConfReq = 1, kConfAck = 2, kConfNak = 3, kConfRej = 4, kTermReq = 5,
                  kTermAck = 6, kCodeRej = 7, kProtoRej = 8, kEchoReq = 9, kEchoRep = 10,
                  kDiscardReq = 11;
constexpr int kMaxConfigure = 10;  // RFC 1661 Max-Configure
constexpr int kMaxFailure = 5;     // RFC 1661 Max-Failure
constexpr int kDiscoverySends = 4;
constexpr auto kRestart = std::chrono::seconds(1);
constexpr auto kAuthRestart = std::chrono::seconds(3);

// One control protocol's negotiation (LCP or IPCP), RFC 1661 in short.
struct Cp {
  bool open = false, ackSent = false, ackRcvd = false;
  uint8_t id = 0, lastReqId = 0;
  int configures = 0, failures = 0;
  Clock::time_point due{};
};

// The single engine. Fields above "Owned by the thread" are read by callers under m. The rest
// belong to the run thread once it starts, and the setters touch them only under gLock.
struct Engine {
  std::mutex m;
  // Published to the callers.
  int32_t phase = kPppPhaseDead;
  int32_t discovery = kPppoeStateInitial;
  int32_t failure = kPppFailNone;
  uint16_t errorTag = 0;
  uint32_t dns[2] = {0, 0};
  // Settings, fixed once the thread runs.
  std::string tunName, ether, name, secret;
  int32_t mtu = kPppoeDefaultMtu;
  uint32_t dnsQuery = 0;
  // Owned by the thread.
  int tun = -1, disc = -1, sess = -1, wake[2] = {-1, -1};
  int ifindex = 0;
  uint8_t mac[6] = {}, acMac[6] = {};
  // Session id from PADS; 0 means no session, and sendPadt and onSession then do nothing.
  uint16_t session = 0;
  uint32_t hostUniq = 0;
  Bytes cookie, relayId;
  int discSends = 0;
  Clock::time_point discDue{};
  Cp lcp, ipcp;
  uint32_t magic = 0;
  // peerMru is recorded from the peer's MRU option. offerMru and offerMagic say which options our
  // LCP request carries; a Reject clears them for every later request.
  uint16_t peerMru = 1492;
  bool offerMru = false, offerMagic = true;
  uint16_t authProto = 0;  // what the peer asked for
  // Set once the peer's PAP proposal has been Naked. A second PAP proposal is then acked, so
  // CHAP-MD5 is preferred but PAP is accepted on retry.
  bool papNaked = false;
  uint8_t authId = 0;
  Clock::time_point authDue{};
  bool authDone = false;
  // ourAddr, peerAddr and reqDns hold network byte order, the form the TUN ioctls and the
  // published dns take.
  uint32_t ourAddr = 0, peerAddr = 0, reqDns[2] = {0, 0};
  bool askDns[2] = {false, false};
  std::thread thread;
  std::atomic<bool> stop{false};
  bool created = false, running = false;
};

Engine* gEngine = nullptr;
// Taken by every public entry. It is always taken before e->m, and the thread takes only e->m, so
// the two locks never wait on each other in a cycle.
std::mutex gLock;  // guards gEngine itself

int err() { return -errno; }

// The writes go through a volatile pointer so the zeroing of the name or secret is not dropped as
// dead stores before clear().
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Big-endian writers and readers, the byte order of every PPPoE and PPP field.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t{get16(p)} << 16 | get16(p + 2); }

void setPhase(Engine& e, int32_t phase) {
  std::lock_guard<std::mutex> g(e.m);
  e.phase = phase;
}
void setDiscovery(Engine& e, int32_t state) {
  std::lock_guard<std::mutex> g(e.m);
  e.discovery = state;
}

// Interface ioctls need a socket but no particular one, so each call opens a throwaway datagram
// socket. Callers pass a value-initialised ifreq, and copying at most IFNAMSIZ-1 bytes keeps the
// name NUL-terminated.
int ifreqCall(unsigned long request, const char* name, ifreq* r) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return err();
  std::strncpy(r->ifr_name, name, IFNAMSIZ - 1);
  int rc = ::ioctl(s, request, r) < 0 ? err() : 0;
  ::close(s);
  return rc;
}

int setTunMtu(const std::string& name, int mtu) {
  ifreq r{};
  r.ifr_mtu = mtu;
  return ifreqCall(SIOCSIFMTU, name.c_str(), &r);
}

int setTunFlags(const std::string& name, bool up) {
  ifreq r{};
  int rc = ifreqCall(SIOCGIFFLAGS, name.c_str(), &r);
  if (rc != 0) return rc;
  if (up)
    r.ifr_flags |= IFF_UP;
  else
    r.ifr_flags &= ~IFF_UP;
  return ifreqCall(SIOCSIFFLAGS, name.c_str(), &r);
}

// Sets up a point-to-point link. The local address, the peer as destination and an all-ones mask
// are each set by a separate ioctl, and the first failure stops the sequence. The addresses arrive
// in network order and are stored as given.
int setTunAddresses(const std::string& name, uint32_t local, uint32_t peer) {
  ifreq r{};
  auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = local;
  int rc = ifreqCall(SIOCSIFADDR, name.c_str(), &r);
  if (rc != 0) return rc;
  ifreq d{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&d.ifr_dstaddr);
  dst->sin_family = AF_INET;
  dst->sin_addr.s_addr = peer;
  rc = ifreqCall(SIOCSIFDSTADDR, name.c_str(), &d);
  if (rc != 0) return rc;
  ifreq m{};
  auto* mask = reinterpret_cast<sockaddr_in*>(&m.ifr_netmask);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = 0xffffffff;
  return ifreqCall(SIOCSIFNETMASK, name.c_str(), &m);
}

// ---------------------------------------------------------------------------
// Frames.

void sendFrame(Engine& e, int sock, uint16_t ethType, const uint8_t* dst, const Bytes& payload) {
  // The packet sockets are SOCK_DGRAM, so only the destination MAC and the interface index go in
  // the address. The kernel builds the Ethernet header from them and from the EtherType.
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ethType);
  to.sll_ifindex = e.ifindex;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, dst, 6);
  ::sendto(sock, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void sendDiscovery(Engine& e, uint8_t code, uint16_t session, const Bytes& tags, const uint8_t* dst) {
  // Header byte 0x11 is PPPoE version 1, type 1. It is followed by the code, the session id and
  // the payload length, which counts the tags only.
  Bytes f = {0x11, code};
  put16(f, session);
  put16(f, static_cast<uint16_t>(tags.size()));
  f.insert(f.end(), tags.begin(), tags.end());
  sendFrame(e, e.disc, kEthDiscovery, dst, f);
}

// value may be null when length is 0, as for the empty Service-Name tag.
void addTag(Bytes& b, uint16_t type, const uint8_t* value, size_t length) {
  put16(b, type);
  put16(b, static_cast<uint16_t>(length));
  if (length != 0) b.insert(b.end(), value, value + length);
}

void sendPpp(Engine& e, uint16_t proto, const Bytes& body) {
  // Session frames have code 0. Their length field counts the 2-byte PPP protocol number plus the
  // body. For example, a 10-byte LCP packet gives a length of 12.
  Bytes f = {0x11, 0x00};
  put16(f, e.session);
  put16(f, static_cast<uint16_t>(body.size() + 2));
  put16(f, proto);
  f.insert(f.end(), body.begin(), body.end());
  sendFrame(e, e.sess, kEthSession, e.acMac, f);
}

// Control packets are code, id, a length that includes these 4 header bytes, and then the option
// data.
void sendCp(Engine& e, uint16_t proto, uint8_t code, uint8_t id, const Bytes& data) {
  Bytes b = {code, id};
  put16(b, static_cast<uint16_t>(data.size() + 4));
  b.insert(b.end(), data.begin(), data.end());
  sendPpp(e, proto, b);
}

// Broadcast with an empty Service-Name, which asks for any service. Host-Uniq carries the raw
// bytes of hostUniq, and parseTags compares the echo against those same bytes.
void sendPadi(Engine& e) {
  static const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  Bytes tags;
  addTag(tags, kTagServiceName, nullptr, 0);
  uint8_t uniq[4];
  std::memcpy(uniq, &e.hostUniq, 4);
  addTag(tags, kTagHostUniq, uniq, 4);
  sendDiscovery(e, kPadi, 0, tags, kBroadcast);
}

// Unicast to the concentrator chosen from its PADO. It echoes that PADO's cookie and relay id,
// which onDiscovery stored.
void sendPadr(Engine& e) {
  Bytes tags;
  addTag(tags, kTagServiceName, nullptr, 0);
  uint8_t uniq[4];
  std::memcpy(uniq, &e.hostUniq, 4);
  addTag(tags, kTagHostUniq, uniq, 4);
  if (!e.cookie.empty()) addTag(tags, kTagAcCookie, e.cookie.data(), e.cookie.size());
  if (!e.relayId.empty()) addTag(tags, kTagRelayId, e.relayId.data(), e.relayId.size());
  sendDiscovery(e, kPadr, 0, tags, e.acMac);
}

void sendPadt(Engine& e) {
  if (e.session == 0) return;
  sendDiscovery(e, kPadt, e.session, Bytes{}, e.acMac);
}

// The link is lost: everything ends in the dead phase, the session frames
// stop and the TUN loses its addresses.
void dead(Engine& e, int32_t failure, bool padt) {
  if (padt) sendPadt(e);
  e.session = 0;
  e.lcp = Cp{};
  e.ipcp = Cp{};
  std::lock_guard<std::mutex> g(e.m);
  if (failure != kPppFailNone) e.failure = failure;
  e.phase = kPppPhaseDead;
}

// Tags of a discovery frame; false when one runs past the frame.
struct Tags {
  bool acName = false, uniqOk = false, uniqSeen = false;
  uint16_t error = 0;
  Bytes cookie, relayId;
};

// Stops with true at an End-Of-List tag, even with bytes after it. Otherwise the tags must use the
// payload exactly. For example, with n = 9, one tag of length 2 ends at 6, and the 3 bytes left
// cannot hold a header, so the loop exits with 6 != 9 and returns false. Only the first error tag
// is kept.
bool parseTags(const Engine& e, const uint8_t* p, size_t n, Tags* t) {
  size_t at = 0;
  while (at + 4 <= n) {
    uint16_t type = get16(p + at), len = get16(p + at + 2);
    if (at + 4 + len > n) return false;
    const uint8_t* v = p + at + 4;
    switch (type) {
      case kTagEnd:
        return true;
      case kTagAcName:
        t->acName = true;
        break;
      case kTagHostUniq:
        t->uniqSeen = true;
        t->uniqOk = len == 4 && std::memcmp(v, &e.hostUniq, 4) == 0;
        break;
      case kTagAcCookie:
        t->cookie.assign(v, v + len);
        break;
      case kTagRelayId:
        t->relayId.assign(v, v + len);
        break;
      case kTagServiceNameError:
      case kTagAcSystemError:
      case kTagGenericError:
        if (t->error == 0) t->error = type;
        break;
      default:
        break;
    }
    at += 4 + len;
  }
  return at == n;
}

// ---------------------------------------------------------------------------
// LCP, authentication, IPCP.

void lcpSendRequest(Engine& e) {
  // Option 1 (MRU, 4 bytes) is sent only when the MTU was set below the default. Option 5 carries
  // the 4-byte magic number. Each call uses a fresh id and restarts the 1-second retransmit timer
  // that onTimers checks.
  Bytes o;
  if (e.offerMru) {
    o.insert(o.end(), {1, 4});
    put16(o, static_cast<uint16_t>(e.mtu));
  }
  if (e.offerMagic) {
    o.insert(o.end(), {5, 6});
    put32(o, e.magic);
  }
  e.lcp.lastReqId = ++e.lcp.id;
  sendCp(e, kProtoLcp, kConfReq, e.lcp.lastReqId, o);
  ++e.lcp.configures;
  e.lcp.due = Clock::now() + kRestart;
}

void ipcpSendRequest(Engine& e) {
  Bytes o = {3, 6};
  put32(o, ntohl(e.ourAddr));
  if (e.askDns[0]) {
    o.insert(o.end(), {129, 6});
    put32(o, ntohl(e.reqDns[0]));
  }
  if (e.askDns[1]) {
    o.insert(o.end(), {131, 6});
    put32(o, ntohl(e.reqDns[1]));
  }
  e.ipcp.lastReqId = ++e.ipcp.id;
  sendCp(e, kProtoIpcp, kConfReq, e.ipcp.lastReqId, o);
  ++e.ipcp.configures;
  e.ipcp.due = Clock::now() + kRestart;
}

void sendAuth(Engine& e) {
  // Only PAP is sent from here: a one-byte length and the name, then a one-byte length and the
  // secret. SetAuth caps both at 255 so the lengths fit. CHAP answers in handleChap.
  if (e.authProto == kProtoPap) {
    Bytes b;
    b.push_back(static_cast<uint8_t>(e.name.size()));
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.push_back(static_cast<uint8_t>(e.secret.size()));
    b.insert(b.end(), e.secret.begin(), e.secret.end());
    sendCp(e, kProtoPap, 1, ++e.authId, b);
    e.authDue = Clock::now() + kAuthRestart;
  }
}

// IPCP restarts from an empty state each time. The DNS slots to ask for come from bits 0 and 1 of
// dnsQuery.
void ipcpStart(Engine& e) {
  setPhase(e, kPppPhaseNetwork);
  e.ipcp = Cp{};
  e.askDns[0] = (e.dnsQuery & 1) != 0;
  e.askDns[1] = (e.dnsQuery & 2) != 0;
  ipcpSendRequest(e);
}

void lcpOpened(Engine& e) {
  e.lcp.open = true;
  if (e.authProto == 0) {
    ipcpStart(e);
    return;
  }
  setPhase(e, kPppPhaseAuthenticate);
  e.authDone = false;
  sendAuth(e);  // CHAP waits for the challenge
}

// The published dns is zero for a slot that was not asked for, or that the peer rejected, which
// cleared askDns.
void ipcpOpened(Engine& e) {
  e.ipcp.open = true;
  setTunAddresses(e.tunName, e.ourAddr, e.peerAddr);
  std::lock_guard<std::mutex> g(e.m);
  e.dns[0] = e.askDns[0] ? e.reqDns[0] : 0;
  e.dns[1] = e.askDns[1] ? e.reqDns[1] : 0;
}

// Walks the options of a Configure packet; false on a length below 2 or
// past the end (the packet is then dropped).
template <typename F>
bool eachOption(const uint8_t* p, size_t n, F f) {
  // Each option is type, total length (at least 2) and value; f gets the value and also the raw
  // option so it can be echoed. For example, {1,4,0x05,0xd4} gives type 1 with a 2-byte value. A
  // trailing single byte, or a length reaching past n, drops the whole packet.
  size_t at = 0;
  while (at < n) {
    if (at + 2 > n) return false;
    uint8_t type = p[at], len = p[at + 1];
    if (len < 2 || at + len > n) return false;
    f(type, p + at + 2, static_cast<size_t>(len - 2), p + at);
    at += len;
  }
  return true;
}

void lcpPeerRequest(Engine& e, uint8_t id, const uint8_t* p, size_t n) {
  Bytes ack, nak, rej;
  uint16_t auth = 0;
  // Answers follow RFC 1661 precedence: any unknown option leads to a Reject of those options,
  // else any unwanted auth leads to a Nak, else the whole request is acked. The peer's MRU is
  // recorded as soon as it is seen, even when the reply is not an Ack.
  bool ok = eachOption(p, n, [&](uint8_t type, const uint8_t* v, size_t len, const uint8_t* raw) {
    Bytes whole(raw, raw + len + 2);
    if (type == 1 && len == 2) {
      e.peerMru = get16(v);
      ack.insert(ack.end(), whole.begin(), whole.end());
    } else if (type == 5 && len == 4) {
      ack.insert(ack.end(), whole.begin(), whole.end());
    } else if (type == 3 && len >= 2) {
      uint16_t proto = get16(v);
      bool chapMd5 = proto == kProtoChap && len == 3 && v[2] == 5;
      if (chapMd5 || (proto == kProtoPap && len == 2 && e.papNaked)) {
        auth = proto;
        ack.insert(ack.end(), whole.begin(), whole.end());
      } else {
        if (proto == kProtoPap) e.papNaked = true;
        // The Nak proposes option 3 with CHAP (0xc223) and algorithm byte 5, the exact form
        // accepted as chapMd5 above.
        nak.insert(nak.end(), {3, 5, 0xc2, 0x23, 5});
      }
    } else {
      rej.insert(rej.end(), whole.begin(), whole.end());
    }
  });
  if (!ok) return;
  if (!rej.empty()) {
    sendCp(e, kProtoLcp, kConfRej, id, rej);
    return;
  }
  if (!nak.empty()) {
    if (++e.lcp.failures > kMaxFailure) {
      dead(e, kPppFailLcp, true);
      return;
    }
    sendCp(e, kProtoLcp, kConfNak, id, nak);
    return;
  }
  // An Ack echoes the request unchanged, and the auth protocol is taken only now, so a rejected or
  // naked request never sets authProto.
  Bytes all(p, p + n);
  sendCp(e, kProtoLcp, kConfAck, id, all);
  e.authProto = auth;
  e.lcp.ackSent = true;
  if (e.lcp.ackRcvd && !e.lcp.open) lcpOpened(e);
}

void lcpReply(Engine& e, uint8_t code, uint8_t id, const uint8_t* p, size_t n) {
  // Replies are matched to our latest request by id only. After LCP opens, Acks, Naks and Rejects
  // are all ignored.
  if (id != e.lcp.lastReqId || e.lcp.open) return;
  if (code == kConfAck) {
    e.lcp.ackRcvd = true;
    if (e.lcp.ackSent) lcpOpened(e);
    return;
  }
  // For a Nak, an MRU is accepted only between 128 and the current mtu, so it can only shrink. A
  // Nak of the magic number (a suspected loop) moves magic one linear congruential step. A Reject
  // drops that option from later requests. Every Nak or Reject counts a failure, and the sixth
  // ends the link.
  bool ok = eachOption(p, n, [&](uint8_t type, const uint8_t* v, size_t len, const uint8_t*) {
    if (type == 1) {
      if (code == kConfRej) e.offerMru = false;
      else if (len == 2 && get16(v) <= e.mtu && get16(v) >= 128) e.mtu = get16(v);
    } else if (type == 5) {
      if (code == kConfRej) e.offerMagic = false;
      else e.magic = e.magic * 1103515245u + 12345u;
    }
  });
  if (!ok) return;
  if (++e.lcp.failures > kMaxFailure) {
    dead(e, kPppFailLcp, true);
    return;
  }
  lcpSendRequest(e);
}

void handleLcp(Engine& e, const uint8_t* p, size_t n) {
  if (n < 4) return;
  uint8_t code = p[0], id = p[1];
  uint16_t len = get16(p + 2);
  // len is the PPP packet length; bytes past it in the frame, such as Ethernet padding, are
  // ignored.
  if (len < 4 || len > n) return;
  const uint8_t* data = p + 4;
  size_t dn = len - 4;
  switch (code) {
    case kConfReq:
      if (e.lcp.open) {  // the peer renegotiates: start over
        dead(e, kPppFailLcp, true);
        return;
      }
      lcpPeerRequest(e, id, data, dn);
      break;
    case kConfAck:
    case kConfNak:
    case kConfRej:
      lcpReply(e, code, id, data, dn);
      break;
    case kTermReq:
      sendCp(e, kProtoLcp, kTermAck, id, Bytes{});
      dead(e, kPppFailNone, true);
      break;
    case kEchoReq:
      // The reply carries our magic number in place of the peer's, followed by the rest of the
      // peer's data.
      if (e.lcp.open && dn >= 4) {
        Bytes b;
        put32(b, e.magic);
        b.insert(b.end(), data + 4, data + dn);
        sendCp(e, kProtoLcp, kEchoRep, id, b);
      }
      break;
    case kTermAck:
    case kCodeRej:
    case kProtoRej:
    case kEchoRep:
    case kDiscardReq:
      break;
    default: {
      // Unknown codes get a Code-Reject that quotes the packet, cut to 1400 bytes, under a new id.
      Bytes b(p, p + std::min<size_t>(len, 1400));
      sendCp(e, kProtoLcp, kCodeRej, ++e.lcp.id, b);
    }
  }
}

void handlePap(Engine& e, const uint8_t* p, size_t n) {
  // Only a reply to the latest PAP request counts: code 2 (Ack) starts IPCP, and code 3 (Nak) ends
  // the link as an auth failure.
  if (n < 4 || e.authProto != kProtoPap || e.authDone || p[1] != e.authId) return;
  if (p[0] == 2) {
    e.authDone = true;
    ipcpStart(e);
  } else if (p[0] == 3) {
    dead(e, kPppFailAuth, true);
  }
}

void handleChap(Engine& e, const uint8_t* p, size_t n) {
  if (n < 4 || e.authProto != kProtoChap || e.authDone) return;
  uint16_t len = get16(p + 2);
  if (len < 4 || len > n) return;
  uint8_t code = p[0], id = p[1];
  if (code == 1) {
    // A Challenge holds a value-size byte at p[4] followed by the value. The response is MD5 over
    // the id, the secret and the challenge value. It is sent as a size of 16, the digest, then the
    // name, and authId records the id so the later Success (3) or Failure (4) can be matched.
    if (len < 5 || 5u + p[4] > len) return;
    VykMd5Context c;
    uint8_t digest[16];
    vykMd5BlockInit(&c);
    vykMd5BlockUpdate(&c, &id, 1);
    if (!e.secret.empty()) vykMd5BlockUpdate(&c, e.secret.data(), e.secret.size());
    if (p[4] != 0) vykMd5BlockUpdate(&c, p + 5, p[4]);
    vykMd5BlockResult(&c, digest);
    // The context is zeroed after use so state derived from the secret does not stay on the stack.
    std::memset(&c, 0, sizeof(c));
    Bytes b = {16};
    b.insert(b.end(), digest, digest + 16);
    b.insert(b.end(), e.name.begin(), e.name.end());
    e.authId = id;
    sendCp(e, kProtoChap, 2, id, b);
  } else if (code == 3 && id == e.authId) {
    e.authDone = true;
    ipcpStart(e);
  } else if (code == 4 && id == e.authId) {
    dead(e, kPppFailAuth, true);
  }
}

void ipcpPeerRequest(Engine& e, uint8_t id, const uint8_t* p, size_t n) {
  Bytes rej, nak;
  uint32_t peer = 0;
  // Only a nonzero IP-Address option is accepted; every other option, or an address of 0, is
  // rejected. Repeated Rejects count toward kMaxFailure.
  bool ok = eachOption(p, n, [&](uint8_t type, const uint8_t* v, size_t len, const uint8_t* raw) {
    if (type == 3 && len == 4 && get32(v) != 0) {
      peer = htonl(get32(v));
    } else {
      rej.insert(rej.end(), raw, raw + len + 2);  // we have no address to give
    }
  });
  if (!ok) return;
  if (!rej.empty()) {
    if (++e.ipcp.failures > kMaxFailure) {
      dead(e, kPppFailIpcp, true);
      return;
    }
    sendCp(e, kProtoIpcp, kConfRej, id, rej);
    return;
  }
  e.peerAddr = peer;
  sendCp(e, kProtoIpcp, kConfAck, id, Bytes(p, p + n));
  // An Ack counts toward opening only if the peer named an address. A request with no options is
  // acked, but it leaves ackSent false.
  e.ipcp.ackSent = peer != 0;
  if (e.ipcp.ackSent && e.ipcp.ackRcvd && !e.ipcp.open) ipcpOpened(e);
}

void ipcpReply(Engine& e, uint8_t code, uint8_t id, const uint8_t* p, size_t n) {
  if (id != e.ipcp.lastReqId || e.ipcp.open) return;
  if (code == kConfAck) {
    if (e.ourAddr == 0) return;  // 0.0.0.0 is no address
    e.ipcp.ackRcvd = true;
    if (e.ipcp.ackSent) ipcpOpened(e);
    return;
  }
  bool ok = eachOption(p, n, [&](uint8_t type, const uint8_t* v, size_t len, const uint8_t*) {
    int dnsSlot = type == 129 ? 0 : type == 131 ? 1 : -1;
    if (code == kConfRej) {
      if (dnsSlot >= 0) e.askDns[dnsSlot] = false;
      return;
    }
    if (len != 4) return;
    if (type == 3 && get32(v) != 0) e.ourAddr = htonl(get32(v));
    if (dnsSlot >= 0) e.reqDns[dnsSlot] = htonl(get32(v));
  });
  if (!ok) return;
  if (++e.ipcp.failures > kMaxFailure) {
    dead(e, kPppFailIpcp, true);
    return;
  }
  ipcpSendRequest(e);
}

void handleIpcp(Engine& e, const uint8_t* p, size_t n) {
  if (n < 4) return;
  uint16_t len = get16(p + 2);
  if (len < 4 || len > n) return;
  uint8_t code = p[0], id = p[1];
  switch (code) {
    case kConfReq:
      // After IPCP opens, a peer request is ignored rather than renegotiated.
      if (!e.ipcp.open) ipcpPeerRequest(e, id, p + 4, len - 4u);
      break;
    case kConfAck:
    case kConfNak:
    case kConfRej:
      ipcpReply(e, code, id, p + 4, len - 4u);
      break;
    case kTermReq:
      sendCp(e, kProtoIpcp, kTermAck, id, Bytes{});
      dead(e, kPppFailIpcp, true);
      break;
    case kTermAck:
    case kCodeRej:
      break;
    default: {
      Bytes b(p, p + std::min<size_t>(len, 1400));
      sendCp(e, kProtoIpcp, kCodeRej, ++e.ipcp.id, b);
    }
  }
}

// ---------------------------------------------------------------------------
// Incoming frames.

void onDiscovery(Engine& e, const uint8_t* src, const uint8_t* p, size_t n) {
  // A frame is used only if it has version/type 0x11 and its stated length fits. The tag checks
  // come before the lock, and a dead engine ignores every discovery frame.
  if (n < 6 || p[0] != 0x11) return;
  uint8_t code = p[1];
  uint16_t session = get16(p + 2), len = get16(p + 4);
  if (6u + len > n) return;
  Tags t;
  if (!parseTags(e, p + 6, len, &t)) return;
  int32_t state;
  {
    std::lock_guard<std::mutex> g(e.m);
    state = e.discovery;
    if (e.phase == kPppPhaseDead) return;
  }
  if (code == kPado && state == kPppoeStatePadiSent) {
    // A PADO is taken only with session 0, an AC-Name, our Host-Uniq and no error tag. The first
    // valid one moves the state to PADR-sent, so later offers are ignored.
    if (session != 0 || !t.acName || !t.uniqOk || t.error != 0) return;
    std::memcpy(e.acMac, src, 6);
    e.cookie = t.cookie;
    e.relayId = t.relayId;
    setDiscovery(e, kPppoeStatePadrSent);
    e.discSends = 1;
    sendPadr(e);
    e.discDue = Clock::now() + kRestart;
  } else if (code == kPads && state == kPppoeStatePadrSent) {
    // A PADS must come from the chosen concentrator and echo our Host-Uniq. An error tag is
    // published and ends discovery without a PADT, since no session exists yet.
    if (std::memcmp(src, e.acMac, 6) != 0 || !t.uniqOk) return;
    if (t.error != 0) {
      {
        std::lock_guard<std::mutex> g(e.m);
        e.errorTag = t.error;
      }
      dead(e, kPppFailNone, false);
      return;
    }
    if (session == 0) return;
    e.session = session;
    setDiscovery(e, kPppoeStateSession);
    e.lcp = Cp{};
    lcpSendRequest(e);
  } else if (code == kPadt && state == kPppoeStateSession) {
    if (std::memcmp(src, e.acMac, 6) != 0 || session != e.session) return;
    {
      std::lock_guard<std::mutex> g(e.m);
      e.errorTag = t.error;
      e.discovery = kPppoeStatePadtReceived;
    }
    e.session = 0;
    dead(e, kPppFailNone, false);
  }
}

void onSession(Engine& e, const uint8_t* src, const uint8_t* p, size_t n) {
  // A frame is dropped unless there is a session and the frame has version/type 0x11, code 0, our
  // concentrator as source and our session id.
  if (e.session == 0 || n < 8 || p[0] != 0x11 || p[1] != 0) return;
  if (std::memcmp(src, e.acMac, 6) != 0 || get16(p + 2) != e.session) return;
  uint16_t len = get16(p + 4);
  if (len < 2 || 6u + len > n) return;
  uint16_t proto = get16(p + 6);
  const uint8_t* body = p + 8;
  size_t bn = len - 2u;
  switch (proto) {
    case kProtoLcp:
      handleLcp(e, body, bn);
      break;
    case kProtoPap:
      handlePap(e, body, bn);
      break;
    case kProtoChap:
      handleChap(e, body, bn);
      break;
    case kProtoIpcp:
      // IPCP waits for LCP to open and for authentication to finish, if any was agreed. IP packets
      // reach the TUN only while IPCP is open.
      if (e.lcp.open && (e.authProto == 0 || e.authDone)) handleIpcp(e, body, bn);
      break;
    case kProtoIp:
      if (e.ipcp.open) ::write(e.tun, body, bn);
      break;
    default:
      // Unknown protocols get a Protocol-Reject (the protocol number plus up to 1400 body bytes),
      // but only after LCP opens.
      if (e.lcp.open) {
        Bytes b;
        put16(b, proto);
        b.insert(b.end(), body, body + std::min<size_t>(bn, 1400));
        sendCp(e, kProtoLcp, kProtoRej, ++e.lcp.id, b);
      }
  }
}

void onTimers(Engine& e) {
  auto now = Clock::now();
  int32_t state;
  {
    std::lock_guard<std::mutex> g(e.m);
    if (e.phase == kPppPhaseDead) return;
    state = e.discovery;
  }
  // Discovery retransmits with doubling waits. After the first send the wait is 1 s; onTimers then
  // sends again with discSends 2, 3 and 4 and waits 2, 4 and 8 s. If 8 s pass after the fourth
  // send, the link ends, about 15 s after the first PADI.
  if ((state == kPppoeStatePadiSent || state == kPppoeStatePadrSent) && now >= e.discDue) {
    if (e.discSends >= kDiscoverySends) {
      dead(e, kPppFailNone, false);
      return;
    }
    ++e.discSends;
    if (state == kPppoeStatePadiSent)
      sendPadi(e);
    else
      sendPadr(e);
    e.discDue = now + kRestart * (1 << (e.discSends - 1));
    return;
  }
  if (state != kPppoeStateSession) return;
  // Our LCP request is resent each second until it is acked. After 10 requests with no Ack, the
  // link ends.
  if (!e.lcp.ackRcvd && now >= e.lcp.due) {
    if (e.lcp.configures >= kMaxConfigure) {
      dead(e, kPppFailLcp, true);
      return;
    }
    lcpSendRequest(e);
  }
  // PAP is resent every 3 s with a new id until the peer answers. No limit appears here.
  if (e.lcp.open && e.authProto == kProtoPap && !e.authDone && now >= e.authDue) sendAuth(e);
  // IPCP retransmits only after ipcpStart has sent its first request (configures > 0), and stops
  // after 10 requests.
  if (e.lcp.open && (e.authProto == 0 || e.authDone) && !e.ipcp.ackRcvd && e.ipcp.configures > 0 &&
      now >= e.ipcp.due) {
    if (e.ipcp.configures >= kMaxConfigure) {
      dead(e, kPppFailIpcp, true);
      return;
    }
    ipcpSendRequest(e);
  }
}

// The thread sends the first PADI, then loops. Each poll wakes for a frame, a TUN packet or the
// wake pipe, or after 100 ms, which sets how coarse the timers are.
void run(Engine& e) {
  setDiscovery(e, kPppoeStatePadiSent);
  e.discSends = 1;
  sendPadi(e);
  e.discDue = Clock::now() + kRestart;
  uint8_t buf[2048];
  while (!e.stop.load()) {
    pollfd fds[4] = {{e.disc, POLLIN, 0}, {e.sess, POLLIN, 0}, {e.tun, POLLIN, 0}, {e.wake[0], POLLIN, 0}};
    int r = ::poll(fds, 4, 100);
    if (r < 0 && errno != EINTR) break;
    // Only fds 0 and 1 are packet sockets. One frame is read from each per wake, and copies of our
    // own outgoing frames are skipped.
    for (int i = 0; i < 2 && r > 0; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_ll from{};
      socklen_t fl = sizeof(from);
      ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING || from.sll_halen != 6) continue;
      if (i == 0)
        onDiscovery(e, from.sll_addr, buf, static_cast<size_t>(n));
      else
        onSession(e, from.sll_addr, buf, static_cast<size_t>(n));
    }
    if (r > 0 && (fds[2].revents & POLLIN)) {
      // One IP packet is read from the TUN. It is sent on the session only once IPCP is open and a
      // session exists; otherwise it is dropped.
      ssize_t n = ::read(e.tun, buf + 8, sizeof(buf) - 8);
      if (n > 0 && e.ipcp.open && e.session != 0) sendPpp(e, kProtoIp, Bytes(buf + 8, buf + 8 + n));
    }
    onTimers(e);
  }
  // On stop, LCP Terminate-Request and PADT are sent without waiting for any answer.
  if (e.session != 0) {
    sendCp(e, kProtoLcp, kTermReq, ++e.lcp.id, Bytes{});
    sendPadt(e);
    e.session = 0;
  }
}

int openPacket(Engine& e, uint16_t type) {
  // The socket is bound to one EtherType on the chosen interface, so discovery and session frames
  // arrive on separate descriptors.
  int s = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(type));
  if (s < 0) return err();
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(type);
  a.sll_ifindex = e.ifindex;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
    int rc = err();
    ::close(s);
    return rc;
  }
  return s;
}

// Closes the packet sockets and the wake pipe, leaving -1 behind; the TUN descriptor is kept and
// is closed only by destroy.
void closeAll(Engine& e) {
  for (int* fd : {&e.disc, &e.sess, &e.wake[0], &e.wake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Callers hold gLock.
Engine* current() { return gEngine; }

}  // namespace

int pppoeEngineCreate(const char* tunName) {
  std::lock_guard<std::mutex> g(gLock);
  if (gEngine != nullptr) return -EEXIST;
  if (tunName == nullptr || *tunName == 0 || std::strlen(tunName) >= IFNAMSIZ) return -EINVAL;
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err();
  ifreq r{};
  // IFF_NO_PI gives bare IP packets on read and write, with no packet-info header. The name is
  // read back from r after the ioctl and stored as tunName.
  r.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(r.ifr_name, tunName, IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &r) < 0) {
    int rc = err();
    ::close(fd);
    return rc;
  }
  auto* e = new Engine();
  e->tun = fd;
  e->tunName = r.ifr_name;
  setTunMtu(e->tunName, kPppoeDefaultMtu);
  gEngine = e;
  return 0;
}

int pppoeEngineDestroy() {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = gEngine;
  if (e == nullptr) return -ENXIO;
  if (e->thread.joinable()) {
    // The byte on the wake pipe makes poll return at once instead of after up to 100 ms. The join
    // comes before closeAll, so the thread never uses a closed descriptor.
    e->stop = true;
    char c = 1;
    if (::write(e->wake[1], &c, 1) < 0) {
    }
    e->thread.join();
  }
  closeAll(*e);
  ::close(e->tun);  // the TUN goes with its last descriptor
  wipe(e->secret);
  wipe(e->name);
  delete e;
  gEngine = nullptr;
  return 0;
}

int pppoeEngineSetEther(const char* etherName) {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = current();
  if (e == nullptr) return -ENXIO;
  // The interface cannot change while the thread runs, because the thread uses ifindex on every
  // send.
  if (e->running) return -EBUSY;
  unsigned index = etherName != nullptr ? if_nametoindex(etherName) : 0;
  if (index == 0) return -ENXIO;
  e->ether = etherName;
  e->ifindex = static_cast<int>(index);
  return 0;
}

int pppoeEngineSetMtu(int32_t mtu) {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = current();
  if (e == nullptr) return -ENXIO;
  if (mtu < 68 || mtu > kPppoeDefaultMtu) return -EINVAL;
  int rc = setTunMtu(e->tunName, mtu);
  if (rc == 0) {
    e->mtu = mtu;
    // The MRU option is offered only when the MTU differs from the default.
    e->offerMru = mtu != kPppoeDefaultMtu;
  }
  return rc;
}

int pppoeEngineSetAuth(const char* name, size_t nameLength, const char* secret, size_t secretLength) {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = current();
  if (e == nullptr) return -ENXIO;
  // Each length is capped at 255 because PAP writes it in one byte. strnlen stops at the first NUL
  // within the given length.
  if (nameLength > 255 || secretLength > 255) return -EINVAL;
  wipe(e->name);
  wipe(e->secret);
  if (name != nullptr) e->name.assign(name, strnlen(name, nameLength));
  if (secret != nullptr) e->secret.assign(secret, strnlen(secret, secretLength));
  return 0;
}

int pppoeEngineSetDnsQuery(uint32_t mask) {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = current();
  if (e == nullptr) return -ENXIO;
  e->dnsQuery = mask & 3;
  return 0;
}

int pppoeEngineBringUp() {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = current();
  if (e == nullptr) return -ENXIO;
  if (e->running) return 0;
  if (e->ifindex == 0) return -ENXIO;
  ifreq r{};
  // The steps run in order: hardware address, wake pipe, both packet sockets, TUN up. A failure
  // after the pipe is opened closes what was opened through closeAll and leaves running false.
  int rc = ifreqCall(SIOCGIFHWADDR, e->ether.c_str(), &r);
  if (rc != 0) return rc;
  std::memcpy(e->mac, r.ifr_hwaddr.sa_data, 6);
  if (::pipe2(e->wake, O_CLOEXEC | O_NONBLOCK) < 0) return err();
  e->disc = openPacket(*e, kEthDiscovery);
  e->sess = openPacket(*e, kEthSession);
  if (e->disc < 0 || e->sess < 0) {
    rc = e->disc < 0 ? e->disc : e->sess;
    closeAll(*e);
    return rc;
  }
  rc = setTunFlags(e->tunName, true);
  if (rc != 0) {
    closeAll(*e);
    return rc;
  }
  std::random_device rd;
  e->hostUniq = rd();
  // OR-ing in 1 makes the first magic number odd, so it is never zero.
  e->magic = rd() | 1;
  e->phase = kPppPhaseEstablish;
  e->running = true;
  // The thread starts last, once every descriptor and setting it reads is in place.
  e->thread = std::thread([e] { run(*e); });
  return 0;
}

namespace {

template <typename F>
int readState(F read) {
  std::lock_guard<std::mutex> g(gLock);
  Engine* e = current();
  if (e == nullptr) return -ENXIO;
  std::lock_guard<std::mutex> s(e->m);
  read(*e);
  return 0;
}

}  // namespace

int pppoeEngineGetPhase(int32_t* phase) {
  return readState([&](Engine& e) { *phase = e.phase; });
}
int pppoeEngineGetDns(uint32_t servers[2]) {
  return readState([&](Engine& e) {
    servers[0] = e.dns[0];
    servers[1] = e.dns[1];
  });
}
int pppoeEngineGetDiscoveryState(int32_t* state) {
  return readState([&](Engine& e) { *state = e.discovery; });
}
int pppoeEngineGetErrorTag(uint16_t* tagType) {
  return readState([&](Engine& e) { *tagType = e.errorTag; });
}
int pppoeEngineGetFailureState(int32_t* state) {
  return readState([&](Engine& e) { *state = e.failure; });
}

}  // namespace vyk::platform
