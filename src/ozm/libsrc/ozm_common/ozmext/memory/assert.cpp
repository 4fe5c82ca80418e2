#include <cstdio>
#include <cstdlib>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

void vykOzmPanic() {
  std::fflush(stdout);  // abort does not flush: keep the message that explains it
  std::abort();
}

void vykOzmAssertFailed(const char* function, const char* file, int line, const char* condition) {
  std::printf("Assertion in %s(%s:%d): %s(%s)\n", function, file, line, "ASSERT", condition);
  vykOzmPanic();
}
