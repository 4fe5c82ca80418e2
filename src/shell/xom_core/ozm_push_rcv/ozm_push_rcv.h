// Remote-play wake-up: a thread that waits for the push client's
// "ozm:service:wakeup:Sarlink" notification and asks the kernel to boot the
// main processor for the recipient's local user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/wyx_core/ozm_push/push_notification.h"

// Results of this module.
constexpr int32_t kOzmPushRcvErrClear = -1;
constexpr int32_t kOzmPushRcvErrNotInitialized = -2;
constexpr int32_t kOzmPushRcvErrAlreadyInitialized = -3;
constexpr int32_t kOzmPushRcvErrNoObject = -4;
constexpr int32_t kOzmPushRcvErrNothingPrinted = -5;
constexpr int32_t kOzmPushRcvErrThread = -6;

constexpr uint32_t kOzmPushRcvWakeCauseRemotePlay = 4;

// Module-table row "OzmPushReceive".
int32_t ozmPushRcvInit();
int32_t ozmPushRcvTerm();

// The dispatcher's callback (push client's thread, dispatcher mutex held).
void _ozmPushNotifyPacketCbFunc(const VykOzmPushAddress* to, const VykOzmPushAddress* from,
                                const char* dataType, const char* data, size_t size, void* arg);
