// Result codes of the DHCP client (0x804115xx).
#pragma once

#include <cstdint>

namespace vyk::net {

// Value of an ERROR notification when an ARP answer shows the offered address taken and a DECLINE
// is sent.
constexpr int32_t kDhcpErrDeclined = static_cast<int32_t>(0x80411503);   // notification 5
// Value of an ERROR notification when dhcp_init runs from BOUND, RENEWING or REBINDING.
constexpr int32_t kDhcpErrLeaseLost = static_cast<int32_t>(0x80411504);  // notification 5
constexpr int32_t kDhcpErrInvalid = static_cast<int32_t>(0x80411506);
constexpr int32_t kDhcpErrHostName = static_cast<int32_t>(0x80411508);
constexpr int32_t kDhcpErrNoMemory = static_cast<int32_t>(0x80411509);
constexpr int32_t kDhcpErrNotRunning = static_cast<int32_t>(0x8041150a);
constexpr int32_t kDhcpErrNoClient = static_cast<int32_t>(0x8041150b);
constexpr int32_t kDhcpErrRunning = static_cast<int32_t>(0x8041150c);
constexpr int32_t kDhcpErrVendorClass = static_cast<int32_t>(0x8041150d);

}  // namespace vyk::net
