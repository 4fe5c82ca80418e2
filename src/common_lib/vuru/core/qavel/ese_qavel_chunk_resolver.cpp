/*
 * Decodes a little-endian chunk table that is already in memory. initialize reads the entry counts
 * and eight area offset/size pairs from the header, bounds-checks every area and entry run against
 * the loaded bytes, and checks the magic. It then decodes the chunks with their micro-chunk id
 * lists, the micro-chunks, the inner micro-chunks of a nested table, and the scenarios. The query
 * methods answer from these containers and range-check their ids, reporting kVykQavelErrUnknown
 * for an id that does not exist.
 */
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

namespace {

// Limits that initialize enforces. Each area cap equals its count cap times its entry size, for
// example 0x7D00 = 1000 × 32 bytes of chunk entries.
constexpr uint32_t kMaxChunks = 1000;
constexpr uint32_t kMaxMchunks = 8000;
constexpr uint32_t kMaxScenarios = 32;
constexpr uint32_t kMaxChunkAreaSize = 0x7D00;
constexpr uint32_t kMaxMchunkAreaSize = 0x1F400;
constexpr uint32_t kMaxScenarioAreaSize = 0x400;
constexpr uint32_t kMaxChunkLabelAreaSize = 0x3E80;
constexpr uint64_t kChunkEntrySize = 32;
constexpr uint64_t kMchunkEntrySize = 16;
constexpr uint64_t kScenarioEntrySize = 32;
constexpr uint16_t kAttributeNested = 0x0001;

// The header's eight areas, in the order their offsets are tested.
enum Area { kChunks, kChunkLists, kChunkLabels, kMchunks, kScenarios, kScenarioLists, kScenarioLabels, kInner, kAreas };

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// The low word comes from the first four bytes and the high word from the next four.
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

struct AreaRef {
  uint64_t offset;
  uint64_t size;
};

// A range of the loaded table; every read goes through one.
bool inside(uint64_t start, uint64_t length, size_t tableSize) {
  // start is tested first, so tableSize - start cannot wrap. With tableSize 16, (10, 6) fits and
  // (10, 7) does not.
  return start <= tableSize && length <= tableSize - start;
}

EseQavelMchunk mchunkAt(const uint8_t* p, uint16_t id) {
  EseQavelMchunk m;
  m.id = id;
  const uint32_t high = le32(p + 4);
  // Offset and length are each 48 bits: a 32-bit word plus the low 16 bits of the following word.
  // The top 4 bits of the word at +4 hold the image number minus one, so 0x30000002 gives image_no
  // 4 and adds 2 << 32 to the offset.
  m.offset = le32(p) | (static_cast<uint64_t>(high & 0xFFFF) << 32);
  m.image_no = static_cast<uint8_t>((high >> 28) + 1);
  m.length = le32(p + 8) | (static_cast<uint64_t>(le32(p + 12) & 0xFFFF) << 32);
  return m;
}

}  // namespace

// Must succeed before any query; table must hold at least kHeaderSize bytes.
int32_t EseQavelChunkResolver::initialize(const uint8_t* table, size_t size) {
  if (table == nullptr || size < kHeaderSize) return kEseErrInvalidArgument;
  try {
    // Only the containers are emptied here; m_defaultScenarioId and m_attributes keep their old
    // values until the magic check passes.
    m_layerCount = 0;
    m_chunks.clear();
    m_mchunkIds.clear();
    m_mchunks.clear();
    m_scenarios.clear();
    m_innerMchunks.clear();

    const uint16_t chunkCount = le16(table + 0x0A);
    const uint16_t mchunkCount = le16(table + 0x0C);
    const uint16_t scenarioCount = le16(table + 0x0E);
    const uint32_t tableSize = le32(table + 0x10);
    // A table with zero chunks, micro-chunks or scenarios is rejected just as one over the caps
    // is.
    if (chunkCount == 0 || chunkCount > kMaxChunks || mchunkCount == 0 || mchunkCount > kMaxMchunks ||
        scenarioCount == 0 || scenarioCount > kMaxScenarios)
      return kVykQavelErrInternal;
    AreaRef area[kAreas];
    for (int i = 0; i < kAreas; ++i) {
      // The header lists areas from 0xC0 on, 8 bytes each (offset, then size), in the order of
      // Area. tableSize bounds only the offsets; the loaded size bounds everything below.
      area[i] = AreaRef{le32(table + 0xC0 + 8 * i), le32(table + 0xC4 + 8 * i)};
      if (tableSize < area[i].offset) return kVykQavelErrInternal;
    }
    if (area[kChunks].size > kMaxChunkAreaSize || area[kMchunks].size > kMaxMchunkAreaSize ||
        area[kScenarios].size > kMaxScenarioAreaSize || area[kInner].size > kMaxMchunkAreaSize ||
        area[kChunkLabels].size > kMaxChunkLabelAreaSize)
      return kVykQavelErrInternal;
    const bool nested = (le16(table + 0x16) & kAttributeNested) != 0;
    // Areas and entry runs lie in the bytes that were loaded.
    for (int i = 0; i < kAreas; ++i)
      if (!inside(area[i].offset, area[i].size, size)) return kVykQavelErrInternal;
    // An area's declared size may be smaller than its entries need, so each run of count × entry
    // size is checked on its own; 64-bit products keep 8000 × 16 from overflowing.
    if (!inside(area[kChunks].offset, chunkCount * kChunkEntrySize, size) ||
        !inside(area[kMchunks].offset, mchunkCount * kMchunkEntrySize, size) ||
        !inside(area[kScenarios].offset, scenarioCount * kScenarioEntrySize, size) ||
        (nested && !inside(area[kInner].offset, mchunkCount * kMchunkEntrySize, size)))
      return kVykQavelErrInternal;
    // The magic is checked only after every bound, and a wrong magic gets its own code.
    if (std::memcmp(table, "qavl", 4) != 0) return kEseErrNotSupported;

    m_defaultScenarioId = le16(table + 0x14);
    m_attributes = le16(table + 0x16);

    m_chunks.reserve(chunkCount);
    for (uint16_t i = 0; i < chunkCount; ++i) {
      const uint8_t* e = table + area[kChunks].offset + i * kChunkEntrySize;
      EseQavelChunk chunk;
      chunk.id = i;
      // The high bit of byte 0 marks a valid chunk. An invalid one is kept with default fields and
      // no id list, so the list lookups report it as unknown.
      chunk.valid = (e[0] & 0x80) != 0;
      if (chunk.valid) {
        const uint32_t listOffset = le32(e + 0x18);
        const uint32_t labelOffset = le32(e + 0x1C);
        const uint16_t mchunks = le16(e + 0x0E);
        // List and label offsets are relative to their areas. Labels are never read, so a label
        // offset only needs to land inside the table.
        if (listOffset > area[kChunkLists].size || labelOffset > area[kChunkLabels].size)
          return kVykQavelErrInternal;
        const uint64_t listStart = area[kChunkLists].offset + listOffset;
        if (!inside(listStart, mchunks * uint64_t{2}, size) ||
            !inside(area[kChunkLabels].offset + labelOffset, 0, size))
          return kVykQavelErrInternal;
        // Byte 1 holds the image number minus one in its high nibble and the layer in its low
        // nibble, so 0x21 gives image 3, layer 1.
        chunk.imageNo = (e[1] >> 4) + 1u;
        chunk.layerNo = e[1] & 0x0Fu;
        chunk.mchunkNum = mchunks;
        chunk.language = le64(e + 0x10);
        chunk.reqLocus = static_cast<int8_t>(e[2]);
        // Ends as one more than the highest layer of any valid chunk.
        if (chunk.layerNo + 1 > m_layerCount) m_layerCount = static_cast<uint8_t>(chunk.layerNo + 1);
        esevector<uint16_t> ids;
        ids.reserve(mchunks);
        for (uint16_t k = 0; k < mchunks; ++k) ids.push_back(le16(table + listStart + 2 * k));
        m_mchunkIds[i].swap(ids);
      }
      m_chunks.push_back(chunk);
    }

    m_mchunks.reserve(mchunkCount);
    for (uint16_t j = 0; j < mchunkCount; ++j)
      m_mchunks.push_back(mchunkAt(table + area[kMchunks].offset + j * kMchunkEntrySize, j));
    // The inner entries share their ids and count with the outer micro-chunks.
    if (nested) {
      m_innerMchunks.reserve(mchunkCount);
      for (uint16_t j = 0; j < mchunkCount; ++j)
        m_innerMchunks.push_back(mchunkAt(table + area[kInner].offset + j * kMchunkEntrySize, j));
    }

    m_scenarios.reserve(scenarioCount);
    for (uint16_t k = 0; k < scenarioCount; ++k) {
      const uint8_t* e = table + area[kScenarios].offset + k * kScenarioEntrySize;
      const uint16_t initial = le16(e + 0x14);
      const uint16_t count = le16(e + 0x16);
      const uint32_t listOffset = le32(e + 0x18);
      const uint32_t labelOffset = le32(e + 0x1C);
      // The initial count must be between 1 and the list length: count 5 with initial 0 or 6 is
      // rejected.
      if (initial == 0 || initial > count) return kVykQavelErrScenarioTable;
      if (listOffset > area[kScenarioLists].size || labelOffset > area[kScenarioLabels].size)
        return kVykQavelErrInternal;
      const uint64_t listStart = area[kScenarioLists].offset + listOffset;
      if (!inside(listStart, count * uint64_t{2}, size) ||
          !inside(area[kScenarioLabels].offset + labelOffset, 0, size))
        return kVykQavelErrInternal;
      EseQavelScenario scenario;
      scenario.id = k;
      scenario.type = e[0];
      scenario.initialChunkCount = initial;
      scenario.chunkIds.reserve(count);
      for (uint16_t c = 0; c < count; ++c) scenario.chunkIds.push_back(le16(table + listStart + 2 * c));
      m_scenarios.push_back(std::move(scenario));
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
}

bool EseQavelChunkResolver::IsNested() const { return (m_attributes & kAttributeNested) != 0; }
uint32_t EseQavelChunkResolver::getChunkCount() const { return static_cast<uint32_t>(m_chunks.size()); }
uint32_t EseQavelChunkResolver::getMchunkCount() const { return static_cast<uint32_t>(m_mchunks.size()); }
uint32_t EseQavelChunkResolver::getScenarioCount() const { return static_cast<uint32_t>(m_scenarios.size()); }

int32_t EseQavelChunkResolver::getDefaultScenarioId(uint16_t& out) const {
  // A header default beyond the last scenario is reported here, since initialize does not check
  // it.
  if (m_defaultScenarioId >= m_scenarios.size()) return kVykQavelErrUnknown;
  out = m_defaultScenarioId;
  return 0;
}

int32_t EseQavelChunkResolver::getScenarioIdByType(uint8_t type, uint16_t& out) const {
  // The first scenario of that type wins.
  for (const EseQavelScenario& s : m_scenarios) {
    if (s.type == type) {
      out = s.id;
      return 0;
    }
  }
  return kVykQavelErrUnknown;
}

int32_t EseQavelChunkResolver::scenarioToDo(esevector<VykQavelToDo>& out, uint16_t scenarioId,
                                            bool initialOnly) const {
  if (scenarioId >= m_scenarios.size()) return kVykQavelErrUnknown;
  const EseQavelScenario& s = m_scenarios[scenarioId];
  size_t count = s.chunkIds.size();
  // Without initialOnly every chunk id is listed; with it, only the first initialChunkCount ids
  // are.
  if (initialOnly) {
    if (count < s.initialChunkCount) return kVykQavelErrUnknown;
    count = s.initialChunkCount;
  }
  try {
    // out is cleared first; a chunk id beyond the chunk list stops the call with
    // kVykQavelErrUnknown.
    out.clear();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const uint16_t chunk = s.chunkIds[i];
      if (chunk >= m_chunks.size()) return kVykQavelErrUnknown;
      // Each entry is the chunk id, that chunk's required locus and 0.
      out.push_back(VykQavelToDo{chunk, m_chunks[chunk].reqLocus, 0});
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavelChunkResolver::getScenario(esevector<VykQavelToDo>& out, uint16_t scenarioId) const {
  return scenarioToDo(out, scenarioId, false);
}

int32_t EseQavelChunkResolver::getScenarioForIniChunks(esevector<VykQavelToDo>& out,
                                                       uint16_t scenarioId) const {
  return scenarioToDo(out, scenarioId, true);
}

int32_t EseQavelChunkResolver::getChunkInfo(uint16_t chunkId, EseQavelChunk& out) const {
  if (chunkId >= m_chunks.size()) return kVykQavelErrUnknown;
  out = m_chunks[chunkId];
  return 0;
}

int32_t EseQavelChunkResolver::getMchunkIdList(uint16_t chunkId, esevector<uint16_t>& out) const {
  auto it = m_mchunkIds.find(chunkId);
  if (it == m_mchunkIds.end()) return kVykQavelErrUnknown;
  try {
    out = it->second;
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

// Appends to out without clearing it; each listed id indexes from, so the same id list serves the
// outer and inner tables.
int32_t EseQavelChunkResolver::appendMchunks(uint16_t chunkId, const esevector<EseQavelMchunk>& from,
                                             esevector<EseQavelMchunk>& out) const {
  auto it = m_mchunkIds.find(chunkId);
  if (it == m_mchunkIds.end()) return kVykQavelErrUnknown;
  try {
    out.reserve(out.size() + it->second.size());
    for (uint16_t id : it->second) {
      if (id >= from.size()) return kVykQavelErrUnknown;
      out.push_back(from[id]);
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  return 0;
}

int32_t EseQavelChunkResolver::getMchunkList(uint16_t chunkId, esevector<EseQavelMchunk>& out) const {
  return appendMchunks(chunkId, m_mchunks, out);
}

int32_t EseQavelChunkResolver::getInnerMchunkList(uint16_t chunkId, esevector<EseQavelMchunk>& out) const {
  // An unknown chunk is reported before a table that is not nested.
  if (m_mchunkIds.find(chunkId) == m_mchunkIds.end()) return kVykQavelErrUnknown;
  if (!IsNested()) return kEseErrNotSupported;
  return appendMchunks(chunkId, m_innerMchunks, out);
}

int32_t EseQavelChunkResolver::getMchunk(uint16_t mchunkId, EseQavelMchunk& out) const {
  if (mchunkId >= m_mchunks.size()) return kVykQavelErrUnknown;
  out = m_mchunks[mchunkId];
  return 0;
}

int32_t EseQavelChunkResolver::getInnerMchunk(uint16_t mchunkId, EseQavelMchunk& out) const {
  if (!IsNested()) return kEseErrNotSupported;
  if (mchunkId >= m_innerMchunks.size()) return kVykQavelErrUnknown;
  out = m_innerMchunks[mchunkId];
  return 0;
}

// The largest end (offset + length) over the inner micro-chunks of imageNo, or 0 if none match.
// Entries (0, 100) and (4096, 50) give 4146.
int32_t EseQavelChunkResolver::getInnerPfsImageSize(uint32_t imageNo, uint64_t& out) const {
  if (!IsNested()) return kEseErrNotSupported;
  out = 0;
  if (m_innerMchunks.empty()) return kVykQavelErrUnknown;
  for (const EseQavelMchunk& m : m_innerMchunks)
    if (m.image_no == imageNo && m.offset + m.length > out) out = m.offset + m.length;
  return 0;
}

// True only when every outer and inner micro-chunk ends at or before imageSize.
bool EseQavelChunkResolver::validityCheck(uint64_t imageSize) const {
  for (const EseQavelMchunk& m : m_mchunks)
    if (m.offset + m.length > imageSize) return false;
  for (const EseQavelMchunk& m : m_innerMchunks)
    if (m.offset + m.length > imageSize) return false;
  return true;
}

// Spans valid chunks of layer 0 or 1 from their lowest micro-chunk offset to their highest end,
// gaps included: (100, 50) and (400, 10) give offset 100, length 310. No match gives 0, 0 with
// success.
int32_t EseQavelChunkResolver::GetRangeOfLayer(uint8_t layer, uint64_t& offset, uint64_t& length) const {
  if (layer >= 2) return kVykQavelErrInvalidArgument;
  if (m_chunks.empty()) return kVykQavelErrUnknown;
  bool seen = false;
  uint64_t low = 0, high = 0;
  try {
    esevector<EseQavelMchunk> list;
    for (const EseQavelChunk& c : m_chunks) {
      if (!c.valid || c.mchunkNum == 0 || c.layerNo != layer) continue;
      list.clear();
      // The list is appended to, so it is cleared for each chunk; a chunk whose list fails is
      // skipped.
      if (getMchunkList(c.id, list) != 0) continue;
      for (const EseQavelMchunk& m : list) {
        if (!seen || m.offset < low) low = m.offset;
        if (!seen || m.offset + m.length > high) high = m.offset + m.length;
        seen = true;
      }
    }
  } catch (const std::bad_alloc&) {
    return kVykQavelErrNoMemory;
  } catch (const std::length_error&) {
    return kVykQavelErrNoMemory;
  }
  offset = seen ? low : 0;
  length = seen ? high - low : 0;
  return 0;
}

// Labels are never parsed, so both label lookups report kVykQavelErrUnknown.
int32_t EseQavelChunkResolver::findChunkIdByLabel(const char*, uint16_t&) const { return kVykQavelErrUnknown; }

int32_t EseQavelChunkResolver::findScenarioIdByLabel(const char*, uint16_t&) const {
  return kVykQavelErrUnknown;
}

}  // namespace ese
