// The online-service clients' HTTP: one shared template, and transactions
// that carry a user's bearer token and turn a refusal into a result code.
// Neither the token nor the header made from it is ever logged.
#include <string.h>

#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

namespace {

// Prefix of the Authorization value. The header lets that value be at most 270 characters.
constexpr char kBearer[] = "Bearer ";
// One byte is reserved for the terminating zero, so at most 4095 body bytes are read.
constexpr size_t kErrorBodySize = 4096;

}  // namespace

int32_t OzmHttpClient::Init(int32_t httpContextId) {
  // 2 selects HTTP/1.1, and a null user agent uses the library's own.
  int32_t ret = m_template.Init(httpContextId, nullptr, 2, false);
  if (ret < 0) {
    // A failed Init leaves the template unset, so Destroy here is harmless.
    m_template.Destroy();
    return ret;
  }
  m_httpContextId = httpContextId;
  return 0;
}

int32_t OzmHttpClient::Destroy() { return m_template.Destroy(); }

OzmHttpTrans::OzmHttpTrans(OzmHttpClient* client, const OzmOnlineId& onlineId)
    : HttpTrans(client != nullptr ? client->GetAllocator() : nullptr),
      m_client(client),
      m_onlineId(onlineId) {}

int32_t OzmHttpTrans::BuildAuthorizationHeader(const char* token, char* buffer, size_t size) {
  if (token == nullptr || buffer == nullptr) return kObjectErrorInvalidArgument;
  // The buffer is zeroed first, so the copied text is terminated. On error the caller gets an
  // empty string.
  std::memset(buffer, 0, size);
  const size_t prefix = sizeof kBearer - 1;
  const size_t length = std::strlen(token);
  // For example, a 10-character token needs 7 + 10 + 1 = 18 bytes. The buffer used below has 271
  // bytes, so tokens up to 263 characters fit.
  if (prefix + length + 1 > size) return kObjectErrorBufferTooSmall;
  std::memcpy(buffer, kBearer, prefix);
  std::memcpy(buffer + prefix, token, length);
  return 0;
}

int32_t OzmHttpTrans::SetRequestAccessToken(Handle* handle) {
  if (!IsInit()) return kObjectErrorNotInitialized;
  OzmAccessToken token;
  int32_t ret = OzmAccessToken::GetAccessToken(handle, m_onlineId, &token);
  if (ret < 0) return ret;
  // The token text ends within its field; one that fills it whole has
  // lost its end and is not sent.
  const size_t length = strnlen(token.Get().token, sizeof token.Get().token);
  if (length == sizeof token.Get().token) return kObjectErrorBufferTooSmall;
  // Zero-filled, so the copied token text is terminated.
  char text[sizeof token.Get().token] = {};
  std::memcpy(text, token.Get().token, length);
  char value[kAuthorizationMax + 1];
  ret = BuildAuthorizationHeader(text, value, sizeof value);
  if (ret == 0) ret = SetRequestHeader("Authorization", value);
  // Both copies of the token are wiped whether or not the header was set.
  explicit_bzero(text, sizeof text);
  explicit_bzero(value, sizeof value);
  return ret > 0 ? 0 : ret;
}

int32_t OzmHttpTrans::GetResultCode(Handle* handle) {
  int32_t status = 0;
  int32_t ret = GetResponseStatusCode(handle, &status);
  if (ret < 0) return ret;
  // Any 2xx status is success, and the body is left for the caller to read.
  if (status >= 200 && status <= 299) return 0;
  if (m_allocator == nullptr) return kObjectErrorOutOfMemory;
  VykOzmAllocator& a = m_allocator->allocator;
  char* body = static_cast<char*>(a.malloc(kErrorBodySize, a.arg));
  if (body == nullptr) return m_allocator->errorCode;
  uint32_t held = 0;
  // Reads until the body ends or 4095 bytes are held. Each read gets only the space still free
  // before the reserved last byte.
  for (;;) {
    uint32_t count = 0;
    ret = RecvResponse(handle, body + held, static_cast<uint32_t>(kErrorBodySize - 1 - held), &count);
    if (ret < 0) break;
    held += count;
    if (count == 0 || held >= kErrorBodySize - 1) break;
  }
  if (ret >= 0) {
    // Terminated so the parser sees a string of length held.
    body[held] = '\0';
    ret = vykOzmServerErrorJsonGetErrorCode(status, body, held);
    // A non-negative parser answer becomes a generic error, so a non-2xx status never reports
    // success.
    if (ret >= 0) ret = kObjectErrorGeneric;
  }
  // The body buffer is freed on both the read error path and the parse path.
  a.free(body, a.arg);
  return ret;
}

}  // namespace vyk::ozm
