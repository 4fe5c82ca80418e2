// Registration of callbacks for push notification packets by data type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

// A push address: the account id, the online id (16 characters, a
// terminating zero, 3 reserved bytes) and the platform code (0 unknown,
// 1 "QZ5", 2 "QZV", 3 "QZ7").
struct VykOzmPushAddress {
  uint64_t accountId;
  char onlineId[20];
  int32_t platform;
};
static_assert(sizeof(VykOzmPushAddress) == 32);
static_assert(offsetof(VykOzmPushAddress, onlineId) == 8);

// A sender's account id and full user identity.
struct VykOzmPushAddressOzmId {
  uint64_t accountId;
  VykOzmId ozmId;
};

// A data type text of at most 64 characters and its terminating zero.
struct VykOzmPushDataType {
  char data[65];
};

// A user's status on the push server.
typedef int32_t VykOzmPushUserStatus;
constexpr VykOzmPushUserStatus kVykOzmPushUserStatusActive = 0;
constexpr VykOzmPushUserStatus kVykOzmPushUserStatusSleep = 1;

// The query of a communication packet: 0 none, 1 "get", 2 "set",
// 3 "result", 4 "error".
typedef int32_t VykOzmPushQueryType;
// The source of an error answer: 0 none, 1 "client", 2 "server".
typedef int32_t VykOzmPushErrorSource;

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
