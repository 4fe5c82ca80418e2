// The request object both clients share: references held by every
// operation, abort and cancel flags for good, the HTTP ids recorded before
// the abort check and cleared before the HTTP request goes, and destroy
// that frees the object only when its last operation has ended.
#include <cstring>

#include "http/vyk_http.h"
#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

namespace vyk::ozm::auth {

int32_t createObject(const VykOzmAllocator* allocator, int32_t httpCtxId, int32_t httpTemplateId,
                     const char* mutexName, size_t objectSize, RequestObject** out) {
  if (allocator == nullptr || out == nullptr) return kManagerErrorInvalidArgument;
  *out = nullptr;
  if (allocator->malloc == nullptr || allocator->free == nullptr) return kManagerErrorInvalidArgument;
  void* block = allocator->malloc(objectSize, allocator->arg);
  if (block == nullptr) return kManagerErrorOutOfMemory;
  std::memset(block, 0, objectSize);
  auto* r = static_cast<RequestObject*>(block);
  r->httpCtxId = httpCtxId;
  r->httpTemplateId = httpTemplateId;
  r->allocator = *allocator;
  // The mutex's block names the record it came from: the object's own copy.
  r->mutex = new (r->allocator) Mutex();
  if (r->mutex == nullptr) {
    allocator->free(block, allocator->arg);
    return kManagerErrorOutOfMemory;
  }
  const int32_t ret = r->mutex->Init(mutexName, 0);
  if (ret < 0) {
    delete r->mutex;
    allocator->free(block, allocator->arg);
    return ret;
  }
  *out = r;
  return 0;
}

void takeRef(RequestObject* r) {
  ScopedLock held(*r->mutex);
  ++r->refCount;
}

void releaseRef(RequestObject* r) {
  bool last = false;
  {
    ScopedLock held(*r->mutex);
    if (r->refCount > 0) --r->refCount;
    last = r->refCount == 0 && r->destroyRequested != 0;
  }
  if (!last) return;
  // No operation holds the object and destroy was asked: nothing can reach
  // it any more.
  delete r->mutex;
  const VykOzmAllocator allocator = r->allocator;
  wipe(r, sizeof *r);
  allocator.free(r, allocator.arg);
}

int32_t abortObject(RequestObject* r, bool cancel) {
  if (r == nullptr) return kManagerErrorInvalidArgument;
  takeRef(r);
  int32_t ret = 0;
  {
    ScopedLock held(*r->mutex);
    r->aborted = 1;
    if (cancel) r->canceled = 1;
    if (r->httpReqId != 0) ret = vykHttpAbortRequest(r->httpReqId);
  }
  releaseRef(r);
  return ret;
}

int32_t destroyObject(RequestObject* r) {
  if (r == nullptr) return kManagerErrorInvalidArgument;
  takeRef(r);
  abortObject(r, false);
  {
    ScopedLock held(*r->mutex);
    r->destroyRequested = 1;
  }
  releaseRef(r);
  return 0;
}

int32_t checkAbort(RequestObject* r) {
  ScopedLock held(*r->mutex);
  return r->aborted != 0 || r->canceled != 0 ? kRequestErrorAborted : 0;
}

int32_t abortOr(RequestObject* r, int32_t result) {
  const int32_t aborted = checkAbort(r);
  return aborted < 0 ? aborted : result;
}

bool isAborted(RequestObject* r) {
  ScopedLock held(*r->mutex);
  return r->aborted != 0;
}

int32_t setHttpIds(RequestObject* r, int32_t connId, int32_t reqId) {
  ScopedLock held(*r->mutex);
  if (r->httpReqId != 0) return kManagerErrorInvalidArgument;
  r->httpConnId = connId;
  r->httpReqId = reqId;
  return 0;
}

void clearHttpIds(RequestObject* r) {
  ScopedLock held(*r->mutex);
  r->httpConnId = 0;
  r->httpReqId = 0;
}

}  // namespace vyk::ozm::auth
