// Client life: init, run, abort and term.
#include <cstdio>
#include <cstring>

#include "platform/vyk_kernel.h"
#include "updater/game_update/game_update_internal.h"
#include "updater/game_update/game_update_result.h"

namespace vyk::GameUpdate {

// The list is detached from the context before its nodes are walked. Nodes are returned only when
// a free function was given.
void freePackages(VykGameUpdateContext* c) {
  VykGameUpdatePackage* r = c->packages;
  c->packages = nullptr;
  while (r != nullptr) {
    VykGameUpdatePackage* next = r->next;
    if (c->free != nullptr) c->free(r);
    r = next;
  }
}

}  // namespace vyk::GameUpdate

using namespace vyk::GameUpdate;

namespace {

// Allocates one block of T through the caller's allocator and zero-fills it, so every field starts
// at zero. A null result is passed through unchanged.
template <class T>
T* allocZero(void* (*allocate)(size_t)) {
  auto* p = static_cast<T*>(allocate(sizeof(T)));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

// Blocks are released in the reverse of their allocation order. The pointers are cleared even when
// there is no release function.
void freeBlocks(void (*release)(void*), VykGameUpdateHandle* h) {
  if (release != nullptr) {
    if (h->parse != nullptr) release(h->parse);
    if (h->http != nullptr) release(h->http);
    if (h->context != nullptr) release(h->context);
  }
  h->context = nullptr;
  h->http = nullptr;
  h->parse = nullptr;
}

}  // namespace

// Each bit in forms enables one text shape. The three shapes have lengths 5, 7 and 4, so at most
// one can match. For example, "01.05" gives 1 and 5, "01.0502" gives 1 and 502, and "1.05" gives 1
// and 5.
int32_t GameUpdateParseVersionStr(const char* text, uint16_t* major, uint16_t* minor, uint32_t forms) {
  if (text == nullptr || major == nullptr || minor == nullptr) return kErrInvalidArgument;
  // Reads at most 8 characters, so longer text matches no shape.
  const size_t n = strnlen(text, 8);
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  auto d = [&](size_t i) { return static_cast<uint16_t>(text[i] - '0'); };
  if (n == 5 && (forms & kVykGameUpdateVersionDD_DD) != 0 && digit(0) && digit(1) && text[2] == '.' && digit(3) &&
      digit(4)) {
    *major = static_cast<uint16_t>(d(0) * 10 + d(1));
    *minor = static_cast<uint16_t>(d(3) * 10 + d(4));
    return 0;
  }
  if (n == 7 && (forms & kVykGameUpdateVersionDD_DDDD) != 0 && digit(0) && digit(1) && text[2] == '.' &&
      digit(3) && digit(4) && digit(5) && digit(6)) {
    *major = static_cast<uint16_t>(d(0) * 10 + d(1));
    *minor = static_cast<uint16_t>((d(3) * 10 + d(4)) * 100 + d(5) * 10 + d(6));
    return 0;
  }
  if (n == 4 && (forms & kVykGameUpdateVersionD_DD) != 0 && digit(0) && text[1] == '.' && digit(2) && digit(3)) {
    *major = d(0);
    *minor = static_cast<uint16_t>(d(2) * 10 + d(3));
    return 0;
  }
  return kErrInvalidArgument;
}

// The handle is cleared first so that every failure leaves all three pointers null.
int32_t vykGameUpdateInitInternal(const VykGameUpdateInitParamInternal* param, VykGameUpdateHandle* h) {
  if (param == nullptr || h == nullptr) return kErrInvalidArgument;
  h->context = nullptr;
  h->http = nullptr;
  h->parse = nullptr;
  if (param->allocate == nullptr) return kErrNoMemory;
  h->context = allocZero<VykGameUpdateContext>(param->allocate);
  if (h->context != nullptr) h->http = allocZero<VykGameUpdateHttp>(param->allocate);
  // Each block is allocated only if the previous one succeeded; a single null check on parse
  // covers all three.
  if (h->http != nullptr) h->parse = allocZero<VykGameUpdateParse>(param->allocate);
  if (h->parse == nullptr) {
    freeBlocks(param->free, h);
    return kErrNoMemory;
  }
  VykGameUpdateContext* c = h->context;
  c->allocate = param->allocate;
  c->free = param->free;
  int32_t ret = 0;
  if (param->reserved != 0) ret = kErrInvalidArgument;
  if (ret == 0) {
    // titleId2 is used when it is non-empty. Thirteen bytes are copied and the last is overwritten
    // with a terminator, so at most 12 characters are kept.
    const char* id = param->titleId2[0] != '\0' ? param->titleId2 : param->titleId;
    std::memcpy(c->titleId, id, 13);
    c->titleId[12] = '\0';
    // The id goes into the address path and the digest.
    if (!nameSafe(c->titleId)) ret = kErrInvalidArgument;
  }
  // An empty appVersion leaves curMajor and curMinor at zero from allocZero; otherwise the text
  // must have the DD.DD shape.
  if (ret == 0 && param->appVersion[0] != '\0') {
    ret = GameUpdateParseVersionStr(param->appVersion, &c->curMajor, &c->curMinor, kVykGameUpdateVersionDD_DD);
  }
  if (ret < 0) {
    freeBlocks(param->free, h);
    return ret;
  }
  c->systemVersion = param->systemVersion;
  std::memcpy(c->contentId, param->contentId, sizeof c->contentId);
  c->contentId[sizeof c->contentId - 1] = '\0';

  // From here on, a failure must also destroy the lock.
  ret = vykNetPthreadMutexInit(&c->lock, "VykGameUpdate");
  if (ret < 0) {
    freeBlocks(param->free, h);
    return ret;
  }
  // Sets every id to -1 so that the cleanup calls below skip anything that was never created.
  httpInit(h);
  ret = httpCreateTemplate(h);
  if (ret >= 0) ret = httpPrepareTransaction(h);
  if (ret >= 0) ret = GameUpdateVersionFileParseInit(h);
  if (ret < 0) {
    httpTerminateTransaction(h);
    httpDeleteTemplate(h);
    vykNetPthreadMutexDestroy(&c->lock);
    freeBlocks(param->free, h);
    return ret;
  }
  // The handle becomes Ready only after every setup step has succeeded.
  c->state = kStateReady;
  return 0;
}

int32_t vykGameUpdateRunInternal(VykGameUpdateHandle* h, VykGameUpdateResultInternal* result) {
  if (h == nullptr || result == nullptr) return kErrInvalidArgument;
  VykGameUpdateContext* c = h->context;
  if (c == nullptr) return kErrNotInitialized;
  vykNetPthreadMutexLock(&c->lock);
  const int32_t state = c->state;
  // A second run while one is active, or while an abort is in progress, is refused with kErrBusy.
  if (state == kStateRunning || state == kStateAborting) {
    vykNetPthreadMutexUnlock(&c->lock);
    return kErrBusy;
  }
  // A finished handle answers 0 again without touching result.
  if (state == kStateDone) {
    vykNetPthreadMutexUnlock(&c->lock);
    return 0;
  }
  if (state != kStateReady) {
    vykNetPthreadMutexUnlock(&c->lock);
    return kErrState;
  }
  c->state = kStateRunning;
  // The lock is released for the whole exchange so that Abort can act during it.
  vykNetPthreadMutexUnlock(&c->lock);

  int32_t ret = 0;
  int32_t testPatch = 0;
  // When the test-patch setting is on, a fixed "newer" answer is given and no network request is
  // made.
  if (vykNetRegMgrGetOzmTestPatch(&testPatch) >= 0 && testPatch != 0) {
    result->kind = 1;
    std::memcpy(result->version, "00.00", 6);
    result->flags = 0x12;
  } else {
    ret = httpRunTransaction(h);
    if (ret >= 0) {
      vykNetPthreadMutexLock(&c->lock);
      std::memcpy(result->tagName, c->tagName, 17);
      result->flags = c->flags;
      // A required system version above this system's gives kind 2. A latest version of 0.0 gives
      // kind 0. Anything else gives kind 1, printed modulo 100; for example, 1.5 becomes "01.05"
      // and fits the 6-byte field.
      if (c->requiredSystemVersion > c->systemVersion) {
        result->kind = 2;
        result->requiredSystemVersion = c->requiredSystemVersion;
      } else if (c->latestMajor == 0 && c->latestMinor == 0) {
        result->kind = 0;
      } else {
        result->kind = 1;
        std::snprintf(result->version, sizeof result->version, "%02u.%02u", c->latestMajor % 100u,
                      c->latestMinor % 100u);
        result->requiredSystemVersion = c->requiredSystemVersion;
        // Counts the parsed packages; the title and change-information address are taken from the
        // last one.
        int32_t count = 0;
        const VykGameUpdatePackage* last = nullptr;
        for (const VykGameUpdatePackage* r = c->packages; r != nullptr; r = r->next) {
          ++count;
          last = r;
        }
        result->packageCount = count;
        if (last != nullptr) {
          std::memcpy(result->title, last->title, sizeof result->title);
          std::memcpy(result->changeInfoUrl, last->changeInfoUrl, sizeof result->changeInfoUrl);
        }
      }
      vykNetPthreadMutexUnlock(&c->lock);
    }
  }
  // The handle ends in Done even on failure. If Abort switched it to Aborting meanwhile,
  // kErrAborted replaces the transaction result.
  vykNetPthreadMutexLock(&c->lock);
  const int32_t before = c->state;
  c->state = kStateDone;
  vykNetPthreadMutexUnlock(&c->lock);
  return before == kStateAborting ? kErrAborted : ret;
}

int32_t vykGameUpdateAbortInternal(VykGameUpdateHandle* h) {
  if (h == nullptr) return kErrInvalidArgument;
  VykGameUpdateContext* c = h->context;
  if (c == nullptr) return kErrNotInitialized;
  int32_t ret = vykNetPthreadMutexLock(&c->lock);
  if (ret < 0) return ret;
  // Acts only on a running transaction; in any other state it returns 0 with no effect.
  if (c->state == kStateRunning) {
    httpAbortTransaction(h);
    c->state = kStateAborting;
  }
  vykNetPthreadMutexUnlock(&c->lock);
  return 0;
}

int32_t vykGameUpdateTermInternal(VykGameUpdateHandle* h) {
  if (h == nullptr) return kErrInvalidArgument;
  VykGameUpdateContext* c = h->context;
  if (c == nullptr) return kErrNotInitialized;
  // Saved now because the context that holds it is freed along with the blocks.
  void (*release)(void*) = c->free;
  vykNetPthreadMutexLock(&c->lock);
  if (c->state == kStateRunning) {
    httpAbortTransaction(h);
    c->state = kStateAborting;
  }
  // Polls every 100 ms with the lock released, waiting for Run to replace Aborting with Done.
  while (c->state == kStateAborting) {
    vykNetPthreadMutexUnlock(&c->lock);
    vykKernelUsleep(100000);
    vykNetPthreadMutexLock(&c->lock);
  }
  if (c->state == kStateDone) {
    freePackages(c);
  } else if (c->state != kStateReady) {
    vykNetPthreadMutexUnlock(&c->lock);
    return kErrState;
  }
  vykNetPthreadMutexUnlock(&c->lock);
  httpTerminateTransaction(h);
  httpDeleteTemplate(h);
  c->state = kStateNone;
  vykNetPthreadMutexDestroy(&c->lock);
  freeBlocks(release, h);
  return 0;
}
