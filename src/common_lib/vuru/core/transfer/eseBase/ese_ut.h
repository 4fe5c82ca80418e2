// Engine-wide flags, registry settings, string, number, path and time
// helpers of the transfer engine.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_timer.h"

namespace ese {

class EseCancel;

class EseUT {
 public:
  // Error position of the conversions when the whole text was converted.
  static constexpr uint32_t kConvertedAll = 0xFFFFFFFFu;

  // Flags.  The system counts as ready from the start; a shutdown request
  // is never taken back.
  static void setSystemReady();
  static bool isSystemReady();
  static int32_t waitForSystemReady(const EseCancel* cancel);
  static void requestShutdown();
  // A new engine life: the request of the last one's end is forgotten.
  static void clearShutdownRequest();
  static bool isShutdownRequested();
  static void sleep(uint32_t milliseconds);

  // Settings.
  static int32_t getSystemLanguage();
  static esestring getOzmEnv();
  static bool isDevelopmentMode();
  static bool isDevKit();
  static bool isTestKit();
  static bool isFakeFinalized();
  static int32_t getBdCopyMode();
  // "%04X" of the product code; on failure the output stays as it was.
  static int32_t getProductCode(esestring& out);

  // Strings and numbers.  The engine heap running out gives an empty text.
  static esestring formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Base-10 conversions as strtol and its kin; *errorPosition (when given)
  // is kConvertedAll, or the index of the first character not converted.
  static int32_t toInteger(const char* text, uint32_t* errorPosition = nullptr);
  static uint32_t toUInteger(const char* text, uint32_t* errorPosition = nullptr);
  static int64_t toInteger64(const char* text, uint32_t* errorPosition = nullptr);
  static uint64_t toUInteger64(const char* text, uint32_t* errorPosition = nullptr);

  // Paths.  The first two point into the given text.
  static const char* getFileBaseName(const char* path);
  static const char* getFileSuffix(const char* path);
  static esestring getDirName(const char* path);
  // Appends the non-empty tokens of text[start..] to the list.
  static void tokenize(eselist<esestring>& list, const char* text, uint32_t start,
                       char delimiter);
  static void tokenize(eselist<esestring>& list, const char* text, uint32_t start,
                       const char* delimiters);
  // An absolute path without "." and ".." parts; empty when ".." climbs
  // above the top.  Left unchanged when the engine heap runs out.
  static void normalize(esestring& path);

  // Time.  Process time and the time-stamp counter are one monotonic
  // microsecond count, so the counter's frequency is 1,000,000.
  static int32_t getTimeofday(EseTimeval* out);
  static uint64_t getProcessTime();
  static uint64_t getTscFrequency();
  static uint64_t readTsc();
  static void __test__();
};

}  // namespace ese
