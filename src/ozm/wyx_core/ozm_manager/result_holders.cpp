// Typed result holders.  Every field starts zeroed and token fields are
// wiped on destruction, so no holder ever shows bytes of an earlier user.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// Overwrites every byte of a field with zeros through explicit_bzero, which the compiler may not
// drop as a dead store the way it may drop a plain memset just before destruction; the holder
// destructors below use it on their data fields.
template <typename T>
void wipe(T& field) {
  explicit_bzero(&field, sizeof field);
}

// Copies a held field to the caller only when a destination is given, so each getter lets a caller
// ask for any subset of fields by passing null for the rest.
template <typename T>
void copyOut(T* to, const T& from) {
  if (to != nullptr) *to = from;
}

template <typename From>
int32_t copyServerError(const char* name, const From* from, VykOzmManagerServerError* to) {
  if (from == nullptr || to == nullptr) {
    std::printf("[%s\t] %s() Invalid arguments\n", "OzmMgrCore", name);
    return kManagerErrorInvalidArgument;
  }
  to->word0 = static_cast<uint32_t>(from->errorFlag);
  to->word1 = static_cast<uint32_t>(from->httpStatus);
  to->errorCode = from->errorCode;
  // Zeroing both text fields first is what terminates them: cut copies at most one byte fewer than
  // the smaller field, so at least the last destination byte stays zero.
  std::memset(to->errorText, 0, sizeof to->errorText);
  std::memset(to->errorDescription, 0, sizeof to->errorDescription);
  // Each text cut to the shorter field, terminated.
  const auto cut = [](char* out, size_t outSize, const char* text, size_t textSize) {
    // Example: a 64-byte destination and a 128-byte source holding 100 characters cap strnlen at
    // 63, so 63 bytes are copied and byte 63 stays zero; a 10-character source copies just 10
    // bytes, and strnlen never reads past the source field even if it has no terminator.
    std::memcpy(out, text, strnlen(text, std::min(outSize, textSize) - 1));
  };
  cut(to->errorText, sizeof to->errorText, from->errorText, sizeof from->errorText);
  cut(to->errorDescription, sizeof to->errorDescription, from->errorDescription, sizeof from->errorDescription);
  return 0;
}

}  // namespace

int32_t copyAuthCoreServerError(const VykOzmAuthCoreServerError* from, VykOzmManagerServerError* to) {
  return copyServerError("copyAuthCoreServerError", from, to);
}

int32_t copyAuthTokenServerError(const VykOzmAuthTokenServerError* from,
                                 VykOzmManagerServerError* to) {
  return copyServerError("copyAuthTokenServerError", from, to);
}

// serverError{} value-initializes the error block, so a holder that never receives a server error
// reports zeros.
VykOzmManagerCoreResult::VykOzmManagerCoreResult(VykOzmManagerCoreResultType t) : type(t), serverError{} {}

// Wipes all five data fields, including the account and parental-control info as well as both
// tokens.
VykOzmManagerCoreResultAccount::~VykOzmManagerCoreResultAccount() {
  wipe(accessToken);
  wipe(idToken);
  wipe(fixedAccountInfo);
  wipe(variableAccountInfo);
  wipe(parentalControlInfo);
}

void VykOzmManagerCoreResultAccount::GetAccessToken(VykOzmAccessToken* out) { copyOut(out, accessToken); }

void VykOzmManagerCoreResultAccount::GetIdToken(VykOzmIdToken* out) { copyOut(out, idToken); }

// Each of the three destinations is checked on its own, so any of them may be null.
void VykOzmManagerCoreResultAccount::GetAccountInfo(VykOzmFixedAccountInfo* fixed,
                                                    VykOzmVariableAccountInfo* variable,
                                                    VykOzmParentalControlInfo* parental) {
  copyOut(fixed, fixedAccountInfo);
  copyOut(variable, variableAccountInfo);
  copyOut(parental, parentalControlInfo);
}

VykOzmManagerCoreResultRefreshable::~VykOzmManagerCoreResultRefreshable() { wipe(refreshToken); }

void VykOzmManagerCoreResultRefreshable::GetRefreshToken(VykOzmAccessToken* out) {
  copyOut(out, refreshToken);
}

VykOzmManagerCoreResultBind::~VykOzmManagerCoreResultBind() { wipe(ssoToken); }

void VykOzmManagerCoreResultBind::GetSsoToken(VykOzmSsoToken* out) { copyOut(out, ssoToken); }

VykOzmManagerCoreResultUpdateAccessTokenAndTicket::~VykOzmManagerCoreResultUpdateAccessTokenAndTicket() {
  wipe(ticket);
}

VykOzmManagerCoreResultUpdateTicket::~VykOzmManagerCoreResultUpdateTicket() { wipe(ticket); }

VykOzmManagerCoreResultValidateCredential::~VykOzmManagerCoreResultValidateCredential() { wipe(ssoToken); }

void VykOzmManagerCoreResultValidateCredential::GetSsoToken(VykOzmSsoToken* out) {
  copyOut(out, ssoToken);
}

VykOzmManagerCoreResultGetAuthorizationCode::~VykOzmManagerCoreResultGetAuthorizationCode() {
  wipe(authCode);
}

void VykOzmManagerCoreResultGetAuthorizationCode::GetAuthCode(VykOzmAuthorizationCode* out) {
  copyOut(out, authCode);
}

VykOzmManagerCoreResultGetAuthorizationCodeRedirect::~VykOzmManagerCoreResultGetAuthorizationCodeRedirect() {
  // The holder's URL buffer is zeroed across its full urlCapacity, not just up to the terminator,
  // before being passed to _vykOzmManagerDefaultFreeImpl.
  if (url != nullptr) {
    explicit_bzero(url, urlCapacity);
    _vykOzmManagerDefaultFreeImpl(url);
  }
  // The pointer is set to null on both paths, so the field never keeps a freed address.
  url = nullptr;
}

VykOzmManagerCoreResultGetAppAccessToken::~VykOzmManagerCoreResultGetAppAccessToken() {
  wipe(accessToken);
  wipe(idToken);
}

void VykOzmManagerCoreResultGetAppAccessToken::GetAccessToken(VykOzmAccessToken* out) {
  copyOut(out, accessToken);
}

void VykOzmManagerCoreResultGetAppAccessToken::GetIdToken(VykOzmIdToken* out) { copyOut(out, idToken); }

VykOzmManagerCoreResultPfAuth::~VykOzmManagerCoreResultPfAuth() { wipe(data); }
