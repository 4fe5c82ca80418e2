// The push client's holder of a user's access token; the token is wiped
// when the holder goes and never logged.
#include <string.h>

#include <cstring>

#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace vyk::ozm::push {

OzmAccessToken::OzmAccessToken() { std::memset(&m_token, 0, sizeof m_token); }

OzmAccessToken::~OzmAccessToken() { explicit_bzero(&m_token, sizeof m_token); }

int32_t OzmAccessToken::GetToken(Handle* handle, const OzmOnlineId& onlineId, OzmAccessToken* out) {
  if (out == nullptr) return kPushErrorInvalidArgument;
  vyk::ozm::OzmAccessToken token;
  const int32_t ret = vyk::ozm::OzmAccessToken::GetAccessToken(handle, onlineId, &token);
  if (ret < 0) return ret;
  std::memcpy(&out->m_token, &token.Get(), sizeof out->m_token);
  return 0;
}

int32_t OzmAccessToken::CreateAuthorizationHeader(char* buffer, size_t size) const {
  if (buffer == nullptr) return kPushErrorInvalidArgument;
  // A token that fills its whole field has lost its end: it does not fit.
  const size_t length = strnlen(m_token.token, sizeof m_token.token);
  if (length == sizeof m_token.token) {
    std::memset(buffer, 0, size);
    return kPushErrorTooLong;
  }
  return OzmHttpTrans::BuildAuthorizationHeader(m_token.token, buffer, size);
}

}  // namespace vyk::ozm::push
