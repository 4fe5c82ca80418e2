// The update-service core's entries for the daemon: creation and the event
// callback through which it reports check results.
#pragma once

#include <cstdint>

// One event of the core; zero-filled by its maker.
struct VykUpsrvUpdateCheckCallbackEvent {
  int32_t type;          // 1 next check date, 2 system-update check, 3 game-patch check
  int32_t errorCode;
  int32_t result;        // type 2
  int32_t patchResult;   // type 3
  char titleId[13];      // type 3
  char appVersion[6];    // type 3
  uint64_t nextCheckTick;  // type 1
};

using VykUpsrvUpdateCheckCallback = void (*)(const VykUpsrvUpdateCheckCallbackEvent* event,
                                             void* arg);

int32_t vykUpsrvInitializeInt(void* param);
int32_t vykUpsrvUpdateCheckRegisterCallbackInt(VykUpsrvUpdateCheckCallback callback, void* arg,
                                               int32_t* id);
int32_t vykUpsrvUpdateCheckUnregisterCallbackInt(int32_t id);
