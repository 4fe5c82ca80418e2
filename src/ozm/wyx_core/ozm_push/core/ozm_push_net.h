// The push client's network contexts: a network memory pool, a TLS
// context, an HTTP context and the shared online-service HTTP client on it.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"

namespace vyk::ozm::push {

constexpr uint32_t kNetPoolSize = 0x4000;
constexpr uint32_t kSslHeapSize = 0x40000;
constexpr uint32_t kHttpHeapSize = 0x20000;

// Creates the pool, the TLS and HTTP contexts and the shared client; on a
// failure nothing of them stays and every id reads -1.
int32_t NetInit();
int32_t NetTerm();
int32_t GetNetMemId();
int32_t GetSslCtxId();
int32_t GetHttpCtxId();
OzmHttpClient* GetOzmHttpClient();

}  // namespace vyk::ozm::push
