// The query an action appends to a package URL on the content servers.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"

namespace ese {

namespace {

// downloadId and, when the URL's host resolves, serverIpAddr.
void transferPairs(int32_t taskId, const char* url, esestring& text) {
  // downloadId is the task id written as eight lowercase hex digits, padded with zeros. The id is
  // cast to unsigned first, so -1 becomes "ffffffff". Sixteen bytes hold the eight digits and the
  // terminator.
  EseCdn::Pairs pairs;
  char id[16];
  std::snprintf(id, sizeof id, "%08x", static_cast<uint32_t>(taskId));
  pairs["downloadId"] = id;
  EseHttpUriElement element;
  esestring address;
  // serverIpAddr is added only when the URL is non-null, parses, the host lookup returns 0 and the
  // address is non-empty. Any failure just leaves the pair out and does not change the caller's
  // result.
  if (url != nullptr && EseHttpUri::Parse(url, element) == 0 &&
      EseHttp::getIpAddress(element.hostname.c_str(), address) == 0 && !address.empty())
    pairs["serverIpAddr"] = address;
  EseCdn::writeQuery(pairs, text);
}

// Joins the transfer pairs and the extra half with "&" and prefixes "?".
void finish(const esestring& text, const esestring& half, esestring& out) {
  esestring query = text;
  if (!half.empty()) {
    query += "&";
    query += half;
  }
  // When there is nothing to append, out keeps whatever it held before.
  if (query.empty()) return;
  out.assign(1, '?');
  out += query;
}

}  // namespace

// Returns the stored-parameter lookup code. A failed lookup still writes out from the transfer
// pairs alone, so a nonzero rc can come with a usable query.
int32_t EseAct::getCdnQuery(const char* url, esestring& out) const {
  try {
    const int32_t taskId = m_task->getTaskId();
    esestring text;
    transferPairs(taskId, url, text);
    esestring stored;
    int32_t rc = EseParamExtraction::get(taskId, ESE_PARAM_KEY_CDN_QUERY, stored);
    finish(text, rc == 0 ? stored : esestring(), out);
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

// Unlike getCdnQuery, the half is used even when EseCdn::getCdnQueryGamePatch fails, and that
// call's code is returned.
int32_t EseAct::getCdnQueryGamePatch(const char* url, esestring& out) const {
  try {
    esestring text;
    transferPairs(m_task->getTaskId(), url, text);
    esestring half;
    int32_t rc = EseCdn::getCdnQueryGamePatch(half);
    finish(text, half, out);
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
