// The chunk table of a package: its chunks, micro-chunks (byte ranges of
// the package image), scenarios and, for a nested image, the inner
// micro-chunks; read through a reader, checked, and held for the queries of
// the play-while-installing engine.  Nothing is logged here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

class EseReader;

struct EseQavelChunk {
  uint16_t id = 0;
  uint64_t language = 0;
  uint32_t imageNo = 0;  // 1 to 16
  uint32_t layerNo = 0;  // 0 to 15
  uint32_t mchunkNum = 0;
  int8_t reqLocus = 0;
  bool valid = false;
};

struct EseQavelMchunk {
  uint16_t id = 0;
  uint8_t image_no = 0;  // 1 to 16
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct EseQavelScenario {
  uint16_t id = 0;
  uint8_t type = 0;
  esevector<uint16_t> chunkIds;
  uint32_t initialChunkCount = 0;
};

class EseQavelChunkResolver {
 public:
  static constexpr uint64_t kHeaderSize = 256;

  EseQavelChunkResolver() = default;
  EseQavelChunkResolver(const EseQavelChunkResolver&) = delete;
  EseQavelChunkResolver& operator=(const EseQavelChunkResolver&) = delete;

  // Reads the table of `size` bytes at `offset` and parses it; a table
  // loaded before is dropped first.  A read that comes back short is
  // refused.  0 or a negative code; after a failure the resolver holds a
  // part of the table and is to be discarded.
  int32_t Load(EseReader& reader, uint64_t offset, uint64_t size);
  // The parser `Load` calls, over the whole table.
  int32_t initialize(const uint8_t* table, size_t size);

  bool IsNested() const;
  // One more than the highest layer of a valid chunk; 0 without one.
  uint8_t GetLayerCount() const { return m_layerCount; }
  uint32_t getChunkCount() const;
  uint32_t getMchunkCount() const;
  uint32_t getScenarioCount() const;
  // The chunk records in id order: what the model's chunk list takes.
  const esevector<EseQavelChunk>& getChunkList() const { return m_chunks; }

  int32_t getDefaultScenarioId(uint16_t& out) const;
  int32_t getScenarioIdByType(uint8_t type, uint16_t& out) const;
  // The scenario's chunks (all, or only its initial ones) as to-do
  // entries {chunk id, the chunk's required locus, 0}; `out` is emptied
  // first.
  int32_t getScenario(esevector<VykQavelToDo>& out, uint16_t scenarioId) const;
  int32_t getScenarioForIniChunks(esevector<VykQavelToDo>& out, uint16_t scenarioId) const;

  int32_t getChunkInfo(uint16_t chunkId, EseQavelChunk& out) const;
  int32_t getMchunkIdList(uint16_t chunkId, esevector<uint16_t>& out) const;
  // Appended in list order; callers pass an empty vector.
  int32_t getMchunkList(uint16_t chunkId, esevector<EseQavelMchunk>& out) const;
  int32_t getInnerMchunkList(uint16_t chunkId, esevector<EseQavelMchunk>& out) const;
  int32_t getMchunk(uint16_t mchunkId, EseQavelMchunk& out) const;
  int32_t getInnerMchunk(uint16_t mchunkId, EseQavelMchunk& out) const;
  // End of the image's highest inner micro-chunk.
  int32_t getInnerPfsImageSize(uint32_t imageNo, uint64_t& out) const;
  // True when every micro-chunk and inner micro-chunk ends within the size.
  bool validityCheck(uint64_t imageSize) const;
  // The byte range of one disc layer (0 or 1).
  int32_t GetRangeOfLayer(uint8_t layer, uint64_t& offset, uint64_t& length) const;
  // Look-ups by label are not offered.
  int32_t findChunkIdByLabel(const char* label, uint16_t& out) const;
  int32_t findScenarioIdByLabel(const char* label, uint16_t& out) const;

 private:
  int32_t scenarioToDo(esevector<VykQavelToDo>& out, uint16_t scenarioId, bool initialOnly) const;
  int32_t appendMchunks(uint16_t chunkId, const esevector<EseQavelMchunk>& from,
                        esevector<EseQavelMchunk>& out) const;

  uint8_t m_layerCount = 0;
  esevector<EseQavelChunk> m_chunks;
  esemap<uint16_t, esevector<uint16_t>> m_mchunkIds;  // valid chunks only
  esevector<EseQavelMchunk> m_mchunks;
  esevector<EseQavelScenario> m_scenarios;
  uint16_t m_defaultScenarioId = 0;
  uint16_t m_attributes = 0;
  esevector<EseQavelMchunk> m_innerMchunks;
};

}  // namespace ese
