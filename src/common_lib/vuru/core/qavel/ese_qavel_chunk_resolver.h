// The chunk table of a package: its chunks and scenarios, read through a
// reader.  The table's reader is not part of this build yet: Load answers
// not supported and the queries find nothing.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

class EseReader;

struct EseQavelChunk {
  uint16_t id = 0;
  uint64_t language = 0;
  uint32_t imageNo = 0;
  uint32_t layerNo = 0;
  uint32_t mchunkNum = 0;
  int8_t reqLocus = 0;
  bool valid = false;
};

struct EseQavelScenario {
  uint16_t id = 0;
  uint8_t type = 0;
  esevector<uint16_t> chunkIds;
  uint32_t initialChunkCount = 0;
};

class EseQavelChunkResolver {
 public:
  EseQavelChunkResolver() = default;

  // Reads and checks the table at the offset; 0 or a negative code.
  int32_t Load(EseReader& reader, uint64_t offset, uint64_t size);
  uint32_t getChunkCount() const;
  // The chunks in id order, as a model takes them.
  const esevector<EseQavelChunk>& getChunkList() const { return m_chunks; }
  // The header's default scenario; a code when it names no scenario.
  int32_t getDefaultScenarioId(uint16_t& out) const;
  // One to-do entry per chunk of the scenario: {chunk id, its locus, 0}.
  int32_t getScenario(esevector<VykQavelToDo>& out, uint16_t scenarioId) const;

 private:
  esevector<EseQavelChunk> m_chunks;
  esevector<EseQavelScenario> m_scenarios;
  uint16_t m_defaultScenarioId = 0;
};

}  // namespace ese
