// The network library's resolver: host name to IPv4 address and address to
// name look-ups over UDP (TCP after a truncated answer) to the one or two
// DNS servers of vykNetGetDnsInfo, with a small answer cache.
//
// A look-up blocks, or (start flag VYK_NET_RESOLVER_NONBLOCK) returns at
// once: the resolver id is then put into an event-wait set and the library
// continues the look-up inside vykNetEpollWait; the record reaches the
// caller when the look-up has ended, and vykNetResolverGetError gives its
// result.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

// Start flags.
constexpr int32_t VYK_NET_RESOLVER_NONBLOCK = 0x1;
constexpr int32_t VYK_NET_RESOLVER_QUERY_ALWAYS = 0x10000;  // numeric text goes to the server too

// Abort flags: mark the next name / address look-up as aborted.
constexpr int32_t VYK_NET_RESOLVER_ABORT_NTOA = 0x1;
constexpr int32_t VYK_NET_RESOLVER_ABORT_ATON = 0x2;

int32_t vykNetResolverCreate(const char* name, int32_t poolId, int32_t flags);
int32_t vykNetResolverStartNtoa(int32_t rid, const char* hostname, VykNetInAddr* addr,
                                int32_t timeoutUs, int32_t retries, int32_t flags);
int32_t vykNetResolverStartAton(int32_t rid, const VykNetInAddr* addr, char* hostname,
                                int32_t len, int32_t timeoutUs, int32_t retries, int32_t flags);
int32_t vykNetResolverStartNtoa6(int32_t rid, const char* hostname, void* addr,
                                 int32_t timeoutUs, int32_t retries, int32_t flags);
int32_t vykNetResolverStartAton6(int32_t rid, const void* addr, char* hostname, int32_t len,
                                 int32_t timeoutUs, int32_t retries, int32_t flags);
int32_t vykNetResolverGetError(int32_t rid, int32_t* result);
int32_t vykNetResolverAbort(int32_t rid, int32_t flags);
int32_t vykNetResolverDestroy(int32_t rid);

// Empties the DNS answer cache; flags must be 0.
int32_t vykNetClearDnsCache(int32_t flags);
