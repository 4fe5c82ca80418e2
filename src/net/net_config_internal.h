// Shared internals of the configuration entries: the interface list in a
// main-pool buffer, route reading and the result codes of configuration.
#pragma once

#include <cstdint>

#include "net/libnet_internal.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_config.h"

namespace vyk::net {

constexpr int32_t kIfListMax = 10;

// Reads up to 10 interface records into a main-pool buffer (freed by the
// caller); answers the count or an error (0x804101c9 without memory).
int32_t readIfList(VykNetIfRecord** records, LibnetPool* pool = libnetMainPool());
// The record of a name index: 0, 0x804101a4 when absent, or an error.
int32_t findInterface(int32_t nameIndex, VykNetIfRecord* out);

// Routes of an interface (-1: all) into records (null: count only).
int32_t readRoutes(int32_t nameIndex, VykNetRouteInfo* routes, int32_t count, bool defaultOnly,
                   LibnetPool* pool = libnetMainPool());

}  // namespace vyk::net
