// Turns the update-service core's events into 128-byte records for the
// daemon's one updater listener, keeping up to ten while none is registered,
// and hands the online-service manager its update check while the update
// service runs.
#pragma once

#include <cstdint>

// The record handed to the listener (little-endian, all unnamed bytes zero).
struct VykUpdaterXomCallbackEvent {
  int32_t type;        // 1 next check date, 2 system-update check, 3 game-patch check
  int32_t size;        // always 128
  int32_t errorCode;
  int32_t result;      // types 2 and 3
  char datetime[32];   // type 1: RFC 2822 local time, terminated
  char titleId[13];    // type 3
  char appVersion[6];  // type 3
  uint8_t reserved[61];
};
static_assert(sizeof(VykUpdaterXomCallbackEvent) == 128);

using VykUpdaterXomCallback = void (*)(VykUpdaterXomCallbackEvent event, void* arg);

// Module table row "Updater".
int32_t vykUpdaterXomInit();
int32_t vykUpdaterXomTerm();
// One listener at a time; its id is 1.  The listener runs with the adapter
// locked and must not call the adapter back.
int32_t vykUpdaterXomRegisterCallback(VykUpdaterXomCallback callback, void* arg, int32_t* id);
int32_t vykUpdaterXomUnregisterCallback(int32_t id);
