// The push client's core and its service layer, as the online-service core
// starts and stops them.
#pragma once

#include <cstdint>

int32_t vykOzmPushCoreInit();
int32_t vykOzmPushCoreTerm();
int32_t vykOzmPushCoreStart();
int32_t vykOzmPushCoreStop();
int32_t vykOzmPushServiceInit();
int32_t vykOzmPushServiceTerm();
