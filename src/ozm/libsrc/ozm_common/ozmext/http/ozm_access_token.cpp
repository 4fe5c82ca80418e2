// A user's access token, fetched from the manager for each request and
// never kept: the records are wiped when they go.
#include <string.h>

#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace vyk::ozm {

// Zeroed so that a new object counts as empty.
OzmAccessToken::OzmAccessToken() { std::memset(&m_token, 0, sizeof m_token); }

OzmAccessToken::OzmAccessToken(const OzmAccessToken& other) : Object() {
  std::memcpy(&m_token, &other.m_token, sizeof m_token);
}

OzmAccessToken::OzmAccessToken(const VykOzmAccessToken& record) {
  std::memcpy(&m_token, &record, sizeof m_token);
}

OzmAccessToken& OzmAccessToken::operator=(const OzmAccessToken& other) {
  // memmove is used, so assigning an object to itself copies onto itself harmlessly.
  std::memmove(&m_token, &other.m_token, sizeof m_token);
  return *this;
}

// Wiped with a call the compiler does not drop, so the token bytes do not outlive the object.
OzmAccessToken::~OzmAccessToken() { explicit_bzero(&m_token, sizeof m_token); }

bool OzmAccessToken::IsEmpty() const {
  static const VykOzmAccessToken kEmpty{};
  // True when every byte matches a value-initialized record, as after the default constructor or
  // Clear.
  return std::memcmp(&m_token, &kEmpty, sizeof m_token) == 0;
}

void OzmAccessToken::Clear() { explicit_bzero(&m_token, sizeof m_token); }

int32_t OzmAccessToken::GetAccessToken(Handle* handle, const OzmOnlineId& onlineId,
                                       OzmAccessToken* out) {
  if (handle == nullptr || out == nullptr) return kObjectErrorInvalidArgument;
  // Each manager call needs its own request id, which is deleted below on every path after
  // creation.
  int32_t request = vykOzmManagerIntCreateRequest();
  if (request < 0) return request;
  OzmAccessToken token;
  VykOzmIdToken idToken;
  int32_t ret;
  {
    // Cancelling the handle while the manager call blocks ends it through this scope.
    OzmManagerCancelableScope scope(request);
    ret = scope.Begin(handle, VYK_OZM_HERE);
    if (ret == 0) {
      ret = vykOzmManagerIntGetJaqToken(request, &onlineId.Get(), &token.m_token, &idToken);
      // End may replace the answer with the handle's cancel code.
      ret = scope.End(ret, VYK_OZM_HERE);
      if (ret > 0) ret = 0;
    }
  }
  // The id token is needed only by the call, so it is wiped before the function returns.
  explicit_bzero(&idToken, sizeof idToken);
  vykOzmManagerIntDeleteRequest(request);
  // The token goes through a local object so that a failed call never touches the caller's token.
  // The local copy is wiped by its destructor.
  if (ret == 0) *out = token;
  return ret;
}

}  // namespace vyk::ozm
