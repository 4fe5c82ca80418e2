// What the server operations share: the client identity, the client
// configurations, the request they hold for their whole run, and the
// building-block steps they chain.  Internal to the manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace VykOzmManager::ops {

constexpr char kSystemRedirectUri[] = "quvix://local/jaq";
constexpr size_t kScopeListSize = 1025;
constexpr size_t kWorkBufferSize = 6144;
constexpr VykOzmManagerSystemUpdateLevel kUpdateLevelRequired = 2;
constexpr VykOzmManagerSystemUpdateLevel kUpdateLevelRecommended = 3;

// A client id and secret on the worker's stack, wiped when it goes.
struct Identity {
  VykOzmClientId clientId{};
  VykOzmClientSecret secret{};
  Identity() = default;
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  ~Identity();
};

// Wipes a record that held a secret or a token.
void wipe(void* data, size_t size);

// A zero-filled work buffer from the manager heap, wiped and returned when
// it goes; null when there is no memory.
class WorkBuffer {
 public:
  WorkBuffer();
  ~WorkBuffer();
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  void* Get() const { return m_data; }

 private:
  void* m_data;
};

// The anonymous (system false) or the system identity, the secret chosen
// by the online-service environment from the secret settings.
int32_t setJaqClientIdForSystem(VykOzmClientId* clientId, VykOzmClientSecret* secret, bool system);
// The secret of a caller's client id: only the anonymous client has one.
int32_t searchClientSecret(const VykOzmClientId* clientId, VykOzmClientSecret* secret);

// A request looked up for the length of an operation (its reference held).
class HeldRequest {
 public:
  HeldRequest() = default;
  ~HeldRequest() { Release(); }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;

  int32_t Lookup(int32_t id);
  void Release();
  VykOzmManagerRequest* Get() const { return m_request; }
  int32_t Id() const { return m_id; }
  // Sets the used flag; 0x80550003 when it was set already.
  int32_t TakeUse();
  bool IsLoginRequest();
  // The holder stored in the request, or null.
  VykOzmManagerCoreResult* Result();
  void Configs(VykOzmAuthCoreConfig* core, VykOzmAuthTokenConfig* token);

 private:
  VykOzmManagerRequest* m_request = nullptr;
  int32_t m_id = 0;
};

// Holder first, login requests allowed: the sign-in service's holder of a
// login request, or `fresh` stored at once (and taken by the request).
// On failure `fresh` is freed unless the request took it.
int32_t holderFirst(HeldRequest& request, VykOzmManagerCoreResult* fresh, VykOzmManagerCoreResult** holder);

template <class Holder>
Holder* newHolder() {
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  return allocator != nullptr ? new (*allocator) Holder() : nullptr;
}

// Holder at the end: the request looked up and taken for this operation,
// or the code (the holder freed).
int32_t takeForHolderAtEnd(HeldRequest& request, int32_t id, VykOzmManagerCoreResult* holder);
// Stores a holder made at the start with the final code; a holder the
// request refuses is freed.
void storeAtEnd(int32_t id, int32_t result, VykOzmManagerCoreResult* holder);

// The ending every operation runs: stores the code, answers it or the
// abort code; the second form works on the held record (which a delete
// from another thread may have unlisted) and drops it.
int32_t finish(int32_t id, int32_t result);
int32_t finish(HeldRequest& request, int32_t id, int32_t result);
// The abort code when the record was aborted or cancelled, else result.
int32_t abortOr(VykOzmManagerRequest* request, int32_t result);

int32_t _getAuthorizationCode(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config,
                              const VykOzmSsoToken* ssoToken, const VykOzmClientId* clientId,
                              const char* redirectUri, const char* scope, VykOzmAuthorizationCode* code,
                              VykOzmManagerServerError* error, void* consoleToken, size_t consoleTokenLength,
                              bool updateCheck);
int32_t _getToken(VykOzmManagerRequest* request, const VykOzmAuthTokenConfig* config, const VykOzmClientId* clientId,
                  const VykOzmClientSecret* secret, const VykOzmAuthorizationCode* code, const char* redirectUri,
                  VykOzmAccessToken* accessToken, VykOzmIdToken* idToken, VykOzmManagerServerError* error,
                  bool* refreshTokenPresent, VykOzmAccessToken* refreshToken);
int32_t _getTokenByRefreshToken(VykOzmManagerRequest* request, const VykOzmAuthTokenConfig* config,
                                const VykOzmClientId* clientId, const VykOzmClientSecret* secret,
                                const VykOzmAccessToken* refreshToken, const char* scope,
                                VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                VykOzmManagerServerError* error);
int32_t _getUserInfo(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config,
                     const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                     VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental,
                     VykOzmManagerServerError* error);
int32_t _getTicket(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config,
                   const VykOzmAccessToken* accessToken, uint32_t* ticketLength, void* ticket,
                   VykOzmManagerServerError* error);
int32_t _getRefreshToken(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* coreConfig,
                         const VykOzmAuthTokenConfig* tokenConfig, const VykOzmSsoToken* ssoToken,
                         VykOzmAccessToken* refreshToken, VykOzmManagerServerError* error, void* consoleToken,
                         size_t consoleTokenLength);
int32_t _systemUpdateCheck(VykOzmManagerRequest* request, VykOzmManagerSystemUpdateLevel level, const char* titleId,
                           bool* updateNeeded);

// An authorization code (with the update check) and the tokens it buys,
// the code wiped afterwards.
int32_t codeThenToken(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* core,
                      const VykOzmAuthTokenConfig* token, const VykOzmSsoToken* ssoToken, const Identity& identity,
                      const char* redirectUri, const char* scope, VykOzmAccessToken* accessToken,
                      VykOzmIdToken* idToken, VykOzmManagerServerError* error, void* consoleToken);
// The account records into a holder's fields, from its tokens.
int32_t userInfoInto(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* core,
                     VykOzmManagerCoreResult* holder);
// The start the anonymous sign-in operations share: the scope list, the
// anonymous identity, the request and its holder (holder first).
int32_t startAnonymous(HeldRequest& request, int32_t id, VykOzmManagerCoreResult* fresh, char* scope,
                       Identity* anonymous, VykOzmManagerCoreResult** holder);

// An auth-server request made, timed and parked for an inline step; null
// with the code in *ret otherwise.
VykOzmAuthCoreRequest* beginCoreStep(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config, int32_t* ret);
// Clears the park, destroys the request, answers the step's code or the
// abort code.
int32_t endCoreStep(VykOzmManagerRequest* request, VykOzmAuthCoreRequest* client, int32_t ret);

}  // namespace VykOzmManager::ops
