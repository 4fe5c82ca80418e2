/*
 * Lays out a Table as the binary chunk table. Each chunk and scenario becomes a 32-byte entry, and
 * its id list and label are appended to separate areas built at the same time; micro-chunks become
 * 16-byte entries. A 256-byte header holds the counts. The eight areas follow the header in order,
 * and each area's offset and size are recorded in the header.
 */
#include "support/qavel_table.h"

namespace vyk::test::qavel {

// Little-endian, low byte first, growing the string with zero bytes as needed; width 2 with value
// 0x1234 writes 34 12.
void put(std::string& bytes, size_t offset, size_t width, uint64_t value) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, '\0');
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

uint64_t get(const std::string& bytes, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return v;
}

namespace {

// The 48-bit offset is split into a low word and 16 high bits; image minus one goes in bit 28 and
// above of the second word. Offset 0x100000000 with image 2 gives the words 0 and 0x10000001.
void mchunkEntry(std::string& out, const Mchunk& m) {
  const size_t at = out.size();
  put(out, at, 4, m.offset & 0xFFFFFFFFu);
  put(out, at + 4, 4, ((m.offset >> 32) & 0xFFFF) | (static_cast<uint64_t>(m.image - 1u) << 28));
  put(out, at + 8, 4, m.length & 0xFFFFFFFFu);
  put(out, at + 12, 4, (m.length >> 32) & 0xFFFF);
}

void area(std::string& header, AreaField field, size_t offset, size_t size) {
  put(header, field, 4, offset);
  put(header, field + 4, 4, size);
}

}  // namespace

std::string build(const Table& t) {
  std::string chunks, chunkLists, chunkLabels, mchunks, scenarios, scenarioLists, scenarioLabels, inner;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    const Chunk& c = t.chunks[i];
    std::string e(32, '\0');
    e[0] = c.valid ? '\x80' : '\0';
    // Layer in the low nibble, image minus one in the high nibble, so images 1 to 16 fit.
    e[1] = static_cast<char>((c.layer & 0x0F) | ((c.image - 1) << 4));
    e[2] = static_cast<char>(c.reqLocus);
    put(e, 0x0E, 2, c.mchunks.size());
    put(e, 0x10, 8, c.language);
    // The offsets are the list and label area sizes before this chunk's data is appended, so they
    // are relative to each area's start.
    if (c.valid) {
      put(e, 0x18, 4, chunkLists.size());
      put(e, 0x1C, 4, chunkLabels.size());
      for (uint16_t id : c.mchunks) put(chunkLists, chunkLists.size(), 2, id);
      chunkLabels += "chunk" + std::to_string(i) + '\0';
    } else {
      put(e, 0x18, 4, c.listOffset);
      put(e, 0x1C, 4, c.labelOffset);
    }
    chunks += e;
  }
  for (const Mchunk& m : t.mchunks) mchunkEntry(mchunks, m);
  for (const Mchunk& m : t.inner) mchunkEntry(inner, m);
  for (size_t k = 0; k < t.scenarios.size(); ++k) {
    const Scenario& s = t.scenarios[k];
    std::string e(32, '\0');
    e[0] = static_cast<char>(s.type);
    put(e, 0x14, 2, s.initial);
    put(e, 0x16, 2, s.chunks.size());
    put(e, 0x18, 4, scenarioLists.size());
    put(e, 0x1C, 4, scenarioLabels.size());
    for (uint16_t id : s.chunks) put(scenarioLists, scenarioLists.size(), 2, id);
    scenarioLabels += "scenario" + std::to_string(k) + '\0';
    scenarios += e;
  }

  // The header stays 256 bytes, so the first area begins at offset 0x100.
  std::string out(256, '\0');
  out.replace(0, 4, t.magic.substr(0, 4));
  put(out, 0x0A, 2, t.chunks.size());
  put(out, 0x0C, 2, t.mchunks.size());
  put(out, 0x0E, 2, t.scenarios.size());
  put(out, 0x14, 2, t.defaultScenario);
  put(out, 0x16, 2, t.inner.empty() ? 0 : 1);
  const std::pair<AreaField, const std::string*> areas[] = {
      {kChunkArea, &chunks},       {kChunkListArea, &chunkLists},       {kChunkLabelArea, &chunkLabels},
      {kMchunkArea, &mchunks},     {kScenarioArea, &scenarios},         {kScenarioListArea, &scenarioLists},
      {kScenarioLabelArea, &scenarioLabels}, {kInnerArea, &inner}};
  for (const auto& [field, bytes] : areas) {
    area(out, field, out.size(), bytes->size());
    out += *bytes;
  }
  // Written last, once every area has been appended, so it equals the whole length.
  put(out, 0x10, 4, out.size());
  return out;
}

// With count 3, the micro-chunks sit at 0, 0x10000 and 0x20000.
Table simple(uint16_t count) {
  Table t;
  Scenario all;
  for (uint16_t i = 0; i < count; ++i) {
    Chunk c;
    c.mchunks = {i};
    t.chunks.push_back(c);
    t.mchunks.push_back(Mchunk{uint64_t{i} * 0x10000, 0x10000, 1});
    all.chunks.push_back(i);
  }
  t.scenarios.push_back(all);
  return t;
}

}  // namespace vyk::test::qavel
