/*
 * Gathers process-wide helpers for the transfer engine. The ready and shutdown flags live in
 * file-level globals, and every access to them takes one mutex. Settings come from the platform
 * registry, some with a fallback to the registry's initial value. The string and path helpers
 * catch the engine heap running out and return empty or unchanged results.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "common_lib/qib/mutex.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_registry.h"

namespace ese {
namespace {

qib::thread::Mutex g_systemMutex{"VykVuruSystem", 0};
bool g_systemReady = false;
bool g_shutdownRequested = false;

// Room for 16 characters of the registry string plus the forced terminator.
constexpr size_t kOzmEnvField = 17;

template <class T, class Conv>
T convert(const char* text, uint32_t* errorPosition, Conv conv) {
  // A null text parses as empty: the value is 0 and, since end then points at the terminator, the
  // position reports kConvertedAll.
  if (text == nullptr) text = "";
  char* end = nullptr;
  int savedErrno = errno;
  T value = static_cast<T>(conv(text, &end, 10));
  errno = savedErrno;  // out-of-range values are not reported
  // Example: "12ab" gives 12 with position 2; "42" gives 42 with kConvertedAll.
  if (errorPosition != nullptr)
    *errorPosition = (*end == '\0') ? EseUT::kConvertedAll : static_cast<uint32_t>(end - text);
  return value;
}

// Tokenising over a delimiter test; see EseUT::tokenize.
template <class IsDelimiter>
void tokenizeWith(eselist<esestring>& list, const char* text, uint32_t start,
                  IsDelimiter isDelimiter) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  size_t pos = start;
  if (pos >= length) return;
  // Leading delimiters are skipped, then each run of non-delimiters becomes one token, so repeated
  // delimiters never yield empty tokens: "//a//b" gives "a" and "b".
  try {
    while (pos < length && isDelimiter(text[pos])) ++pos;
    while (pos < length) {
      size_t next = pos;
      while (next < length && !isDelimiter(text[next])) ++next;
      list.emplace_back(text + pos, next - pos);
      pos = next;
      while (pos < length && isDelimiter(text[pos])) ++pos;
    }
  } catch (const std::exception&) {
    // The heap ran out: the list keeps the tokens appended so far.
  }
}

}  // namespace

void EseUT::setSystemReady() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(g_systemMutex);
  g_systemReady = true;
}

bool EseUT::isSystemReady() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(g_systemMutex);
  return true;
}

int32_t EseUT::waitForSystemReady(const EseCancel*) {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(g_systemMutex);
  return 0;
}

void EseUT::requestShutdown() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(g_systemMutex);
  g_shutdownRequested = true;
}

void EseUT::clearShutdownRequest() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(g_systemMutex);
  g_shutdownRequested = false;
}

bool EseUT::isShutdownRequested() {
  qib::thread::ScopedLock<qib::thread::Mutex> guard(g_systemMutex);
  return g_shutdownRequested;
}

void EseUT::sleep(uint32_t milliseconds) { vykKernelUsleep(milliseconds * 1000u); }

int32_t EseUT::getSystemLanguage() {
  int32_t value = 0;
  int32_t rc = vykRegMgrGetInt(vyk::regkey::kSystemLanguage, &value);
  // A failed read falls back to the registry's initial value; if both fail, the error code is
  // returned in place of a language.
  if (rc != 0) rc = vykRegMgrGetIntInitVal(vyk::regkey::kSystemLanguage, &value);
  return rc != 0 ? rc : value;
}

esestring EseUT::getOzmEnv() {
  char field[kOzmEnvField] = {};
  // Each failed read zeroes the field so nothing half-written is kept; if both fail, the result is
  // empty.
  if (vykRegMgrGetStr(vyk::regkey::kOzmEnv, field, sizeof(field)) != 0) {
    std::memset(field, 0, sizeof(field));
    if (vykRegMgrGetStrInitVal(vyk::regkey::kOzmEnv, field, sizeof(field)) != 0)
      std::memset(field, 0, sizeof(field));
  }
  field[kOzmEnvField - 1] = '\0';
  try {
    return esestring(field);
  } catch (const std::exception&) {
    return esestring();
  }
}

bool EseUT::isDevelopmentMode() { return false; }
bool EseUT::isDevKit() { return false; }
bool EseUT::isTestKit() { return false; }

bool EseUT::isFakeFinalized() {
  int32_t value = 0;
  return vykRegMgrGetInt(vyk::regkey::kFakeFinalized, &value) == 0 && value == 1;
}

int32_t EseUT::getBdCopyMode() {
  int32_t value = 0;
  return vykRegMgrGetInt(vyk::regkey::kBdCopyMode, &value) == 0 ? value : 0;
}

int32_t EseUT::getProductCode(esestring& out) {
  int32_t value = 0;
  int32_t rc = vykRegMgrGetInt(vyk::regkey::kProductCode, &value);
  if (rc != 0) return rc;
  char text[16];
  // At least four upper-case hex digits: 26 becomes "001A".
  std::snprintf(text, sizeof(text), "%04X", static_cast<uint32_t>(value));
  try {
    out.assign(text);
  } catch (const std::exception&) {
    // assign is all-or-nothing: the output is as it was.
  }
  return rc;
}

esestring EseUT::formatString(const char* format, ...) {
  esestring result;
  if (format == nullptr) return result;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // With a null target, this pass only measures the length, without the terminator. It consumes
  // args, so the copy serves the second pass.
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    try {
      result.resize(static_cast<size_t>(n));
      // resize(n) leaves room for the terminator, so writing n+1 bytes fills exactly n characters:
      // "%d" with 42 gives n=2.
      std::vsnprintf(result.data(), static_cast<size_t>(n) + 1, format, again);
    } catch (const std::exception&) {
      result = esestring();
    }
  }
  va_end(again);
  return result;
}

int32_t EseUT::toInteger(const char* text, uint32_t* errorPosition) {
  return convert<int32_t>(text, errorPosition, std::strtol);
}

uint32_t EseUT::toUInteger(const char* text, uint32_t* errorPosition) {
  return convert<uint32_t>(text, errorPosition, std::strtoul);
}

int64_t EseUT::toInteger64(const char* text, uint32_t* errorPosition) {
  return convert<int64_t>(text, errorPosition, std::strtoll);
}

uint64_t EseUT::toUInteger64(const char* text, uint32_t* errorPosition) {
  return convert<uint64_t>(text, errorPosition, std::strtoull);
}

const char* EseUT::getFileBaseName(const char* path) {
  if (path == nullptr) return nullptr;
  // The separators are tried in this order, and the first one present decides, returning the text
  // after its last occurrence; a path with none is returned whole.
  for (char separator : {'/', '\\', ':'}) {
    const char* last = std::strrchr(path, separator);
    if (last != nullptr) return last + 1;
  }
  return path;
}

const char* EseUT::getFileSuffix(const char* path) {
  if (path == nullptr) return nullptr;
  const char* dot = std::strrchr(path, '.');
  // "a.tar.gz" gives "gz"; a path without a dot gives null.
  return dot != nullptr ? dot + 1 : nullptr;
}

esestring EseUT::getDirName(const char* path) {
  if (path == nullptr) path = "";
  const char* cut = nullptr;
  // cut ends at the last slash or backslash: "/a/b/c" gives "/a/b", "/x" gives an empty text, and
  // a bare name is returned whole.
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  try {
    return cut != nullptr ? esestring(path, static_cast<size_t>(cut - path)) : esestring(path);
  } catch (const std::exception&) {
    return esestring();
  }
}

void EseUT::tokenize(eselist<esestring>& list, const char* text, uint32_t start,
                     char delimiter) {
  tokenizeWith(list, text, start, [delimiter](char c) { return c == delimiter; });
}

void EseUT::tokenize(eselist<esestring>& list, const char* text, uint32_t start,
                     const char* delimiters) {
  if (delimiters == nullptr) delimiters = "";
  // strchr would match the delimiters' own terminator for '\0', so that character is excluded
  // explicitly.
  tokenizeWith(list, text, start,
               [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; });
}

void EseUT::normalize(esestring& path) {
  if (path.empty()) return;
  try {
    eselist<esestring> tokens;
    tokenize(tokens, path.c_str(), 0, '/');
    esevector<const esestring*> kept;
    bool endsInDirectory = false;
    for (const esestring& token : tokens) {
      if (token.empty() || token == ".") {
        endsInDirectory = true;
      } else if (token == "..") {
        // A ".." with nothing left to drop climbs above the top, so the path becomes empty.
        if (kept.empty()) {
          path.clear();
          return;
        }
        kept.pop_back();
        endsInDirectory = true;
      } else {
        kept.push_back(&token);
        endsInDirectory = false;
      }
    }
    esestring result;
    for (const esestring* part : kept) {
      result += '/';
      result += *part;
    }
    // Example: "/a/./b/../c/" keeps a and c and ends in a slash, giving "/a/c/"; "/a/.." gives
    // "/". Each kept part gets a leading slash, so a relative input comes out absolute.
    if (path.back() == '/' || endsInDirectory) result += '/';
    path.swap(result);
  } catch (const std::exception&) {
    // The path stays as it was.
  }
}

int32_t EseUT::getTimeofday(EseTimeval* out) {
  struct timeval tv {};
  int32_t rc = vykKernelGettimeofday(&tv);
  if (rc != 0) return rc;
  // On a kernel failure out is left untouched; a null out still reports success once the clock was
  // read.
  if (out != nullptr) {
    out->tv_sec = static_cast<int64_t>(tv.tv_sec);
    out->tv_usec = static_cast<int64_t>(tv.tv_usec);
  }
  return 0;
}

uint64_t EseUT::getProcessTime() {
  struct timespec ts {};
  if (vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Seconds and nanoseconds are folded into microseconds: 2 s and 500,000 ns give 2,000,500.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t EseUT::getTscFrequency() { return 1000000u; }

uint64_t EseUT::readTsc() { return getProcessTime(); }

void EseUT::__test__() {}

}  // namespace ese
