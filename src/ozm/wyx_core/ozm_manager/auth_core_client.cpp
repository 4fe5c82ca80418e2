// Request objects of the authentication-server client: made, given their
// time-outs, destroyed.
#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

int32_t vykOzmAuthCoreCreateRequest(const VykOzmAuthCoreConfig* config, VykOzmAuthCoreRequest** out) {
  if (config == nullptr || out == nullptr) return kManagerErrorInvalidArgument;
  *out = nullptr;
  auth::RequestObject* object = nullptr;
  const int32_t ret = auth::createObject(&config->allocator, config->httpCtxId, config->httpTemplateId,
                                         "VykOzmAuthCoreRequest", sizeof(VykOzmAuthCoreRequest), &object);
  if (ret < 0) return ret;
  *out = static_cast<VykOzmAuthCoreRequest*>(object);
  return 0;
}

int32_t vykOzmAuthCoreDestroyRequest(VykOzmAuthCoreRequest* request) { return auth::destroyObject(request); }

int32_t vykOzmAuthCoreSetTimeout(VykOzmAuthCoreRequest* request, uint32_t resolveRetry, uint32_t resolveTimeout,
                                 uint32_t connectTimeout, uint32_t sendTimeout, uint32_t recvTimeout) {
  if (request == nullptr) return kManagerErrorInvalidArgument;
  // Set by the thread that then runs the request, before it starts.
  auth::takeRef(request);
  request->timeouts[0] = resolveRetry;
  request->timeouts[1] = resolveTimeout;
  request->timeouts[2] = connectTimeout;
  request->timeouts[3] = sendTimeout;
  request->timeouts[4] = recvTimeout;
  auth::releaseRef(request);
  return 0;
}
