// The get-result functions of the server operations: the request's code
// first; on a negative code nothing else; then the holder's fields for
// every out pointer given.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"

using namespace vyk::ozm;
using VykOzmManager::ops::HeldRequest;

namespace {

// readResult skips the holder type check when given this value, so callers passing it accept a
// holder of any type and read it only through the base class.
constexpr VykOzmManagerCoreResultType kAnyType = static_cast<VykOzmManagerCoreResultType>(0);

// Runs read on the holder under the state mutex, after the common rule.
template <class Holder = VykOzmManagerCoreResult, class F>
int32_t readResult(int32_t id, int32_t* code, int32_t noHolder, VykOzmManagerCoreResultType type, F read) {
  // Common rule for every get-result function: look up the request, report its code, then read the
  // holder, returning at the first step that applies.
  HeldRequest request;
  // A failed lookup returns its negative error before anything is written, so *code is left
  // untouched in that case.
  int32_t ret = request.Lookup(id);
  if (ret < 0) return ret;
  VykOzmManagerRequest* r = request.Get();
  // The request's state mutex stays locked until readResult returns, so resultCode, result and
  // every field the callback reads are seen under one lock.
  ScopedLock held(*r->stateMutex);
  if (code != nullptr) *code = r->resultCode;
  // A failed request still counts as a successful read: the function returns 0 with only *code set
  // and no out field written.
  if (r->resultCode < 0) return 0;
  // A success code with no holder returns the caller's chosen error, kRequestErrorNoResult for
  // some operations and kManagerErrorInvalidArgument for others.
  if (r->result == nullptr) return noHolder;
  // A holder of another type yields kRequestErrorNoResult; every caller that names a Holder
  // subclass also passes a specific type, so this check is what makes the static_cast below match
  // the real holder.
  if (type != kAnyType && r->result->type != type) return kRequestErrorNoResult;
  return read(*static_cast<Holder*>(r->result));
}

// The two token getters are guarded here, while GetAccountInfo receives all three pointers as
// given and, in the account holder, skips each null one.
void accountFields(VykOzmManagerCoreResult& h, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                   VykOzmFixedAccountInfo* fixed, VykOzmVariableAccountInfo* variable,
                   VykOzmParentalControlInfo* parental) {
  if (accessToken != nullptr) h.GetAccessToken(accessToken);
  if (idToken != nullptr) h.GetIdToken(idToken);
  h.GetAccountInfo(fixed, variable, parental);
}

// The flag tells whether a refresh token is present; the token itself is copied whenever a pointer
// is given, regardless of that flag.
void refreshFields(VykOzmManagerCoreResult& h, bool* set, VykOzmAccessToken* refreshToken) {
  if (set != nullptr) *set = h.IsSetRefreshToken();
  if (refreshToken != nullptr) h.GetRefreshToken(refreshToken);
}

// The length is reported whenever ticketLength is given, even if the copy then fails, so a caller
// can pass a null buffer first to learn the size; e.g. a 300-byte ticket with bufferSize 256 sets
// *ticketLength to 300, returns kManagerErrorOutOfMemory and leaves the buffer unchanged, while
// bufferSize 300 copies all 300 bytes with no terminator added.
int32_t ticketOut(uint32_t length, const uint8_t* ticket, size_t bufferSize, uint32_t* ticketLength, void* buffer) {
  if (ticketLength != nullptr) *ticketLength = length;
  if (buffer == nullptr) return 0;
  if (length > bufferSize) return kManagerErrorOutOfMemory;
  std::memcpy(buffer, ticket, length);
  return 0;
}

}  // namespace

int32_t vykOzmManagerCoreBindGetResult(int32_t id, int32_t* code, VykOzmSsoToken* ssoToken,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                       VykOzmFixedAccountInfo* fixed, VykOzmVariableAccountInfo* variable,
                                       VykOzmParentalControlInfo* parental) {
  // kAnyType means a holder of any type is accepted and read through base-class getters.
  return readResult(id, code, kRequestErrorNoResult, kAnyType, [&](VykOzmManagerCoreResult& h) {
    if (ssoToken != nullptr) h.GetSsoToken(ssoToken);
    accountFields(h, accessToken, idToken, fixed, variable, parental);
    return 0;
  });
}

int32_t vykOzmManagerCoreValidateCredentialGetResult(int32_t id, int32_t* code, VykOzmSsoToken* ssoToken,
                                                     VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                     VykOzmFixedAccountInfo* fixed,
                                                     VykOzmVariableAccountInfo* variable,
                                                     VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                                     VykOzmAccessToken* refreshToken) {
  return readResult(id, code, kRequestErrorNoResult, kAnyType, [&](VykOzmManagerCoreResult& h) {
    if (ssoToken != nullptr) h.GetSsoToken(ssoToken);
    accountFields(h, accessToken, idToken, fixed, variable, parental);
    refreshFields(h, refreshTokenSet, refreshToken);
    return 0;
  });
}

int32_t vykOzmManagerCoreCheckSigninGetResult(int32_t id, int32_t* code, VykOzmAccessToken* accessToken,
                                              VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                                              VykOzmVariableAccountInfo* variable,
                                              VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                              VykOzmAccessToken* refreshToken) {
  // Here a missing holder returns kManagerErrorInvalidArgument rather than kRequestErrorNoResult.
  return readResult(id, code, kManagerErrorInvalidArgument, kAnyType, [&](VykOzmManagerCoreResult& h) {
    accountFields(h, accessToken, idToken, fixed, variable, parental);
    refreshFields(h, refreshTokenSet, refreshToken);
    return 0;
  });
}

int32_t vykOzmManagerCoreUpdateAccessTokenResult(int32_t id, int32_t* code, VykOzmAccessToken* accessToken,
                                                 VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                                                 VykOzmVariableAccountInfo* variable,
                                                 VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                                 VykOzmAccessToken* refreshToken) {
  // Unlike the bind and credential readers, this one accepts only an update-access-token holder.
  return readResult(id, code, kRequestErrorNoResult, kVykOzmManagerCoreResultUpdateAccessToken,
                    [&](VykOzmManagerCoreResult& h) {
                      accountFields(h, accessToken, idToken, fixed, variable, parental);
                      refreshFields(h, refreshTokenSet, refreshToken);
                      return 0;
                    });
}

int32_t vykOzmManagerCoreUpdateTicketGetResult(int32_t id, int32_t* code, size_t bufferSize, uint32_t* ticketLength,
                                               void* ticket) {
  return readResult<VykOzmManagerCoreResultUpdateTicket>(
      id, code, kRequestErrorNoResult, kVykOzmManagerCoreResultUpdateTicket,
      [&](VykOzmManagerCoreResultUpdateTicket& h) {
        return ticketOut(h.ticketLength, h.ticket, bufferSize, ticketLength, ticket);
      });
}

int32_t vykOzmManagerCoreUpdateAccessTokenAndTicketGetResult(int32_t id, int32_t* code,
                                                             VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                             VykOzmFixedAccountInfo* fixed,
                                                             VykOzmVariableAccountInfo* variable,
                                                             VykOzmParentalControlInfo* parental, size_t bufferSize,
                                                             uint32_t* ticketLength, void* ticket) {
  return readResult<VykOzmManagerCoreResultUpdateAccessTokenAndTicket>(
      id, code, kRequestErrorNoResult, kVykOzmManagerCoreResultUpdateAccessTokenAndTicket,
      [&](VykOzmManagerCoreResultUpdateAccessTokenAndTicket& h) {
        accountFields(h, accessToken, idToken, fixed, variable, parental);
        // Account fields are copied before the ticket, so they are already written when the ticket
        // copy returns kManagerErrorOutOfMemory.
        return ticketOut(h.ticketLength, h.ticket, bufferSize, ticketLength, ticket);
      });
}

int32_t vykOzmManagerCoreValidateQrCodeSessionGetResult(int32_t id, int32_t* code, VykOzmSsoToken* ssoToken,
                                                        VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                        VykOzmFixedAccountInfo* fixed,
                                                        VykOzmVariableAccountInfo* variable,
                                                        VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                                        VykOzmAccessToken* refreshToken) {
  return readResult(id, code, kManagerErrorInvalidArgument, kVykOzmManagerCoreResultValidateQrCodeSession,
                    [&](VykOzmManagerCoreResult& h) {
                      if (ssoToken != nullptr) h.GetSsoToken(ssoToken);
                      accountFields(h, accessToken, idToken, fixed, variable, parental);
                      refreshFields(h, refreshTokenSet, refreshToken);
                      return 0;
                    });
}

int32_t vykOzmManagerCoreGetAuthorizationCodeGetResult(int32_t id, int32_t* code, VykOzmAuthorizationCode* out) {
  return readResult(id, code, kManagerErrorInvalidArgument, kAnyType, [&](VykOzmManagerCoreResult& h) {
    if (out != nullptr) h.GetAuthCode(out);
    return 0;
  });
}

int32_t vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(int32_t id, int32_t* code, size_t bufferSize,
                                                               char* buffer) {
  return readResult<VykOzmManagerCoreResultGetAuthorizationCodeRedirect>(
      id, code, kManagerErrorInvalidArgument, kVykOzmManagerCoreResultGetAuthorizationCodeRedirect,
      [&](VykOzmManagerCoreResultGetAuthorizationCodeRedirect& h) {
        // With no buffer the call returns 0 after the common checks; this reader has no length
        // output.
        if (buffer == nullptr) return 0;
        // The buffer must be strictly larger than urlCapacity rather than the URL's actual length,
        // so the terminator always fits: with urlCapacity 512, a 512-byte buffer is refused and
        // 513 bytes is the minimum.
        if (h.urlCapacity >= bufferSize) return kManagerErrorOutOfMemory;
        // strnlen is capped at urlCapacity, so n stays below bufferSize and buffer[n] is in range;
        // a null url yields an empty string.
        const size_t n = h.url != nullptr ? strnlen(h.url, h.urlCapacity) : 0;
        if (n > 0) std::memcpy(buffer, h.url, n);
        buffer[n] = '\0';
        return 0;
      });
}

int32_t vykOzmManagerCoreGetAppAccessTokenGetResult(int32_t id, int32_t* code, VykOzmAccessToken* accessToken,
                                                    VykOzmIdToken* idToken) {
  return readResult(id, code, kManagerErrorInvalidArgument, kVykOzmManagerCoreResultGetAppAccessToken,
                    [&](VykOzmManagerCoreResult& h) {
                      if (accessToken != nullptr) h.GetAccessToken(accessToken);
                      if (idToken != nullptr) h.GetIdToken(idToken);
                      return 0;
                    });
}

int32_t vykOzmManagerCoreCheckSystemUpdateGetResult(int32_t id, int32_t* code, bool* updateNeeded,
                                                    VykOzmManagerSystemUpdateLevel* level) {
  return readResult<VykOzmManagerCoreResultCheckSystemUpdate>(
      id, code, kRequestErrorNoResult, kVykOzmManagerCoreResultCheckSystemUpdate,
      [&](VykOzmManagerCoreResultCheckSystemUpdate& h) {
        // Each flag is written only if its pointer is given, so either may be null.
        if (updateNeeded != nullptr) *updateNeeded = h.updateNeeded;
        if (level != nullptr) *level = h.level;
        return 0;
      });
}

int32_t vykOzmManagerCoreCheckTitlePatchGetResult(int32_t id, int32_t* code, bool* first, bool* second) {
  return readResult<VykOzmManagerCoreResultCheckTitlePatch>(
      id, code, kRequestErrorNoResult, kVykOzmManagerCoreResultCheckTitlePatch,
      [&](VykOzmManagerCoreResultCheckTitlePatch& h) {
        // flag0 and flag1 map to first and second in that order.
        if (first != nullptr) *first = h.flag0;
        if (second != nullptr) *second = h.flag1;
        return 0;
      });
}

// Only the request code and the holder's presence and type are checked; no holder field is
// returned.
int32_t vykOzmManagerCorePfAuthGetResult(int32_t id, int32_t* code) {
  return readResult(id, code, kRequestErrorNoResult, kVykOzmManagerCoreResultPfAuth,
                    [](VykOzmManagerCoreResult&) { return 0; });
}

int32_t vykOzmManagerCoreGetTitleTokenGetResult(int32_t id, int32_t* code, VykOzmTitleToken*) {
  // No operation makes a title-token holder.
  return readResult(id, code, kManagerErrorInvalidArgument, kVykOzmManagerCoreResultGetTitleToken,
                    [](VykOzmManagerCoreResult&) { return 0; });
}
