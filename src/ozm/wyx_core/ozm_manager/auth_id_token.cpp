// The environment issuer claim of an identity token.  The token's
// signature is not checked here, so the claim is informational: nothing
// may grant access on it.
#include <strings.h>

#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// At most 1536 characters of the token are scanned for its payload.
constexpr size_t kTokenChars = 1536;
// Payloads whose decoded size would pass 1792 bytes are refused before decoding.
constexpr int32_t kDecodedMax = 1792;
constexpr size_t kNameChars = 32;

// The root's unnamed member row leads to level 1, the claims object.
constexpr JsonDefRow kRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
constexpr JsonDefRow kClaims[] = {
    {kJsonRowMember, "auth_time", 0}, {kJsonRowMember, "iat", 0},       {kJsonRowMember, "exp", 0},
    {kJsonRowMember, "iss", 0},       {kJsonRowMember, "env_iss_id", 0}, {kJsonRowMember, "user_id", 0},
    {kJsonRowMember, "aud", 0},       {kJsonRowMember, "acr", 0},       {kJsonRowMember, "acct_id", 0},
    {kJsonRowMember, "ctry_code", 0}, {kJsonRowMember, "lang", 0},      {kJsonRowMember, "comm_domain", 0},
    {kJsonRowMember, "online_id", 0}, {kJsonRowMember, "dob", 0},       {kJsonRowMember, "age", 0},
    {0, nullptr, 0}};
constexpr const JsonDefRow* kLevels[] = {kRoot, kClaims};
constexpr JsonDef kIdTokenDef = {kLevels, 2};

struct Claims {
  uint32_t* envIssuerId;
  bool found;
};

// Acts only on values at level 1 named "env_iss_id", in any case; a repeated claim overwrites the
// earlier one. found is set even when the caller passed no output.
int parsecbIdToken(JsonParseInfo*, int event, uint32_t level, uint32_t, const char* name, const JsonValueElm* value,
                   int, void* userData) {
  if (event != kJsonEventValue || level != 1 || name == nullptr || value == nullptr) return 0;
  auto* claims = static_cast<Claims*>(userData);
  if (strncasecmp(name, "env_iss_id", kNameChars) != 0) return 0;
  if (claims->envIssuerId != nullptr)
    *claims->envIssuerId = static_cast<uint32_t>(auth::unsignedValue(value->text));
  claims->found = true;
  return 0;
}

}  // namespace

// The payload is the text between the first and the second "."; "h.p.s" gives "p", and a token
// without a dot gives an empty payload. At most 1535 characters are kept, so the payload stays
// terminated.
int32_t vykOzmAuthTokenParseIdToken(const char* idToken, uint32_t* envIssuerId) {
  if (idToken == nullptr) return kManagerErrorInvalidArgument;
  char payload[kTokenChars] = {};
  size_t length = 0;
  int dots = 0;
  for (size_t i = 0; i < kTokenChars && idToken[i] != '\0'; ++i) {
    if (idToken[i] == '.') {
      if (++dots == 2) break;
      continue;
    }
    if (dots == 1 && length < sizeof payload - 1) payload[length++] = idToken[i];
  }
  int32_t ret = vykOzmBase64UrlGetDecodeSize(payload, static_cast<uint32_t>(length));
  if (ret < 0 || ret > kDecodedMax) {
    auth::wipe(payload, sizeof payload);
    return kManagerErrorInvalidArgument;
  }
  uint8_t decoded[kDecodedMax] = {};
  ret = vykOzmBase64UrlDecoder(payload, static_cast<uint32_t>(length), decoded, sizeof decoded);
  // The encoded payload is wiped as soon as it is decoded, whatever the result.
  auth::wipe(payload, sizeof payload);
  if (ret < 0) return ret;
  Claims claims{envIssuerId, false};
  JsonParseInfo parser;
  int32_t parsed = vykOzmJsonParseInit(&parser, &kIdTokenDef, parsecbIdToken, &claims);
  // The decoder's non-negative return is the decoded length given to the parser.
  if (parsed >= 0) parsed = vykOzmJsonParse(&parser, reinterpret_cast<const char*>(decoded), ret);
  auth::wipe(decoded, sizeof decoded);
  auth::wipe(&parser, sizeof parser);
  if (parsed < 0) return parsed;
  // A payload that parses but lacks the claim is a bad reply.
  return claims.found ? 0 : kAuthErrorBadReply;
}
