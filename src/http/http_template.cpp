// Templates: the settings record with its defaults and User-Agent header,
// its copies into connections and requests, and the freeing of what a
// record owns.
#include <cstdio>
#include <cstring>

#include "http/http_internal.h"
#include "platform/vyk_kernel.h"

namespace {

// Room beyond the caller's agent: a space, "libhttp/", a version of up to 7 characters, the fixed
// suffix and the terminating zero. This comes to 29 bytes, within 30.
constexpr size_t kUserAgentExtra = 30;
// Upper bounds on the copies made by _vykHttpCopyTmpl; each is passed as the maximum to
// _vykHttpStrdupOnCtx.
constexpr size_t kProxyHostMax = 255;
constexpr size_t kCredentialMax = 256;

// An empty agent is handled the same as a missing one: no agent text and no space.
bool agentGiven(const char* agent) { return agent != nullptr && agent[0] != '\0'; }

void setDefaults(VykHttpTemplate* t, int32_t httpVer, int32_t autoProxyConf) {
  t->httpVer = httpVer;
  t->proxyMode = 0;
  t->keepAlive = 0;
  t->autoRedirect = 1;
  t->cookieEnabled = 1;
  t->basicAuthEnabled = 1;
  t->digestAuthEnabled = 1;
  t->proxyAuthEnabled = 1;
  t->autoProxyConf = autoProxyConf;
  t->http09Enabled = 0;
  t->nonblock = 0;
  t->resolveRetry = VYK_HTTP_DEFAULT_RESOLVE_RETRY;
  t->resolveTimeOut = VYK_HTTP_DEFAULT_RESOLVE_TIMEOUT;
  t->connectTimeOut = VYK_HTTP_DEFAULT_CONNECT_TIMEOUT;
  t->recvTimeOut = VYK_HTTP_DEFAULT_RECV_TIMEOUT;
  t->sendTimeOut = VYK_HTTP_DEFAULT_SEND_TIMEOUT;
  t->redirectMax = VYK_HTTP_DEFAULT_REDIRECT_MAX;
  t->authRetryMax = VYK_HTTP_DEFAULT_AUTH_RETRY_MAX;
  t->responseHeaderMaxSize = VYK_HTTP_DEFAULT_RESPONSE_HEADER_MAX;
  t->recvBlockSize = VYK_HTTP_DEFAULT_RECV_BLOCK_SIZE;
  t->httpsFlags = VYK_HTTP_DEFAULT_HTTPS_FLAGS;
  // -1 means no epoll. The priority and policy defaults of -1 below make _vykHttpResetSockPriority
  // skip those options.
  t->epollId = -1;
  t->proxyPort = 0;
  t->ifMode = 0;
  t->acceptEncodingGzip = _vykHttpGzipDefault();
  t->sslVersion = 0;
  t->priorityOption = -1;
  t->policyOption = -1;
  t->chunkedTransfer = 0;
  // Templates get a socket-creation record only from a later platform version.
  static_assert(VYK_HTTP_BUILD_VERSION < VYK_HTTP_SOCKET_CREATION_VERSION);
  t->socketCreation = nullptr;
}

}  // namespace

int32_t _vykHttpGetSystemSwVersion(char out[8]) {
  VykKernelSystemSwVersion record{};
  record.size = sizeof record;
  int32_t ret = vykKernelGetSystemSwVersion(&record);
  // When the kernel call fails, the version reads "0.00", and the failure code is still returned.
  uint32_t word = ret == 0 ? record.number : 0;
  // Two decimal digits per byte, one in each half-byte: 0x01500000 is 1.50.
  int major = static_cast<int>(((word >> 28) & 0xf) * 10 + ((word >> 24) & 0xf));
  int minor = static_cast<int>(((word >> 20) & 0xf) * 10 + ((word >> 16) & 0xf));
  // The largest possible output is "165.165" (15*10+15 on each side): 7 characters plus the zero,
  // which fits the 8 bytes.
  std::snprintf(out, 8, "%d.%02d", major, minor);
  return ret;
}

// Called with a null out, it only reports the size needed in *size. For example, agent "App" needs
// 3+30 = 33 bytes. The text is the agent and a space, when one is given, followed by the library
// part.
int32_t _vykHttpCreateUserAgentStr(char* out, const char* agent, size_t* size) {
  if (size == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  size_t need = (agentGiven(agent) ? std::strlen(agent) : 0) + kUserAgentExtra;
  if (out == nullptr) {
    *size = need;
    return 0;
  }
  if (*size < need) return VYK_HTTP_ERROR_INSUFFICIENT;
  char version[8];
  _vykHttpGetSystemSwVersion(version);
  std::snprintf(out, *size, "%s%slibhttp/%s (Veldrix 4)", agentGiven(agent) ? agent : "",
                agentGiven(agent) ? " " : "", version);
  return 0;
}

// Every owned member is freed through the context encoded in the record's id. Each pointer is then
// set to null, so the record keeps no pointer to freed memory.
void _vykHttpFreeTmplMember(VykHttpTemplate* record) {
  if (record == nullptr) return;
  int32_t ctxId = _vykHttpIdCtx(record->header.id);
  _vykHttpFreeHeaderListOnCtx(ctxId, record->headers);
  record->headers = nullptr;
  _vykHttpCtxFree(ctxId, record->proxyHost);
  record->proxyHost = nullptr;
  _vykHttpCtxFree(ctxId, record->userName);
  record->userName = nullptr;
  _vykHttpCtxFree(ctxId, record->password);
  record->password = nullptr;
  _vykHttpCtxFree(ctxId, record->socketCreation);
  record->socketCreation = nullptr;
}

int32_t _vykHttpCreateTemplate(int32_t ctxId, const char* userAgent, int32_t httpVer,
                               int32_t autoProxyConf) {
  // Only the 1.0 and 1.1 version numbers are accepted, and the check runs before any memory is
  // taken.
  if (httpVer != VYK_HTTP_VERSION_1_0 && httpVer != VYK_HTTP_VERSION_1_1)
    return VYK_HTTP_ERROR_UNKNOWN_VERSION;
  auto* t = static_cast<VykHttpTemplate*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpTemplate)));
  if (t == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(t, 0, sizeof *t);
  // The members are freed through the id's context before the id is given.
  t->header.id = static_cast<int32_t>(VYK_HTTP_KIND_TEMPLATE << 28) | (ctxId << 16);

  size_t size = 0;
  // First call measures the size, second call builds the text.
  _vykHttpCreateUserAgentStr(nullptr, userAgent, &size);
  char* agent = static_cast<char*>(_vykHttpCtxMalloc(ctxId, size));
  int32_t ret = agent != nullptr ? _vykHttpCreateUserAgentStr(agent, userAgent, &size)
                                 : VYK_HTTP_ERROR_OUT_OF_MEMORY;
  if (ret == 0) ret = _vykHttpCreateExtraHeaderOnCtx(ctxId, &t->headers, "User-Agent", agent);
  if (ret == 0) {
    setDefaults(t, httpVer, autoProxyConf);
    ret = _vykHttpInsertObjectOnCtx(ctxId, &t->header, VYK_HTTP_LIST_TEMPLATE);
  }
  // The temporary agent text is freed on every path.
  _vykHttpCtxFree(ctxId, agent);
  if (ret < 0) {
    _vykHttpFreeTmplMember(t);
    _vykHttpCtxFree(ctxId, t);
  }
  return ret;
}

// Done under the library lock. A byte copy of the whole record is followed by clearing the list
// links, the reference count and every owned pointer. dst therefore shares no memory with src, and
// a failure frees only what dst itself got.
int32_t _vykHttpCopyTmpl(const VykHttpTemplate* src, VykHttpTemplate* dst) {
  if (src == nullptr || dst == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t ctxId = _vykHttpIdCtx(src->header.id);
  int32_t ret = 0;
  _vykHttpLock();
  std::memcpy(dst, src, sizeof *dst);
  dst->header.next = nullptr;
  dst->header.prev = nullptr;
  dst->header.refCount = 0;
  dst->proxyHost = nullptr;
  dst->userName = nullptr;
  dst->password = nullptr;
  dst->reserved0 = 0;
  dst->headers = nullptr;
  dst->socketCreation = nullptr;
  struct {
    const char* from;
    char** to;
    size_t max;
  } texts[] = {{src->proxyHost, &dst->proxyHost, kProxyHostMax},
               {src->userName, &dst->userName, kCredentialMax},
               {src->password, &dst->password, kCredentialMax}};
  // Each text is duplicated with its own limit, and the first failure stops the loop.
  for (auto& t : texts) {
    if (t.from == nullptr) continue;
    *t.to = _vykHttpStrdupOnCtx(ctxId, t.from, t.max);
    if (*t.to == nullptr) {
      ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
      break;
    }
  }
  if (ret == 0) ret = _vykHttpCopyHeaderListOnCtx(ctxId, &dst->headers, src->headers);
  if (ret == 0 && src->socketCreation != nullptr) {
    dst->socketCreation =
        static_cast<VykHttpSocketCreation*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpSocketCreation)));
    if (dst->socketCreation == nullptr)
      ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
    else
      *dst->socketCreation = *src->socketCreation;
  }
  if (ret < 0) _vykHttpFreeTmplMember(dst);
  _vykHttpUnlock();
  return ret;
}

// Reads at most length bytes of host. The new copy is made before the old one is freed, so on
// VYK_HTTP_ERROR_OUT_OF_MEMORY the record keeps its old host.
int32_t _vykHttpSetProxyHost(VykHttpTemplate* record, const char* host, size_t length) {
  if (record == nullptr || host == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  size_t n = strnlen(host, length);
  // Only the whole stored text counts as equal: a shorter host that begins
  // the stored one replaces it.
  if (record->proxyHost != nullptr && std::strlen(record->proxyHost) == n &&
      std::memcmp(record->proxyHost, host, n) == 0)
    return 0;
  int32_t ctxId = _vykHttpIdCtx(record->header.id);
  char* copy = static_cast<char*>(_vykHttpCtxMalloc(ctxId, n + 1));
  if (copy == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memcpy(copy, host, n);
  copy[n] = '\0';
  _vykHttpCtxFree(ctxId, record->proxyHost);
  record->proxyHost = copy;
  return 0;
}
