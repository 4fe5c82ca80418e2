// Chunk tables of play-while-installing packages for tests: a description
// of chunks, micro-chunks and scenarios laid out as the binary table a
// package carries (256-byte header, then the areas in header order), and
// the header fields by offset for hand-made damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test::qavel {

struct Chunk {
  bool valid = true;
  uint8_t layer = 0;
  uint8_t image = 1;  // 1 to 16
  int8_t reqLocus = 3;
  uint64_t language = 1;
  std::vector<uint16_t> mchunks;
  // Place holders: written as they are when the chunk is not valid.
  uint32_t listOffset = 0, labelOffset = 0;
};

struct Mchunk {
  uint64_t offset = 0;  // 48 bits
  uint64_t length = 0;  // 48 bits
  uint8_t image = 1;
};

struct Scenario {
  uint8_t type = 0;
  std::vector<uint16_t> chunks;
  uint16_t initial = 1;
};

struct Table {
  std::vector<Chunk> chunks;
  std::vector<Mchunk> mchunks;
  std::vector<Scenario> scenarios;
  std::vector<Mchunk> inner;  // written, and the nested bit set, when not empty
  uint16_t defaultScenario = 0;
  std::string magic = "qavl";
};

// Header offsets of the eight areas (offset word; the size follows it).
enum AreaField : uint32_t {
  kChunkArea = 0xC0,
  kChunkListArea = 0xC8,
  kChunkLabelArea = 0xD0,
  kMchunkArea = 0xD8,
  kScenarioArea = 0xE0,
  kScenarioListArea = 0xE8,
  kScenarioLabelArea = 0xF0,
  kInnerArea = 0xF8,
};

// The whole table; its size field holds its length.
std::string build(const Table& table);
// A small honest table: chunks 0..count-1 on layer 0, each with one
// 64 KiB micro-chunk of its own, scenario 0 listing them all.
Table simple(uint16_t count);

// Little-endian numbers in place.
void put(std::string& bytes, size_t offset, size_t width, uint64_t value);
uint64_t get(const std::string& bytes, size_t offset, size_t width);

}  // namespace vyk::test::qavel
