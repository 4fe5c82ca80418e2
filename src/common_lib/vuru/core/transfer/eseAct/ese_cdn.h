// Content-server query halves stored with package and patch downloads.
// The content-server layer is not built yet: both entries answer
// kEseErrNotInitialized unless a query source is installed.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseCdn {
 public:
  // Builds a query half; `patch` tells which entry asks.  0 or negative.
  using QuerySource = int32_t (*)(bool patch, int32_t userId, esestring& out);

  // Appends the query of a game package for the user; negative on failure.
  static int32_t getCdnQueryGamePkg(int32_t userId, esestring& out);
  // Appends the query of a game patch; negative on failure.
  static int32_t getCdnQueryGamePatch(esestring& out);

  // Installs the layer that builds the queries (null removes it).
  static void setQuerySource(QuerySource source);
};

}  // namespace ese
