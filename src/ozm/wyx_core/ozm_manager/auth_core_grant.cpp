// The two grants of the authentication server that yield an SSO token:
// by password, and by the SSO cookie of an earlier sign-in.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

constexpr size_t kNameChars = 32;
constexpr size_t kClientIdChars = 128;
constexpr size_t kCookieSize = 512;

// One bit per member that a successful grant reply must contain.
enum : uint32_t { kFoundTokenType = 1, kFoundScope = 2, kFoundSso = 4 };
constexpr uint32_t kRequired = kFoundTokenType | kFoundScope | kFoundSso;

constexpr JsonDefRow kRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
// access_token, expires_in and id_token are accepted but ignored by the callback.
constexpr JsonDefRow kMembers[] = {
    {kJsonRowMember, "access_token", 0}, {kJsonRowMember, "token_type", 0}, {kJsonRowMember, "expires_in", 0},
    {kJsonRowMember, "scope", 0},        {kJsonRowMember, "id_token", 0},   {kJsonRowMember, "ozmsso_token", 0},
    {kJsonRowMember, "error_code", 0},   {kJsonRowMember, "error", 0},      {kJsonRowMember, "error_description", 0},
    {0, nullptr, 0}};
constexpr const JsonDefRow* kLevels[] = {kRoot, kMembers};
constexpr JsonDef kGrantReplyDef = {kLevels, 2};

// ssoToken is the caller's output, written by the callback during parsing, before the presence of
// the other members is checked.
struct GrantResponse {
  uint32_t found;
  VykOzmAuthCoreServerError error;
  VykOzmSsoToken* ssoToken;
};

int parsecbAuthenticate(JsonParseInfo*, int event, uint32_t level, uint32_t, const char* name,
                        const JsonValueElm* value, int, void* userData) {
  auto* r = static_cast<GrantResponse*>(userData);
  if (r == nullptr) return kManagerErrorInvalidArgument;
  if (event != kJsonEventValue || level != 1 || name == nullptr || value == nullptr) return 0;
  // Names are compared over at most 32 characters.
  auto is = [&](const char* member) { return std::strncmp(name, member, kNameChars) == 0; };
  if (is("access_token") || is("expires_in") || is("id_token")) return 0;
  if (is("token_type")) {
    r->found |= kFoundTokenType;
  } else if (is("scope")) {
    r->found |= kFoundScope;
  } else if (is("ozmsso_token")) {
    // A token text that ssoCookieValue rejects fails the whole parse.
    const int32_t ret = auth::ssoCookieValue(value->text, std::strlen(value->text), r->ssoToken);
    if (ret < 0) return ret;
    r->found |= kFoundSso;
  } else {
    auth::readAuthError({&r->error.errorFlag, &r->error.serverErrorFlag, &r->error.errorCode, r->error.errorDescription},
                        name, value);
  }
  return 0;
}

int32_t vykOzmAuthCoreAuthenticateParse(auth::RequestObject* request, const auth::Reply& reply, GrantResponse* r) {
  r->error.httpStatus = reply.status;
  // A redirect is read like a success.
  if ((reply.status < 200 || reply.status > 207) && reply.status != 302) r->error.errorFlag = 1;
  JsonParseInfo parser;
  int32_t ret = vykOzmJsonParseInit(&parser, &kGrantReplyDef, parsecbAuthenticate, r);
  int32_t readError = 0;
  if (ret >= 0) ret = auth::readJson(request, reply, &parser, &readError);
  auth::wipe(&parser, sizeof parser);
  if (ret < 0) return ret;
  if (r->error.errorFlag != 0)
    return vykOzmAuthTokenGetNativeError(r->error.httpStatus, r->error.serverErrorFlag, r->error.errorCode);
  // A reply without error fields that lacks token_type, scope or ozmsso_token is a bad reply, even
  // if ssoToken was already written.
  if ((r->found & kRequired) != kRequired) return kAuthErrorBadReply;
  return readError;
}

// Texts of the identity, terminated within their bounds; a client id that
// does not fit is refused (`whole` false).
struct IdentityTexts {
  char clientId[kClientIdChars + 1] = {};
  // Holds the secret text that secretText produces: at most 16 characters plus the terminator.
  char secret[17] = {};
  bool whole;
  IdentityTexts(const VykOzmClientId* id, const VykOzmClientSecret* s)
      : whole(auth::copyWhole(clientId, kClientIdChars, id->id, sizeof id->id)) {
    auth::secretText(s, secret);
  }
  ~IdentityTexts() { auth::wipe(secret, sizeof secret); }
};

// Members into the body, in order; 0x80550005 when the body would not fit.
int32_t buildBody(auth::CoreBuffers& b, const char* const* keys, const char* const* values, const bool* escaped,
                  int count) {
  // Stops at the first member that does not fit and returns without adding the rest.
  for (int i = 0; i < count; ++i) {
    int32_t escapeError = 0;
    if (!auth::appendMember(b.body, auth::kCoreBufferSize, keys[i], values[i], escaped[i], *b.escape, &escapeError))
      return escapeError < 0 ? escapeError : kManagerErrorOutOfMemory;
  }
  return 0;
}

}  // namespace

int32_t vykOzmAuthCoreAuthenticate(VykOzmAuthCoreRequest* request, const VykOzmClientId* clientId,
                                   const VykOzmClientSecret* secret, const char* loginId, const char* password,
                                   VykOzmSsoToken* ssoToken, VykOzmAuthCoreServerError* error) {
  if (request == nullptr || clientId == nullptr || secret == nullptr || loginId == nullptr || password == nullptr)
    return kManagerErrorInvalidArgument;
  GrantResponse response{};
  response.ssoToken = ssoToken;
  IdentityTexts t(clientId, secret);
  if (!t.whole) return kManagerErrorInvalidArgument;
  auth::CoreCall call;
  call.withBody = true;
  call.build = [&](auth::CoreBuffers& b, auth::SendArgs& args) {
    int32_t ret = auth::buildUrl(b.url, auth::kCoreBufferSize, vykOzmAuthTokenGetFqdn, "/2.0/oauth/token");
    const char* keys[] = {"username", "password", "grant_type", "client_id", "client_secret", "scope"};
    // Password grant with the openid scope; only the fixed grant_type and scope values go in
    // unescaped.
    const char* values[] = {loginId, password, "password", t.clientId, t.secret, "openid"};
    const bool escaped[] = {true, true, false, true, true, false};
    if (ret >= 0) ret = buildBody(b, keys, values, escaped, 6);
    // args is filled even after a failed build, but runCore sends nothing in that case.
    args = {VYK_HTTP_METHOD_POST, nullptr, b.body, std::strlen(b.body), {}, {}, 0, false};
    return ret;
  };
  call.read = [&](const auth::Reply& reply) { return vykOzmAuthCoreAuthenticateParse(request, reply, &response); };
  call.response = &response.error;
  call.out = error;
  return auth::runCore(request, call);
}

int32_t vykOzmAuthCoreRefreshSsoToken(VykOzmAuthCoreRequest* request, VykOzmSsoToken* ssoToken,
                                      const VykOzmClientId* clientId, const VykOzmClientSecret* secret,
                                      VykOzmAuthCoreServerError* error) {
  // ssoToken is required because it is both the cookie that is sent and the output the reply
  // overwrites; build runs before read, so the cookie carries the old token.
  if (request == nullptr || ssoToken == nullptr || clientId == nullptr || secret == nullptr)
    return kManagerErrorInvalidArgument;
  GrantResponse response{};
  response.ssoToken = ssoToken;
  IdentityTexts t(clientId, secret);
  if (!t.whole) return kManagerErrorInvalidArgument;
  auth::CoreCall call;
  call.withBody = true;
  call.build = [&](auth::CoreBuffers& b, auth::SendArgs& args) {
    int32_t ret = auth::buildUrl(b.url, auth::kCoreBufferSize, vykOzmAuthTokenGetFqdn, "/2.0/oauth/token");
    const char* keys[] = {"grant_type", "client_id", "client_secret", "scope"};
    const char* values[] = {"sso_cookie", t.clientId, t.secret, "openid"};
    const bool escaped[] = {false, true, true, false};
    if (ret >= 0) ret = buildBody(b, keys, values, escaped, 4);
    // The cookie text shares the escape buffer's block: it is not needed
    // for escaping any more.
    auth::WorkBuffer* cookie = b.escape;
    if (ret >= 0) {
      // The escape buffer is zeroed whole before the cookie is written; a token that would push
      // the cookie past 511 characters fails the build.
      std::memset(cookie->get(), 0, cookie->size());
      const int n = std::snprintf(cookie->get(), kCookieSize, "%s=%.1024s;", "ozmsso", ssoToken->token);
      if (n < 0 || static_cast<size_t>(n) > kCookieSize - 1) ret = kManagerErrorOutOfMemory;
    }
    // The header value points into the escape buffer, which runCore keeps alive until after the
    // send.
    args = {VYK_HTTP_METHOD_POST, nullptr, b.body, std::strlen(b.body), {"Cookie"}, {cookie->get()}, 1, false};
    return ret;
  };
  call.read = [&](const auth::Reply& reply) { return vykOzmAuthCoreAuthenticateParse(request, reply, &response); };
  call.response = &response.error;
  call.out = error;
  return auth::runCore(request, call);
}
