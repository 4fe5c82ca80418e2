#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

#include <cstdarg>
#include <cstdio>

namespace ese {

void EseErrorTrace(uint32_t fileCode, int32_t line, const char* detailFormat, ...) {
  // Both lines stay together when threads trace at once.
  flockfile(stdout);
  std::printf("[VURU] ERROR [%04X][%d]\n", fileCode, line);
  if (detailFormat != nullptr) {
    va_list args;
    va_start(args, detailFormat);
    std::vprintf(detailFormat, args);
    va_end(args);
  }
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace ese
