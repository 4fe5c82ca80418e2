// The manager's heap, its request table with the records' accessors, the
// typed result holders, and the blocking requests with their event flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

// ---------------------------------------------------------------------------
// Manager heap (memory type 0 only).

int32_t _vykOzmManagerCreateMemoryFromKernel(int32_t memType, uint32_t size, const char* name);
// The heap over a caller's buffer of `size` bytes.
int32_t _vykOzmManagerCreateMemoryFromPool(int32_t memType, uint32_t size, void* buffer, const char* name);
int32_t _vykOzmManagerDestroyMemory(int32_t memType);
// Null (logged) when the heap does not exist.
VykOzmAllocator* _vykOzmManagerGetOzmMemAllocator(int32_t memType);
void* _vykOzmManagerMallocImpl(int32_t memType, size_t size);
void* _vykOzmManagerReallocImpl(int32_t memType, void* block, size_t size);
void _vykOzmManagerFreeImpl(int32_t memType, void* block);
// Every block of the manager goes through these three (a file of their own).
void* _vykOzmManagerDefaultMallocImpl(size_t size);
void* _vykOzmManagerDefaultReallocImpl(void* block, size_t size);
void _vykOzmManagerDefaultFreeImpl(void* block);
// The allocator record's entries; the argument is the memory record.
void* _ozmUtilMalloc(size_t size, void* arg);
void* _ozmUtilRealloc(void* block, size_t size, void* arg);
void _ozmUtilFree(void* block, void* arg);
// Blocks handed out and not yet freed, and the heap's figures (peak and
// bytes in use).
int32_t _vykOzmManagerGetLiveCount(int32_t memType);
int32_t _vykOzmManagerGetMemoryStat(int32_t memType, VykOzmHeapStat* out);

// ---------------------------------------------------------------------------
// Records the manager keeps.

struct VykOzmMAccountId {
  char data[65];
};
struct VykOzmCountryCode {
  char data[4];
};
struct VykOzmLanguageCode {
  char data[16];
};
struct VykOzmDateOfBirth {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};
static_assert(sizeof(VykOzmDateOfBirth) == 4);
struct VykOzmManagerOzmEnv {
  char data[24];
};
struct VykOzmQrCodeSession {
  uint8_t data[256];
};
constexpr size_t kVykOzmTicketSize = 1536;
constexpr size_t kVykOzmPfAuthDataSize = 6144;

struct VykOzmManagerServerError {
  uint32_t word0;
  uint32_t word1;
  int32_t errorCode;
  char errorDescription[129];
  char errorText[33];
};

// Sub-requests a request record parks while they are in flight.
struct UpsrvUpdateChecker;

// Texts the server operations take.
struct VykOzmLoginId {
  char data[68];
};
struct VykOzmPassword {
  char data[128];
};
struct VykOzmBindingSessionId {
  char data[64];
};
struct VykOzmTitleToken {
  char token[1040];
};
// A title id of up to 12 characters, zero-filled.
struct VykOzmTitleId {
  char data[16];
};

// ---------------------------------------------------------------------------
// Result holders.

enum VykOzmManagerCoreResultType : uint32_t {
  kVykOzmManagerCoreResultBind = 1,
  kVykOzmManagerCoreResultUpdateAccessToken = 2,
  kVykOzmManagerCoreResultUpdateAccessTokenAndTicket = 3,
  kVykOzmManagerCoreResultUpdateTicket = 4,
  kVykOzmManagerCoreResultValidateCredential = 5,
  kVykOzmManagerCoreResultValidateQrCodeSession = 6,
  kVykOzmManagerCoreResultCheckSignin = 7,
  kVykOzmManagerCoreResultGetAuthorizationCode = 8,
  kVykOzmManagerCoreResultGetAuthorizationCodeRedirect = 9,
  kVykOzmManagerCoreResultGetAppAccessToken = 10,
  kVykOzmManagerCoreResultGetTitleToken = 13,
  kVykOzmManagerCoreResultCheckSystemUpdate = 14,
  kVykOzmManagerCoreResultCheckTitlePatch = 15,
  kVykOzmManagerCoreResultPfAuth = 16,
  kVykOzmManagerCoreResultLoginRequest = 17,
};

// 6 means no update level found.
typedef int32_t VykOzmManagerSystemUpdateLevel;
constexpr VykOzmManagerSystemUpdateLevel kVykOzmManagerSystemUpdateLevelNone = 6;

// Copies a client's error record; text cut at 32, description at 128
// characters.  0, or 0x80550003 (logged) for a null side.
int32_t copyAuthCoreServerError(const VykOzmAuthCoreServerError* from, VykOzmManagerServerError* to);
int32_t copyAuthTokenServerError(const VykOzmAuthTokenServerError* from,
                                 VykOzmManagerServerError* to);

class VykOzmManagerCoreResult : public vyk::ozm::Object {
 public:
  explicit VykOzmManagerCoreResult(VykOzmManagerCoreResultType type);
  ~VykOzmManagerCoreResult() override = default;
  VykOzmManagerCoreResult(const VykOzmManagerCoreResult&) = delete;
  VykOzmManagerCoreResult& operator=(const VykOzmManagerCoreResult&) = delete;

  virtual void GetSsoToken(VykOzmSsoToken*) {}
  virtual void GetAccessToken(VykOzmAccessToken*) {}
  virtual void GetIdToken(VykOzmIdToken*) {}
  virtual void GetAccountInfo(VykOzmFixedAccountInfo*, VykOzmVariableAccountInfo*,
                              VykOzmParentalControlInfo*) {}
  virtual void GetAuthCode(VykOzmAuthorizationCode*) {}
  virtual void GetRefreshToken(VykOzmAccessToken*) {}
  virtual bool IsSetSsoToken() { return false; }
  virtual bool IsSetRefreshToken() { return false; }
  virtual VykOzmSsoToken* SsoToken() { return nullptr; }
  virtual void SetSsoToken() {}
  virtual VykOzmAccessToken* AccessToken() { return nullptr; }
  virtual VykOzmIdToken* IdToken() { return nullptr; }
  virtual VykOzmFixedAccountInfo* FixedAccountInfo() { return nullptr; }
  virtual VykOzmVariableAccountInfo* VariableAccountInfo() { return nullptr; }
  virtual VykOzmParentalControlInfo* ParentalControlInfo() { return nullptr; }
  virtual VykOzmAuthorizationCode* AuthCode() { return nullptr; }
  virtual VykOzmAccessToken* RefreshToken() { return nullptr; }
  virtual void SetRefreshToken(bool) {}

  VykOzmManagerCoreResultType type;
  VykOzmManagerServerError serverError;
};

// Access and id token with the three account records.
class VykOzmManagerCoreResultAccount : public VykOzmManagerCoreResult {
 public:
  explicit VykOzmManagerCoreResultAccount(VykOzmManagerCoreResultType type)
      : VykOzmManagerCoreResult(type) {}
  ~VykOzmManagerCoreResultAccount() override;

  void GetAccessToken(VykOzmAccessToken* out) override;
  void GetIdToken(VykOzmIdToken* out) override;
  void GetAccountInfo(VykOzmFixedAccountInfo* fixed, VykOzmVariableAccountInfo* variable,
                      VykOzmParentalControlInfo* parental) override;
  VykOzmAccessToken* AccessToken() override { return &accessToken; }
  VykOzmIdToken* IdToken() override { return &idToken; }
  VykOzmFixedAccountInfo* FixedAccountInfo() override { return &fixedAccountInfo; }
  VykOzmVariableAccountInfo* VariableAccountInfo() override { return &variableAccountInfo; }
  VykOzmParentalControlInfo* ParentalControlInfo() override { return &parentalControlInfo; }

  VykOzmAccessToken accessToken{};
  VykOzmIdToken idToken{};
  VykOzmFixedAccountInfo fixedAccountInfo{};
  VykOzmVariableAccountInfo variableAccountInfo{};
  VykOzmParentalControlInfo parentalControlInfo{};
};

// The account records with a refresh token and its flag.
class VykOzmManagerCoreResultRefreshable : public VykOzmManagerCoreResultAccount {
 public:
  explicit VykOzmManagerCoreResultRefreshable(VykOzmManagerCoreResultType type)
      : VykOzmManagerCoreResultAccount(type) {}
  ~VykOzmManagerCoreResultRefreshable() override;

  void GetRefreshToken(VykOzmAccessToken* out) override;
  bool IsSetRefreshToken() override { return isSetRefreshToken; }
  VykOzmAccessToken* RefreshToken() override { return &refreshToken; }
  void SetRefreshToken(bool set) override { isSetRefreshToken = set; }

  VykOzmAccessToken refreshToken{};
  bool isSetRefreshToken = false;
};

class VykOzmManagerCoreResultBind : public VykOzmManagerCoreResultAccount {
 public:
  VykOzmManagerCoreResultBind() : VykOzmManagerCoreResultAccount(kVykOzmManagerCoreResultBind) {}
  ~VykOzmManagerCoreResultBind() override;

  void GetSsoToken(VykOzmSsoToken* out) override;
  VykOzmSsoToken* SsoToken() override { return &ssoToken; }

  VykOzmSsoToken ssoToken{};
};

class VykOzmManagerCoreResultUpdateAccessToken : public VykOzmManagerCoreResultRefreshable {
 public:
  VykOzmManagerCoreResultUpdateAccessToken()
      : VykOzmManagerCoreResultRefreshable(kVykOzmManagerCoreResultUpdateAccessToken) {}
};

class VykOzmManagerCoreResultUpdateAccessTokenAndTicket : public VykOzmManagerCoreResultAccount {
 public:
  VykOzmManagerCoreResultUpdateAccessTokenAndTicket()
      : VykOzmManagerCoreResultAccount(kVykOzmManagerCoreResultUpdateAccessTokenAndTicket) {}
  ~VykOzmManagerCoreResultUpdateAccessTokenAndTicket() override;

  uint32_t ticketLength = 0;
  uint8_t ticket[kVykOzmTicketSize] = {};
};

class VykOzmManagerCoreResultUpdateTicket : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultUpdateTicket() : VykOzmManagerCoreResult(kVykOzmManagerCoreResultUpdateTicket) {}
  ~VykOzmManagerCoreResultUpdateTicket() override;

  uint32_t ticketLength = 0;
  uint8_t ticket[kVykOzmTicketSize] = {};
};

class VykOzmManagerCoreResultValidateCredential : public VykOzmManagerCoreResultRefreshable {
 public:
  VykOzmManagerCoreResultValidateCredential()
      : VykOzmManagerCoreResultValidateCredential(kVykOzmManagerCoreResultValidateCredential) {}
  ~VykOzmManagerCoreResultValidateCredential() override;

  void GetSsoToken(VykOzmSsoToken* out) override;
  VykOzmSsoToken* SsoToken() override { return &ssoToken; }

  VykOzmSsoToken ssoToken{};

 protected:
  explicit VykOzmManagerCoreResultValidateCredential(VykOzmManagerCoreResultType type)
      : VykOzmManagerCoreResultRefreshable(type) {}
};

class VykOzmManagerCoreResultValidateQrCodeSession : public VykOzmManagerCoreResultValidateCredential {
 public:
  VykOzmManagerCoreResultValidateQrCodeSession()
      : VykOzmManagerCoreResultValidateCredential(kVykOzmManagerCoreResultValidateQrCodeSession) {}
};

class VykOzmManagerCoreResultCheckSignin : public VykOzmManagerCoreResultRefreshable {
 public:
  VykOzmManagerCoreResultCheckSignin()
      : VykOzmManagerCoreResultRefreshable(kVykOzmManagerCoreResultCheckSignin) {}
};

class VykOzmManagerCoreResultGetAuthorizationCode : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultGetAuthorizationCode()
      : VykOzmManagerCoreResult(kVykOzmManagerCoreResultGetAuthorizationCode) {}
  ~VykOzmManagerCoreResultGetAuthorizationCode() override;

  void GetAuthCode(VykOzmAuthorizationCode* out) override;
  VykOzmAuthorizationCode* AuthCode() override { return &authCode; }

  VykOzmAuthorizationCode authCode{};
};

class VykOzmManagerCoreResultGetAuthorizationCodeRedirect : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultGetAuthorizationCodeRedirect()
      : VykOzmManagerCoreResult(kVykOzmManagerCoreResultGetAuthorizationCodeRedirect) {}
  // Returns the URL buffer to the manager heap.
  ~VykOzmManagerCoreResultGetAuthorizationCodeRedirect() override;

  char* url = nullptr;
  uint32_t urlCapacity = 0;
};

class VykOzmManagerCoreResultGetAppAccessToken : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultGetAppAccessToken()
      : VykOzmManagerCoreResult(kVykOzmManagerCoreResultGetAppAccessToken) {}
  ~VykOzmManagerCoreResultGetAppAccessToken() override;

  void GetAccessToken(VykOzmAccessToken* out) override;
  void GetIdToken(VykOzmIdToken* out) override;
  VykOzmAccessToken* AccessToken() override { return &accessToken; }
  VykOzmIdToken* IdToken() override { return &idToken; }

  VykOzmAccessToken accessToken{};
  VykOzmIdToken idToken{};
};

class VykOzmManagerCoreResultCheckSystemUpdate : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultCheckSystemUpdate()
      : VykOzmManagerCoreResult(kVykOzmManagerCoreResultCheckSystemUpdate) {}

  bool updateNeeded = false;
  VykOzmManagerSystemUpdateLevel level = kVykOzmManagerSystemUpdateLevelNone;
};

class VykOzmManagerCoreResultCheckTitlePatch : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultCheckTitlePatch()
      : VykOzmManagerCoreResult(kVykOzmManagerCoreResultCheckTitlePatch) {}

  bool flag0 = false;
  bool flag1 = false;
};

class VykOzmManagerCoreResultPfAuth : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultPfAuth() : VykOzmManagerCoreResult(kVykOzmManagerCoreResultPfAuth) {}
  ~VykOzmManagerCoreResultPfAuth() override;

  uint8_t data[kVykOzmPfAuthDataSize] = {};
  uint32_t length = 0;
};

// The holder of a login request (type 17): everything a sign-in from the
// login screen produces before the user is signed in.  No lock of its own:
// the request accessors hold the request's state mutex around it.
class VykOzmManagerCoreResultLoginRequest : public VykOzmManagerCoreResult {
 public:
  VykOzmManagerCoreResultLoginRequest();
  // Tokens and the e-mail are wiped.
  ~VykOzmManagerCoreResultLoginRequest() override;

  void GetSsoToken(VykOzmSsoToken* out) override;
  void GetAccessToken(VykOzmAccessToken* out) override;
  void GetIdToken(VykOzmIdToken* out) override;
  void GetAccountInfo(VykOzmFixedAccountInfo* fixed, VykOzmVariableAccountInfo* variable,
                      VykOzmParentalControlInfo* parental) override;
  void GetAuthCode(VykOzmAuthorizationCode* out) override;
  void GetRefreshToken(VykOzmAccessToken* out) override;
  bool IsSetSsoToken() override { return isSetSsoToken; }
  bool IsSetRefreshToken() override { return isSetRefreshToken; }
  VykOzmSsoToken* SsoToken() override { return &ssoToken; }
  void SetSsoToken() override { isSetSsoToken = true; }
  VykOzmAccessToken* AccessToken() override { return &accessToken; }
  VykOzmIdToken* IdToken() override { return &idToken; }
  VykOzmFixedAccountInfo* FixedAccountInfo() override { return &fixedAccountInfo; }
  VykOzmVariableAccountInfo* VariableAccountInfo() override { return &variableAccountInfo; }
  VykOzmParentalControlInfo* ParentalControlInfo() override { return &parentalControlInfo; }
  VykOzmAuthorizationCode* AuthCode() override { return &authCode; }
  VykOzmAccessToken* RefreshToken() override { return &refreshToken; }
  void SetRefreshToken(bool set) override { isSetRefreshToken = set; }

  bool isSetSsoToken;
  VykOzmSsoToken ssoToken;
  VykOzmAccessToken accessToken;
  VykOzmIdToken idToken;
  VykOzmFixedAccountInfo fixedAccountInfo;
  VykOzmVariableAccountInfo variableAccountInfo;
  VykOzmParentalControlInfo parentalControlInfo;
  VykOzmAuthorizationCode authCode;
  VykOzmAccessToken refreshToken;
  bool isSetRefreshToken;
  // The e-mail accessors read and write these two directly.
  bool isSetEmail;
  VykOzmLoginId email;
};

// ---------------------------------------------------------------------------
// Request table.

struct VykOzmManagerRequest {
  uint32_t refCount;
  uint32_t isDeleted;
  uint32_t isAborted;
  uint32_t isCanceled;
  uint32_t isUsed;
  int32_t localUserId;
  int32_t reqId;
  uint32_t isLoginRequest;
  int32_t returnCache;
  void* session;
  int32_t httpCtxId;
  int32_t httpTemplateId;
  uint32_t resolveRetry;
  uint32_t resolveTimeout;
  uint32_t connectTimeout;
  uint32_t sendTimeout;
  uint32_t recvTimeout;
  int32_t communityBasicId;
  VykOzmAuthCoreRequest* authCoreRequest;
  VykOzmAuthTokenRequest* authTokenRequest;
  UpsrvUpdateChecker* updateChecker;
  int32_t httpAuxId;
  int32_t httpRequestId;
  vyk::ozm::Mutex* stateMutex;
  int32_t resultCode;
  VykOzmManagerCoreResult* result;
  VykOzmManagerRequest* next;
  VykOzmManagerRequest* prev;
};

constexpr int32_t kVykOzmManagerRequestIdBase = 0x10000000;
// The id range the core hands out.
constexpr int32_t kVykOzmManagerRequestIdMax = 0x1FFFFFFF;

// The table's top id is a parameter so that exhaustion can be reached.
int32_t _vykOzmManagerInitRequestList(int32_t maxId = kVykOzmManagerRequestIdMax);
int32_t _vykOzmManagerTermRequestList();
int32_t _vykOzmManagerAbortRequestList();
int32_t _vykOzmManagerCreateRequest(int32_t localUserId, bool isLoginRequest);
int32_t _vykOzmManagerDeleteRequest(int32_t id);
int32_t _vykOzmManagerGetRequest(int32_t id, VykOzmManagerRequest** out);
void _vykOzmManagerDecrementRequestRef(VykOzmManagerRequest* request);
// Stores code and holder once; a refused holder stays with the caller.
int32_t _vykOzmManagerRequestSetResult(int32_t id, int32_t resultCode,
                                       VykOzmManagerCoreResult* result);
int32_t _vykOzmManagerRequestSetResultCode(int32_t id, int32_t resultCode);
int32_t _vykOzmManagerRequestGetResultCode(int32_t id, int32_t* out);
int32_t _vykOzmManagerRequestSetReturnCache(int32_t id, int32_t value);
int32_t _vykOzmManagerRequestIsReturnCache(int32_t id, int32_t* out);
int32_t _vykOzmManagerRequestSetHttpCtxId(int32_t id, int32_t httpCtxId, int32_t httpTemplateId);
int32_t _vykOzmManagerRequestSetTimeout(int32_t id, uint32_t resolveRetry, uint32_t resolveTimeout,
                                        uint32_t connectTimeout, uint32_t sendTimeout,
                                        uint32_t recvTimeout);
int32_t _vykOzmManagerRequestSetLocalUserId(int32_t id, int32_t localUserId);
int32_t _vykOzmManagerRequestGetLocalUserId(int32_t id, int32_t* out);

int32_t _vykOzmManagerRequestAbort(int32_t id);
int32_t _vykOzmManagerRequestCancel(int32_t id);
int32_t _vykOzmManagerRequestCheckAbortAndCanceled(int32_t id);
int32_t _vykOzmManagerRequestReturnAbortOrCancel(int32_t resultCode, int32_t id);
int32_t _vykOzmManagerRequestIsAborted(int32_t id, int32_t* out);
int32_t _vykOzmManagerRequestIsCanceled(int32_t id, int32_t* out);
int32_t _vykOzmManagerRequestIsLoginRequest(int32_t id);

int32_t _vykOzmManagerRequestSetOzmAuthCoreReqId(int32_t id, VykOzmAuthCoreRequest* request);
int32_t _vykOzmManagerRequestClearOzmAuthCoreReqId(int32_t id);
int32_t _vykOzmManagerRequestSetOzmAuthTokenReqId(int32_t id, VykOzmAuthTokenRequest* request);
int32_t _vykOzmManagerRequestClearOzmAuthTokenReqId(int32_t id);
int32_t _vykOzmManagerRequestSetHttpRequestId(int32_t id, int32_t auxId, int32_t httpRequestId);
int32_t _vykOzmManagerRequestClearHttpRequestId(int32_t id);
int32_t _vykOzmManagerRequestSetUpdateServiceHandler(int32_t id, UpsrvUpdateChecker* handler);
int32_t _vykOzmManagerRequestClearUpdateServiceHandler(int32_t id);
int32_t _vykOzmManagerRequestSetCommunityBasicId(int32_t id, int32_t value);
int32_t _vykOzmManagerRequestClearCommunityBasicId(int32_t id);
int32_t _vykOzmManagerRequestSetSession(int32_t id, void* session);
int32_t _vykOzmManagerRequestGetSession(int32_t id, void** out);

// The login-request holder's contents, through the holder's accessors.
int32_t _vykOzmManagerRequestSetAccessToken(int32_t id, const VykOzmAccessToken* accessToken,
                                            const VykOzmIdToken* idToken);
int32_t _vykOzmManagerRequestGetAccessToken(int32_t id, VykOzmAccessToken* accessToken,
                                            VykOzmIdToken* idToken);
int32_t _vykOzmManagerRequestSetSsoToken(int32_t id, const VykOzmSsoToken* ssoToken);
int32_t _vykOzmManagerRequestGetSsoToken(int32_t id, VykOzmSsoToken* ssoToken);
int32_t _vykOzmManagerRequestSetAccountInfo(int32_t id, const VykOzmFixedAccountInfo* fixed,
                                            const VykOzmVariableAccountInfo* variable,
                                            const VykOzmParentalControlInfo* parental);
int32_t _vykOzmManagerRequestGetAccountInfo(int32_t id, VykOzmFixedAccountInfo* fixed,
                                            VykOzmVariableAccountInfo* variable,
                                            VykOzmParentalControlInfo* parental);
int32_t _vykOzmManagerRequestSetAuthCode(int32_t id, const VykOzmAuthorizationCode* code);
int32_t _vykOzmManagerRequestGetAuthCode(int32_t id, VykOzmAuthorizationCode* out);
// From the account id at the start of the held fixed account info.
int32_t _vykOzmManagerRequestGetAccountId(int32_t id, uint64_t* out);
// The login e-mail; reading one never stored answers 0x80550003.
int32_t _vykOzmManagerRequestSetEmail(int32_t id, const VykOzmLoginId* email);
int32_t _vykOzmManagerRequestGetEmail(int32_t id, VykOzmLoginId* email);

// Core request interface.
int32_t vykOzmManagerCoreInit();
int32_t vykOzmManagerCoreTerm();
int32_t vykOzmManagerCoreCreateRequest();
int32_t vykOzmManagerCoreCreateLoginRequest(int32_t localUserId);
int32_t vykOzmManagerCoreDeleteRequest(int32_t id);
int32_t vykOzmManagerCoreAbortRequest(int32_t id);
int32_t vykOzmManagerCoreGetResultCode(int32_t id, int32_t* out);
int32_t vykOzmManagerCoreSetResultCode(int32_t id, int32_t resultCode);
int32_t vykOzmManagerCoreSetTimeout(int32_t id, uint32_t resolveRetry, uint32_t resolveTimeout,
                                    uint32_t connectTimeout, uint32_t sendTimeout,
                                    uint32_t recvTimeout);
bool vykOzmManagerCoreRequestIsSetResult(int32_t id);
int32_t vykOzmManagerCoreRequestGetResultType(int32_t id, VykOzmManagerCoreResultType* out);
int32_t vykOzmManagerCoreRequestIsUsed(int32_t id);
int32_t vykOzmManagerCoreRequestClearUsedFlag(int32_t id);
int32_t vykOzmManagerCoreGetServerError(int32_t id, VykOzmManagerServerError* out);
bool vykOzmManagerCoreIsInit();

// ---------------------------------------------------------------------------
// Server operations, run on a worker; each leaves its code in the request
// and its answer in a typed holder read back by its get-result function.

int32_t vykOzmManagerCoreBind(int32_t id, const VykOzmBindingSessionId* session, const VykOzmLoginId* loginId,
                              const VykOzmPassword* password, uint64_t* accountId);
int32_t vykOzmManagerCoreValidateCredential(int32_t id, const VykOzmLoginId* loginId, const VykOzmPassword* password,
                                            uint64_t* accountId);
int32_t vykOzmManagerCoreCheckSignin(int32_t id, const VykOzmSsoToken* ssoToken, bool refreshToken);
int32_t vykOzmManagerCoreUpdateAccessToken(int32_t id, const VykOzmAccessToken* refreshToken);
int32_t vykOzmManagerCoreUpdateTicket(int32_t id, const VykOzmAccessToken* accessToken);
int32_t vykOzmManagerCoreUpdateAccessTokenAndTicket(int32_t id, const VykOzmAccessToken* refreshToken);
int32_t vykOzmManagerCoreValidateQrCodeSession(int32_t id, const VykOzmQrCodeSession* session, uint64_t* accountId);
int32_t vykOzmManagerCoreRefreshSsoToken(int32_t id, VykOzmSsoToken* ssoToken);
int32_t vykOzmManagerCoreGetAuthorizationCode(int32_t id, const VykOzmSsoToken* ssoToken,
                                              const VykOzmClientId* clientId, const char* redirectUri,
                                              const char* scope, VykOzmAuthorizationCode* code);
int32_t vykOzmManagerCoreGetAuthorizationCodeRedirect(int32_t id, const VykOzmSsoToken* ssoToken,
                                                      const VykOzmClientId* clientId, const char* redirectUri,
                                                      const char* scope, const char* state);
int32_t vykOzmManagerCoreGetAppAccessToken(int32_t id, const VykOzmSsoToken* ssoToken, const char* redirectUri,
                                           const char* scope);
int32_t vykOzmManagerCoreGetAppAccessTokenByClientId(int32_t id, const VykOzmSsoToken* ssoToken,
                                                     const VykOzmClientId* clientId, const char* redirectUri,
                                                     const char* scope);
int32_t vykOzmManagerCoreCheckSystemUpdate(int32_t id, VykOzmManagerSystemUpdateLevel level, const char* titleId,
                                           bool strict, bool* updateNeeded, VykOzmManagerSystemUpdateLevel* found);
int32_t vykOzmManagerCoreCheckTitlePatch(int32_t id, const char* text0, const char* text1, const char* text2,
                                         bool flag, bool* first, bool* second);
int32_t vykOzmManagerCorePfAuth(int32_t id, int32_t value);
int32_t vykOzmManagerCoreGetTitleToken(int32_t id, const VykOzmOnlineId* onlineId, const char* titleId,
                                       int32_t value, const VykOzmAccessToken* accessToken,
                                       VykOzmTitleToken* titleToken);

int32_t vykOzmManagerCoreBindGetResult(int32_t id, int32_t* code, VykOzmSsoToken* ssoToken,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                       VykOzmFixedAccountInfo* fixed, VykOzmVariableAccountInfo* variable,
                                       VykOzmParentalControlInfo* parental);
int32_t vykOzmManagerCoreValidateCredentialGetResult(int32_t id, int32_t* code, VykOzmSsoToken* ssoToken,
                                                     VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                     VykOzmFixedAccountInfo* fixed,
                                                     VykOzmVariableAccountInfo* variable,
                                                     VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                                     VykOzmAccessToken* refreshToken);
int32_t vykOzmManagerCoreCheckSigninGetResult(int32_t id, int32_t* code, VykOzmAccessToken* accessToken,
                                              VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                                              VykOzmVariableAccountInfo* variable,
                                              VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                              VykOzmAccessToken* refreshToken);
int32_t vykOzmManagerCoreUpdateAccessTokenResult(int32_t id, int32_t* code, VykOzmAccessToken* accessToken,
                                                 VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                                                 VykOzmVariableAccountInfo* variable,
                                                 VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                                 VykOzmAccessToken* refreshToken);
int32_t vykOzmManagerCoreUpdateTicketGetResult(int32_t id, int32_t* code, size_t bufferSize, uint32_t* ticketLength,
                                               void* ticket);
int32_t vykOzmManagerCoreUpdateAccessTokenAndTicketGetResult(int32_t id, int32_t* code,
                                                             VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                             VykOzmFixedAccountInfo* fixed,
                                                             VykOzmVariableAccountInfo* variable,
                                                             VykOzmParentalControlInfo* parental, size_t bufferSize,
                                                             uint32_t* ticketLength, void* ticket);
int32_t vykOzmManagerCoreValidateQrCodeSessionGetResult(int32_t id, int32_t* code, VykOzmSsoToken* ssoToken,
                                                        VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                        VykOzmFixedAccountInfo* fixed,
                                                        VykOzmVariableAccountInfo* variable,
                                                        VykOzmParentalControlInfo* parental, bool* refreshTokenSet,
                                                        VykOzmAccessToken* refreshToken);
int32_t vykOzmManagerCoreGetAuthorizationCodeGetResult(int32_t id, int32_t* code, VykOzmAuthorizationCode* out);
int32_t vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(int32_t id, int32_t* code, size_t bufferSize,
                                                               char* buffer);
int32_t vykOzmManagerCoreGetAppAccessTokenGetResult(int32_t id, int32_t* code, VykOzmAccessToken* accessToken,
                                                    VykOzmIdToken* idToken);
int32_t vykOzmManagerCoreCheckSystemUpdateGetResult(int32_t id, int32_t* code, bool* updateNeeded,
                                                    VykOzmManagerSystemUpdateLevel* level);
int32_t vykOzmManagerCoreCheckTitlePatchGetResult(int32_t id, int32_t* code, bool* first, bool* second);
int32_t vykOzmManagerCorePfAuthGetResult(int32_t id, int32_t* code);
int32_t vykOzmManagerCoreGetTitleTokenGetResult(int32_t id, int32_t* code, VykOzmTitleToken* out);

// Messaging-address text of a user id, and back.
int32_t vykOzmManagerUtilConvertOzmIdToJid(const VykOzmId* ozmId, char* buffer, size_t size);
int32_t vykOzmManagerUtilConvertJidToOzmId(const char* text, VykOzmId* ozmId);
int32_t vykOzmManagerUtilSystemMessage();
int32_t vykOzmManagerUtilSystemMessageWithUserId();

// ---------------------------------------------------------------------------
// Users and sign-in states the manager reports.

// 1 not signed up, 2 signed out, 3 signed in.
typedef int32_t VykOzmSigninState;
// 1 not signed up, 2 signed out, 3 signed in and active, 4 in the background.
typedef int32_t VykOzmActiveSigninState;
constexpr VykOzmActiveSigninState kVykOzmActiveSigninStateNotSignedUp = 1;

struct VykOzmManagerUserInfo {
  VykOzmId ozmId;
  uint64_t accountId;
  VykOzmActiveSigninState activeState;
  int32_t userId;
  int32_t loggedIn;
};

// What a before-sign-out callback gets: the token copy lives only for the
// call (null when the user had no valid token).
struct VykOzmManagerBeforeSignoutArg {
  VykOzmOnlineId onlineId;
  VykOzmAccessToken* accessToken;
};

typedef void (*VykOzmManagerSigninStateCallback)(int32_t userId, VykOzmSigninState state, void* arg);
typedef void (*VykOzmManagerActiveSigninStateCallback)(int32_t userId, VykOzmActiveSigninState state,
                                                       void* arg);
typedef void (*VykOzmManagerUserStateCallback)(const VykOzmOnlineId* onlineId,
                                               VykOzmActiveSigninState state, void* arg);
typedef void (*VykOzmManagerBeforeSignoutCallback)(int32_t userId,
                                                   const VykOzmManagerBeforeSignoutArg* info, void* arg);

// Completion of an operation the sign-in service started under a request id.
typedef void (*VykOzmManagerAsyncCallback)(int32_t requestId, int32_t result, void* arg);

// The system client's scope list (19 names joined by commas, cut to the
// buffer) and the single scope of the system identity; each zero-fills the
// buffer first.
int32_t vykOzmManagerUtilGetJaqScopeList(char* buffer, size_t size);
int32_t vykOzmManagerUtilGetJaqXomScopeList(char* buffer, size_t size);

// ---------------------------------------------------------------------------
// Sign-in service, worker threads, callbacks and blocking requests.

namespace VykOzmManager {

class OzmMgrCommand;
class UserContext;

// The queue of one manager worker; it adds nothing to the common one.
class OzmManagerWorkQueueBase : public vyk::ozm::WorkQueue {
 public:
  OzmManagerWorkQueueBase() = default;
  ~OzmManagerWorkQueueBase() override = default;
};

// One manager worker: a work queue on a thread of its own and the network
// contexts its items use (owned by a user worker, lent to the system one).
class OzmMgrWorkerThread : public vyk::ozm::Object {
 public:
  OzmMgrWorkerThread() = default;
  ~OzmMgrWorkerThread() override;
  OzmMgrWorkerThread(const OzmMgrWorkerThread&) = delete;
  OzmMgrWorkerThread& operator=(const OzmMgrWorkerThread&) = delete;

  int32_t InitSystemThread(const char* name, int32_t priority, uint32_t stackSize, int32_t poolId,
                           int32_t sslCtxId, int32_t httpCtxId, int32_t templateId);
  int32_t InitUserThread(const char* name, int32_t priority, uint32_t stackSize, int32_t poolId);
  // The thread's own network start, TLS and HTTP contexts and template.
  int32_t networkInit(int32_t poolId);
  int32_t networkTerm();
  // Pending items finish with 0x80559b02, the thread stops, owned contexts
  // end.  Harmless on a thread never initialised, and twice.
  int32_t Term();
  void AddRef() { m_refCount.fetch_add(1); }
  // Never below 0.
  void ReleaseRef();
  int32_t RefCount() const { return m_refCount.load(); }

  // Queues the command's work item under the command's request id.
  int32_t Enqueue(OzmMgrCommand* command);
  // Cancels the item queued under the id: its server step is aborted, and
  // a pending one finishes with the code at once.
  int32_t Cancel(int32_t requestId, int32_t code);

  // Ids of requests the manager makes for itself: from 0x70000000 up, never
  // one of the request table's.
  static int32_t CreateInternalRequestId();
  static UserContext* GetUser(int32_t userId);
  static UserContext* GetUser(const VykOzmOnlineId* onlineId);
  static void LockUserMutex();
  static void UnlockUserMutex();
  static VykOzmThread getCurrentThreadId();

  vyk::ozm::WorkQueue* WorkQueue() { return m_workQueue; }
  // The calling thread is this worker's.
  bool IsCurrentThread() const { return m_workQueue != nullptr && m_workQueue->OnWorkerThread(); }
  const char* Name() const { return m_name; }
  bool OwnsNetwork() const { return m_ownsNetwork; }
  int32_t PoolId() const { return m_poolId; }
  int32_t SslCtxId() const { return m_sslCtxId; }
  int32_t HttpCtxId() const { return m_httpCtxId; }
  int32_t TemplateId() const { return m_templateId; }

  static constexpr int32_t kInternalRequestIdBase = 0x70000000;

 private:
  int32_t initQueue(const char* name, int32_t priority, uint32_t stackSize);

  char m_name[32] = {};
  std::atomic<int32_t> m_refCount{0};
  OzmManagerWorkQueueBase* m_workQueue = nullptr;
  bool m_ownsNetwork = false;
  int32_t m_poolId = -1;
  int32_t m_sslCtxId = -1;
  int32_t m_httpCtxId = -1;
  int32_t m_templateId = -1;

  static std::atomic<int32_t> m_internalReqIdSeed;
};

class WorkerThreadPool : public vyk::ozm::Object {
 public:
  enum Purpose : int32_t { kPurposeSystem = 0, kPurposeUser = 1 };

  // Null while the manager heap does not exist.
  static WorkerThreadPool* GetInstance();
  static void DeleteInstance();

  int32_t InitObjectPool(int32_t count, int32_t poolId, int32_t sslCtxId, int32_t httpCtxId,
                         int32_t templateId);
  int32_t TermObjectPool();
  int32_t AcquireObject(OzmMgrWorkerThread** out, int32_t purpose, int32_t userId);
  int32_t ReleaseObject(OzmMgrWorkerThread* worker, int32_t userId);
  int32_t Count() const { return m_count; }
  OzmMgrWorkerThread* Worker(int32_t index) { return index >= 0 && index < m_count ? &m_workers[index] : nullptr; }
  // The calling thread is one of the workers' own (none without a pool).
  static bool OnWorkerThread();
  void printWorkerThread() {}

 private:
  static WorkerThreadPool* s_instance;
  int32_t m_count = 0;
  OzmMgrWorkerThread* m_workers = nullptr;
};

// Sign-in events queued by the sign-in service and delivered later, on the
// thread that calls NotifyEvents, with no lock held while a callback runs.
class JaqCbMgr : public vyk::ozm::Object {
 public:
  static constexpr int kTableSize = 32;
  static constexpr int kQueueLimit = 256;

  enum EventType : int32_t {
    kEventSigninState = 0,
    kEventActiveSigninState = 1,
    kEventUserState = 2,
    kEventBeforeSignout = 3,
  };

  struct JaqEventInfo {
    int32_t type;
    int32_t userId;
    VykOzmOnlineId onlineId;
    VykOzmSigninState signinState;
    VykOzmActiveSigninState activeSigninState;
    // From the manager's allocation entries; owned by the queue once queued.
    VykOzmAccessToken* accessToken;
  };

  struct JaqEvent {
    JaqEventInfo info;
    JaqEvent* next;
    JaqEvent* prev;
  };

  // Null while the manager heap does not exist.
  static JaqCbMgr* GetInstance();
  static void DeleteInstance();

  JaqCbMgr() = default;
  ~JaqCbMgr() override;
  JaqCbMgr(const JaqCbMgr&) = delete;
  JaqCbMgr& operator=(const JaqCbMgr&) = delete;

  int32_t Init();
  int32_t Term();
  bool isInit() const { return m_eventMutex.load() != nullptr; }

  int32_t AddSigninStateCallback(int32_t userId, VykOzmManagerSigninStateCallback cb, void* arg);
  int32_t AddActiveSigninStateCallback(int32_t userId, VykOzmManagerActiveSigninStateCallback cb,
                                       void* arg);
  int32_t AddUserStateCallback(const VykOzmOnlineId* onlineId, VykOzmManagerUserStateCallback cb,
                               void* arg);
  int32_t AddBeforeSignoutCallback(int32_t userId, VykOzmManagerBeforeSignoutCallback cb, void* arg);
  int32_t RemoveSigninStateCallback(int32_t handle);
  int32_t RemoveActiveSigninStateCallback(int32_t handle);
  int32_t RemoveUserStateCallback(int32_t handle);
  int32_t RemoveBeforeSignoutCallback(int32_t handle);

  int32_t EnqueueEvent(const JaqEventInfo* event, int32_t* overflow);
  int32_t NotifyEvents();

  int32_t getRestNum();
  int32_t dequeueEvent(JaqEventInfo* out, int32_t* remaining);
  static void clearHeap(JaqEventInfo* event);
  void printDebugEventList() {}

  void callJaqSigninStateCallback(const JaqEventInfo* event);
  void callJaqActiveSigninStateCallback(const JaqEventInfo* event);
  void callJaqUserStateCallback(const JaqEventInfo* event);
  void callJaqBeforeSignoutCallback(const JaqEventInfo* event);

 private:
  using AnyCallback = void (*)();
  struct UserEntry {
    AnyCallback callback;
    int32_t userId;
    void* arg;
  };
  struct OnlineIdEntry {
    VykOzmManagerUserStateCallback callback;
    int32_t allUsers;
    VykOzmOnlineId onlineId;
    void* arg;
  };

  int32_t addUserEntry(UserEntry* table, int32_t userId, AnyCallback cb, void* arg);
  int32_t removeUserEntry(UserEntry* table, int32_t handle);
  // A copy of a table taken under the callback mutex.
  void copyTable(const UserEntry* table, UserEntry* out);
  void freeQueueLocked();

  static JaqCbMgr* s_instance;
  std::atomic<vyk::ozm::Mutex*> m_eventMutex{nullptr};
  vyk::ozm::Mutex* m_cbMutex = nullptr;
  JaqEvent* m_head = nullptr;
  JaqEvent* m_tail = nullptr;
  UserEntry m_signinTable[kTableSize] = {};
  UserEntry m_activeTable[kTableSize] = {};
  OnlineIdEntry m_userStateTable[kTableSize] = {};
  UserEntry m_beforeSignoutTable[kTableSize] = {};
};

// 64 bits that completions set and waits take.
class EventFlag : public vyk::ozm::Object {
 public:
  EventFlag() = default;
  ~EventFlag() override;

  void ctor();
  void dtor();
  bool IsInit() const { return m_created; }
  int32_t Create(const char* name, uint32_t attributes);
  int32_t Open(const char* name);
  int32_t Destroy();
  // Sets the bits and wakes every waiter, unless one of them is set already.
  int32_t Set(uint64_t bits);
  // Blocks until one of the bits is set, then clears those bits; mode, out
  // pattern and time-out take no part.
  int32_t Wait(uint64_t bits, uint32_t mode, uint64_t* outPattern, uint32_t timeout);
  int32_t Poll(uint64_t bits, uint32_t mode, uint64_t* outPattern);
  int32_t Clear(uint64_t bits);
  int32_t Cancel(uint64_t bits);

 private:
  uint64_t m_pattern = 0;
  vyk::ozm::Mutex m_mutex;
  vyk::ozm::Cond m_cond;
  bool m_created = false;
};

class BlockingRequestMgr : public vyk::ozm::Object {
 public:
  explicit BlockingRequestMgr(vyk::ozm::Mutex* lock) : m_lock(lock) {}
  ~BlockingRequestMgr() override;

  int32_t Init();
  bool isInit() const { return m_lock != nullptr && m_initialized; }
  int32_t CreateRequest();
  int32_t DeleteRequest(int32_t id);
  int32_t AbortRequest(int32_t id);
  int32_t BeginRequest(int32_t id);
  int32_t WaitRequest(int32_t id);
  int32_t EndRequest(int32_t id);
  int32_t SetEventFlag(int32_t id);
  int32_t AbortRequests();
  int32_t DestroyRequests();
  void printDebugRequestList() {}

 private:
  struct Record {
    int32_t id;
    int32_t beginCount;
    uint32_t deleted;
    uint64_t bit;
    Record* next;
    Record* prev;
  };

  int32_t reserveUnusedBit(uint64_t* out);
  void releaseUsedBit(uint64_t bit);
  int32_t addRequest(int32_t id, uint64_t bit);
  Record* getRequestStruct(int32_t id);
  void removeRequest(Record* record);

  vyk::ozm::Mutex* m_lock;
  Record* m_head = nullptr;
  Record* m_tail = nullptr;
  EventFlag* m_eventFlag = nullptr;
  uint32_t m_initialized = 0;
  char m_name[32] = {};
  uint64_t m_usedBits = 0;
};

}  // namespace VykOzmManager

// The manager's state record: the flag every public function tests, the
// callers of the public interface in flight, the blocking requests and the
// network stack of the system worker.
struct VykOzmManagerJaqState {
  static constexpr uint8_t kDown = 0;
  static constexpr uint8_t kUp = 1;
  static constexpr uint8_t kStopping = 2;  // down to callers; the parts still live
  std::atomic<uint8_t> initialised{kDown};
  std::atomic<int32_t> callers{0};
  VykOzmManager::BlockingRequestMgr* blockingMgr = nullptr;
  int32_t poolId = -1;
  int32_t sslCtxId = -1;
  int32_t httpCtxId = -1;
  int32_t templateId = -1;
  vyk::ozm::Mutex* blockingMutex = nullptr;
};
VykOzmManagerJaqState& _vykOzmManagerJaqState();
inline bool _vykOzmManagerJaqIsUp() {
  return _vykOzmManagerJaqState().initialised.load() == VykOzmManagerJaqState::kUp;
}

namespace VykOzmManager {

// A caller of the public interface, counted in flight for its whole call.
// A stop marks the manager down first and then waits until no caller is
// left, so nothing a caller touches goes away under it; a caller that
// comes once the stop began finds the manager down.
class JaqCall {
 public:
  JaqCall() { _vykOzmManagerJaqState().callers.fetch_add(1); }
  ~JaqCall() { _vykOzmManagerJaqState().callers.fetch_sub(1); }
  JaqCall(const JaqCall&) = delete;
  JaqCall& operator=(const JaqCall&) = delete;
  // Read after the caller was counted: a stop that has not seen the count
  // has not marked the manager down yet either.
  bool up() const { return _vykOzmManagerJaqIsUp(); }
  bool stopping() const {
    return _vykOzmManagerJaqState().initialised.load() == VykOzmManagerJaqState::kStopping;
  }
};

}  // namespace VykOzmManager
// The completion every blocking operation hands to the sign-in service.
void _vykOzmManagerJaqAsyncCallback(int32_t requestId, int32_t result, void* arg);
