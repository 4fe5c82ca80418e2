// The daemon's network listener: turns connection control's transitions
// into three plain events (down after having been up, obtaining an
// address, address obtained) for exactly one listener.
#pragma once

#include <cstdint>

#include "net/vyk_net_ctl.h"

constexpr int32_t VYK_NET_CTL_ERROR_XOM_BUSY = static_cast<int32_t>(0x80412103);
constexpr int32_t VYK_NET_CTL_ERROR_XOM_ID = static_cast<int32_t>(0x80412104);
constexpr int32_t VYK_NET_CTL_ERROR_XOM_INVALID = VYK_NET_CTL_ERROR_INVALID_ADDR;

// Event types.
constexpr int32_t VYK_NET_CTL_XOM_EVENT_DISCONNECTED = 1;
constexpr int32_t VYK_NET_CTL_XOM_EVENT_OBTAINING = 2;
constexpr int32_t VYK_NET_CTL_XOM_EVENT_IP_OBTAINED = 3;

// Handed to the listener by value (24 bytes).
struct VykNetCtlXomCallbackEvent {
  int32_t eventType;
  int32_t errorCode;
  char ipAddress[16];  // dotted text for event 3, zero otherwise
};
static_assert(sizeof(VykNetCtlXomCallbackEvent) == 24);

using VykNetCtlXomCallback = void (*)(VykNetCtlXomCallbackEvent event, void* arg);

// One listener at a time; its id is 1.
int32_t vykNetCtlRegisterCallbackXom(VykNetCtlXomCallback callback, void* arg, int32_t* id);
int32_t vykNetCtlUnregisterCallbackXom(int32_t id);
