// The push client's network contexts, made once at start and released in
// the reverse order; a failed start leaves none of them behind.
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ssl/vyk_ssl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace vyk::ozm::push {

namespace {

// -1 marks a context not created; Teardown and the getters depend on it.
int32_t s_netMemId = -1;
int32_t s_sslCtxId = -1;
int32_t s_httpCtxId = -1;
OzmHttpClient* s_ozmHttpClient = nullptr;

// Releases in the reverse order of creation and resets each handle. A second call, or a call after
// a partial NetInit, therefore releases only what exists.
void Teardown() {
  if (s_ozmHttpClient != nullptr) {
    s_ozmHttpClient->Destroy();
    delete s_ozmHttpClient;
    s_ozmHttpClient = nullptr;
  }
  if (s_httpCtxId >= 0) vykHttpTerm(s_httpCtxId);
  s_httpCtxId = -1;
  if (s_sslCtxId >= 0) vykSslTerm(s_sslCtxId);
  s_sslCtxId = -1;
  if (s_netMemId >= 0) vykNetPoolDestroy(s_netMemId);
  s_netMemId = -1;
}

}  // namespace

int32_t NetInit() {
  // Contexts from an earlier NetInit must first be released by NetTerm.
  VYK_OZM_ASSERT(s_netMemId < 0 && s_sslCtxId < 0 && s_httpCtxId < 0);
  int32_t ret = vykNetPoolCreate("VykOzmPushNetPool", kNetPoolSize, 0);
  if (ret < 0) {
    Teardown();
    return ret;
  }
  s_netMemId = ret;
  ret = vykSslInit(kSslHeapSize);
  if (ret < 0) {
    Teardown();
    return ret;
  }
  s_sslCtxId = ret;
  // The HTTP context is built on the pool and TLS context made just above, which fixes this order.
  ret = vykHttpInit(s_netMemId, s_sslCtxId, kHttpHeapSize);
  if (ret < 0) {
    Teardown();
    return ret;
  }
  s_httpCtxId = ret;
  VykOzmAllocatorEx* allocator = vykOzmPushMemoryGetAllocatorEx();
  // The client draws its memory from the push heap's extended allocator.
  s_ozmHttpClient = new (*allocator) OzmHttpClient(allocator);
  if (s_ozmHttpClient == nullptr) {
    Teardown();
    return kPushErrorOutOfMemory;
  }
  // A failed client Init goes through Teardown too, which calls the client's Destroy before
  // deleting it.
  ret = s_ozmHttpClient->Init(s_httpCtxId);
  if (ret < 0) {
    Teardown();
    return ret;
  }
  return 0;
}

int32_t NetTerm() {
  Teardown();
  return 0;
}

int32_t GetNetMemId() { return s_netMemId; }
int32_t GetSslCtxId() { return s_sslCtxId; }
int32_t GetHttpCtxId() { return s_httpCtxId; }

// Valid only between a successful NetInit and NetTerm.
OzmHttpClient* GetOzmHttpClient() {
  VYK_OZM_ASSERT(s_ozmHttpClient != nullptr);
  return s_ozmHttpClient;
}

}  // namespace vyk::ozm::push
