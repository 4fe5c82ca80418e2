// Connection control's listener for the daemon: one listener receives the
// connection's plain events (down, obtaining an address, address obtained).
#pragma once

#include <cstdint>

// Result codes of the listener entries.
constexpr int32_t VYK_NET_CTL_ERROR_XOM_BUSY = static_cast<int32_t>(0x80412103);
constexpr int32_t VYK_NET_CTL_ERROR_XOM_ID = static_cast<int32_t>(0x80412104);
constexpr int32_t VYK_NET_CTL_ERROR_XOM_INVALID = static_cast<int32_t>(0x80412184);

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
