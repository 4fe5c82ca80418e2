#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseQavelUT::GetScenarioId(const char*, const EseQavelChunkResolver&, uint16_t&) {
  return kEseErrNotSupported;
}

}  // namespace ese
