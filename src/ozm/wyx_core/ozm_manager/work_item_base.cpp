// The base of the manager's work items: the request it works for, the
// completion it reports to, and the SSO and refresh tokens it may carry.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"

using namespace vyk::ozm;

namespace VykOzmManager {

void wipeWorkItemData(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

bool copyWorkItemText(char* field, size_t chars, const char* text) {
  std::memset(field, 0, chars + 1);
  if (text == nullptr) return false;
  std::strncpy(field, text, chars);
  return true;
}

OzmManagerWorkItemBase::OzmManagerWorkItemBase(int32_t requestId)
    : WorkItem("VykOzmManagerWorkItem"), m_requestId(requestId) {}

OzmManagerWorkItemBase::~OzmManagerWorkItemBase() {
  wipeWorkItemData(&m_ssoToken, sizeof m_ssoToken);
  wipeWorkItemData(&m_refreshToken, sizeof m_refreshToken);
}

void OzmManagerWorkItemBase::Cancel(int32_t code) {
  // A server call in flight ends; the item then returns on its own thread.
  vykOzmManagerCoreAbortRequest(m_requestId);
  WorkItem::Cancel(code);
}

void OzmManagerWorkItemBase::Finish(int32_t result) {
  if (m_callback != nullptr) m_callback(m_requestId, result, m_callbackArg);
}

void OzmManagerWorkItemBase::SetSsoToken(const VykOzmSsoToken* token) {
  if (token == nullptr) return;
  m_ssoToken = *token;
  m_ssoTokenSet = 1;
}

void OzmManagerWorkItemBase::SetRefreshToken(const VykOzmAccessToken* token) {
  if (token == nullptr) return;
  m_refreshToken = *token;
  m_refreshTokenSet = 1;
}

}  // namespace VykOzmManager
