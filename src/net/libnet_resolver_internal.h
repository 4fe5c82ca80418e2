// Internals of the resolver and its DNS answer cache.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"
#include "platform/vyk_digest.h"

namespace vyk::net {

// Start-up step of vykNetInit: the first query id seed, an empty resolver
// list, an empty cache, the event-wait and DNS-server hooks.  Finalize
// empties the cache again (the undo chain of a failed start-up).
int32_t libnetResolverInit();
void libnetResolverFinalize();

// Monotonic microseconds for attempt slots and cache ages; tests may put
// a clock of their own in (null restores the system's).
int64_t libnetResolverNowUs();
void libnetResolverSetClock(int64_t (*nowUs)());

// Called with every attempt's time slot before it runs (tests read the
// schedule from it; null removes it).
typedef void (*LibnetResolverAttemptObserver)(int32_t round, int32_t server, int32_t slotUs);
void libnetResolverSetAttemptObserver(LibnetResolverAttemptObserver observer);

// One attempt's time slot: time-out x 2^round, shared by the servers from
// round 1 on; 64-bit, capped at INT32_MAX microseconds.
int32_t libnetResolverSlotUs(int32_t timeoutUs, int32_t round, int32_t serverCount);

// Outcomes of one transaction: what the query loop does next.
constexpr int32_t kDnsOutcomeDone = 0;        // complete, or waiting in non-blocking mode
constexpr int32_t kDnsOutcomeNextServer = 1;
constexpr int32_t kDnsOutcomeKeepWaiting = 2;  // rest of the slot on this server
constexpr int32_t kDnsOutcomeTruncated = 11;   // switch to TCP
constexpr int32_t kDnsOutcomeTcpTrouble = 12;  // back to UDP

constexpr uint16_t kDnsTypeA = 1;
constexpr uint16_t kDnsTypeCname = 5;
constexpr uint16_t kDnsTypePtr = 12;
constexpr int32_t kDnsOptionRecordLen = 11;

// Builds a query (header, question, option record when asked) into area;
// answers its length or kNetErrTooShort.
int32_t libnetDnsBuildQuery(uint8_t* area, int32_t room, uint16_t id, const char* qname,
                            uint16_t qtype, bool withOption);

// What the parse of an answer checks against and where it writes.
struct DnsAnswerTarget {
  uint16_t id;
  bool checkId;          // over UDP
  bool tcp;
  bool takeTruncated;    // after the fall-back from TCP
  const char* qname;
  VykNetInAddr* addr;    // A result, or null
  char* nameOut;         // PTR result, or null
  int32_t nameOutLen;
  char* scratch;         // decoded alias names
  int32_t scratchLen;
};

// Parses one answer: 0 with the result written, or an error; *outcome
// tells the query loop how to go on.
int32_t libnetDnsParseAnswer(const DnsAnswerTarget& t, const uint8_t* msg, int32_t len,
                             int32_t* outcome);

// Per-query key state a resolver context hands to the cache.
struct DnsCacheKey {
  VykSha1Context sha;
  uint8_t key[kVykSha1DigestSize];
  uint16_t cacheId;  // the id stamped on an answer served from the cache
};

// Before sending: 1 with the cached answer (the query's id stamped on it)
// in area and its length in *room, else 0.  queryLen excludes an option
// record.  Computes the key that libnetDnsCacheStore reuses.
int32_t libnetDnsCacheQuery(DnsCacheKey* k, const VykNetSockaddrIn* server, const uint8_t* query,
                            int32_t queryLen, uint8_t* area, int32_t* room);
// After an answer from the network parsed well.
void libnetDnsCacheStore(DnsCacheKey* k, const VykNetSockaddrIn* server, const uint8_t* answer,
                         int32_t answerLen);
void libnetDnsCacheClear();
// Bytes the stored answers take with their overhead.
int32_t libnetDnsCacheBytesInUse();

}  // namespace vyk::net
