#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"

#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"

namespace ese {

uint32_t EseQavelChunkResolver::getChunkCount() const { return static_cast<uint32_t>(m_chunks.size()); }

int32_t EseQavelChunkResolver::getDefaultScenarioId(uint16_t& out) const {
  if (m_defaultScenarioId >= m_scenarios.size()) return kVykQavelErrUnknown;
  out = m_defaultScenarioId;
  return 0;
}

int32_t EseQavelChunkResolver::getScenario(esevector<VykQavelToDo>& out, uint16_t scenarioId) const {
  if (scenarioId >= m_scenarios.size()) return kVykQavelErrUnknown;
  out.clear();
  for (uint16_t chunk : m_scenarios[scenarioId].chunkIds) {
    if (chunk >= m_chunks.size()) return kVykQavelErrUnknown;
    out.push_back(VykQavelToDo{chunk, m_chunks[chunk].reqLocus, 0});
  }
  return 0;
}

}  // namespace ese
