// Log lines of the library: a header naming the function and line, then the
// message, both on standard output.
#pragma once

#include <cstdio>

#define MDRW_LOG(kind, ...)                                                                  \
  do {                                                                                       \
    std::printf(kind " MetadataReaderWriter(%s %d):\n\t", __PRETTY_FUNCTION__, __LINE__);    \
    std::printf(__VA_ARGS__);                                                                \
    std::fflush(stdout);                                                                     \
  } while (0)

#define MDRW_ERROR(...) MDRW_LOG("ERROR", __VA_ARGS__)
#define MDRW_MSG(...) MDRW_LOG("MSG", __VA_ARGS__)
#define MDRW_WARNING(...) MDRW_LOG("WARNING", __VA_ARGS__)
