// The chunk table of a package: every refusal of a damaged or hostile
// table (counts, area sizes and offsets, lists and labels, scenarios, a
// short or failing reader, areas and lists running past the loaded bytes)
// and the queries on an honest one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../task/record_fixture.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "memory_reader.h"
#include "support/qavel_table.h"

namespace vyk::test::qavel {
namespace {

using ese::EseQavelChunkResolver;

// Feeds EseQavelChunkResolver chunk tables that the Table helpers build and simple make by hand,
// through an in-memory reader, and checks the code each Load returns. The fixture's load places
// each table kAt bytes into a fake package, so the resolver must read from that position. Damage
// goes either into the Table before it is built or into the built bytes through put, at header
// fields and at entry fields found by reading area offsets back with get. After a successful Load
// the tests query chunks, micro-chunks, layers, inner entries and scenarios, and a second Load on
// the same resolver must replace everything.
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kUnknown = static_cast<int32_t>(0x80B20001u);
constexpr int32_t kBadTable = static_cast<int32_t>(0x80B20002u);
constexpr int32_t kBadArgument = static_cast<int32_t>(0x80B20004u);
constexpr int32_t kBadScenario = -1;
constexpr uint64_t kAt = 0x1234;  // where the table sits in the "package"

class ChunkResolverTest : public RecordStoreTest {
 protected:
  // Loads the table placed at kAt of a package.
  int32_t load(EseQavelChunkResolver& r, const std::string& table, uint64_t size = ~0ull) {
    // The reader holds kAt filler bytes ahead of the table, so Load has to start at kAt; a size
    // left at the ~0ull default becomes the table's own length, and any other value lets a test
    // pass fewer bytes than the table holds.
    MemoryReader reader(std::string(kAt, 'p') + table);
    return r.Load(reader, kAt, size == ~0ull ? table.size() : size);
  }
  // Uses a fresh resolver, for cases that only look at the return code.
  int32_t load(const std::string& table) {
    EseQavelChunkResolver r;
    return load(r, table);
  }
};

// Padding after the areas, so that an area may grow up to its limit inside
// the loaded bytes.
std::string padded(const Table& t, size_t extra) {
  std::string bytes = build(t) + std::string(extra, '\0');
  // The grown length goes into the header's size field at 0x10, so the size check and the area
  // bounds both treat the padding as part of the table; without this the extra bytes would lie
  // past the table's declared end.
  put(bytes, 0x10, 4, bytes.size());
  return bytes;
}

TEST_F(ChunkResolverTest, DamagedTablesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int32_t rc;
  };
  // Counts must stay within 1..1000 chunks, 1..8000 micro-chunks and 1..32 scenarios, and each
  // area size is accepted at its limit and refused one byte past it. 0x7D00 is 32000, that is 1000
  // entries at the 32-byte chunk stride used below, 0x400 is 32 × 32, 0x1F400 is 8000 × 16 and
  // 0x3E80 is 1000 × 16. In the last three cases a wrong magic alone gives kNotSupported, but any
  // count or bound fault alongside it gives kBadTable.
  const Case cases[] = {
      {"honest", [](std::string&) {}, 0},
      {"chunk count 0", [](std::string& b) { put(b, 0x0A, 2, 0); }, kBadTable},
      {"chunk count 1001", [](std::string& b) { put(b, 0x0A, 2, 1001); }, kBadTable},
      {"micro-chunk count 0", [](std::string& b) { put(b, 0x0C, 2, 0); }, kBadTable},
      {"micro-chunk count 8001", [](std::string& b) { put(b, 0x0C, 2, 8001); }, kBadTable},
      {"scenario count 0", [](std::string& b) { put(b, 0x0E, 2, 0); }, kBadTable},
      {"scenario count 33", [](std::string& b) { put(b, 0x0E, 2, 33); }, kBadTable},
      {"chunk area at its limit", [](std::string& b) { put(b, kChunkArea + 4, 4, 0x7D00); }, 0},
      {"chunk area over", [](std::string& b) { put(b, kChunkArea + 4, 4, 0x7D01); }, kBadTable},
      {"micro-chunk area at its limit", [](std::string& b) { put(b, kMchunkArea + 4, 4, 0x1F400); }, 0},
      {"micro-chunk area over", [](std::string& b) { put(b, kMchunkArea + 4, 4, 0x1F401); }, kBadTable},
      {"scenario area at its limit", [](std::string& b) { put(b, kScenarioArea + 4, 4, 0x400); }, 0},
      {"scenario area over", [](std::string& b) { put(b, kScenarioArea + 4, 4, 0x401); }, kBadTable},
      {"inner area at its limit", [](std::string& b) { put(b, kInnerArea + 4, 4, 0x1F400); }, 0},
      {"inner area over", [](std::string& b) { put(b, kInnerArea + 4, 4, 0x1F401); }, kBadTable},
      {"chunk label area at its limit", [](std::string& b) { put(b, kChunkLabelArea + 4, 4, 0x3E80); }, 0},
      {"chunk label area over", [](std::string& b) { put(b, kChunkLabelArea + 4, 4, 0x3E81); }, kBadTable},
      {"wrong magic", [](std::string& b) { b[3] = 'x'; }, kNotSupported},
      {"wrong magic and count 1001", [](std::string& b) { b[3] = 'x'; put(b, 0x0A, 2, 1001); }, kBadTable},
      {"wrong magic and an area past the table",
       [](std::string& b) { b[0] = 'Q'; put(b, kScenarioArea, 4, get(b, 0x10, 4) + 1); }, kBadTable},
  };
  Table t = simple(4);
  // The 0x20000 bytes of padding exceed the largest limit, 0x1F400, so every area set to its limit
  // still ends inside the loaded bytes and only the limit itself can refuse it.
  const std::string honest = padded(t, 0x20000);
  for (const Case& c : cases) {
    // Each case damages its own copy, so the cases stay independent.
    std::string bytes = honest;
    c.damage(bytes);
    EXPECT_EQ(load(bytes), c.rc) << c.what;
  }
}

TEST_F(ChunkResolverTest, AreaOffsetsAboveTheTableSizeAreRefused) {
  const std::string honest = build(simple(3));
  const uint32_t size = static_cast<uint32_t>(get(honest, 0x10, 4));
  for (AreaField f : {kChunkArea, kChunkListArea, kChunkLabelArea, kMchunkArea, kScenarioArea, kScenarioListArea,
                      kScenarioLabelArea, kInnerArea}) {
    std::string bytes = honest;
    // An offset one past the declared size is refused even with a zero length, so the offset is
    // checked on its own and not only the area's end.
    put(bytes, f, 4, size + 1);
    put(bytes, f + 4, 4, 0);
    EXPECT_EQ(load(bytes), kBadTable) << std::hex << f;
    // The header's size may also claim less than an area needs.
    bytes = honest;
    // A declared size one byte below the area's start leaves that area's offset past the table.
    put(bytes, 0x10, 4, get(bytes, f, 4) - 1);
    EXPECT_EQ(load(bytes), kBadTable) << std::hex << f;
  }
}

TEST_F(ChunkResolverTest, ShortTablesAndReadersAreRefusedWithoutReadingPastThem) {
  const std::string honest = build(simple(3));
  {
    // Below the header's size nothing is read.
    EseQavelChunkResolver r;
    MemoryReader reader(std::string(kAt, 'p') + honest);
    // 256 bytes is the header's length, as the bare header below shows, so 255 is refused as an
    // argument before the reader is used; reads == 0 confirms it.
    EXPECT_EQ(r.Load(reader, kAt, 255), kInvalidArgument);
    EXPECT_EQ(reader.reads, 0);
  }
  {
    // A header alone with no chunks.
    std::string header(256, '\0');
    // The magic and size are right but every count is zero, and the zero chunk count alone is
    // enough to refuse it.
    header.replace(0, 4, "qavl");
    put(header, 0x10, 4, 256);
    EXPECT_EQ(load(header), kBadTable);
  }
  {
    // A package cut short: the reader hands back fewer bytes than asked.
    EseQavelChunkResolver r;
    MemoryReader reader(std::string(kAt, 'p') + honest);
    // cutBy makes the single read come back one byte short; the whole table is fetched in one
    // read, and a short result is refused instead of being parsed.
    reader.cutBy = 1;
    EXPECT_EQ(r.Load(reader, kAt, honest.size()), kBadTable);
    EXPECT_EQ(reader.reads, 1);
  }
  {
    // The reader's own failure comes back unchanged.
    EseQavelChunkResolver r;
    // There is no filler here: the table sits at offset 0, and the reader's error code must become
    // Load's result.
    MemoryReader reader(honest);
    reader.failWith = static_cast<int32_t>(0x8099000Bu);
    EXPECT_EQ(r.Load(reader, 0, honest.size()), static_cast<int32_t>(0x8099000Bu));
  }
  // A table that says it is larger than the bytes loaded: the areas past
  // the loaded end are refused, not read.
  EseQavelChunkResolver r;
  // Both the bytes and the size passed are eight short while the header still claims the full
  // size, so the last areas fall outside what was loaded.
  EXPECT_EQ(load(r, honest.substr(0, honest.size() - 8), honest.size() - 8), kBadTable);
}

TEST_F(ChunkResolverTest, ListsLabelsAndEntriesOutsideTheirAreasAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Table&)> shape;
    std::function<void(std::string&)> damage;
    int32_t rc;
  };
  // Chunk and scenario entries are 32 bytes each from their area's start. Within an entry the
  // cases below use 0x0E for a chunk's two-byte micro-chunk number, 0x16 for a two-byte scenario
  // list field, 0x18 for the list offset and 0x1C for the label offset.
  auto chunkEntry = [](const std::string& b, int i) { return get(b, kChunkArea, 4) + 32 * i; };
  auto scenarioEntry = [](const std::string& b, int k) { return get(b, kScenarioArea, 4) + 32 * k; };
  // A list offset equal to its area's size is accepted once chunk 2's micro-chunk number is 0, so
  // an empty list may sit at the very end; one byte more is refused. A scenario's initial count
  // must lie in 1..its list length, so with simple(3) a count of 3 passes and 0 or 4 fail, with -1
  // rather than the table code. The later cases keep every offset inside its area but make the
  // data it points to run past the loaded bytes.
  const Case cases[] = {
      {"chunk list offset at its area's end", nullptr,
       [&](std::string& b) { put(b, chunkEntry(b, 2) + 0x0E, 2, 0); put(b, chunkEntry(b, 2) + 0x18, 4, get(b, kChunkListArea + 4, 4)); },
       0},
      {"chunk list offset above its area", nullptr,
       [&](std::string& b) { put(b, chunkEntry(b, 1) + 0x18, 4, get(b, kChunkListArea + 4, 4) + 1); }, kBadTable},
      {"chunk label offset above its area", nullptr,
       [&](std::string& b) { put(b, chunkEntry(b, 0) + 0x1C, 4, get(b, kChunkLabelArea + 4, 4) + 1); }, kBadTable},
      {"scenario list offset above its area", nullptr,
       [&](std::string& b) { put(b, scenarioEntry(b, 0) + 0x18, 4, get(b, kScenarioListArea + 4, 4) + 1); },
       kBadTable},
      {"scenario label offset above its area", nullptr,
       [&](std::string& b) { put(b, scenarioEntry(b, 0) + 0x1C, 4, get(b, kScenarioLabelArea + 4, 4) + 1); },
       kBadTable},
      {"initial count 0", [](Table& t) { t.scenarios[0].initial = 0; }, nullptr, kBadScenario},
      {"initial count above the list", [](Table& t) { t.scenarios[0].initial = 4; }, nullptr, kBadScenario},
      {"initial count the whole list", [](Table& t) { t.scenarios[0].initial = 3; }, nullptr, 0},
      {"initial count 0 in a later scenario", [](Table& t) { t.scenarios.push_back(Scenario{1, {0}, 0}); },
       nullptr, kBadScenario},
      // Hostile numbers inside the areas' offsets but running past the
      // loaded bytes.
      {"micro-chunk number running past the table", nullptr,
       [&](std::string& b) { put(b, chunkEntry(b, 2) + 0x0E, 2, 0xFFFF); }, kBadTable},
      {"scenario list running past the table", nullptr,
       [&](std::string& b) { put(b, scenarioEntry(b, 0) + 0x16, 2, 0xFFFF); }, kBadTable},
      {"chunk entries running past the table", nullptr,
       [&](std::string& b) { put(b, 0x0A, 2, 1000); }, kBadTable},
      {"micro-chunk entries running past the table", nullptr,
       [&](std::string& b) { put(b, 0x0C, 2, 8000); }, kBadTable},
      {"nested without its inner entries", nullptr, [&](std::string& b) { put(b, 0x16, 2, 1); }, kBadTable},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh table: shape changes the Table before it is built, and damage
    // changes the bytes after.
    Table t = simple(3);
    if (c.shape) c.shape(t);
    std::string bytes = build(t);
    if (c.damage) c.damage(bytes);
    EXPECT_EQ(load(bytes), c.rc) << c.what;
  }
}

TEST_F(ChunkResolverTest, ChunkRecordsAndLayers) {
  Table t = simple(5);
  t.chunks[1].layer = 1;
  t.chunks[1].image = 16;
  t.chunks[1].reqLocus = -2;
  t.chunks[1].language = 0x8000000000000001ull;
  // A place holder with wild offsets and numbers: none of it is read.
  t.chunks[3] = Chunk{};
  t.chunks[3].valid = false;
  t.chunks[3].layer = 7;
  t.chunks[3].mchunks = {0, 1};
  t.chunks[3].listOffset = 0xFFFFFFF0;
  t.chunks[3].labelOffset = 0xFFFFFFF0;
  t.chunks[4].layer = 0;
  EseQavelChunkResolver r;
  ASSERT_EQ(load(r, build(t)), 0);
  EXPECT_EQ(r.getChunkCount(), 5u);
  EXPECT_EQ(r.getMchunkCount(), 5u);
  EXPECT_EQ(r.getScenarioCount(), 1u);
  EXPECT_EQ(r.GetLayerCount(), 2);  // valid chunks on layers 0, 1, 0, 0
  EXPECT_FALSE(r.IsNested());

  ese::EseQavelChunk c;
  ASSERT_EQ(r.getChunkInfo(1, c), 0);
  EXPECT_EQ(c.id, 1);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.layerNo, 1u);
  EXPECT_EQ(c.imageNo, 16u);
  EXPECT_EQ(c.reqLocus, -2);
  EXPECT_EQ(c.language, 0x8000000000000001ull);
  EXPECT_EQ(c.mchunkNum, 1u);
  // An invalid chunk reports its id but a zero layer, micro-chunk number and language, whatever
  // its entry held.
  ASSERT_EQ(r.getChunkInfo(3, c), 0);
  EXPECT_EQ(c.id, 3);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.layerNo, 0u);
  EXPECT_EQ(c.mchunkNum, 0u);
  EXPECT_EQ(c.language, 0u);
  // Index 5 equals the chunk count, so it is the first id past the table.
  EXPECT_EQ(r.getChunkInfo(5, c), kUnknown);
  ese::esevector<uint16_t> ids;
  // The placeholder gives no micro-chunk list, just as an id past the chunks does not.
  EXPECT_EQ(r.getMchunkIdList(3, ids), kUnknown);
  EXPECT_EQ(r.getMchunkIdList(5, ids), kUnknown);
  ASSERT_EQ(r.getMchunkIdList(2, ids), 0);
  EXPECT_EQ(ids, (ese::esevector<uint16_t>{2}));
  EXPECT_EQ(r.getChunkList().size(), 5u);
  EXPECT_FALSE(r.getChunkList()[3].valid);

  // A second load starts from nothing.
  ASSERT_EQ(load(r, build(simple(2))), 0);
  EXPECT_EQ(r.getChunkCount(), 2u);
  EXPECT_EQ(r.GetLayerCount(), 1);
  EXPECT_EQ(r.getChunkList().size(), 2u);
}

TEST_F(ChunkResolverTest, MicroChunksAndLayerRanges) {
  Table t;
  t.chunks = {Chunk{}, Chunk{}, Chunk{}, Chunk{}};
  t.chunks[0].mchunks = {2, 0};
  t.chunks[1].mchunks = {1};
  t.chunks[1].layer = 1;
  t.chunks[2].mchunks = {};  // no micro-chunks: not part of any range
  t.chunks[3].mchunks = {3, 4};  // 4 is not a micro-chunk
  // Each entry is an offset, a length and an image number, and the second entry uses values above
  // 2^32. Chunk 3's list names micro-chunk 4, which does not exist because there are only four.
  t.mchunks = {{0x30000, 0x10000, 1}, {0x123400000000ull, 0x800000000000ull, 16}, {0x10000, 0x20000, 1},
               {0x50000, 0x10000, 2}};
  t.scenarios = {Scenario{0, {0}, 1}};
  EseQavelChunkResolver r;
  ASSERT_EQ(load(r, build(t)), 0);

  ese::EseQavelMchunk m;
  ASSERT_EQ(r.getMchunk(1, m), 0);
  EXPECT_EQ(m.id, 1);
  EXPECT_EQ(m.offset, 0x123400000000ull);  // 48 bits
  EXPECT_EQ(m.length, 0x800000000000ull);
  EXPECT_EQ(m.image_no, 16);
  EXPECT_EQ(r.getMchunk(4, m), kUnknown);  // the micro-chunk count

  ese::esevector<ese::EseQavelMchunk> list;
  // The list follows the chunk's own order, 2 then 0, and not the order of the micro-chunk ids.
  ASSERT_EQ(r.getMchunkList(0, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 2);
  EXPECT_EQ(list[1].id, 0);
  // An id out of range stops the list, keeping what came before it.
  list.clear();
  EXPECT_EQ(r.getMchunkList(3, list), kUnknown);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 3);

  // Both outputs start at 1, so a result that left them untouched would show.
  uint64_t offset = 1, length = 1;
  // Chunk 3 cannot give its list and is skipped; chunk 2 has no micro-chunks.
  ASSERT_EQ(r.GetRangeOfLayer(0, offset, length), 0);
  // Layer 0 runs from the lowest start to the highest end among chunk 0's micro-chunks: 0x10000 to
  // 0x30000 + 0x10000 = 0x40000, a length of 0x30000. Had micro-chunk 3 of chunk 3 been counted,
  // the end would have been 0x60000.
  EXPECT_EQ(offset, 0x10000u);
  EXPECT_EQ(length, 0x30000u);
  ASSERT_EQ(r.GetRangeOfLayer(1, offset, length), 0);
  EXPECT_EQ(offset, 0x123400000000ull);
  EXPECT_EQ(length, 0x800000000000ull);
  // Layer 2 is past the two layers this table has, and it is refused as an argument.
  EXPECT_EQ(r.GetRangeOfLayer(2, offset, length), kBadArgument);

  // The check passes only when the given size reaches the highest micro-chunk end, here
  // 0x923400000000; one byte less fails.
  EXPECT_TRUE(r.validityCheck(0x123400000000ull + 0x800000000000ull));
  EXPECT_FALSE(r.validityCheck(0x123400000000ull + 0x800000000000ull - 1));

  // Not nested: no inner lists.
  list.clear();
  // With no inner entries, each inner query answers kNotSupported rather than kUnknown.
  EXPECT_EQ(r.getInnerMchunkList(0, list), kNotSupported);
  EXPECT_EQ(r.getInnerMchunk(0, m), kNotSupported);
  uint64_t size = 1;
  EXPECT_EQ(r.getInnerPfsImageSize(1, size), kNotSupported);

  // Every valid chunk on layer 0: layer 1 is an empty range.
  EseQavelChunkResolver flat;
  ASSERT_EQ(load(flat, build(simple(3))), 0);
  // Both outputs are set to 7, so the zeros that follow show they were written.
  offset = length = 7;
  ASSERT_EQ(flat.GetRangeOfLayer(1, offset, length), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 0u);
  EseQavelChunkResolver empty;
  // A resolver that never loaded has no chunks and answers kUnknown, not kBadArgument.
  EXPECT_EQ(empty.GetRangeOfLayer(0, offset, length), kUnknown);
}

TEST_F(ChunkResolverTest, NestedImageInnerMicroChunks) {
  Table t = simple(2);
  // Two inner entries; with them in the table the resolver reports itself nested.
  t.inner = {{0x0, 0x10000, 1}, {0x40000, 0x20000, 2}};
  EseQavelChunkResolver r;
  ASSERT_EQ(load(r, build(t)), 0);
  EXPECT_TRUE(r.IsNested());
  ese::esevector<ese::EseQavelMchunk> list;
  ASSERT_EQ(r.getInnerMchunkList(1, list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].offset, 0x40000u);
  EXPECT_EQ(list[0].image_no, 2);
  ese::EseQavelMchunk m;
  // Inner id 2 equals the number of inner entries.
  EXPECT_EQ(r.getInnerMchunk(2, m), kUnknown);
  uint64_t size = 0;
  ASSERT_EQ(r.getInnerPfsImageSize(2, size), 0);
  // Image 2's size is the end of its inner entry, 0x40000 + 0x20000 = 0x60000; image 3 has no
  // inner entries and gets 0.
  EXPECT_EQ(size, 0x60000u);
  ASSERT_EQ(r.getInnerPfsImageSize(3, size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(r.validityCheck(0x5FFFF));  // the inner entries count too
  EXPECT_TRUE(r.validityCheck(0x60000));
}

TEST_F(ChunkResolverTest, ScenariosAndLabels) {
  Table t = simple(4);
  t.chunks[3].reqLocus = 2;
  t.chunks[1].reqLocus = 0;
  // Scenario 1 lists chunks 3, 1 and 2 with an initial count of 2, while scenario 3 names chunk 4,
  // one past the four chunks. Scenarios 1 and 2 share type 7.
  t.scenarios = {Scenario{5, {0, 1}, 1}, Scenario{7, {3, 1, 2}, 2}, Scenario{7, {2}, 1},
                 Scenario{9, {1, 4, 0}, 1}};
  t.defaultScenario = 1;
  EseQavelChunkResolver r;
  ASSERT_EQ(load(r, build(t)), 0);

  // The stale entry shows that the result replaces the vector's contents instead of adding to
  // them: three entries remain, not four.
  ese::esevector<VykQavelToDo> todo{{9, 9, 9}};
  ASSERT_EQ(r.getScenario(todo, 1), 0);
  ASSERT_EQ(todo.size(), 3u);
  // Each entry's locus is its chunk's reqLocus, 2 for chunk 3 and 0 for chunk 1, and reserved is
  // set to zero.
  EXPECT_EQ(todo[0].chunkId, 3);
  EXPECT_EQ(todo[0].locus, 2);
  EXPECT_EQ(todo[0].reserved, 0);
  EXPECT_EQ(todo[1].chunkId, 1);
  EXPECT_EQ(todo[1].locus, 0);
  // Only the first entries, up to the scenario's initial count, come back: two here.
  ASSERT_EQ(r.getScenarioForIniChunks(todo, 1), 0);
  ASSERT_EQ(todo.size(), 2u);
  EXPECT_EQ(todo[1].chunkId, 1);
  // A chunk id past the chunks stops the walk, keeping the entries before.
  EXPECT_EQ(r.getScenario(todo, 3), kUnknown);
  ASSERT_EQ(todo.size(), 1u);
  EXPECT_EQ(todo[0].chunkId, 1);
  // Scenario 4 equals the scenario count.
  EXPECT_EQ(r.getScenario(todo, 4), kUnknown);
  EXPECT_EQ(r.getScenarioForIniChunks(todo, 4), kUnknown);

  uint16_t id = 0;
  ASSERT_EQ(r.getDefaultScenarioId(id), 0);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(r.getScenarioIdByType(7, id), 0);
  EXPECT_EQ(id, 1);  // the lowest id of the type
  EXPECT_EQ(r.getScenarioIdByType(8, id), kUnknown);
  // Neither label is found in the built table, so both lookups fail.
  EXPECT_EQ(r.findScenarioIdByLabel("scenario1", id), kUnknown);
  EXPECT_EQ(r.findChunkIdByLabel("chunk0", id), kUnknown);

  t.defaultScenario = 4;  // one past the scenarios
  // A default id past the scenarios still loads; only the query refuses it.
  ASSERT_EQ(load(r, build(t)), 0);
  EXPECT_EQ(r.getDefaultScenarioId(id), kUnknown);
}

}  // namespace
}  // namespace vyk::test::qavel
