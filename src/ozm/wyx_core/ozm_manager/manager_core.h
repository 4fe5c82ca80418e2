// The manager's heap, its request table with the records' accessors, the
// typed result holders, and the blocking requests with their event flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

// ---------------------------------------------------------------------------
// Manager heap (memory type 0 only).

int32_t _vykOzmManagerCreateMemoryFromKernel(int32_t memType, uint32_t size, const char* name);
int32_t _vykOzmManagerDestroyMemory(int32_t memType);
// Null when the heap does not exist.
VykOzmAllocator* _vykOzmManagerGetOzmMemAllocator(int32_t memType);
// Every block of the manager goes through these three (a file of their own).
void* _vykOzmManagerDefaultMallocImpl(size_t size);
void* _vykOzmManagerDefaultReallocImpl(void* block, size_t size);
void _vykOzmManagerDefaultFreeImpl(void* block);

// ---------------------------------------------------------------------------
// Records the holders carry.

struct VykOzmSsoToken {
  char token[1040];
};
struct VykOzmAccessToken {
  char token[264];
};
struct VykOzmIdToken {
  char token[1552];
};
struct VykOzmFixedAccountInfo {
  uint8_t data[120];
};
struct VykOzmVariableAccountInfo {
  uint8_t data[81];
};
struct VykOzmParentalControlInfo {
  uint8_t data[3];
};
struct VykOzmAuthorizationCode {
  char code[136];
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

// The sign-in clients' error records, as far as the manager reads them.
struct VykOzmAuthCoreServerError {
  uint32_t word0;
  uint32_t word1;
  uint32_t word2;
  int32_t errorCode;
  char errorText[256];
  char errorDescription[1024];
};
struct VykOzmAuthTokenServerError {
  uint32_t word0;
  uint32_t word1;
  uint32_t word2;
  int32_t errorCode;
  char errorText[256];
  char errorDescription[1024];
};

// Sub-requests a request record parks while they are in flight.
struct VykOzmAuthCoreRequest;
struct VykOzmAuthTokenRequest;
struct UpsrvUpdateChecker;

// The sign-in clients' aborts (sign-in subsystem).
int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest* request);
int32_t vykOzmAuthTokenAbortRequest(VykOzmAuthTokenRequest* request);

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
int32_t _vykOzmManagerRequestGetAuthCode(int32_t id, VykOzmAuthorizationCode* out);
// The e-mail id lives in the sign-in service's own holder.
int32_t _vykOzmManagerRequestSetEmail(int32_t id, const char* email);
int32_t _vykOzmManagerRequestGetEmail(int32_t id, char* email, size_t size);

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

// ---------------------------------------------------------------------------
// Sign-in service request layer and blocking requests.

namespace VykOzmManager {

class LoginSvc {
 public:
  // A new request id (positive) or a code.
  static int32_t CreateRequest();
  static int32_t DeleteRequest(int32_t id);
  static int32_t AbortRequest(int32_t id);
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
