// Registration of callbacks for push notification packets by data type.
#pragma once

#include <cstddef>
#include <cstdint>

// A push address: 8 leading bytes, the 20-byte online id, 4 more bytes.
struct VykOzmPushAddress {
  uint8_t head[8];
  char onlineId[20];
  uint8_t tail[4];
};
static_assert(sizeof(VykOzmPushAddress) == 32);

// Match modes of a registration.
constexpr int32_t kVykOzmPushMatchPrefix = 1;
constexpr int32_t kVykOzmPushMatchExact = 2;

// (recipient, sender or null, data type, data, data length, argument)
using VykOzmPushNotificationPacketCallback = void (*)(const VykOzmPushAddress* to,
                                                     const VykOzmPushAddress* from,
                                                     const char* dataType, const char* data,
                                                     size_t dataLength, void* arg);

int32_t vykOzmPushJaqRegisterNotificationPacketCallback(const char* dataType, int32_t matchMode,
                                                        VykOzmPushNotificationPacketCallback callback,
                                                        void* arg, int32_t* id);
int32_t vykOzmPushJaqUnregisterNotificationPacketCallback(int32_t id);
