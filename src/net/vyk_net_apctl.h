// Access-point control: runs the console's own access point on interface
// 5 with a DHCP server, and offers connection control the subnet-clash
// check and the restart hooks.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

constexpr int32_t VYK_NET_APCTL_ERROR_NOT_INITIALIZED = static_cast<int32_t>(0x80412981);
constexpr int32_t VYK_NET_APCTL_ERROR_ALREADY_INITIALIZED = static_cast<int32_t>(0x80412982);
constexpr int32_t VYK_NET_APCTL_ERROR_INVALID_ADDR = static_cast<int32_t>(0x80412983);

int32_t vykNetApctlInitJaq(int32_t stackSize, int32_t priority);
int32_t vykNetApctlTermJaq(void);
int32_t vykNetApctlStartWithRetryJaq(void);
int32_t vykNetApctlRestartJaq(void);
int32_t vykNetApctlCheckIpAddrConflictJaq(const VykNetInAddr* address, const VykNetInAddr* netmask,
                                          uint8_t* conflict);
