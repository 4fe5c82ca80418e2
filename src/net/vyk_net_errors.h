// Result codes of the network library.  Kernel errors are 0x80410100 plus
// the co-processor's errno; the library's own numbers start at 164.
#pragma once

#include <cstdint>

namespace vyk::net {

constexpr int32_t kNetErrorBase = static_cast<int32_t>(0x80410100);

constexpr int32_t netError(int number) { return kNetErrorBase + number; }

constexpr int32_t kNetErrNoEntry = netError(2);             // 0x80410102
constexpr int32_t kNetErrInterrupted = netError(4);         // 0x80410104, also every aborted call
constexpr int32_t kNetErrBadDescriptor = netError(9);       // 0x80410109
constexpr int32_t kNetErrExists = netError(17);             // 0x80410111
constexpr int32_t kNetErrInvalid = netError(22);            // 0x80410116
constexpr int32_t kNetErrNoFreeSlot = netError(23);         // 0x80410117
constexpr int32_t kNetErrWouldBlock = netError(35);         // 0x80410123
constexpr int32_t kNetErrInProgress = netError(36);         // 0x80410124
constexpr int32_t kNetErrAlready = netError(37);            // 0x80410125 connect already in progress
constexpr int32_t kNetErrAfNoSupport = netError(47);        // 0x8041012f
constexpr int32_t kNetErrRefused = netError(61);            // 0x8041013d
constexpr int32_t kNetErrNameTooLong = netError(63);        // 0x8041013f
constexpr int32_t kNetErrPoolInUse = netError(66);          // 0x80410142
constexpr int32_t kNetErrNoEvent = netError(164);           // 0x804101a4
constexpr int32_t kNetErrNotInitialised = netError(200);    // 0x804101c8
constexpr int32_t kNetErrNoLibMemory = netError(201);       // 0x804101c9
constexpr int32_t kNetErrNoHeapMemory = netError(206);      // 0x804101ce

// Resolver.
constexpr int32_t kNetErrNoLookup = netError(15);           // 0x8041010f abort without a look-up
constexpr int32_t kNetErrIsConnected = netError(56);        // 0x80410138
constexpr int32_t kNetErrResolverBusy = netError(221);      // 0x804101dd
constexpr int32_t kNetErrTooShort = netError(222);          // 0x804101de message or buffer too short
constexpr int32_t kNetErrBadResponse = netError(223);       // 0x804101df unusable DNS response
constexpr int32_t kNetErrNoDnsServer = netError(225);       // 0x804101e1
constexpr int32_t kNetErrLookupFailed = netError(226);      // 0x804101e2 every attempt failed
constexpr int32_t kNetErrDnsFormat = netError(228);         // 0x804101e4 response code 1
constexpr int32_t kNetErrDnsServerFailure = netError(229);  // 0x804101e5 response code 2
constexpr int32_t kNetErrDnsNameError = netError(230);      // 0x804101e6 response code 3
constexpr int32_t kNetErrDnsNotImplemented = netError(231); // 0x804101e7 response code 4
constexpr int32_t kNetErrDnsRefused = netError(232);        // 0x804101e8 response code 5
constexpr int32_t kNetErrNoAnswer = netError(233);          // 0x804101e9 no usable record

// Library error numbers (the low byte of the codes above).
constexpr int kNetNumNotInitialised = 200;
constexpr int kNetNumNoLibMemory = 201;
constexpr int kNetNumNotKernel = 205;  // slot value for codes that are not 0x804101xx

// Codes the kernel substitute puts into event entries.
constexpr int kNetKernDescriptorEvent = 165;   // library descriptor has an event
constexpr int kNetKernDescriptorTimeout = 166;  // ... and its armed time-out passed
constexpr int kNetKernAborted = 167;            // the kernel's "aborted"

}  // namespace vyk::net
