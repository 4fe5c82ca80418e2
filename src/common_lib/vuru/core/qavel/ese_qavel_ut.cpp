#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"

#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

uint64_t EseQavelUT::getLanguageBit(int32_t language) {
  // Compared unsigned: a negative value (a read error) is no language.
  const uint32_t n = static_cast<uint32_t>(language);
  if (n >= 64) return 0;
  return 1ull << (63 - n);
}

uint64_t EseQavelUT::getSystemLanguageBit() { return getLanguageBit(EseUT::getSystemLanguage()); }

}  // namespace ese
