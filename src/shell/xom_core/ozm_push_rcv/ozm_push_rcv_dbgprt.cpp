// The receiver's debug printer: one tagged line on standard error per call.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv_sync.h"

namespace {

// Holds the longest line; longer output is cut at 2047 characters, so the terminator always fits.
constexpr size_t kLineSize = 2048;

// Each call reuses the shared line buffer, so it is only written with the mutex held, and running
// gates every print.
struct Printer {
  bool running = false;
  VykPthreadMutex mutex = nullptr;
  char line[kLineSize];
} gPrinter;

// Any nonzero level other than these three prints without a tag.
const char* levelTag(int32_t level) {
  switch (level) {
    case kOzmPushRcvDbgError: return "ERROR";
    case kOzmPushRcvDbgInfo: return "INFO";
    case kOzmPushRcvDbgDebug: return "DEBUG";
    default: return nullptr;
  }
}

// Appends at *pos; false when nothing more fits.
bool append(size_t* pos, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf answers the length it would have written, so pos is clamped to 2047, the terminator's
// index, and later appends then return false. Example: pos 2040 and 20 characters to write give
// min(2047, 2060) = 2047.
bool append(size_t* pos, const char* format, ...) {
  if (*pos >= kLineSize - 1) return false;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(gPrinter.line + *pos, kLineSize - *pos, format, ap);
  va_end(ap);
  if (n < 0) return false;
  *pos = std::min(kLineSize - 1, *pos + static_cast<size_t>(n));
  return true;
}

}  // namespace

int32_t ozmPushRcvDbgPrtInit() {
  if (gPrinter.running) return kOzmPushRcvErrAlreadyInitialized;
  std::memset(gPrinter.line, 0, sizeof gPrinter.line);
  const int32_t rc = vykPthreadMutexInit(&gPrinter.mutex, nullptr, "OzmPushRcvDbgPrt");
  if (rc != 0) return rc;
  gPrinter.running = true;
  return 0;
}

int32_t ozmPushRcvDbgPrtTerm() {
  if (!gPrinter.running) return kOzmPushRcvErrNotInitialized;
  gPrinter.running = false;
  return vykPthreadMutexDestroy(&gPrinter.mutex);
}

const char* ozmPushRcvGetFileName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

int32_t ozmPushRcvDbgPrtPrintf(int32_t level, const char* sourceFile, int32_t line,
                               const char* format, ...) {
  if (!gPrinter.running) return kOzmPushRcvErrNotInitialized;
  // Level 0 turns output off and still reports success.
  if (level == 0) return 0;
  if (format == nullptr) return kOzmPushRcvErrNothingPrinted;
  vykPthreadMutexLock(&gPrinter.mutex);
  size_t pos = 0;
  gPrinter.line[0] = '\0';
  if (const char* tag = levelTag(level)) append(&pos, "[%s]", tag);
  append(&pos, "[%s L.%d]", ozmPushRcvGetFileName(sourceFile), line);
  // The separator needs three bytes: two characters and the terminator.
  if (kLineSize - pos > 2) append(&pos, ": ");
  const size_t messageStart = pos;
  if (pos < kLineSize - 1) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(gPrinter.line + pos, kLineSize - pos, format, ap);
    va_end(ap);
    if (n > 0) pos = std::min(kLineSize - 1, pos + static_cast<size_t>(n));
  }
  int32_t result = kOzmPushRcvErrNothingPrinted;
  // A message that adds no characters, because it is empty or there is no room left, prints
  // nothing; otherwise the result is the whole line's length, prefix included.
  if (pos > messageStart) {
    std::fprintf(stderr, "%s\n", gPrinter.line);
    result = static_cast<int32_t>(pos);
  }
  vykPthreadMutexUnlock(&gPrinter.mutex);
  return result;
}
