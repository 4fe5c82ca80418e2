// Small stateless helpers shared by the task manager, the task kinds and
// the play-while-installing engine: validators, converters, the patch
// version and the mapping of engine codes to play-while-installing codes.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"

namespace ese {

class EseTaskValueValidator {
 public:
  static bool isValidTitleId(const char* titleId);
  static bool isValidContentUrl(const char* url);
  static bool isValidUserId(int32_t userId);
  // Download source type: 0 network, 1 disc, 2 USB.
  static bool isValid(uint32_t sourceType);
};

class EseTaskParamCnv {
 public:
  static uint32_t cnvParam2Val(VykVuruTaskParam param) { return param; }
};

class EseTaskValueCnv {
 public:
  // The leading decimal digits of the text; 0 for an empty or null text.
  static uint32_t cnvString2Val_int32(const char* text);
  // Exactly eight hexadecimal digits; 0, or kEseErrInvalidArgument with
  // the id untouched.
  static int32_t ConvertStringToTaskId(const char* text, int32_t* taskId);
};

bool eseIsPeriod(int c);

// "NN.NN"; empty until assigned.
class EseTaskPatchVersion {
 public:
  static constexpr size_t kLength = 5;

  EseTaskPatchVersion() = default;
  // 0, kEseErrInvalidArgument for null, kEseErrRefused for a malformed
  // text (the old value stays).  Characters after the fifth are ignored.
  int32_t Assign(const char* text);
  const esestring& get() const { return m_version; }

 private:
  esestring m_version;
};

class EseTaskErrorCnv {
 public:
  static int32_t convertVuruErrorToQavelError(int32_t result);
};

}  // namespace ese
