// The authorize requests: an authorization code for a client, decided by
// the redirect the server answers (its query, or the grant-code header),
// or that redirect's location handed to the caller.
#include <cstring>
#include <optional>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

constexpr size_t kClientIdChars = 128;
// The cookie text "ozmsso=<token>;" must fit in 511 characters; snprintf reports the untruncated
// length, so a longer token is refused rather than sent cut off.
constexpr size_t kCookieSize = 512;
constexpr size_t kCodeChars = 128;
// Only the authorize parse applies this bound; the redirect parse is limited only by the caller's
// buffer size.
constexpr size_t kLocationMax = 8192;
constexpr size_t kQueryValueMax = 255;
constexpr size_t kDescriptionChars = 256;
constexpr int32_t kStatusRedirect = 302;

// error is copied to the caller by runCore after every read, and code keeps one byte beyond
// kCodeChars that stays zero after the copy in the parse.
struct AuthorizeResponse {
  VykOzmAuthCoreServerError error;
  char code[kCodeChars + 1];
};

// "https://", the host, the path and the query members in order, the
// last "prompt=none".
int32_t _buildUrlAuthorize(auth::CoreBuffers& b, const char* clientId, const char* redirectUri, const char* scope,
                           const char* state) {
  int32_t ret = auth::buildUrl(b.url, auth::kCoreBufferSize, vykOzmAuthTokenGetFqdn, "/2.0/oauth/authorize?");
  const char* keys[] = {"redirect_uri", "response_type", "client_id", "scope", "state", "prompt"};
  const char* values[] = {redirectUri, "code", clientId, scope, state, "none"};
  const bool escaped[] = {true, false, true, true, true, false};
  // The loop stops at the first member that fails, and a null value leaves its member out, so the
  // plain authorize request (state nullptr) sends redirect_uri, response_type=code, client_id,
  // scope and prompt=none.
  for (int i = 0; ret >= 0 && i < 6; ++i) {
    if (values[i] == nullptr) continue;
    int32_t escapeError = 0;
    // A refusal with no escape error means the URL buffer is full and is reported as out of
    // memory.
    if (!auth::appendMember(b.url, auth::kCoreBufferSize, keys[i], values[i], escaped[i], *b.escape, &escapeError))
      ret = escapeError < 0 ? escapeError : kManagerErrorOutOfMemory;
  }
  return ret;
}

// The headers both requests send: the SSO cookie, and the console token
// when one is given.
int32_t authorizeHeaders(auth::RequestObject* request, auth::CoreBuffers& b, const VykOzmSsoToken* ssoToken,
                         const void* consoleToken, size_t consoleTokenLength, std::optional<auth::WorkBuffer>& console,
                         auth::SendArgs& args) {
  if (ssoToken == nullptr) return kManagerErrorInvalidArgument;
  // The cookie is written into the escape buffer, whose escaping work for the URL is done by now;
  // the header value then points into it, and runCore keeps that buffer alive until after the
  // send.
  char* cookie = b.escape->get();
  std::memset(cookie, 0, b.escape->size());
  const int n = std::snprintf(cookie, kCookieSize, "%s=%.1024s;", "ozmsso", ssoToken->token);
  if (n < 0 || static_cast<size_t>(n) > kCookieSize - 1) return kManagerErrorOutOfMemory;
  args = {VYK_HTTP_METHOD_GET, nullptr, nullptr, 0, {"Cookie"}, {cookie}, 1, false};
  // The console token need not be NUL-terminated: strnlen stops at the first NUL or at
  // consoleTokenLength, whichever comes first.
  if (consoleToken != nullptr && consoleTokenLength > 0) {
    const char* text = static_cast<const char*>(consoleToken);
    const size_t length = strnlen(text, consoleTokenLength);
    // console belongs to the calling function's frame, so the header value stays valid until
    // runCore returns.
    console.emplace(request, length + 1);
    if (console->get() == nullptr) return kAuthErrorNoWorkBuffer;
    std::memcpy(console->get(), text, length);
    args.headerNames[1] = "X-OZM-CONSOLE-TOKEN";
    args.headerValues[1] = console->get();
    args.headerCount = 2;
  }
  return 0;
}

// error is set when "error=" appears, and errorCode when "error_code=" appears, with its value in
// code.
struct QueryOutcome {
  bool error = false;
  bool errorCode = false;
  int32_t code = 0;
};

// The Location value copied, its URI parsed, and its query walked: at each
// position that holds neither "&" nor "?" the keys are tried in order,
// each from where the previous match ended.
int32_t readLocationQuery(auth::RequestObject* request, const char* value, uint32_t length, AuthorizeResponse* r,
                          QueryOutcome* out) {
  auth::WorkBuffer copy(request, length + 1);
  if (copy.get() == nullptr) return kManagerErrorOutOfMemory;
  std::memcpy(copy.get(), value, length);
  size_t need = 0;
  // First pass: with no parts or pool, only the pool size the parse needs comes back through need;
  // a size of 0 still gets a one-byte pool.
  int32_t ret = vykHttpUriParse(nullptr, copy.get(), nullptr, &need, 0);
  if (ret < 0) return ret;
  auth::WorkBuffer pool(request, need != 0 ? need : 1);
  if (pool.get() == nullptr) return kManagerErrorOutOfMemory;
  VykHttpUriParts parts{};
  ret = vykHttpUriParse(&parts, copy.get(), pool.get(), nullptr, pool.size());
  if (ret < 0) return ret;
  // A Location with no query leaves the outcome all false, so the grant-code header decides the
  // result.
  const char* q = parts.query != nullptr ? parts.query : "";
  static const char* const kKeys[] = {"code=", "error=", "error_code=", "error_description=", "state="};
  // Example: query "code=abc&state=xyz". At pos 0 "code=" matches, n=3 and pos becomes 8 (the
  // "&"). The later keys fail there, ++pos gives 9, "state=" matches and pos becomes 18, the
  // terminator, where the check below breaks.
  for (size_t pos = 0; q[pos] != '\0'; ++pos) {
    if (q[pos] == '&' || q[pos] == '?') continue;
    for (int k = 0; k < 5; ++k) {
      const size_t keyLength = std::strlen(kKeys[k]);
      if (std::strncmp(q + pos, kKeys[k], keyLength) != 0) continue;
      const char* v = q + pos + keyLength;
      const size_t n = std::strcspn(v, "&");
      // One value longer than 255 characters fails the whole parse.
      if (n > kQueryValueMax) return kManagerErrorOutOfMemory;
      char text[kQueryValueMax + 1] = {};
      std::memcpy(text, v, n);
      // Keys 1, 2 and 3 are error, error_code and error_description; the code= and state= values
      // are skipped, because the grant code is taken from a header instead.
      if (k == 1) out->error = true;
      if (k == 2) {
        out->errorCode = true;
        out->code = auth::signedValue32(text);
      }
      if (k == 3) auth::copyCut(r->error.errorDescription, kDescriptionChars, text);
      auth::wipe(text, sizeof text);
      pos += keyLength + n;
    }
    // After a match pos may rest on the terminator, and ++pos would then step past it.
    if (q[pos] == '\0') break;
  }
  return 0;
}

int32_t vykOzmAuthCoreAuthorizeParse(auth::RequestObject* request, const auth::Reply& reply, AuthorizeResponse* r) {
  // Any status but 302 is read as a JSON error body.
  if (reply.status != kStatusRedirect) return auth::readAuthErrorBody(request, reply, &r->error);
  r->error.httpStatus = reply.status;
  const char* value = nullptr;
  uint32_t length = 0;
  int32_t ret = auth::findHeader(reply, "Location", &value, &length);
  if (ret < 0) return ret;
  if (value == nullptr || length == 0 || length > kLocationMax) return kManagerErrorOutOfMemory;
  QueryOutcome outcome;
  ret = readLocationQuery(request, value, length, r, &outcome);
  if (ret < 0) return ret;
  // With only "error=" present the error code is 0, and the native error is then derived from
  // status 302, the server flag and that code.
  if (outcome.error || outcome.errorCode) {
    r->error.errorFlag = 1;
    r->error.serverErrorFlag = 1;
    r->error.errorCode = outcome.errorCode ? outcome.code : 0;
    return vykOzmAuthTokenGetNativeError(r->error.httpStatus, 1, r->error.errorCode);
  }
  // No grant-code header leaves value null, so code stays all zero and the result is still 0.
  ret = auth::findHeader(reply, "X-OZM-GRANT-CODE", &value, &length);
  if (ret < 0) return ret;
  // At most 128 bytes are copied after the memset, so code[128] stays the terminator.
  if (length > kCodeChars) return kManagerErrorOutOfMemory;
  std::memset(r->code, 0, sizeof r->code);
  if (value != nullptr) std::memcpy(r->code, value, length);
  return 0;
}

int32_t vykOzmAuthCoreAuthorizeRedirectParse(auth::RequestObject* request, const auth::Reply& reply,
                                             AuthorizeResponse* r, size_t size, char* location) {
  if (reply.status != kStatusRedirect) return auth::readAuthErrorBody(request, reply, &r->error);
  r->error.httpStatus = reply.status;
  const char* value = nullptr;
  uint32_t length = 0;
  const int32_t ret = auth::findHeader(reply, "Location", &value, &length);
  if (ret < 0) return ret;
  // Here an empty or missing Location has its own error, where the authorize parse reports out of
  // memory.
  if (value == nullptr || length == 0) return kAuthErrorEmptyLocation;
  // Example: a 40-byte Location needs size of at least 41 for its terminator.
  if (static_cast<size_t>(length) + 1 > size) return kManagerErrorOutOfMemory;
  std::memcpy(location, value, length);
  location[length] = '\0';
  return 0;
}

}  // namespace

int32_t vykOzmAuthCoreAuthorize(VykOzmAuthCoreRequest* request, const VykOzmSsoToken* ssoToken,
                                const VykOzmClientId* clientId, const char* redirectUri, const char* scope,
                                const void* consoleToken, size_t consoleTokenLength, VykOzmAuthorizationCode* code,
                                VykOzmAuthCoreServerError* error) {
  // redirectUri and scope may be null, and are then left out of the URL; a null ssoToken is
  // refused while the headers are built.
  if (request == nullptr || clientId == nullptr) return kManagerErrorInvalidArgument;
  AuthorizeResponse response{};
  char id[kClientIdChars + 1];
  // A client id that copyWhole cannot fit into 128 characters is refused before any request work.
  if (!auth::copyWhole(id, kClientIdChars, clientId->id, sizeof clientId->id)) return kManagerErrorInvalidArgument;
  std::optional<auth::WorkBuffer> console;
  auth::CoreCall call;
  call.withBody = false;
  call.build = [&](auth::CoreBuffers& b, auth::SendArgs& args) {
    int32_t ret = _buildUrlAuthorize(b, id, redirectUri, scope, nullptr);
    if (ret >= 0) ret = authorizeHeaders(request, b, ssoToken, consoleToken, consoleTokenLength, console, args);
    return ret;
  };
  call.read = [&](const auth::Reply& reply) { return vykOzmAuthCoreAuthorizeParse(request, reply, &response); };
  call.response = &response.error;
  call.out = error;
  // deliver runs only when the read succeeded; a null code still lets the request run but discards
  // the code.
  call.deliver = [&] {
    if (code == nullptr) return;
    std::memset(code, 0, sizeof *code);
    std::memcpy(code->code, response.code, kCodeChars);
  };
  const int32_t ret = auth::runCore(request, call);
  // The local copy of the grant code is wiped on every outcome.
  auth::wipe(response.code, sizeof response.code);
  return ret;
}

int32_t vykOzmAuthCoreAuthorizeRedirect(VykOzmAuthCoreRequest* request, const VykOzmSsoToken* ssoToken,
                                        const VykOzmClientId* clientId, const char* redirectUri, const char* scope,
                                        const char* state, const void* consoleToken, size_t consoleTokenLength,
                                        size_t urlSize, char* url, VykOzmAuthCoreServerError* error) {
  if (request == nullptr || clientId == nullptr || redirectUri == nullptr || url == nullptr || urlSize == 0)
    return kManagerErrorInvalidArgument;
  AuthorizeResponse response{};
  char id[kClientIdChars + 1];
  if (!auth::copyWhole(id, kClientIdChars, clientId->id, sizeof clientId->id)) return kManagerErrorInvalidArgument;
  std::optional<auth::WorkBuffer> console;
  auth::CoreCall call;
  call.withBody = false;
  call.build = [&](auth::CoreBuffers& b, auth::SendArgs& args) {
    int32_t ret = _buildUrlAuthorize(b, id, redirectUri, scope, state);
    if (ret >= 0) ret = authorizeHeaders(request, b, ssoToken, consoleToken, consoleTokenLength, console, args);
    return ret;
  };
  call.read = [&](const auth::Reply& reply) {
    return vykOzmAuthCoreAuthorizeRedirectParse(request, reply, &response, urlSize, url);
  };
  call.response = &response.error;
  call.out = error;
  return auth::runCore(request, call);
}
