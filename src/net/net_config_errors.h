// Result codes of interface, route and ARP configuration (0x804113xx).
#pragma once

#include <cstdint>

namespace vyk::net {

// Result codes of the interface, route, ARP and driver configuration calls. Each has the top bit
// set, so as int32 values they are all negative and a caller can test for failure with rc < 0. The
// interface, route and ARP calls return kNetConfigErrSocket when their short-lived socket cannot
// be opened.
constexpr int32_t kNetConfigErrSocket = static_cast<int32_t>(0x80411301);     // the call's socket
constexpr int32_t kNetConfigErrUp = static_cast<int32_t>(0x80411302);
constexpr int32_t kNetConfigErrDown = static_cast<int32_t>(0x80411303);
constexpr int32_t kNetConfigErrMtu = static_cast<int32_t>(0x80411305);
constexpr int32_t kNetConfigErrAddAddr = static_cast<int32_t>(0x80411307);
constexpr int32_t kNetConfigErrDelAddr = static_cast<int32_t>(0x80411308);
constexpr int32_t kNetConfigErrRouteSend = static_cast<int32_t>(0x80411309);
constexpr int32_t kNetConfigErrNoDefaultRoute = static_cast<int32_t>(0x8041130c);
constexpr int32_t kNetConfigErrDriver = static_cast<int32_t>(0x8041130e);   // driver command refused
// Returned by the ARP add in two cases: the lookup finds a non-Ethernet entry for the address
// itself, or it finds a route without a link-layer gateway.
constexpr int32_t kNetConfigErrArpCovered = static_cast<int32_t>(0x8041130f);
constexpr int32_t kNetConfigErrNotArpEntry = static_cast<int32_t>(0x80411310);
constexpr int32_t kNetConfigErrArpSend = static_cast<int32_t>(0x80411311);
constexpr int32_t kNetConfigErrArpRead = static_cast<int32_t>(0x80411312);
constexpr int32_t kNetConfigErrRouteList = static_cast<int32_t>(0x80411314);

}  // namespace vyk::net
