// The manager's work items: one server operation each, packed with its
// inputs so that a worker thread runs it later.  Run calls the operation
// under the item's request id; Finish reports the result to the completion.
#pragma once

#include <cstdint>

#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace VykOzmManager {

typedef void (*WorkItemCallback)(int32_t requestId, int32_t result, void* arg);

class OzmManagerWorkItemBase : public vyk::ozm::WorkItem {
 public:
  explicit OzmManagerWorkItemBase(int32_t requestId);
  // Secrets the item carried do not outlive it.
  ~OzmManagerWorkItemBase() override;
  OzmManagerWorkItemBase(const OzmManagerWorkItemBase&) = delete;
  OzmManagerWorkItemBase& operator=(const OzmManagerWorkItemBase&) = delete;

  // Aborts the item's request so that a server call in flight ends, then
  // finishes the item with the code if it is still pending.
  void Cancel(int32_t code) override;
  // Calls the completion, when one is set, with the request id.
  void Finish(int32_t result) override;

  virtual bool IsSetSsoToken() { return m_ssoTokenSet != 0; }
  virtual void SetSsoToken(const VykOzmSsoToken* token);
  virtual void SetExpiredSso(uint32_t flag) { m_expiredSso = flag; }
  virtual bool IsSetRefreshToken() { return m_refreshTokenSet != 0; }
  virtual void SetRefreshToken(const VykOzmAccessToken* token);

  void SetCallback(WorkItemCallback callback, void* arg) {
    m_callback = callback;
    m_callbackArg = arg;
  }
  int32_t RequestId() const { return m_requestId; }

 protected:
  int32_t m_requestId;
  void* m_callbackArg = nullptr;
  WorkItemCallback m_callback = nullptr;
  uint32_t m_ssoTokenSet = 0;
  uint32_t m_expiredSso = 0;
  VykOzmSsoToken m_ssoToken{};
  uint32_t m_refreshTokenSet = 0;
  VykOzmAccessToken m_refreshToken{};
};

// Every access-token command; a forced one always reaches the server.
class UpdateAccessTokenWorkItem : public OzmManagerWorkItemBase {
 public:
  UpdateAccessTokenWorkItem(int32_t requestId, int32_t userId, uint32_t forced)
      : OzmManagerWorkItemBase(requestId), m_userId(userId), m_forced(forced) {}
  int32_t Run() override;

  int32_t m_userId;
  uint32_t m_forced;
};

class GetTicketWorkItem : public OzmManagerWorkItemBase {
 public:
  GetTicketWorkItem(int32_t requestId, int32_t userId) : OzmManagerWorkItemBase(requestId), m_userId(userId) {}
  ~GetTicketWorkItem() override;
  int32_t Run() override;

  int32_t m_userId;
  VykOzmAccessToken m_accessToken{};
};

class GetAccessTokenAndTicketWorkItem : public OzmManagerWorkItemBase {
 public:
  GetAccessTokenAndTicketWorkItem(int32_t requestId, int32_t userId)
      : OzmManagerWorkItemBase(requestId), m_userId(userId) {}
  int32_t Run() override;

  int32_t m_userId;
};

class ValidateCredentialWorkItem : public OzmManagerWorkItemBase {
 public:
  ValidateCredentialWorkItem(int32_t requestId, int32_t userId)
      : OzmManagerWorkItemBase(requestId), m_userId(userId) {}
  ~ValidateCredentialWorkItem() override;
  int32_t Run() override;

  int32_t m_userId;
  VykOzmLoginId m_loginId{};
  VykOzmPassword m_password{};
};

class ValidateQrCodeSessionWorkItem : public OzmManagerWorkItemBase {
 public:
  ValidateQrCodeSessionWorkItem(int32_t requestId, int32_t userId)
      : OzmManagerWorkItemBase(requestId), m_userId(userId) {}
  ~ValidateQrCodeSessionWorkItem() override;
  int32_t Run() override;

  int32_t m_userId;
  VykOzmQrCodeSession m_session{};
};

class CheckSigninWorkItem : public OzmManagerWorkItemBase {
 public:
  CheckSigninWorkItem(int32_t requestId, int32_t userId) : OzmManagerWorkItemBase(requestId), m_userId(userId) {}
  int32_t Run() override;

  int32_t m_userId;
};

constexpr size_t kRedirectUriChars = 2048;
constexpr size_t kScopeChars = 1024;
constexpr size_t kStateChars = 1024;

class GetAuthorizationCodeWorkItem : public OzmManagerWorkItemBase {
 public:
  GetAuthorizationCodeWorkItem(int32_t requestId, int32_t userId)
      : OzmManagerWorkItemBase(requestId), m_userId(userId) {}
  int32_t Run() override;

  int32_t m_userId;
  VykOzmClientId m_clientId{};
  char m_redirectUri[kRedirectUriChars + 1] = {};
  uint32_t m_scopeSet = 0;
  char m_scope[kScopeChars + 1] = {};
  int32_t m_option = 0;  // kept for the caller; Run does not use it
};

class GetAuthorizationCodeRedirectWorkItem : public OzmManagerWorkItemBase {
 public:
  // Copies each given text (cut to its field); the SSO token goes into the
  // base's slot without marking it set.
  GetAuthorizationCodeRedirectWorkItem(int32_t requestId, int32_t userId, const VykOzmSsoToken* ssoToken,
                                       const VykOzmClientId* clientId, const char* redirectUri,
                                       const char* scope, const char* state);
  int32_t Run() override;

  int32_t m_userId;
  VykOzmClientId m_clientId{};
  char m_redirectUri[kRedirectUriChars + 1] = {};
  uint32_t m_scopeSet = 0;
  char m_scope[kScopeChars + 1] = {};
  uint32_t m_stateSet = 0;
  char m_state[kStateChars + 1] = {};
};

class GetAppAccessTokenWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit GetAppAccessTokenWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;

  char m_redirectUri[kRedirectUriChars + 1] = {};
  char m_scope[kScopeChars + 1] = {};
};

class GetAppAccessTokenByClientIdWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit GetAppAccessTokenByClientIdWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;

  VykOzmClientId m_clientId{};
  char m_redirectUri[kRedirectUriChars + 1] = {};
  char m_scope[kScopeChars + 1] = {};
};

class GetGameTitleTokenWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit GetGameTitleTokenWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;

  VykOzmOnlineId m_onlineId{};
  VykOzmTitleId m_titleId{};
  int32_t m_value = 0;
};

class CheckTitleSystemUpdateWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit CheckTitleSystemUpdateWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;

  char m_titleId[14] = {};
  uint8_t m_flag = 0;
};

class CheckTitlePatchWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit CheckTitlePatchWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;

  char m_titleId[14] = {};
  char m_text1[49] = {};
  char m_text2[9] = {};
  uint8_t m_flag = 0;
};

class BindWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit BindWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  ~BindWorkItem() override;
  int32_t Run() override;

  int32_t m_userId = -1;
  VykOzmBindingSessionId m_sessionId{};
  VykOzmLoginId m_loginId{};
  VykOzmPassword m_password{};
};

class PfAuthWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit PfAuthWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;

  int32_t m_value = 0;
};

// Runs the login service's local-user synchronisation; its id is internal.
class SyncLocalUserWorkItem : public OzmManagerWorkItemBase {
 public:
  explicit SyncLocalUserWorkItem(int32_t requestId) : OzmManagerWorkItemBase(requestId) {}
  int32_t Run() override;
};

// Copies at most `chars` characters of `text` into a zero-filled field of
// chars + 1 bytes; null leaves it empty.  Answers whether text was given.
bool copyWorkItemText(char* field, size_t chars, const char* text);
// Clears a secret so that the compiler keeps the stores.
void wipeWorkItemData(void* data, size_t size);

}  // namespace VykOzmManager
