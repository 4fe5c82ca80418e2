/*
 * Implements stateless checks and conversions: prefix and length validators, a decimal parser, an
 * eight-digit hex parser, the NN.NN patch version check and the mapping of engine result codes
 * onto qavel codes.
 */
#include "common_lib/vuru/core/task/ese_task_value.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {

namespace {

constexpr uint32_t kPatchTraceCode = 0x1018;
constexpr uint32_t kErrorCnvTraceCode = 0x1020;

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Compares only strlen(prefix) bytes, so a text shorter than the prefix fails at its terminator.
bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool eseIsPeriod(int c) { return c == '.'; }

bool EseTaskValueValidator::isValidTitleId(const char* titleId) {
  // Only the length is checked; any nine characters pass.
  return titleId != nullptr && std::strlen(titleId) == 9;
}

bool EseTaskValueValidator::isValidContentUrl(const char* url) {
  return url != nullptr &&
         (startsWith(url, "http://") || startsWith(url, "https://") || startsWith(url, "/mnt/"));
}

bool EseTaskValueValidator::isValidUserId(int32_t userId) { return userId != -1; }

// Unsigned, so exactly 0, 1 and 2 pass.
bool EseTaskValueValidator::isValid(uint32_t sourceType) { return sourceType <= 2; }

uint32_t EseTaskValueCnv::cnvString2Val_int32(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  // strtoul stops at the first non-digit: "12ab" gives 12 and "ab" gives 0.
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

int32_t EseTaskValueCnv::ConvertStringToTaskId(const char* text, int32_t* taskId) {
  if (text == nullptr || taskId == nullptr || std::strlen(text) != 8) return kEseErrInvalidArgument;
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    int c = static_cast<unsigned char>(text[i]);
    uint32_t digit = 0;
    if (isDigit(c)) {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return kEseErrInvalidArgument;
    }
    // Each digit shifts in four bits: "0000001a" gives 26; "ffffffff" gives 0xFFFFFFFF, which the
    // cast turns into -1.
    value = (value << 4) | digit;
  }
  *taskId = static_cast<int32_t>(value);
  return 0;
}

int32_t EseTaskPatchVersion::Assign(const char* text) {
  if (text == nullptr) return kEseErrInvalidArgument;
  size_t n = std::strlen(text);
  // Checked first so the five tests below never read past the terminator.
  if (n < kLength) {
    EseErrorTrace(kPatchTraceCode, 72, "%lu %lu\n", static_cast<unsigned long>(n),
                  static_cast<unsigned long>(kLength));
    return kEseErrRefused;
  }
  // One test per position: "01.23" passes; "1.234" fails at position 1 because '.' is not a digit.
  static bool (*const tests[kLength])(int) = {isDigit, isDigit, eseIsPeriod, isDigit, isDigit};
  for (size_t i = 0; i < kLength; ++i) {
    if (!tests[i](static_cast<unsigned char>(text[i]))) {
      EseErrorTrace(kPatchTraceCode, 88, "%c %d\n", text[i], static_cast<int>(i));
      return kEseErrRefused;
    }
  }
  try {
    m_version.assign(text, kLength);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseTaskErrorCnv::convertVuruErrorToQavelError(int32_t result) {
  // Compared as unsigned so that high-bit results match the hex case labels.
  uint32_t code = static_cast<uint32_t>(result);
  switch (code) {
    case 0: return 0;
    case 0x80990003u: return kVykQavelErrNoMemory;
    case 0x80990004u: return kVykQavelErrInvalidArgument;
    case 0x80990006u: return kVykQavelErrNotSupported;
    case 0x80990007u: return kVykQavelErrBusy;
    case 0x80990008u:
      EseErrorTrace(kErrorCnvTraceCode, 163, "\n");
      return kVykQavelErrInternal;
    default: break;
  }
  // A code already inside the qavel range passes through unchanged; anything else becomes
  // kVykQavelErrUnknown.
  if (code >= static_cast<uint32_t>(kVykQavelErrUnknown) && code <= static_cast<uint32_t>(kVykQavelErrLast))
    return result;
  return kVykQavelErrUnknown;
}

}  // namespace ese
