// SFMT-19937 against reference outputs computed independently from the
// algorithm's published definition, plus block boundaries, mixed widths,
// array fills and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/vyk_sfmt.h"

namespace {

std::unique_ptr<VykSfmt19937State> seeded(uint32_t seed) {
  // The state lives on the heap. EXPECT rather than ASSERT lets the helper return the state even
  // when seeding fails.
  auto s = std::make_unique<VykSfmt19937State>();
  EXPECT_EQ(0, vykSfmt19937InitGenRand(s.get(), seed));
  return s;
}

TEST(SfmtTest, ReferenceOutputs) {
  struct Pin {
    int draw;  // 0-based
    uint32_t value;
  };
  auto s = seeded(1234);
  // One block holds 624 words. Draws 623/624 and 1247/1248 straddle the first and second block
  // boundaries, which is why 1300 draws are taken.
  const Pin byInt[] = {{0, 3440181298U}, {1, 1564997079U}, {2, 1510669302U},
                       {3, 2930277156U}, {4, 1452439940U}, {623, 2570786021U},
                       {624, 3899704621U}, {1247, 2107554388U}, {1248, 3886048969U}};
  std::vector<uint32_t> out;
  for (int i = 0; i < 1300; ++i) out.push_back(vykSfmt19937GenRand32(s.get()));
  for (const Pin& p : byInt) EXPECT_EQ(p.value, out[size_t(p.draw)]) << "draw " << p.draw;

  const uint32_t keys[] = {0x1234, 0x5678, 0x9abc, 0xdef0};
  auto a = std::make_unique<VykSfmt19937State>();
  // Seeding from an array of four keys gives a different sequence; draws are pinned at the first
  // block boundary and at draw 999.
  ASSERT_EQ(0, vykSfmt19937InitByArray(a.get(), keys, 4));
  const Pin byArray[] = {{0, 2920711183U}, {1, 3885745737U}, {2, 3501893680U},
                         {3, 856470934U},  {4, 1421864068U}, {624, 4073039873U},
                         {999, 788493625U}};
  out.clear();
  for (int i = 0; i < 1000; ++i) out.push_back(vykSfmt19937GenRand32(a.get()));
  for (const Pin& p : byArray) EXPECT_EQ(p.value, out[size_t(p.draw)]) << "draw " << p.draw;
}

TEST(SfmtTest, Draw625ComesFromARegeneratedBlock) {
  auto s = seeded(1234);
  uint32_t firstBlock[624];
  for (uint32_t& w : firstBlock) w = vykSfmt19937GenRand32(s.get());
  // Words are returned straight from the state array. After 624 draws the index sits at the end,
  // and the block is only regenerated on the next draw.
  EXPECT_EQ(624, s->index);
  // The state still holds the first block until the next draw.
  EXPECT_EQ(0, std::memcmp(firstBlock, s->state, sizeof firstBlock));
  // Draw 625 regenerates the block, returns its word 0 and leaves the index at 1.
  uint32_t next = vykSfmt19937GenRand32(s.get());
  EXPECT_EQ(1, s->index);
  EXPECT_EQ(next, s->state[0]);
  EXPECT_NE(0, std::memcmp(firstBlock, s->state, sizeof firstBlock));
}

TEST(SfmtTest, MixedWidthDrawsRealign) {
  auto ref = seeded(42);
  std::vector<uint32_t> words;
  for (int i = 0; i < 8; ++i) words.push_back(vykSfmt19937GenRand32(ref.get()));

  auto s = seeded(42);
  EXPECT_EQ(words[0], vykSfmt19937GenRand32(s.get()));
  // At an odd index, a 64-bit draw returns just the next word, zero-extended, and moves the index
  // to 2.
  uint64_t odd = vykSfmt19937GenRand64(s.get());
  EXPECT_EQ(uint64_t{words[1]}, odd) << "high half must be zero";
  uint64_t aligned = vykSfmt19937GenRand64(s.get());
  // At an even index, the word at the index is the low half and the following word the high half.
  EXPECT_EQ(uint64_t{words[2]} | (uint64_t{words[3]} << 32), aligned);
  EXPECT_EQ(4, s->index);

  // 64-bit draws across the block end.
  auto t = seeded(42);
  // 312 draws of 64 bits use exactly the 624 words of one block. The next draw must regenerate and
  // pair state[0] with state[1].
  for (int i = 0; i < 312; ++i) vykSfmt19937GenRand64(t.get());
  EXPECT_EQ(624, t->index);
  uint64_t after = vykSfmt19937GenRand64(t.get());
  EXPECT_EQ(uint64_t{t->state[0]} | (uint64_t{t->state[1]} << 32), after);
}

TEST(SfmtTest, FillArraysMatchDraws) {
  auto ref = seeded(1234);
  std::vector<uint32_t> draws;
  for (int i = 0; i < 624 * 3; ++i) draws.push_back(vykSfmt19937GenRand32(ref.get()));

  // 1252 (2 × 624 + 4) shows a fill need not be a whole number of blocks. Every count accepted
  // here is a multiple of 4 and at least 624.
  for (int count : {624, 624 * 2 + 4, 624 * 3}) {
    SCOPED_TRACE(count);
    auto s = seeded(1234);
    std::vector<uint32_t> array(static_cast<size_t>(count), 0);
    ASSERT_EQ(0, vykSfmt19937FillArray32(s.get(), array.data(), count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(draws[size_t(i)], array[size_t(i)]) << i;
    // After every fill the index is left at the end of a block and the last 624 outputs are left
    // in the state, so the next draw regenerates.
    EXPECT_EQ(624, s->index);
    // The last block is left in the state.
    EXPECT_EQ(0, std::memcmp(array.data() + count - 624, s->state, 624 * 4));
  }

  auto s = seeded(1234);
  std::vector<uint64_t> wide(312);
  ASSERT_EQ(0, vykSfmt19937FillArray64(s.get(), wide.data(), 312));
  for (int i = 0; i < 312; ++i) {
    // Each 64-bit element is two consecutive 32-bit draws, the earlier one in the low half.
    ASSERT_EQ(uint64_t{draws[size_t(2 * i)]} | (uint64_t{draws[size_t(2 * i + 1)]} << 32),
              wide[size_t(i)]);
  }
  // After a fill the next draw continues the sequence.
  EXPECT_EQ(draws[624], vykSfmt19937GenRand32(s.get()));
}

TEST(SfmtTest, BadInput) {
  auto s = seeded(7);
  std::vector<uint32_t> array(700);
  std::vector<uint64_t> wide(400);
  const uint32_t key = 1;
  struct Case {
    const char* what;
    int32_t got;
    int32_t want;
  } cases[] = {
      {"seed null", vykSfmt19937InitGenRand(nullptr, 1), kVykSfmtErrInvalid},
      {"array seed null state", vykSfmt19937InitByArray(nullptr, &key, 1), kVykSfmtErrInvalid},
      {"array seed null keys", vykSfmt19937InitByArray(s.get(), nullptr, 1), kVykSfmtErrInvalid},
      {"fill 623", vykSfmt19937FillArray32(s.get(), array.data(), 623), kVykSfmtErrFillCount},
      {"fill 626", vykSfmt19937FillArray32(s.get(), array.data(), 626), kVykSfmtErrFillCount},
      {"fill 620", vykSfmt19937FillArray32(s.get(), array.data(), 620), kVykSfmtErrFillCount},
      {"fill64 310", vykSfmt19937FillArray64(s.get(), wide.data(), 310), kVykSfmtErrFillCount},
      {"fill64 313", vykSfmt19937FillArray64(s.get(), wide.data(), 313), kVykSfmtErrFillCount},
      {"fill null", vykSfmt19937FillArray32(s.get(), nullptr, 624), kVykSfmtErrInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.what;

  // A state already drawn from may not be filled.
  vykSfmt19937GenRand32(s.get());
  // The same count of 624 that a freshly seeded state accepts is refused once one word has been
  // drawn and the index is no longer at a block end.
  EXPECT_EQ(kVykSfmtErrFillCount, vykSfmt19937FillArray32(s.get(), array.data(), 624));
  EXPECT_EQ(kVykSfmtErrFillCount, vykSfmt19937FillArray64(s.get(), wide.data(), 312));
}

TEST(SfmtTest, PeriodCertificationFixesEvenParity) {
  // Seeds whose first words give even parity get bit 0 of word 0 flipped;
  // the result is always odd parity over the certification words.
  for (uint32_t seed = 0; seed < 64; ++seed) {
    auto s = seeded(seed);
    // Bit 0 of word 0 and the masked bits of word 3 are the words certified. The parity of their
    // set bits, counted with the GCC/Clang __builtin_popcount, must be 1 for every seed from 0 to
    // 63.
    uint32_t inner = (s->state[0] & 1U) ^ (s->state[3] & 0x13c9e684U);
    EXPECT_EQ(1, __builtin_popcount(inner) & 1) << "seed " << seed;
  }
}

}  // namespace
