// Content-server query strings: the half stored with a package or patch
// download at registration, and the writer both halves use.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseCdn {
 public:
  using Pairs = esemap<esestring, esestring>;

  // Appends country, downloadType and q for the user; the result of the
  // account id hash (a failure leaves q out).
  static int32_t getCdnQueryGamePkg(int32_t userId, esestring& out);
  // Appends downloadType and product; the result of reading the product
  // code (a failure leaves product out).
  static int32_t getCdnQueryGamePatch(esestring& out);
  // Appends key=value pairs in key order, each part URL-encoded, joined
  // with "&".
  static void writeQuery(const Pairs& pairs, esestring& out);
};

}  // namespace ese
