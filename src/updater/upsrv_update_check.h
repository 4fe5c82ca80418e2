// The update-service core's system-software check, as the online-service
// manager runs it before it refreshes tokens.
#pragma once

#include <cstdint>

struct UpsrvUpdateChecker;

struct VykUpsrvUpdateCheckParam {
  int32_t level;
  int32_t one;          // always 1
  char titleId[16];     // up to 12 characters, zero-filled
  int32_t reserved[2];  // 0
};

struct VykUpsrvUpdateCheckResult {
  int32_t answer;  // 1: an update of the asked level is needed
};

int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker** out);
int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker* handler);
int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result);
