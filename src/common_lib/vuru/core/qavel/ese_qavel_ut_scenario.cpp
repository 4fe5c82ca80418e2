#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_task_value.h"

namespace ese {

int32_t EseQavelUT::GetScenarioId(const char* label, const EseQavelChunkResolver& resolver, uint16_t& scenarioId) {
  if (label == nullptr || *label == '\0') return resolver.getDefaultScenarioId(scenarioId);
  // A label the table does not know is taken as the scenario's number.
  if (resolver.findScenarioIdByLabel(label, scenarioId) != 0)
    scenarioId = static_cast<uint16_t>(EseTaskValueCnv::cnvString2Val_int32(label));
  return 0;
}

}  // namespace ese
