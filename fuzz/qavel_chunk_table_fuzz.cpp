// Chunk tables of packages: the parser over forged bytes held in a buffer
// of exactly their length, then every query over what it kept.  Counts stay
// within the header's limits, scenario entries only name chunks of the
// table, and micro-chunk lists hold only micro-chunks of the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool heap = ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) == 0;
  if (!heap) std::abort();
  std::unique_ptr<uint8_t[]> t(new uint8_t[size ? size : 1]);
  if (size != 0) std::memcpy(t.get(), data, size);
  ese::EseQavelChunkResolver r;
  const int32_t rc = r.initialize(t.get(), size);
  if (r.getChunkCount() > 1000 || r.getMchunkCount() > 8000 || r.getScenarioCount() > 32) std::abort();
  if (rc != 0) return 0;

  ese::esevector<VykQavelToDo> todo;
  for (uint32_t s = 0; s <= r.getScenarioCount(); ++s) {
    for (int initial = 0; initial < 2; ++initial) {
      const uint16_t id = static_cast<uint16_t>(s);
      const int32_t got = initial ? r.getScenarioForIniChunks(todo, id) : r.getScenario(todo, id);
      if (got != 0) continue;
      for (const VykQavelToDo& e : todo)
        if (e.chunkId >= r.getChunkCount() || e.reserved != 0) std::abort();
    }
  }
  for (uint32_t c = 0; c <= r.getChunkCount(); ++c) {
    ese::EseQavelChunk chunk;
    if (r.getChunkInfo(static_cast<uint16_t>(c), chunk) == 0 && chunk.id != c) std::abort();
    for (int inner = 0; inner < 2; ++inner) {
      ese::esevector<ese::EseQavelMchunk> list;
      const int32_t got = inner ? r.getInnerMchunkList(static_cast<uint16_t>(c), list)
                                : r.getMchunkList(static_cast<uint16_t>(c), list);
      if (got == 0 && list.size() != chunk.mchunkNum) std::abort();
      for (const ese::EseQavelMchunk& m : list)
        if (m.id >= r.getMchunkCount() || m.offset >> 48 != 0 || m.length >> 48 != 0) std::abort();
    }
  }
  uint64_t offset = 0, length = 0, end = 0;
  for (uint8_t layer = 0; layer < 3; ++layer) r.GetRangeOfLayer(layer, offset, length);
  for (uint32_t image = 0; image <= 16; ++image) r.getInnerPfsImageSize(image, end);
  r.validityCheck(offset + length);
  uint16_t id = 0;
  r.getDefaultScenarioId(id);
  r.getScenarioIdByType(0, id);
  return 0;
}
