// Package information of a finished run, in a source file of its own so
// that a program can stand in for the reader alone.
#include <cstring>

#include "updater/game_update/game_update_internal.h"
#include "updater/game_update/game_update_result.h"

using namespace vyk::GameUpdate;

int32_t vykGameUpdateGetPkgInfoInternal(VykGameUpdateHandle* h, int32_t index, VykGameUpdatePkgInfo* info) {
  if (h == nullptr || info == nullptr) return kErrInvalidArgument;
  VykGameUpdateContext* c = h->context;
  if (c == nullptr) return kErrNotInitialized;
  vykNetPthreadMutexLock(&c->lock);
  int32_t ret = kErrNoPackageInfo;
  if (c->state == kStateNone) {
    ret = kErrState;
  } else if (c->state == kStateDone && index >= 0) {
    const VykGameUpdatePackage* r = c->packages;
    for (int32_t i = 0; r != nullptr && i < index; ++i) r = r->next;
    if (r != nullptr) {
      info->size = r->size;
      std::memcpy(info->digest, r->digest, 32);
      std::memcpy(info->manifestUrl, r->manifestUrl, sizeof info->manifestUrl);
      info->packageType = r->packageType;
      ret = 0;
    }
  }
  vykNetPthreadMutexUnlock(&c->lock);
  return ret;
}
