// The sign-in subsystem's clients of the online service's servers: the
// token endpoint (`vykOzmAuthToken`: the two OAuth grants, host names by
// role, server-error conversion, identity tokens, the access-token check,
// Base64) and the authentication server (`vykOzmAuthCore`: password and
// SSO-cookie grants, authorize, user information, tickets, and the
// account-information reader).
//
// A request object carries one request in its life; abort and destroy may
// come from any thread.  Every entry answers 0 (or a length) or a negative
// code; the caller's records are written only where each entry says.
// Nothing here keeps or logs a secret, a password or a token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_rtc.h"

// ---------------------------------------------------------------------------
// Records.

// At most 1024 characters of SSO token; the text bytes are cleared before
// each write, the rest of the record is left alone.
struct VykOzmSsoToken {
  char token[1025];
  uint8_t reserved[15];
};
static_assert(sizeof(VykOzmSsoToken) == 1040);

// At most 255 characters of token text, zero-filled, and the expiry (0 for
// a refresh token).
struct VykOzmAccessToken {
  char token[256];
  VykRtcTick expiration;
};
static_assert(sizeof(VykOzmAccessToken) == 264);

// At most 1536 characters of identity-token text and its expiry.
struct VykOzmIdToken {
  char token[1537];
  VykRtcTick expiration;
};
static_assert(sizeof(VykOzmIdToken) == 1552);

// Fixed account record (packed): account id (64-bit), account id text
// (65), VykOzmId (36), country code (4), a spare byte, date of birth (4),
// sub-account flag, a spare byte.
struct VykOzmFixedAccountInfo {
  uint8_t data[120];
};
constexpr size_t kVykOzmFixedInfoMAccountIdOffset = 8;
constexpr size_t kVykOzmFixedInfoOzmIdOffset = 73;
constexpr size_t kVykOzmFixedInfoCountryOffset = 109;
constexpr size_t kVykOzmFixedInfoDateOfBirthOffset = 114;
constexpr size_t kVykOzmFixedInfoSubAccountOffset = 118;

// Language code (16 bytes, at most 5 characters written), age (int8), 64
// bytes left zero.
struct VykOzmVariableAccountInfo {
  uint8_t data[81];
};
constexpr size_t kVykOzmVariableInfoAgeOffset = 16;

// Content, chat and user-generated-content restriction, 0 or 1 each.
struct VykOzmParentalControlInfo {
  uint8_t data[3];
};
constexpr size_t kVykOzmParentalContent = 0;
constexpr size_t kVykOzmParentalChat = 1;
constexpr size_t kVykOzmParentalUgc = 2;

// At most 128 characters of code, zero-terminated.
struct VykOzmAuthorizationCode {
  char code[136];
};

// The id text of at most 128 characters in a zero-filled record.
struct VykOzmClientId {
  char id[136];
};

// 16 secret bytes at the start, the rest zero; sent as the text they form
// (up to the first zero byte).
struct VykOzmClientSecret {
  uint8_t data[32];
};

// A failed reply as the server described it.  Error flag: the status was
// outside 200 to 207 or the reply named an error; server-error flag: the
// reply held an error member.
struct VykOzmAuthTokenServerError {
  int32_t errorFlag;
  int32_t httpStatus;
  int32_t serverErrorFlag;
  int32_t errorCode;
  char errorText[65];
  char errorDescription[257];
};
// The same record; the manager copies both kinds with one rule.
struct VykOzmAuthCoreServerError {
  int32_t errorFlag;
  int32_t httpStatus;
  int32_t serverErrorFlag;
  int32_t errorCode;
  char errorText[65];
  char errorDescription[257];
};

// Request objects (internal layout).
struct VykOzmAuthTokenRequest;
struct VykOzmAuthCoreRequest;

// Given to create a request object: malloc and free must be set; the
// object, its mutex and every work buffer come from this allocator.
struct VykOzmAuthTokenConfig {
  VykOzmAllocator allocator;
  int32_t httpCtxId;
  int32_t httpTemplateId;
};
struct VykOzmAuthCoreConfig {
  VykOzmAllocator allocator;
  int32_t httpCtxId;
  int32_t httpTemplateId;
};

// ---------------------------------------------------------------------------
// Token endpoint.

int32_t vykOzmAuthTokenCreateRequest(const VykOzmAuthTokenConfig* config, VykOzmAuthTokenRequest** out);
// Aborts what is in flight; the object goes when its last operation ends.
int32_t vykOzmAuthTokenDestroyRequest(VykOzmAuthTokenRequest* request);
int32_t vykOzmAuthTokenAbortRequest(VykOzmAuthTokenRequest* request);
// Authorization-code grant.  The redirect URI and every output are
// optional.
int32_t vykOzmAuthTokenGetAuthToken(VykOzmAuthTokenRequest* request, const VykOzmClientId* clientId,
                                    const VykOzmClientSecret* secret, const VykOzmAuthorizationCode* code,
                                    const char* redirectUri, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                    bool* refreshTokenReceived, VykOzmAccessToken* refreshToken,
                                    VykOzmAuthTokenServerError* error);
// Refresh-token grant.  The scope and every output are optional.
int32_t vykOzmAuthTokenGetAuthTokenByRefreshToken(VykOzmAuthTokenRequest* request, const VykOzmClientId* clientId,
                                                  const VykOzmClientSecret* secret,
                                                  const VykOzmAccessToken* refreshToken, const char* scope,
                                                  VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                  VykOzmAuthTokenServerError* error, bool* refreshTokenReceived,
                                                  VykOzmAccessToken* newRefreshToken);

// Host names by role, from the online-service environment and the host
// settings: the full length of the name (cut to size - 2 characters in the
// buffer), or a code.
int32_t vykOzmAuthTokenGetFqdn(char* buffer, size_t size);
int32_t vykOzmAuthTokenGetTicketFqdn(char* buffer, size_t size);
int32_t vykOzmAuthTokenGetCommerceFqdn(char* buffer, size_t size);
// The designated environment's user-information host; 0x80559b0c in any
// other environment.
int32_t vykOzmAuthTokenGetRcJaqUserInfoFqdn(char* buffer, size_t size);
// 1 when the current environment is the designated one, else 0.
int32_t vykOzmAuthTokenIsRcJaqUserInfo();
int32_t vykOzmAuthTokenGetNativeError(int32_t httpStatus, int32_t serverErrorFlag, int32_t serverErrorCode);
// The "env_iss_id" claim of an identity token.  The signature is not
// checked: the answer is informational and decides no access.
int32_t vykOzmAuthTokenParseIdToken(const char* idToken, uint32_t* envIssuerId);
// 0 when the token text is usable, 0x80559b01 when empty or unterminated.
int32_t vykOzmAuthTokenCheckAccessToken(const char* token);

size_t vykOzmAuthTokenBase64EncodedSize(size_t n);
// The number of characters written (terminated), or 0.
size_t vykOzmAuthTokenBase64Encode(const void* data, size_t n, char* buffer, size_t size);
size_t vykOzmAuthTokenBase64UrlEncode(const void* data, size_t n, char* buffer, size_t size);
int32_t vykOzmAuthTokenBase64UrlDecodedSize(const char* text, size_t length);
int32_t vykOzmAuthTokenBase64UrlDecode(const char* text, size_t length, void* buffer, size_t size, size_t* count);

// ---------------------------------------------------------------------------
// Authentication server.

int32_t vykOzmAuthCoreCreateRequest(const VykOzmAuthCoreConfig* config, VykOzmAuthCoreRequest** out);
int32_t vykOzmAuthCoreDestroyRequest(VykOzmAuthCoreRequest* request);
int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest* request);
// Each non-zero value applies when the request is sent (microseconds; the
// first a retry count); 0 keeps the HTTP template's.
int32_t vykOzmAuthCoreSetTimeout(VykOzmAuthCoreRequest* request, uint32_t resolveRetry, uint32_t resolveTimeout,
                                 uint32_t connectTimeout, uint32_t sendTimeout, uint32_t recvTimeout);
// Password grant: the SSO token.
int32_t vykOzmAuthCoreAuthenticate(VykOzmAuthCoreRequest* request, const VykOzmClientId* clientId,
                                   const VykOzmClientSecret* secret, const char* loginId, const char* password,
                                   VykOzmSsoToken* ssoToken, VykOzmAuthCoreServerError* error);
// SSO-cookie grant: a new SSO token replaces the given one.
int32_t vykOzmAuthCoreRefreshSsoToken(VykOzmAuthCoreRequest* request, VykOzmSsoToken* ssoToken,
                                      const VykOzmClientId* clientId, const VykOzmClientSecret* secret,
                                      VykOzmAuthCoreServerError* error);
int32_t vykOzmAuthCoreAuthorize(VykOzmAuthCoreRequest* request, const VykOzmSsoToken* ssoToken,
                                const VykOzmClientId* clientId, const char* redirectUri, const char* scope,
                                const void* consoleToken, size_t consoleTokenLength, VykOzmAuthorizationCode* code,
                                VykOzmAuthCoreServerError* error);
int32_t vykOzmAuthCoreAuthorizeRedirect(VykOzmAuthCoreRequest* request, const VykOzmSsoToken* ssoToken,
                                        const VykOzmClientId* clientId, const char* redirectUri, const char* scope,
                                        const char* state, const void* consoleToken, size_t consoleTokenLength,
                                        size_t urlSize, char* url, VykOzmAuthCoreServerError* error);
int32_t vykOzmAuthCoreUserInfo(VykOzmAuthCoreRequest* request, const VykOzmAccessToken* accessToken,
                               const VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                               VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental,
                               VykOzmAuthCoreServerError* error);
// The service ticket into the buffer (a ticket that would fill it is
// refused), its length in *ticketLength.
int32_t vykOzmAuthCoreGetTicket(VykOzmAuthCoreRequest* request, const VykOzmAccessToken* accessToken,
                                size_t bufferSize, uint32_t* ticketLength, void* ticket,
                                VykOzmAuthCoreServerError* error);
// Account information handed over as text.
int32_t vykOzmAuthCoreParseJsonUserInfo(const char* text, size_t maxLength, VykOzmFixedAccountInfo* fixed,
                                        VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental);
// An SSO cookie text "name=value;": the value becomes the SSO token.
int32_t vykOzmAuthCoreParseSsoCookie(const char* text, size_t maxLength, VykOzmSsoToken* ssoToken);
// Hexadecimal text into bytes (two digits a byte; bytes beyond size are
// dropped); the number of bytes written.
size_t hexStrToBin(const char* text, void* buffer, size_t size);
