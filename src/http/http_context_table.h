// The global state and the context table, shared by the frame's sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http_internal.h"
#include "platform/memory_space.h"

namespace vyk::http {

struct CtxSlot {
  int32_t id = 0;  // slot index + 1, for ever
  int32_t libnetMemId = 0;
  int32_t libsslCtxId = 0;
  VykLibcMspace heap = nullptr;
  size_t heapSize = 0;
  void* heapBlock = nullptr;
  uint8_t inUse = 0;
  VykPthreadMutex mutex = nullptr;  // "VykLibHttpCtx", recursive
  VykHttpObjectHeader* lists[3] = {};
  VykHttpListCounters counters[3] = {};
  void* cookieCommonInfo = nullptr;
  void* redirectConf = nullptr;
  void* authConf = nullptr;
};

struct HttpGlobals {
  int32_t initialised = 0;
  VykPthreadMutex globalLock = nullptr;  // "VykLibHttp", recursive
  CtxSlot ctxs[VYK_HTTP_CTX_MAX];
  int32_t lastUpdatedCtxId = 0;
  uint8_t tableReady = 0;
  int32_t enableAcceptEncodingGzipDefault = 0;
};

HttpGlobals& globals();

}  // namespace vyk::http
