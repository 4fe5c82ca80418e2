/*
 * Wraps one HTTP library template id: Init creates it, and Destroy or the destructor deletes it.
 * The id stays 0 while no template exists, and every method tests that.
 */
#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

HttpTemplate::~HttpTemplate() {
  // The id is 0 after Destroy or a failed Init, so the template is deleted at most once.
  if (m_tmplId != 0) vykHttpDeleteTemplate(m_tmplId);
}

int32_t HttpTemplate::Init(int32_t httpContextId, const char* userAgent, int32_t httpVersion,
                           bool autoProxyConf) {
  // A second Init is refused rather than leaking the first template.
  VYK_OZM_HTTP_CHECK(!IsInit(), kObjectErrorAlreadyInitialized);
  int32_t ret = vykHttpCreateTemplate(httpContextId, userAgent, httpVersion, autoProxyConf ? 1 : 0);
  // A negative answer is the library's error code, and m_tmplId stays 0.
  if (ret < 0) return ret;
  m_tmplId = ret;
  return 0;
}

int32_t HttpTemplate::Destroy() {
  // Zeroing the id lets Destroy be called again and keeps the destructor from deleting twice.
  if (m_tmplId != 0) vykHttpDeleteTemplate(m_tmplId);
  m_tmplId = 0;
  return 0;
}

int32_t HttpTemplate::SetAuthInfoCallback(VykHttpAuthInfoCallback callback, void* arg) {
  VYK_OZM_HTTP_CHECK(IsInit(), kObjectErrorNotInitialized);
  int32_t ret = vykHttpSetAuthInfoCallback(m_tmplId, callback, arg);
  // A positive library answer counts as success and folds to 0.
  return ret > 0 ? 0 : ret;
}

}  // namespace vyk::ozm
