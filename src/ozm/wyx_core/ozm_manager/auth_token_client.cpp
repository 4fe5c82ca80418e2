// The token endpoint client: the authorization-code and refresh-token
// grants, one per request object, and the reader of the token reply.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// Each of these three buffers is taken from the request object in tokenRequest and is released
// when that call ends. The body buffer has to hold every form member of a grant together, and the
// escape buffer has to hold one escaped value at a time.
constexpr size_t kUrlSize = 1024;
constexpr size_t kBodySize = 1024;
constexpr size_t kEscapeSize = 512;
// Member names are compared over at most this many characters, so the comparison stays bounded
// even on a long name.
constexpr size_t kNameChars = 32;
// These are limits in characters, without the terminator; GrantTexts adds one byte for it. A token
// reply longer than its limit is refused, not cut.
constexpr size_t kTokenChars = 255;
constexpr size_t kIdTokenChars = 1536;
constexpr size_t kDescriptionChars = 256;
constexpr size_t kClientIdChars = 128;
constexpr size_t kCodeChars = 128;

// These bits are collected in TokenResponse::found, one for each known member that is seen at
// level 1.
enum : uint32_t {
  kFoundExpiresIn = 1,
  kFoundTokenType = 2,
  kFoundIdToken = 4,
  kFoundAccessToken = 8,
  kFoundScope = 16,
  kFoundRefreshToken = 32,
};
// Only expires_in, token_type and access_token are required. For example, a reply with
// access_token and token_type but no expires_in gives found = 8|2 = 10, and 10 & 11 = 10, which is
// not 11, so the grant fails with kAuthErrorBadReply.
constexpr uint32_t kRequired = kFoundExpiresIn | kFoundTokenType | kFoundAccessToken;

constexpr JsonDefRow kRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
// These are the members of the reply object. The callback handles each one by name, and
// error_code, error and error_description go to readAuthError.
constexpr JsonDefRow kMembers[] = {
    {kJsonRowMember, "access_token", 0}, {kJsonRowMember, "token_type", 0},        {kJsonRowMember, "refresh_token", 0},
    {kJsonRowMember, "expires_in", 0},   {kJsonRowMember, "scope", 0},             {kJsonRowMember, "id_token", 0},
    {kJsonRowMember, "error_code", 0},   {kJsonRowMember, "error", 0},             {kJsonRowMember, "error_description", 0},
    {kJsonRowMember, "description", 0},  {0, nullptr, 0}};
// The levels are listed in nesting order, so the object's members arrive in the callback with
// level 1.
constexpr const JsonDefRow* kLevels[] = {kRoot, kMembers};
constexpr JsonDef kTokenReplyDef = {kLevels, 2};

// This is the state the JSON callback fills in. Each record pointer may be null; the member is
// then still checked and counted but not stored.
struct TokenResponse {
  uint32_t found;
  VykOzmAuthTokenServerError error;
  VykOzmAccessToken* accessToken;
  VykOzmIdToken* idToken;
  bool* refreshTokenReceived;
  VykOzmAccessToken* refreshToken;
  // A token longer than its record, or a lifetime that is no plain number
  // of seconds: nothing of the reply is kept, the grant fails.
  bool refused;
};

// A token text that its record cannot hold whole (or that the reader had
// to cut) is refused rather than cut: a cut token is no token.
bool fits(const JsonParseInfo* info, const JsonValueElm* value, size_t chars) {
  // A nonzero skipInString means the reader cut the string, so even a short result is not
  // accepted.
  return info->skipInString == 0 && std::strlen(value->text) <= chars;
}

// The reader calls this once per event. Only named values at level 1 are used; every other event
// returns 0 and parsing goes on. A negative result from the clock is handed back as is.
int parsecbAuthToken(JsonParseInfo* info, int event, uint32_t level, uint32_t, const char* name,
                     const JsonValueElm* value, int, void* userData) {
  auto* r = static_cast<TokenResponse*>(userData);
  if (r == nullptr) return kManagerErrorInvalidArgument;
  if (event != kJsonEventValue || level != 1 || name == nullptr || value == nullptr) return 0;
  auto is = [&](const char* member) { return std::strncmp(name, member, kNameChars) == 0; };
  if (is("expires_in")) {
    VykRtcTick now = 0;
    int32_t ret = vykRtcGetCurrentNetworkTick(&now);
    if (ret < 0) return ret;
    // "1e9" is no second count, nor is "-5"; a count no tick can hold
    // dates nothing either.
    uint64_t seconds = 0;
    // For example, "3600" read at network tick T gives an expiry of T plus 3600 seconds. The
    // INT64_MAX check keeps the cast to a signed count exact.
    VykRtcTick expiry = 0;
    if (info->skipInString != 0 || !auth::plainUnsigned(value->text, &seconds) || seconds > INT64_MAX ||
        vykRtcTickAddSeconds(&expiry, &now, static_cast<int64_t>(seconds)) < 0) {
      r->refused = true;
      return 0;
    }
    // Both records get the same expiry, because the reply has one lifetime.
    if (r->accessToken != nullptr) r->accessToken->expiration = expiry;
    if (r->idToken != nullptr) r->idToken->expiration = expiry;
    r->found |= kFoundExpiresIn;
  } else if (is("token_type")) {
    r->found |= kFoundTokenType;
  } else if (is("id_token")) {
    // The found bit is set even when the text is refused, so a refused token fails the grant
    // through refused and not through the required-member check.
    if (!fits(info, value, kIdTokenChars)) {
      r->refused = true;
    } else if (r->idToken != nullptr) {
      auth::copyCut(r->idToken->token, kIdTokenChars, value->text);
    }
    r->found |= kFoundIdToken;
  } else if (is("access_token")) {
    if (!fits(info, value, kTokenChars)) {
      r->refused = true;
    } else if (r->accessToken != nullptr) {
      auth::copyCut(r->accessToken->token, kTokenChars, value->text);
    }
    r->found |= kFoundAccessToken;
  } else if (is("refresh_token")) {
    // This flag is set before the fit check. If the token is refused, dropTokens resets the flag
    // to false.
    if (r->refreshTokenReceived != nullptr) *r->refreshTokenReceived = true;
    if (!fits(info, value, kTokenChars)) {
      r->refused = true;
    } else if (r->refreshToken != nullptr) {
      auth::copyCut(r->refreshToken->token, kTokenChars, value->text);
      // The reply gives no lifetime for the refresh token, so its expiry is left at zero.
      r->refreshToken->expiration = 0;
    }
    r->found |= kFoundRefreshToken;
  } else if (is("scope")) {
    r->found |= kFoundScope;
  } else if (is("description")) {
    // Every other name goes to readAuthError, which fills the error flags, the code and the
    // description.
    auth::copyCut(r->error.errorDescription, kDescriptionChars, value->text);
  } else {
    auth::readAuthError({&r->error.errorFlag, &r->error.serverErrorFlag, &r->error.errorCode, r->error.errorDescription},
                        name, value);
  }
  return 0;
}

// A status outside 200 to 207 sets errorFlag before parsing, so the body is still read for its
// error members. The results rank as follows: a reader failure first, then the server error, then
// a missing or refused member, and last the reader's soft error.
int32_t vykOzmAuthTokenGetTokenParse(VykOzmAuthTokenRequest* request, const auth::Reply& reply, TokenResponse* r) {
  r->error.httpStatus = reply.status;
  if (reply.status < 200 || reply.status > 207) r->error.errorFlag = 1;
  JsonParseInfo parser;
  int32_t ret = vykOzmJsonParseInit(&parser, &kTokenReplyDef, parsecbAuthToken, r);
  int32_t readError = 0;
  if (ret >= 0) ret = auth::readJson(request, reply, &parser, &readError);
  // The parser state is wiped whether or not reading succeeded.
  auth::wipe(&parser, sizeof parser);
  if (ret < 0) return ret;
  // For example, a status of 400 with error_code 1234 is turned into a code by
  // vykOzmAuthTokenGetNativeError, even if token members were also present.
  if (r->error.errorFlag != 0)
    return vykOzmAuthTokenGetNativeError(r->error.httpStatus, r->error.serverErrorFlag, r->error.errorCode);
  if ((r->found & kRequired) != kRequired || r->refused) return kAuthErrorBadReply;
  return readError;
}

// These are up to five form members. A member whose key or value is null is left out of the body,
// and escaped[i] decides whether the value is escaped before it is appended.
struct Grant {
  const char* keys[5];
  const char* values[5];
  bool escaped[5];
};

// A reference is held for the whole exchange, so a destroy during the grant frees the object only
// after releaseRef at the end. A nonzero busy flag turns away a second grant.
int32_t tokenRequest(VykOzmAuthTokenRequest* request, const Grant& grant, TokenResponse* response,
                     VykOzmAuthTokenServerError* error) {
  auth::takeRef(request);
  int32_t ret = 0;
  if (request->busy != 0) {
    ret = kManagerErrorInvalidArgument;
  } else {
    request->busy = 1;
    auth::Reply reply{};
    bool sent = false;
    {
      // The work buffers are in an inner block so that they are given back before finishHttp runs.
      auth::WorkBuffer url(request, kUrlSize);
      auth::WorkBuffer body(request, kBodySize);
      ret = url.get() != nullptr && body.get() != nullptr ? 0 : kAuthErrorNoWorkBuffer;
      if (ret >= 0) ret = auth::buildUrl(url.get(), kUrlSize, vykOzmAuthTokenGetFqdn, "/2.0/oauth/token");
      if (ret >= 0) {
        auth::WorkBuffer escape(request, kEscapeSize);
        if (escape.get() == nullptr) ret = kAuthErrorNoWorkBuffer;
        // The loop stops at the first failure. If appendMember fails without an escape error, the
        // body is full, and that is reported as out of memory.
        for (int i = 0; ret >= 0 && i < 5; ++i) {
          if (grant.keys[i] == nullptr || grant.values[i] == nullptr) continue;
          int32_t escapeError = 0;
          if (!auth::appendMember(body.get(), kBodySize, grant.keys[i], grant.values[i], grant.escaped[i], escape,
                                  &escapeError))
            ret = escapeError < 0 ? escapeError : kManagerErrorOutOfMemory;
        }
      }
      if (ret >= 0) {
        auth::SendArgs args{VYK_HTTP_METHOD_POST, url.get(), body.get(), std::strlen(body.get()), {}, {}, 0, false};
        ret = auth::sendRequest(request, args, &reply);
        sent = ret >= 0;
      }
      // *error is written only once a reply was received. If sending failed, the caller's error
      // record is left as it was.
      if (sent) {
        ret = vykOzmAuthTokenGetTokenParse(request, reply, response);
        if (error != nullptr) *error = response->error;
      }
    }
    // finishHttp runs even when nothing was sent, with reply still in its empty state.
    auth::finishHttp(request, &reply);
  }
  // An abort or cancel overrides any result, including success.
  ret = auth::abortOr(request, ret);
  auth::releaseRef(request);
  return ret;
}

// The caller's token records hold no part of a token that was refused.
void dropTokens(TokenResponse* r) {
  // Whole records are wiped, not just the refused one, so no mix of old and new tokens is left
  // behind.
  if (r->accessToken != nullptr) auth::wipe(r->accessToken, sizeof *r->accessToken);
  if (r->idToken != nullptr) auth::wipe(r->idToken, sizeof *r->idToken);
  if (r->refreshToken != nullptr) auth::wipe(r->refreshToken, sizeof *r->refreshToken);
  if (r->refreshTokenReceived != nullptr) *r->refreshTokenReceived = false;
}

// Texts of the records, terminated within their bounds; a record whose
// text does not fit is refused.
struct GrantTexts {
  // Each array has one byte more than its limit for the terminator. The destructor wipes the
  // secret, token and code on every return path; clientId is not wiped.
  char clientId[kClientIdChars + 1] = {};
  char secret[17] = {};
  char token[kTokenChars + 1] = {};
  char code[kCodeChars + 1] = {};
  ~GrantTexts() {
    auth::wipe(secret, sizeof secret);
    auth::wipe(token, sizeof token);
    auth::wipe(code, sizeof code);
  }
};

}  // namespace

// The object is allocated with the size of the token request type and zero-filled. Its shared
// prefix, the RequestObject, is returned cast to that type.
int32_t vykOzmAuthTokenCreateRequest(const VykOzmAuthTokenConfig* config, VykOzmAuthTokenRequest** out) {
  if (config == nullptr || out == nullptr) return kManagerErrorInvalidArgument;
  *out = nullptr;
  auth::RequestObject* object = nullptr;
  const int32_t ret = auth::createObject(&config->allocator, config->httpCtxId, config->httpTemplateId,
                                         "VykOzmAuthTokenRequest", sizeof(VykOzmAuthTokenRequest), &object);
  if (ret < 0) return ret;
  *out = static_cast<VykOzmAuthTokenRequest*>(object);
  return 0;
}

// Destroying aborts any exchange in progress. The memory is freed only when the last operation
// that holds a reference has ended.
int32_t vykOzmAuthTokenDestroyRequest(VykOzmAuthTokenRequest* request) { return auth::destroyObject(request); }

// The client id and the code must each fit whole, or the call fails as an invalid argument before
// anything is sent. A null redirectUri just leaves that form member out.
int32_t vykOzmAuthTokenGetAuthToken(VykOzmAuthTokenRequest* request, const VykOzmClientId* clientId,
                                    const VykOzmClientSecret* secret, const VykOzmAuthorizationCode* code,
                                    const char* redirectUri, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                    bool* refreshTokenReceived, VykOzmAccessToken* refreshToken,
                                    VykOzmAuthTokenServerError* error) {
  if (request == nullptr || clientId == nullptr || secret == nullptr || code == nullptr)
    return kManagerErrorInvalidArgument;
  TokenResponse response{};
  response.accessToken = accessToken;
  response.idToken = idToken;
  response.refreshTokenReceived = refreshTokenReceived;
  response.refreshToken = refreshToken;
  GrantTexts t;
  if (!auth::copyWhole(t.clientId, kClientIdChars, clientId->id, sizeof clientId->id) ||
      !auth::copyWhole(t.code, kCodeChars, code->code, sizeof code->code))
    return kManagerErrorInvalidArgument;
  // The secret is written as text into the 17-byte buffer that GrantTexts wipes.
  auth::secretText(secret, t.secret);
  const Grant grant{{"code", "grant_type", "redirect_uri", "client_id", "client_secret"},
                    {t.code, "authorization_code", redirectUri, t.clientId, t.secret},
                    {true, false, true, true, true}};
  const int32_t ret = tokenRequest(request, grant, &response, error);
  // A refused member clears every token record the caller passed in, whatever code the grant
  // returned.
  if (response.refused) dropTokens(&response);
  return ret;
}

// In this function the error record comes before refreshTokenReceived, which is a different order
// from vykOzmAuthTokenGetAuthToken.
int32_t vykOzmAuthTokenGetAuthTokenByRefreshToken(VykOzmAuthTokenRequest* request, const VykOzmClientId* clientId,
                                                  const VykOzmClientSecret* secret,
                                                  const VykOzmAccessToken* refreshToken, const char* scope,
                                                  VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                  VykOzmAuthTokenServerError* error, bool* refreshTokenReceived,
                                                  VykOzmAccessToken* newRefreshToken) {
  if (request == nullptr || clientId == nullptr || secret == nullptr || refreshToken == nullptr)
    return kManagerErrorInvalidArgument;
  TokenResponse response{};
  response.accessToken = accessToken;
  response.idToken = idToken;
  response.refreshTokenReceived = refreshTokenReceived;
  response.refreshToken = newRefreshToken;
  // The id token is cleared first, so a reply without id_token leaves it empty instead of keeping
  // an older token.
  if (idToken != nullptr) auth::wipe(idToken, sizeof *idToken);
  GrantTexts t;
  if (!auth::copyWhole(t.clientId, kClientIdChars, clientId->id, sizeof clientId->id) ||
      !auth::copyWhole(t.token, kTokenChars, refreshToken->token, sizeof refreshToken->token))
    return kManagerErrorInvalidArgument;
  auth::secretText(secret, t.secret);
  // A null scope leaves the scope member out of the body.
  const Grant grant{{"scope", "grant_type", "refresh_token", "client_id", "client_secret"},
                    {scope, "refresh_token", t.token, t.clientId, t.secret},
                    {true, false, true, true, true}};
  const int32_t ret = tokenRequest(request, grant, &response, error);
  if (response.refused) dropTokens(&response);
  return ret;
}
