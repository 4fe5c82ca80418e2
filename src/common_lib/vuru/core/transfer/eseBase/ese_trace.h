// The engine's error trace: "[VURU] ERROR [<source-file code>][<line>]" on
// one line, then the detail, both on standard output.
#pragma once

#include <cstdint>

namespace ese {

void EseErrorTrace(uint32_t fileCode, int32_t line, const char* detailFormat, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace ese
