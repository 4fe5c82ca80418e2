// The resolver: contexts, the look-up routine with its query loop over
// rounds and servers, one transaction (cache, send, receive, parse), the
// descriptor callback that continues non-blocking look-ups inside the event
// wait, abort and the public entries.  Everything runs under the library
// lock; connect, send and (blocking) receive leave it.
#include <climits>
#include <cstdio>
#include <cstring>

#include "net/libnet_internal.h"
#include "net/libnet_resolver_internal.h"
#include "net/libnet_syscall.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_resolver.h"

namespace vyk::net {
namespace {

// Context flag bits.
constexpr uint32_t kBusy = 0x1;
// Set by the start entries from the NONBLOCK flag: sends and receives return at once and the
// descriptor callback continues the look-up.
constexpr uint32_t kNonBlocking = 0x2;
constexpr uint32_t kTimeoutsSet = 0x4;
constexpr uint32_t kAnswerWaiting = 0x8;
// Set with kBusy cleared when a look-up finishes; the callback then leaves the event to the
// caller, and Destroy accepts the context.
constexpr uint32_t kEnded = 0x10;
constexpr uint32_t kInCallback = 0x20;
constexpr uint32_t kRunning = 0x40;
constexpr uint32_t kAborted = 0x80;
// Set with kAbortNextAton by Abort when nothing was under way; the next start of that kind returns
// interrupted once and clears it.
constexpr uint32_t kAbortNextNtoa = 0x100;
constexpr uint32_t kAbortNextAton = 0x200;
// Held only until the first start, which rebuilds the flags without it; Destroy accepts a context
// with it or with kEnded.
constexpr uint32_t kCreated = 0x400;
constexpr uint32_t kQueryAlways = 0x800;
// The query carries an option record; set together with kTcp after a truncated answer.
constexpr uint32_t kWithOption = 0x1000;
constexpr uint32_t kTcp = 0x2000;
constexpr uint32_t kTcpConnected = 0x4000;
// TCP failed and the look-up went back to UDP; the parser then takes truncated answers.
constexpr uint32_t kFellBack = 0x8000;
constexpr uint32_t kConnecting = 0x10000;
constexpr uint32_t kRefusedOnce = 0x20000;
// A non-blocking look-up found its answer in the cache and armed a zero time-out; the callback
// parses it.
constexpr uint32_t kCachedWaiting = 0x40000;
// The callback resumes the attempt whose TCP connect was in progress.
constexpr uint32_t kConnectCheck = 0x80000;

// The work area holds the query name, from the next multiple of 4 the message, then the parser's
// scratch.
constexpr int32_t kWorkSize = 768;
constexpr int32_t kDefaultTimeoutUs = 1000000;
constexpr int32_t kDefaultRetries = 4;
// Time-outs under this are raised to it with one retry fewer.
constexpr int32_t kMinSlotTimeoutUs = 2000000;
// A TCP attempt always gets this slot, and runs only once the slots it stands in for add up to it.
constexpr int64_t kTcpSlotUs = 6000000;
// How soon a non-blocking look-up looks again at a TCP connect in progress
// (the descriptor reports readable sockets only, not connected ones).
constexpr int64_t kConnectPollUs = 20000;
constexpr uint16_t kDnsPort = 53;
constexpr VykNetInAddr kLoopback = 0x0100007f;  // 127.0.0.1 in network order

// One per resolver id, kept in g_res's list and allocated zeroed from the pool given to Create;
// round, serverIndex and the attempt fields let the callback resume a non-blocking look-up where
// it stopped.
struct ResolverContext {
  ResolverContext* next;
  ResolverContext* prev;
  VykNetSyncObject event;
  char name[32];
  int32_t kind;  // 0 name to address, 1 address to name
  int32_t serverCount;
  uint16_t queryId;
  int32_t timeoutUs;
  int32_t retries;
  int32_t socket;
  int32_t lastError;
  int32_t round;
  int32_t serverIndex;
  VykNetInAddr* addrOut;
  VykNetInAddr addrIn;
  char hostName[256];
  char* nameOut;
  int32_t nameOutLen;
  LibnetPool* pool;
  int32_t id;
  uint8_t* work;
  int32_t workSize;
  // Length from a TCP answer's prefix whose body is still to be read; 0 when none is pending.
  int32_t tcpLength;
  uint32_t flags;
  DnsCacheKey cache;
  // The current attempt, kept while the look-up waits for its descriptor.
  int64_t attemptStartUs;
  int64_t attemptSlotUs;
  int64_t tcpBudgetUs;
  int32_t lastResult;   // of the last transaction
  int32_t answerError;  // an unusable answer seen in the current attempt
  int32_t linkedSocket;  // the socket the descriptor was last linked to
  alignas(8) uint8_t workArea[kWorkSize];
};

struct ResolverState {
  ResolverContext* head;
  ResolverContext* tail;
  uint16_t idSeed;
  // Index of the server that answered last; each look-up starts there.
  int32_t currentServer;
};

ResolverState g_res;
// Null uses the system clock; libnetResolverSetClock replaces it.
int64_t (*g_clock)() = nullptr;
LibnetResolverAttemptObserver g_observer = nullptr;

uint16_t draw16() {
  uint32_t v = 0;
  vykNetGetRandom(&v);
  return static_cast<uint16_t>(v);
}

// The look-up's id: the seed, never 0; a fresh seed that differs from it.
uint16_t nextQueryId() {
  uint16_t id = g_res.idSeed;
  while (id == 0) id = draw16();
  uint16_t seed = draw16();
  // Example: id 500 with a drawn seed of 500 leaves seed 501; id 65535 with seed 65535 leaves seed
  // 0, and the next call draws a new id.
  if (seed == id) seed = static_cast<uint16_t>(id + 1);
  g_res.idSeed = seed;
  return id;
}

ResolverContext* findContext(int32_t rid) {
  for (ResolverContext* c = g_res.head; c != nullptr; c = c->next)
    if (c->id == rid) return c;
  return nullptr;
}

bool nonBlocking(const ResolverContext* c) { return (c->flags & kNonBlocking) != 0; }
bool inCallback(const ResolverContext* c) { return (c->flags & kInCallback) != 0; }

void closeSocket(ResolverContext* c) {
  if (c->socket >= 0) vykNetSocketClose(c->socket);
  c->socket = -1;
}

int32_t openSocket(ResolverContext* c) {
  int32_t type = (c->flags & kTcp) ? VYK_NET_SOCK_STREAM : VYK_NET_SOCK_DGRAM;
  int32_t s = vykNetSocket(c->name, VYK_NET_AF_INET, type, 0);
  if (s >= 0 && s == c->linkedSocket) {
    // The descriptor's link still names the closed socket that had this
    // number and would not watch the new one: take another number.
    int32_t other = vykNetSocket(c->name, VYK_NET_AF_INET, type, 0);
    vykNetSocketClose(s);
    s = other;
  }
  if (s < 0) return s;
  c->socket = s;
  int32_t v = -1;
  // Non-blocking mode is set only when the first option succeeds; on any failure the socket stays
  // in c->socket for the caller's closeSocket.
  int32_t rc = vykNetSetsockopt(s, VYK_NET_SOL_SOCKET, VYK_NET_SO_KEPT_1201, &v, sizeof(v));
  if (rc == 0 && nonBlocking(c)) {
    v = 1;
    rc = vykNetSetsockopt(s, VYK_NET_SOL_SOCKET, VYK_NET_SO_NBIO, &v, sizeof(v));
  }
  return rc;
}

// Links the descriptor to the socket and arms its time-out (non-blocking;
// -1 disarms), and gives the socket the slot as its time-outs.
int32_t setTimeout(ResolverContext* c, int64_t slotUs) {
  // The descriptor gets the slot as its time-out only when non-blocking; a blocking look-up passes
  // -1.
  sys::ResolverLinkRecord rec{c->id, c->socket,
                              nonBlocking(c) ? static_cast<int32_t>(slotUs) : -1};
  int32_t rc = libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_RESOLVER_LINK, &rec, sizeof(rec)); });
  if (rc < 0) return rc;
  // Remembered so openSocket avoids a new socket with this number.
  c->linkedSocket = c->socket;
  // The socket layer reads 0 as "no time-out": a slot of 0 must still end.
  int32_t v = slotUs < 0 ? 0 : (slotUs == 0 ? 1 : static_cast<int32_t>(slotUs));
  rc = vykNetSetsockopt(c->socket, VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDTIMEO, &v, sizeof(v));
  if (rc == 0) rc = vykNetSetsockopt(c->socket, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO, &v, sizeof(v));
  if (rc == 0) c->flags |= kTimeoutsSet;
  return rc;
}

int32_t endLookup(ResolverContext* c, int32_t result) {
  c->flags = (c->flags & ~kBusy) | kEnded;
  closeSocket(c);
  return result;
}

// A look-up answered without the network.  A non-blocking caller still
// needs its event: outside the callback the descriptor is armed to fire at
// once.
int32_t localAnswer(ResolverContext* c) {
  c->flags = (c->flags & ~kBusy) | kEnded;
  if (!nonBlocking(c)) return 0;
  if (inCallback(c)) {
    closeSocket(c);
    return 0;
  }
  // The socket is needed only for the descriptor link; the callback then sees kEnded and leaves
  // the event to the caller.
  int32_t rc = c->socket < 0 ? openSocket(c) : 0;
  if (rc == 0) rc = setTimeout(c, 0);
  return rc;
}

VykNetSockaddrIn serverAddress(VykNetInAddr server, uint16_t port) {
  VykNetSockaddrIn a{};
  a.sin_len = sizeof(a);
  a.sin_family = VYK_NET_AF_INET;
  a.sin_port = vykNetHtons(port);
  a.sin_addr = server;
  return a;
}

int32_t sendQuery(ResolverContext* c, const uint8_t* msg, int32_t len, VykNetInAddr server,
                  int32_t* outcome, bool* sent) {
  bool tcp = (c->flags & kTcp) != 0;
  // UDP connects before each send to fix the server; TCP only until kTcpConnected is set. The lock
  // is left during the call.
  if (!(c->flags & kTcpConnected)) {
    VykNetSockaddrIn to = serverAddress(server, kDnsPort);
    bool released = libnetLockRelease();
    int32_t rc = vykNetConnect(c->socket, reinterpret_cast<VykNetSockaddr*>(&to), sizeof(to));
    if (released) libnetLockReenter();
    // An already connected socket counts as success.
    if (rc == 0 || rc == kNetErrIsConnected) {
      if (tcp) c->flags |= kTcpConnected;
    } else if ((rc == kNetErrInProgress || rc == kNetErrAlready) && nonBlocking(c) &&
               (!(c->flags & kConnecting) || (c->flags & kConnectCheck))) {
      // Waits as for a sent query and looks again soon, within the slot.
      c->flags |= kConnecting;
      *sent = false;
      return setTimeout(c, kConnectPollUs);
    } else {
      // Any other connect failure over TCP makes the loop fall back to UDP.
      if (tcp) *outcome = kDnsOutcomeTcpTrouble;
      return rc;
    }
  }
  bool released = libnetLockRelease();
  int32_t rc;
  if (!tcp) {
    rc = vykNetSend(c->socket, msg, len, 0);
  } else {
    uint8_t drain[32];
    // Drains leftover bytes of an earlier answer so the next read starts at a length prefix.
    while (vykNetRecv(c->socket, drain, sizeof(drain), VYK_NET_MSG_DONTWAIT) > 0) {
    }
    c->tcpLength = 0;
    // Two-byte big-endian length first: a 300-byte query is prefixed by bytes 1 and 44.
    uint8_t prefix[2] = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    VykNetIovec iov[2] = {{prefix, sizeof(prefix)}, {const_cast<uint8_t*>(msg), static_cast<size_t>(len)}};
    VykNetMsghdr h{};
    h.msg_iov = iov;
    h.msg_iovlen = 2;
    rc = vykNetSendmsg(c->socket, &h, 0);
  }
  if (released) libnetLockReenter();
  if (rc == kNetErrWouldBlock && nonBlocking(c)) rc = 0;
  return rc < 0 ? rc : 0;
}

// Reads one TCP answer (length prefix, then exactly that many bytes).  A
// non-blocking reader takes nothing before all of it is there.
int32_t receiveTcp(ResolverContext* c, uint8_t* msg, int32_t room, int32_t* outcome) {
  bool nb = nonBlocking(c);
  if (c->tcpLength == 0) {
    uint8_t prefix[2];
    // A blocking reader waits for both prefix bytes; a non-blocking one only peeks, so a partial
    // prefix stays in the socket.
    int32_t n = vykNetRecv(c->socket, prefix, 2, nb ? VYK_NET_MSG_PEEK : VYK_NET_MSG_WAITALL);
    if (n < 0) return n;
    if (nb && n == 1) return kNetErrWouldBlock;
    if (n < 2) {
      *outcome = kDnsOutcomeTcpTrouble;
      return kNetErrTooShort;
    }
    if (nb) vykNetRecv(c->socket, prefix, 2, 0);
    // Stored so a later call skips the prefix: bytes 1 and 44 give 300, refused when room is
    // smaller or the length is 0.
    c->tcpLength = (prefix[0] << 8) | prefix[1];
    if (c->tcpLength > room || c->tcpLength == 0) {
      c->tcpLength = 0;
      *outcome = kDnsOutcomeTcpTrouble;
      return kNetErrTooShort;
    }
  }
  if (nb) {
    int32_t n = vykNetRecv(c->socket, msg, c->tcpLength, VYK_NET_MSG_PEEK);
    if (n < 0) return n;
    if (n == 0) {
      *outcome = kDnsOutcomeTcpTrouble;
      return kNetErrTooShort;
    }
    // A partial body stays unread until all of it has arrived.
    if (n < c->tcpLength) return kNetErrWouldBlock;
  }
  int32_t n = vykNetRecv(c->socket, msg, c->tcpLength, VYK_NET_MSG_WAITALL);
  if (n < 0) return n;
  int32_t want = c->tcpLength;
  c->tcpLength = 0;
  if (n < want) {
    *outcome = kDnsOutcomeTcpTrouble;
    return kNetErrTooShort;
  }
  return n;
}

// Receives an answer into the message area: its length, an error, or
// *nothing when a non-blocking socket has no answer yet.
int32_t receiveAnswer(ResolverContext* c, uint8_t* msg, int32_t room, int32_t* outcome,
                      bool* nothing) {
  // Only a blocking receive leaves the lock.
  bool released = !nonBlocking(c) && libnetLockRelease();
  int32_t n = (c->flags & kTcp) ? receiveTcp(c, msg, room, outcome)
                                : vykNetRecv(c->socket, msg, room, 0);
  if (released) libnetLockReenter();
  if (n == kNetErrRefused) {
    // The first refusal in a look-up moves on to the next server; a later one keeps outcome Done,
    // so queryLoop ends the look-up with it.
    if (!(c->flags & kRefusedOnce)) {
      c->flags |= kRefusedOnce;
      *outcome = kDnsOutcomeNextServer;
    }
    return n;
  }
  if (n == kNetErrWouldBlock) {
    // A blocking receive that would block has run out its time-out: the next server is tried.
    if (nonBlocking(c)) {
      *nothing = true;
      return 0;
    }
    *outcome = kDnsOutcomeNextServer;
    return kNetErrLookupFailed;
  }
  return n;
}

int32_t parseAnswer(ResolverContext* c, uint8_t* msg, int32_t len, const VykNetSockaddrIn* cacheServer,
                    bool fromNetwork, int32_t* outcome) {
  DnsAnswerTarget t{};
  VykNetInAddr address = 0;
  t.id = c->queryId;
  t.tcp = (c->flags & kTcp) != 0;
  // The id is checked over UDP only.
  t.checkId = !t.tcp;
  t.takeTruncated = (c->flags & kFellBack) != 0;
  t.qname = reinterpret_cast<const char*>(c->work);
  t.addr = c->kind == 0 ? &address : nullptr;
  t.nameOut = c->kind == 1 ? c->nameOut : nullptr;
  t.nameOutLen = c->nameOutLen;
  // Scratch is whatever of the work area follows the message.
  t.scratch = reinterpret_cast<char*>(msg + len);
  t.scratchLen = static_cast<int32_t>(c->work + c->workSize - (msg + len));
  int32_t rc = libnetDnsParseAnswer(t, msg, len, outcome);
  if (rc != 0) return rc;
  if (c->kind == 0) *c->addrOut = address;
  c->flags |= kEnded;
  // Only answers from the network are cached, under the server address with port 0.
  if (fromNetwork) libnetDnsCacheStore(&c->cache, cacheServer, msg, len);
  return 0;
}

// One transaction with one server; *outcome tells the loop how to go on.
int32_t transaction(ResolverContext* c, uint8_t* msg, int32_t len, int32_t room, VykNetInAddr server,
                    int32_t* outcome) {
  *outcome = kDnsOutcomeDone;
  if (c->flags & kAborted) return kNetErrInterrupted;
  VykNetSockaddrIn cacheServer = serverAddress(server, 0);
  // The key leaves the option record's length off the end, so queries with and without it share
  // cache entries.
  int32_t keyLen = len - ((c->flags & kWithOption) ? kDnsOptionRecordLen : 0);
  int32_t got = room;
  // On a hit the cached answer is copied over the query in msg and got becomes its length.
  if (libnetDnsCacheQuery(&c->cache, &cacheServer, msg, keyLen, msg, &got) == 1) {
    // Outside the callback a non-blocking look-up defers the parse to the callback through a zero
    // time-out, so the caller still gets its event.
    if (nonBlocking(c) && !inCallback(c)) {
      c->flags |= kCachedWaiting;
      return setTimeout(c, 0);
    }
    return parseAnswer(c, msg, got, &cacheServer, false, outcome);
  }
  if (!(c->flags & kAnswerWaiting)) {
    bool sent = true;
    int32_t rc = sendQuery(c, msg, len, server, outcome, &sent);
    if (rc < 0) return rc;
    // The query is out (or a connect is pending); for a non-blocking look-up outside the callback,
    // the callback does the receiving.
    if (!sent || (nonBlocking(c) && !inCallback(c))) return 0;
  }
  c->flags &= ~kAnswerWaiting;
  bool nothing = false;
  int32_t n = receiveAnswer(c, msg, room, outcome, &nothing);
  if (nothing) return 0;
  if (n < 0) return n;
  return parseAnswer(c, msg, n, &cacheServer, true, outcome);
}

int32_t openAfterSwitch(ResolverContext* c) {
  // The transport changed: connection and wait state belong to the old socket.
  c->flags &= ~(kTimeoutsSet | kAnswerWaiting | kTcpConnected | kConnecting | kConnectCheck);
  closeSocket(c);
  return openSocket(c);
}

// The rounds over the servers for the query name at the start of the work
// buffer.
int32_t queryLoop(ResolverContext* c, uint16_t qtype) {
  const char* qname = reinterpret_cast<const char*>(c->work);
  // Example: the name "a.bc" (4 bytes) puts the message at (4 + 1 + 3) & ~3 = 8.
  int32_t msgOffset = (static_cast<int32_t>(std::strlen(qname)) + 1 + 3) & ~3;
  uint8_t* msg = c->work + msgOffset;
  int32_t room = c->workSize - msgOffset;
  if (c->socket < 0) {
    if (int32_t rc = openSocket(c); rc < 0) return endLookup(c, rc);
  }
  // Links the descriptor with no time-out and clears the socket time-outs before the first
  // attempt.
  if (int32_t rc = setTimeout(c, -1); rc < 0) return endLookup(c, rc);
  VykNetInAddr servers[2] = {0, 0};
  int32_t n = vykNetGetDnsInfo(servers, 0);
  if (n < 0) return endLookup(c, n);
  if (n == 0) return endLookup(c, kNetErrNoDnsServer);
  // At most two servers are used.
  if (n > 2) n = 2;
  c->serverCount = n;
  // Re-entered from the callback for an answer or a connect check: the attempt under way
  // continues. The earlier non-blocking return went through the Done path, which set serverIndex
  // past that server, so it steps back.
  bool resuming = (c->flags & (kAnswerWaiting | kInCallback)) == (kAnswerWaiting | kInCallback) ||
                  (c->flags & (kConnectCheck | kInCallback)) == (kConnectCheck | kInCallback);
  if (resuming && c->serverIndex > 0) c->serverIndex -= 1;
  // A look-up starting at the server that answered last: that one may be
  // gone from a shorter list.
  if (!inCallback(c) && c->round == 0 && c->serverIndex >= n) c->serverIndex = 0;
  // Rounds 0 to retries inclusive: 4 retries make 5 rounds.
  for (int32_t r = c->round; r <= c->retries; ++r) {
    for (int32_t s = (r == c->round) ? c->serverIndex : 0; s < n; ++s, resuming = false) {
      c->round = r;
      c->serverIndex = s;
      // Rebuilt each attempt since kWithOption may have changed.
      int32_t len = libnetDnsBuildQuery(msg, room, c->queryId, qname, qtype, (c->flags & kWithOption) != 0);
      if (len < 0) return endLookup(c, len);
      int64_t slot;
      if (resuming) {
        // The answer that woke us belongs to the attempt already under way.
        slot = c->attemptSlotUs - (libnetResolverNowUs() - c->attemptStartUs);
        if (slot < 1) slot = 1;
      } else {
        c->attemptStartUs = libnetResolverNowUs();
        c->answerError = 0;
        slot = libnetResolverSlotUs(c->timeoutUs, r, n) - (libnetResolverNowUs() - c->attemptStartUs);
        if (!(c->flags & kTcp)) {
          if (slot < 0) continue;
        } else {
          // Slots accumulate until they reach 6 s, and from then on every attempt runs with a 6 s
          // slot. Example: timeout 2 s and two servers give 2 s and 2 s in round 0 (both skipped),
          // then round 1's 2 s brings the budget to 6 s.
          c->tcpBudgetUs += slot;
          if (c->tcpBudgetUs <= kTcpSlotUs - 1) continue;
          slot = kTcpSlotUs;
        }
        c->attemptSlotUs = slot;
        if (g_observer != nullptr) g_observer(r, s, static_cast<int32_t>(slot));
      }
      bool repeat = false;
      for (;;) {
        if (int32_t rc = setTimeout(c, slot); rc < 0) return endLookup(c, rc);
        int32_t outcome = kDnsOutcomeDone;
        int32_t res = transaction(c, msg, len, room, servers[s], &outcome);
        c->lastResult = res;
        // TCP trouble returns to UDP without the option; a truncated answer switches to TCP with
        // the option. The same server is tried again with a new socket.
        if (outcome == kDnsOutcomeTcpTrouble || outcome == kDnsOutcomeTruncated) {
          if (outcome == kDnsOutcomeTcpTrouble) c->flags = (c->flags & ~(kTcp | kWithOption)) | kFellBack;
          else c->flags |= kTcp | kWithOption;
          if (int32_t rc = openAfterSwitch(c); rc < 0) return endLookup(c, rc);
          repeat = true;
          break;
        }
        // The answer did not settle it: listen again for the rest of the slot, keeping any error
        // other than the generic one for when the slot runs out.
        if (outcome == kDnsOutcomeKeepWaiting) {
          if (res != kNetErrLookupFailed) c->answerError = res;
          c->flags |= kAnswerWaiting;
          slot = c->attemptSlotUs - (libnetResolverNowUs() - c->attemptStartUs);
          if (slot > 0) continue;
          // The slot is used up: as a time-out, keeping what the server said.
          c->flags &= ~kAnswerWaiting;
          c->lastResult = c->answerError != 0 ? c->answerError : kNetErrLookupFailed;
          break;
        }
        if (outcome != kDnsOutcomeDone) {
          // Next server: a generic failure gives way to what a server answered earlier in the
          // attempt.
          if (res == kNetErrLookupFailed && c->answerError != 0) c->lastResult = c->answerError;
          break;
        }
        // The answering server starts the next look-up, except after a resumed attempt;
        // serverIndex moves past it for a later resume.
        if (!resuming) g_res.currentServer = s;
        c->serverIndex = s + 1;
        if (res < 0 || (c->flags & kEnded)) return endLookup(c, res);
        return res;
      }
      if (repeat) {
        --s;  // the same server again, as a fresh attempt
      }
    }
    // Later rounds start at the first server.
    c->serverIndex = 0;
  }
  // All rounds used: the last transaction's error, else a generic failure; the next look-up starts
  // at server 0.
  if (c->lastResult < 0) return endLookup(c, c->lastResult);
  g_res.currentServer = 0;
  return endLookup(c, kNetErrLookupFailed);
}

int32_t libnet_resolver_do_resolv(ResolverContext* c) {
  c->flags |= kRunning;
  int32_t rc;
  char* qname = reinterpret_cast<char*>(c->work);
  if (c->kind == 1) {
    const auto* a = reinterpret_cast<const uint8_t*>(&c->addrIn);
    // The loopback address is answered as "localhost" without a query; it needs 10 bytes with the
    // terminator.
    if (c->addrIn == kLoopback) {
      if (c->nameOutLen >= 10) {
        std::memcpy(c->nameOut, "localhost", 10);
        rc = localAnswer(c);
      } else {
        rc = endLookup(c, kNetErrTooShort);
      }
    } else {
      // Bytes in network order, reversed: address bytes a.b.c.d give "d.c.b.a.in-addr.arpa".
      std::snprintf(qname, static_cast<size_t>(c->workSize), "%u.%u.%u.%u.in-addr.arpa", a[3], a[2],
                    a[1], a[0]);
      rc = queryLoop(c, kDnsTypePtr);
    }
  } else {
    // hostName is 256 bytes, zeroed before a name of at most 255 was copied in, so the copy ends
    // in a terminator.
    std::memcpy(qname, c->hostName, sizeof(c->hostName));
    size_t len = std::strlen(qname);
    if (len > 0 && qname[len - 1] == '.') qname[len - 1] = '\0';
    VykNetInAddr numeric = 0;
    if (std::strcmp(qname, "localhost") == 0) {
      *c->addrOut = kLoopback;
      rc = localAnswer(c);
    } else if (!(c->flags & kQueryAlways) && vykNetInetPton(VYK_NET_AF_INET, qname, &numeric) == 1) {
      *c->addrOut = numeric;
      rc = localAnswer(c);
    } else {
      rc = queryLoop(c, kDnsTypeA);
    }
  }
  c->flags &= ~kRunning;
  // An abort during the run wins: the event is signalled and the result is interrupted.
  if (c->flags & kAborted) {
    libnet_sync_signal(&c->event, 1);
    rc = kNetErrInterrupted;
  }
  c->lastError = rc;
  return rc;
}

// Continues a non-blocking look-up when its descriptor reports; true when
// the event was consumed (the look-up still waits).
bool libnet_resolver_descriptor_cb(const VykNetEpollEvent* record) {
  // The record's descriptor is the resolver id, the descriptor socket opened by Create.
  ResolverContext* c = findContext(static_cast<int32_t>(record->descriptor));
  if (c == nullptr) return false;
  // An ended look-up keeps its result for the caller.
  if ((c->flags & kEnded) || !(c->flags & kBusy)) return false;
  // Fired while the look-up runs (the lock is left during connect and send): not consumed.
  if (c->flags & kRunning) {
    c->lastError = 0;
    return false;
  }
  // Time-out: with a connect still pending and slot left, a connect check resumes the attempt;
  // otherwise the attempt failed, and the loop goes on at the next server since serverIndex
  // already points past it. A cached wait is no failure.
  if (record->events & VYK_NET_EPOLLTIMEOUT) {
    c->flags &= ~kAnswerWaiting;
    if ((c->flags & kConnecting) && !(c->flags & kTcpConnected) &&
        libnetResolverNowUs() - c->attemptStartUs < c->attemptSlotUs)
      c->flags |= kConnectCheck;
    else if (!(c->flags & kCachedWaiting))
      c->lastResult = c->answerError != 0 ? c->answerError : kNetErrLookupFailed;
  } else {
    // Readable: a one-byte peek confirms data; any error but a refusal is swallowed and the
    // look-up keeps waiting.
    uint8_t b;
    int32_t n = c->socket < 0 ? kNetErrBadDescriptor
                              : vykNetRecv(c->socket, &b, 1, VYK_NET_MSG_PEEK | VYK_NET_MSG_DONTWAIT);
    if (n < 0 && n != kNetErrRefused) return true;
    c->flags |= kAnswerWaiting;
  }
  if (c->flags & kCachedWaiting) c->flags = (c->flags & ~kCachedWaiting) | kAnswerWaiting;
  c->flags |= kInCallback;
  int32_t rc = libnet_resolver_do_resolv(c);
  // A failed or ended look-up stores its result and hands the event on to the caller.
  c->flags &= ~(kInCallback | kConnectCheck);
  if (rc < 0 || (c->flags & kEnded)) {
    c->lastError = rc < 0 ? rc : 0;
    return false;
  }
  return true;
}

// Time-out and retries as the start entries take them.
int32_t normaliseSchedule(int32_t* timeoutUs, int32_t* retries) {
  // Example: 1.5 s with 0 retries becomes 2 s with 3 retries; 0.5 s is refused.
  if (*timeoutUs < 0 || *retries < 0) return kNetErrInvalid;
  if (*timeoutUs == 0) *timeoutUs = kDefaultTimeoutUs;
  if (*retries == 0) *retries = kDefaultRetries;
  if (*timeoutUs < kDefaultTimeoutUs) return kNetErrInvalid;
  if (*timeoutUs < kMinSlotTimeoutUs) {
    *timeoutUs = kMinSlotTimeoutUs;
    if (*retries > 1) *retries -= 1;
  }
  return 0;
}

// Labels of 1 to 63 bytes (a final dot allowed): anything else cannot be
// written as a query name.
bool validHostName(const char* name) {
  // Examples: "a.b." passes; ".a" and "a..b" fail on an empty label.
  size_t len = std::strlen(name);
  size_t label = 0;
  for (size_t i = 0; i < len; ++i) {
    if (name[i] != '.') {
      if (++label > 63) return false;
      continue;
    }
    if (label == 0) return false;
    label = 0;
  }
  return true;
}

// Clears what one look-up leaves behind before the next starts.
void prepareLookup(ResolverContext* c) {
  // Flags, id, event and linkedSocket are kept; the start entries rebuild the flags.
  closeSocket(c);
  c->kind = 0;
  c->serverCount = 0;
  c->queryId = 0;
  c->timeoutUs = 0;
  c->retries = 0;
  c->lastError = 0;
  c->round = 0;
  c->serverIndex = 0;
  c->addrOut = nullptr;
  c->addrIn = 0;
  std::memset(c->hostName, 0, sizeof(c->hostName));
  c->nameOut = nullptr;
  c->nameOutLen = 0;
  c->tcpLength = 0;
  c->attemptStartUs = 0;
  c->attemptSlotUs = 0;
  c->tcpBudgetUs = 0;
  c->lastResult = 0;
  c->answerError = 0;
}

void unlink(ResolverContext* c) {
  (c->prev ? c->prev->next : g_res.head) = c->next;
  (c->next ? c->next->prev : g_res.tail) = c->prev;
  c->next = c->prev = nullptr;
}

}  // namespace

int64_t libnetResolverNowUs() { return g_clock != nullptr ? g_clock() : sys::nowUs(); }
void libnetResolverSetClock(int64_t (*nowUs)()) { g_clock = nowUs; }
void libnetResolverSetAttemptObserver(LibnetResolverAttemptObserver observer) { g_observer = observer; }

int32_t libnetResolverSlotUs(int32_t timeoutUs, int32_t round, int32_t serverCount) {
  // Example: 2 s in round 2 with two servers gives (2 s << 2) / 2 = 4 s; round 0 is never divided.
  if (timeoutUs <= 0 || round < 0) return timeoutUs;
  // Past 2^31 the cap holds whatever the round.
  int64_t slot = round >= 32 ? INT64_MAX / 4 : static_cast<int64_t>(timeoutUs) << round;
  if (round >= 1 && serverCount > 1) slot /= serverCount;
  return slot > INT32_MAX ? INT32_MAX : static_cast<int32_t>(slot);
}

int32_t libnetResolverInit() {
  g_res.head = g_res.tail = nullptr;
  g_res.idSeed = draw16();
  g_res.currentServer = 0;
  libnetDnsCacheClear();
  // Installs the callback that continues non-blocking look-ups and lets the cache be cleared from
  // outside.
  libnetSetDescriptorHook(libnet_resolver_descriptor_cb);
  vykNetSetDnsCacheClearHook(libnetDnsCacheClear);
  return 0;
}

void libnetResolverFinalize() {
  libnetDnsCacheClear();
  libnetSetDescriptorHook(nullptr);
  vykNetSetDnsCacheClearHook(nullptr);
}

}  // namespace vyk::net

using namespace vyk::net;

int32_t vykNetResolverCreate(const char* name, int32_t poolId, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags != 0 || name == nullptr) return libnetResult(libnetLockLeave(kNetErrInvalid));
  if (std::strlen(name) >= sizeof(ResolverContext::name))
    return libnetResult(libnetLockLeave(kNetErrNameTooLong));
  LibnetPool* pool = libnetPoolLookup(poolId);
  if (pool == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  // The descriptor socket's number becomes the resolver id, by which the callback finds the
  // context.
  int32_t id = vykNetSocket(name, VYK_NET_AF_INET, VYK_NET_SOCK_DESCRIPTOR, VYK_NET_PROTO_RESOLVER);
  if (id < 0) return libnetResult(libnetLockLeave(id));
  auto* c = static_cast<ResolverContext*>(
      libnet_malloc(pool, static_cast<int32_t>(sizeof(ResolverContext)), VYK_NET_MEM_ZERO));
  if (c == nullptr) {
    vykNetSocketClose(id);
    return libnetResult(libnetLockLeave(kNetErrNoLibMemory));
  }
  c->socket = -1;
  // No socket has been linked yet.
  c->linkedSocket = -1;
  std::memcpy(c->name, name, std::strlen(name) + 1);
  if (int32_t rc = libnet_sync_create(&c->event, 0, name); rc != 0) {
    libnet_free(pool, c);
    vykNetSocketClose(id);
    return libnetResult(libnetLockLeave(rc));
  }
  c->pool = pool;
  c->flags = kCreated;
  c->id = id;
  c->work = c->workArea;
  c->workSize = kWorkSize;
  c->prev = g_res.tail;
  (g_res.tail ? g_res.tail->next : g_res.head) = c;
  g_res.tail = c;
  return libnetLockLeave(id);
}

int32_t vykNetResolverStartNtoa(int32_t rid, const char* hostname, VykNetInAddr* addr,
                                int32_t timeoutUs, int32_t retries, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags & ~(VYK_NET_RESOLVER_NONBLOCK | VYK_NET_RESOLVER_QUERY_ALWAYS))
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  if (int32_t rc = normaliseSchedule(&timeoutUs, &retries); rc < 0)
    return libnetResult(libnetLockLeave(rc));
  ResolverContext* c = findContext(rid);
  if (c == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  // Names of 1 to 255 bytes with valid labels only.
  if (hostname == nullptr || addr == nullptr || hostname[0] == '\0' ||
      strnlen(hostname, 256) > 255 || !validHostName(hostname))
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  // A pending abort for this kind consumes the call.
  if (c->flags & kAbortNextNtoa) {
    c->flags &= ~(kAbortNextNtoa | kAborted);
    return libnetResult(libnetLockLeave(kNetErrInterrupted));
  }
  if (c->flags & kBusy) return libnetResult(libnetLockLeave(kNetErrResolverBusy));
  prepareLookup(c);
  // Only a pending abort for the other kind carries over, so kCreated, kEnded and the last
  // look-up's transport switches are dropped.
  c->flags = ((flags & VYK_NET_RESOLVER_NONBLOCK) ? kNonBlocking : 0) | (c->flags & kAbortNextAton) |
             kBusy | ((flags & VYK_NET_RESOLVER_QUERY_ALWAYS) ? kQueryAlways : 0);
  c->kind = 0;
  c->addrOut = addr;
  c->timeoutUs = timeoutUs;
  c->retries = retries;
  // hostName was zeroed by prepareLookup, so the copy stays terminated.
  std::memcpy(c->hostName, hostname, std::strlen(hostname));
  c->serverIndex = g_res.currentServer;
  c->queryId = nextQueryId();
  return libnetResult(libnetLockLeave(libnet_resolver_do_resolv(c)));
}

int32_t vykNetResolverStartAton(int32_t rid, const VykNetInAddr* addr, char* hostname,
                                int32_t len, int32_t timeoutUs, int32_t retries, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags & ~VYK_NET_RESOLVER_NONBLOCK) return libnetResult(libnetLockLeave(kNetErrInvalid));
  if (int32_t rc = normaliseSchedule(&timeoutUs, &retries); rc < 0)
    return libnetResult(libnetLockLeave(rc));
  ResolverContext* c = findContext(rid);
  if (c == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  if (addr == nullptr || hostname == nullptr || len <= 0)
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  if (c->flags & kAbortNextAton) {
    c->flags &= ~(kAbortNextAton | kAborted);
    return libnetResult(libnetLockLeave(kNetErrInterrupted));
  }
  if (c->flags & kBusy) return libnetResult(libnetLockLeave(kNetErrResolverBusy));
  prepareLookup(c);
  c->flags = ((flags & VYK_NET_RESOLVER_NONBLOCK) ? kNonBlocking : 0) | (c->flags & kAbortNextNtoa) | kBusy;
  c->kind = 1;
  c->addrIn = *addr;
  c->nameOut = hostname;
  c->nameOutLen = len;
  c->timeoutUs = timeoutUs;
  c->retries = retries;
  c->serverIndex = g_res.currentServer;
  c->queryId = nextQueryId();
  return libnetResult(libnetLockLeave(libnet_resolver_do_resolv(c)));
}

int32_t vykNetResolverStartNtoa6(int32_t, const char*, void*, int32_t, int32_t, int32_t) {
  return libnetResult(kNetErrAfNoSupport);
}

int32_t vykNetResolverStartAton6(int32_t, const void*, char*, int32_t, int32_t, int32_t, int32_t) {
  return libnetResult(kNetErrAfNoSupport);
}

int32_t vykNetResolverGetError(int32_t rid, int32_t* result) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (result == nullptr) return libnetResult(libnetLockLeave(kNetErrInvalid));
  ResolverContext* c = findContext(rid);
  if (c == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  *result = c->lastError;
  return libnetLockLeave(0);
}

int32_t vykNetResolverAbort(int32_t rid, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags & ~(VYK_NET_RESOLVER_ABORT_NTOA | VYK_NET_RESOLVER_ABORT_ATON))
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  ResolverContext* c = findContext(rid);
  if (c == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  int32_t rc = 0;
  bool hadEnded = (c->flags & kEnded) != 0;
  if (!hadEnded) {
    // The resolver descriptor has no waiter of its own here: aborting the
    // socket wakes a blocked receive and fires the descriptor.
    if (c->socket >= 0) rc = vykNetSocketAbort(c->socket, VYK_NET_ABORT_DEFAULT);
    c->flags |= kAborted;
    // A running look-up sees kAborted when libnet_resolver_do_resolv returns and ends as
    // interrupted.
    if (c->flags & kRunning) return libnetResult(libnetLockLeave(rc));
    // A waiting non-blocking look-up ends here as interrupted.
    if (!(c->flags & kBusy)) {
      rc = kNetErrNoLookup;
    } else {
      c->flags = (c->flags & ~kBusy) | kEnded | kAborted;
      c->lastError = kNetErrInterrupted;
    }
  }
  // Nothing to abort, already ended or a failed socket abort: the requested kinds are marked so
  // their next start returns interrupted, and with any kind given the call succeeds.
  if (rc < 0 || hadEnded) {
    if (flags & VYK_NET_RESOLVER_ABORT_NTOA) c->flags |= kAbortNextNtoa;
    if (flags & VYK_NET_RESOLVER_ABORT_ATON) c->flags |= kAbortNextAton;
    if (flags != 0) rc = 0;
  }
  return libnetResult(libnetLockLeave(rc));
}

int32_t vykNetResolverDestroy(int32_t rid) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  ResolverContext* c = findContext(rid);
  if (c == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  // Only a context never started or whose look-up ended.
  if (!(c->flags & (kCreated | kEnded))) return libnetResult(libnetLockLeave(kNetErrResolverBusy));
  unlink(c);
  libnet_sync_destroy(&c->event);
  // Closes the descriptor socket, then the look-up socket.
  vykNetSocketClose(c->id);
  closeSocket(c);
  libnet_free(c->pool, c);
  return libnetLockLeave(0);
}
