// Which digest code this CPU can run.
#include <cpuid.h>

#include "platform/digest_block.h"

namespace vyk::digest {

bool cpuHasShaExtensions() {
  static const bool has = [] {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    bool ssse3 = (c & bit_SSSE3) != 0;
    bool sse41 = (c & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
  }();
  return has;
}

}  // namespace vyk::digest
