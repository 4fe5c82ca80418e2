// The client's HTTPS exchange: template, document address with its digest,
// and the transaction that streams the body into the parser.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "http/http_auth.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "platform/vyk_digest.h"
#include "ssl/vyk_ssl.h"
#include "updater/game_update/game_update_internal.h"
#include "updater/game_update/game_update_result.h"

using namespace vyk::GameUpdate;

namespace {

constexpr int32_t kPoolSize = 16384;
constexpr uint32_t kSslHeap = 131072;
constexpr uint32_t kHttpHeap = 32768;
constexpr int64_t kMaxDocument = 65536;

// A setting without built-in value; its absence is logged once per name.
const char* setting(const char* name, std::atomic<bool>& logged) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return v;
  if (!logged.exchange(true)) {
    std::printf("[ERROR][GameUpdate] setting not set: %s\n", name);
    std::fflush(stdout);
  }
  return nullptr;
}

std::atomic<bool> keyLogged{false}, prefixLogged{false}, suffixLogged{false};

// The six known environment names, comma-separated; the third is marked.
bool isMarkedEnvironment(const char* env) {
  const char* list = std::getenv("VYK_PATCH_ENVIRONMENTS");
  if (list == nullptr) return false;
  int index = 0;
  const char* p = list;
  while (index < 6) {
    const char* end = std::strchr(p, ',');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == 0) return false;  // an empty name ends the table
    if (n == std::strlen(env) && strncasecmp(p, env, n) == 0) return index == 2;
    if (end == nullptr) return false;
    p = end + 1;
    ++index;
  }
  return false;
}

// Only the proxy is given credentials; an origin server asking gets none.
int32_t httpAuthCallback(int32_t, int32_t authType, const char*, char* username, char* password, int32_t,
                         uint8_t**, size_t*, int32_t*, void* userArg) {
  auto* http = static_cast<VykGameUpdateHttp*>(userArg);
  if (http == nullptr || (authType != VYK_HTTP_AUTH_PROXY_BASIC && authType != VYK_HTTP_AUTH_PROXY_DIGEST)) {
    return -1;
  }
  std::memcpy(username, http->proxyUser, 64);
  std::memcpy(password, http->proxyPassword, 64);
  return 0;
}

}  // namespace

// The 64 hex digits become a 32-byte key, and the message is "<envName>_<titleId>". Two digits are
// written per digest byte for as long as outLength allows; no terminator is added.
int32_t GameUpdateGetHmacSha256Str(const char* envName, const char* titleId, char* out, size_t outLength) {
  if (envName == nullptr || titleId == nullptr || out == nullptr) return kErrInvalidArgument;
  const char* keyText = setting("VYK_PATCH_DIGEST_KEY", keyLogged);
  if (keyText == nullptr || std::strlen(keyText) != 64) return kErrInvalidArgument;
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) {
    const int hi = hexValue(keyText[2 * i]);
    const int lo = hexValue(keyText[2 * i + 1]);
    if (hi < 0 || lo < 0) return kErrInvalidArgument;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  char message[30];
  std::snprintf(message, sizeof message, "%s_%s", envName, titleId);
  uint8_t digest[32];
  const int32_t ret = vykHmacSha256Digest(key, sizeof key, message, std::strlen(message), digest);
  // The key bytes are wiped as soon as the digest has been computed.
  std::memset(key, 0, sizeof key);
  if (ret < 0) return ret;
  static const char kHex[] = "0123456789abcdef";
  size_t at = 0;
  for (int i = 0; i < 32 && at + 2 <= outLength; ++i) {
    out[at++] = kHex[digest[i] >> 4];
    out[at++] = kHex[digest[i] & 0xf];
  }
  return 0;
}

namespace vyk::GameUpdate {

int32_t httpInit(VykGameUpdateHandle* h) {
  VykGameUpdateHttp* x = h->http;
  // An id of -1 means the object was not created, and the teardown functions skip it.
  x->poolId = x->sslId = x->httpId = x->templateId = x->connectionId = x->requestId = -1;
  return 0;
}

int32_t httpCreateTemplate(VykGameUpdateHandle* h) {
  VykGameUpdateHttp* x = h->http;
  int32_t ret = vykNetInit();
  // Set whatever vykNetInit returned, so httpDeleteTemplate always calls vykNetTerm afterwards.
  x->netStarted = true;
  if (ret >= 0) {
    x->poolId = vykNetPoolCreate("VykGameUpdate", kPoolSize, 0);
    ret = x->poolId;
  }
  if (ret >= 0) {
    x->sslId = vykSslInit(kSslHeap);
    ret = x->sslId;
  }
  if (ret >= 0) {
    x->httpId = vykHttpInit(x->poolId, x->sslId, kHttpHeap);
    ret = x->httpId;
  }
  if (ret >= 0) {
    x->templateId = vykHttpCreateTemplate(x->httpId, "QZ7GameUpdate/1.00", VYK_HTTP_VERSION_1_1, 1);
    ret = x->templateId;
  }
  // Each step runs only after the previous one succeeded. A failure unwinds everything created so
  // far.
  if (ret < 0) {
    httpDeleteTemplate(h);
    return ret;
  }
  const int32_t t = x->templateId;
  vykHttpSetConnectTimeOut(t, 30000000);
  vykHttpSetRecvTimeOut(t, 60000000);
  vykHttpSetSendTimeOut(t, 60000000);
  vykHttpRemoveRequestHeader(t, "Accept");
  vykHttpRemoveRequestHeader(t, "Accept-Encoding");
  vykHttpRemoveRequestHeader(t, "Accept-Charset");
  // The certificate date checks stay on: an expired server certificate
  // must not pass.
  vykHttpsEnableOptionPrivate(t, 0x525);

  int32_t flag = 0;
  int32_t port = 0;
  char server[256] = {};
  // The proxy is used only when every setting read succeeds, the flag is set, the server is
  // non-empty and the port is in 1..65535; otherwise the connection is direct.
  if (vykNetRegMgrGetOzmTppsProxyFlag(&flag) >= 0 && flag != 0 && vykNetRegMgrGetOzmTppsProxySvr(server) >= 0 &&
      server[0] != '\0' && vykNetRegMgrGetOzmTppsProxyPort(&port) >= 0 && port >= 1 && port <= 65535 &&
      vykNetRegMgrGetOzmTppsProxyUser(x->proxyUser) >= 0 && vykNetRegMgrGetOzmTppsProxyPwd(x->proxyPassword) >= 0) {
    vykHttpSetProxy(t, 1, 1, server, static_cast<uint16_t>(port));
    vykHttpSetAuthInfoCallback(t, httpAuthCallback, x);
  }
  return 0;
}

int32_t httpPrepareTransaction(VykGameUpdateHandle* h) {
  VykGameUpdateHttp* x = h->http;
  VykGameUpdateContext* c = h->context;
  int32_t ret = vykNetRegMgrGetOzmEnv(x->envName);
  if (ret < 0) return ret;
  // The environment name is cut to 16 characters before it is checked, because it goes into the
  // host name and the path.
  x->envName[16] = '\0';
  if (!nameSafe(x->envName)) return kErrInvalidArgument;
  int32_t fake = 0;
  // fake stays 0 outside the marked environment; in the marked environment it is reset to 0 when
  // the read fails.
  if (isMarkedEnvironment(x->envName) && vykNetRegMgrGetFakeFinalized(&fake) < 0) fake = 0;
  const char* prefix = setting("VYK_PATCH_HOST_PREFIX", prefixLogged);
  const char* suffix = setting("VYK_PATCH_HOST_SUFFIX", suffixLogged);
  if (prefix == nullptr || suffix == nullptr) return kErrInvalidArgument;
  // Zero-filled with 65 bytes, so the 64 digits written are followed by a terminator.
  char digest[65] = {};
  ret = GameUpdateGetHmacSha256Str(x->envName, c->titleId, digest, sizeof digest);
  if (ret < 0) return ret;
  char url[256];
  std::snprintf(url, sizeof url, "https://%s%s%s/plo/%s/%s/%s/%s%s", prefix, x->envName, suffix, x->envName,
                c->titleId, digest, c->titleId, fake == 1 ? "-f-ver.xml" : "-ver.xml");
  x->connectionId = vykHttpCreateConnectionWithURL(x->templateId, url, 0);
  if (x->connectionId < 0) {
    ret = x->connectionId;
    // Reset to -1 so that teardown does not delete an id that was never created.
    x->connectionId = -1;
    return ret;
  }
  x->requestId = vykHttpCreateRequestWithURL(x->connectionId, VYK_HTTP_METHOD_GET, url, 0);
  if (x->requestId < 0) {
    ret = x->requestId;
    x->requestId = -1;
    return ret;
  }
  return 0;
}

int32_t httpRunTransaction(VykGameUpdateHandle* h) {
  VykGameUpdateHttp* x = h->http;
  VykGameUpdateContext* c = h->context;
  int32_t ret = vykHttpSendRequest(x->requestId, nullptr, 0);
  if (ret < 0) return ret;
  ret = vykHttpGetStatusCode(x->requestId, &x->status);
  if (ret < 0) return ret;
  const int32_t s = x->status;
  // These statuses count as "no patch information": bit 0x2 is set in the flags, nothing is
  // parsed, and success is returned.
  if (s == 403 || s == 404 || s == 500 || s == 501 || s == 503) {
    x->contentLength = 0;
    vykNetPthreadMutexLock(&c->lock);
    c->flags |= 0x2;
    vykNetPthreadMutexUnlock(&c->lock);
    return 0;
  }
  if (s != 200) return kErrHttpStatus;
  int32_t kind = 0;
  uint64_t length = 0;
  ret = vykHttpGetResponseContentLength(x->requestId, &kind, &length);
  // A chunked reply or one without a length is read to its end under the
  // same cap; only an announced length of 0 means "no document".
  const bool known = ret >= 0 && kind == 0;
  // An announced length of 65536 or more is refused before any of the body is read.
  if (known && length >= static_cast<uint64_t>(kMaxDocument)) return kErrHttpStatus;
  if (known && length == 0) return 0;
  x->contentLength = known ? static_cast<int64_t>(length) : -1;
  int64_t total = 0;
  // With a known length, reading continues until that many bytes have arrived; otherwise it
  // continues until the server sends 0. The running total is checked before each chunk is parsed.
  while (!known || total < static_cast<int64_t>(length)) {
    const int32_t n = vykHttpReadData(x->requestId, x->buffer, sizeof x->buffer);
    if (n < 0) return n;
    if (n == 0) break;  // the server closed early: end of what there is
    total += n;
    if (total >= kMaxDocument) return kErrHttpStatus;
    ret = GameUpdateVersionFileParse(h, x->buffer, n);
    if (ret < 0) return ret;
  }
  // Parsing is finished only after the whole body has been read, and its result becomes the
  // transaction's result.
  return GameUpdateVersionFileParseTerm(h);
}

int32_t httpAbortTransaction(VykGameUpdateHandle* h) {
  // Does nothing when no request exists.
  if (h->http == nullptr || h->http->requestId < 0) return 0;
  return vykHttpAbortRequest(h->http->requestId);
}

void httpTerminateTransaction(VykGameUpdateHandle* h) {
  VykGameUpdateHttp* x = h->http;
  if (x == nullptr) return;
  // The request is deleted before its connection. The ids are reset, so a second call does
  // nothing.
  if (x->requestId >= 0) vykHttpDeleteRequest(x->requestId);
  x->requestId = -1;
  if (x->connectionId >= 0) vykHttpDeleteConnection(x->connectionId);
  x->connectionId = -1;
}

// Teardown runs in the reverse of creation order: template, HTTP, SSL, pool, then the network
// library.
void httpDeleteTemplate(VykGameUpdateHandle* h) {
  VykGameUpdateHttp* x = h->http;
  if (x == nullptr) return;
  if (x->templateId >= 0) vykHttpDeleteTemplate(x->templateId);
  x->templateId = -1;
  if (x->httpId >= 0) vykHttpTerm(x->httpId);
  x->httpId = -1;
  if (x->sslId >= 0) vykSslTerm(x->sslId);
  x->sslId = -1;
  if (x->poolId >= 0) vykNetPoolDestroy(x->poolId);
  x->poolId = -1;
  if (x->netStarted) vykNetTerm();
  x->netStarted = false;
}

}  // namespace vyk::GameUpdate
