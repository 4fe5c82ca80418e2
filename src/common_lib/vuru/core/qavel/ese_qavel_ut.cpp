#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"

#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

uint64_t EseQavelUT::getSystemLanguageBit() {
  int32_t language = EseUT::getSystemLanguage();
  // A negative value is a read error, not a language.
  if (language < 0 || language >= 64) return 0;
  return 1ull << (63 - language);
}

}  // namespace ese
