/*
 * Wraps one connection id from vykHttpCreateConnection together with copies of its template id,
 * scheme, host and port, so the pool can match an idle connection to a request with Compare. Both
 * strings are duplicated through the object's allocator and freed with it in Destroy, which the
 * destructor also runs.
 */
#include <cstring>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

HttpConnection::~HttpConnection() { Destroy(); }

int32_t HttpConnection::Init(int32_t tmplId, const char* scheme, const char* host, uint16_t port) {
  VYK_OZM_HTTP_CHECK(m_scheme == 0, kObjectErrorAlreadyInitialized);
  VYK_OZM_HTTP_CHECK(m_host == 0, kObjectErrorAlreadyInitialized);
  if (scheme == nullptr || host == nullptr) return kObjectErrorInvalidArgument;
  // The library connection is made before the strings are copied, so a failed copy must delete it
  // again. Any copy that did succeed is freed, and the allocator's error code is answered.
  int32_t id = vykHttpCreateConnection(tmplId, host, scheme, port, 1);
  if (id < 0) return id;
  char* schemeCopy = _vykOzmAllocatorExStrdupImpl(m_allocator, scheme);
  char* hostCopy = _vykOzmAllocatorExStrdupImpl(m_allocator, host);
  if (schemeCopy == nullptr || hostCopy == nullptr) {
    VykOzmAllocator& a = m_allocator->allocator;
    if (schemeCopy != nullptr) a.free(schemeCopy, a.arg);
    if (hostCopy != nullptr) a.free(hostCopy, a.arg);
    vykHttpDeleteConnection(id);
    return m_allocator->errorCode;
  }
  m_connId = id;
  m_tmplId = tmplId;
  m_scheme = schemeCopy;
  m_host = hostCopy;
  m_port = port;
  m_inUse = 0;
  m_invalid = false;
  m_lastError = 0;
  m_next = m_prev = nullptr;
  return 0;
}

int32_t HttpConnection::Destroy() {
  VykOzmAllocator& a = m_allocator->allocator;
  if (m_scheme != nullptr) a.free(m_scheme, a.arg);
  if (m_host != nullptr) a.free(m_host, a.arg);
  m_scheme = m_host = nullptr;
  m_tmplId = 0;
  m_port = 0;
  // An id of 0 means no library connection exists, so a second Destroy, or the destructor after
  // Destroy, deletes nothing.
  int32_t ret = m_connId != 0 ? vykHttpDeleteConnection(m_connId) : 0;
  m_connId = 0;
  return ret;
}

bool HttpConnection::Compare(int32_t tmplId, const char* scheme, const char* host,
                             uint16_t port) const {
  return m_tmplId == tmplId && m_scheme != nullptr && m_host != nullptr && scheme != nullptr &&
         host != nullptr && std::strcmp(m_scheme, scheme) == 0 && std::strcmp(m_host, host) == 0 &&
         m_port == port;
}

}  // namespace vyk::ozm
