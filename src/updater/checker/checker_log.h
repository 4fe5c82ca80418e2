// The checker's diagnostics: formatted into 128 bytes, printed as one line.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace vyk::Updater::Checker {

inline void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void logError(const char* format, ...) {
  char line[128];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::printf("[ERROR]%s\n", line);
  std::fflush(stdout);
}

}  // namespace vyk::Updater::Checker
