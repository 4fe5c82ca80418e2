/*
 * Builds URL query strings for content-server requests. Each getter collects name-value pairs into
 * a Pairs map and passes it to writeQuery, which appends the encoded pairs to the caller's string.
 * Both getters catch allocation and length failures and report kEseErrOutOfMemory.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

// Appends to out without clearing it. The first flag puts "&" only between pairs, so an empty map
// appends nothing and two pairs a=1, b=2 give "a=1&b=2".
void EseCdn::writeQuery(const Pairs& pairs, esestring& out) {
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out += "&";
    first = false;
    out += EseHttpUrl::encode(key.c_str());
    out += "=";
    out += EseHttpUrl::encode(value.c_str());
  }
}

int32_t EseCdn::getCdnQueryGamePkg(int32_t userId, esestring& out) {
  try {
    Pairs pairs;
    esestring country;
    if (EseOzmUtil::getAccountCountry(userId, country) == 0) pairs["country"] = country;
    esestring hash;
    int32_t rc = EseOzmUtil::getAccountIdHash(userId, hash);
    if (rc == 0) pairs["q"] = hash;
    pairs["downloadType"] = "ob";
    writeQuery(pairs, out);
    // The account hash's result is returned even on failure, and the query, then without q, has
    // still been appended to out.
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseCdn::getCdnQueryGamePatch(esestring& out) {
  try {
    Pairs pairs;
    esestring product;
    int32_t rc = EseUT::getProductCode(product);
    if (rc == 0) pairs["product"] = product;
    pairs["downloadType"] = "ob";
    writeQuery(pairs, out);
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
