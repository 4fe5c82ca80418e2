// SFMT-19937: seeding, period certification and the 128-bit recursion.
#include <bit>
#include <cstring>

#include "platform/vyk_sfmt.h"

namespace {

// kPos1 is how far ahead the second input word of the recursion sits. kSl1 and kSr1 shift each
// 32-bit lane, while kSl2 and kSr2 shift the whole 128-bit value by bytes. kMask is ANDed into the
// right-shifted lanes and kParity picks the bits checked by the period check.
constexpr int kPos1 = 122;
constexpr int kSl1 = 18;
constexpr int kSl2 = 1;  // bytes
constexpr int kSr1 = 11;
constexpr int kSr2 = 1;  // bytes
constexpr uint32_t kMask[4] = {0xdfffffefU, 0xddfecb7fU, 0xbffaffffU, 0xbffffff6U};
constexpr uint32_t kParity[4] = {0x00000001U, 0x00000000U, 0x00000000U, 0x13c9e684U};

// Four 32-bit lanes, u[0] the least significant.
struct W128 {
  uint32_t u[4];
};

// 128-bit shifts by whole bytes, on the little-endian word order of the
// reference implementation.
W128 lshift128(const W128& in, int bytes) {
  // Joins the lanes into two 64-bit halves and carries the top bytes of the low half into the high
  // half. With bytes 1, oh is th << 8 | tl >> 56. A byte count of 0 would shift by 64, so it must
  // be 1 to 7.
  uint64_t th = (uint64_t{in.u[3]} << 32) | in.u[2];
  uint64_t tl = (uint64_t{in.u[1]} << 32) | in.u[0];
  uint64_t oh = (th << (bytes * 8)) | (tl >> (64 - bytes * 8));
  uint64_t ol = tl << (bytes * 8);
  return W128{{uint32_t(ol), uint32_t(ol >> 32), uint32_t(oh), uint32_t(oh >> 32)}};
}

W128 rshift128(const W128& in, int bytes) {
  uint64_t th = (uint64_t{in.u[3]} << 32) | in.u[2];
  uint64_t tl = (uint64_t{in.u[1]} << 32) | in.u[0];
  uint64_t ol = (tl >> (bytes * 8)) | (th << (64 - bytes * 8));
  uint64_t oh = th >> (bytes * 8);
  return W128{{uint32_t(ol), uint32_t(ol >> 32), uint32_t(oh), uint32_t(oh >> 32)}};
}

// Mixes a with its own 128-bit left shift, the masked lane shifts of b, c shifted right and d's
// lanes shifted left; c and d are the two most recent outputs.
W128 recursion(const W128& a, const W128& b, const W128& c, const W128& d) {
  W128 x = lshift128(a, kSl2);
  W128 y = rshift128(c, kSr2);
  W128 r;
  for (int i = 0; i < 4; ++i) {
    r.u[i] = a.u[i] ^ x.u[i] ^ ((b.u[i] >> kSr1) & kMask[i]) ^ y.u[i] ^ (d.u[i] << kSl1);
  }
  return r;
}

// Byte-wise so that the caller's 64-bit arrays are filled without aliasing.
W128 load(const void* p) {
  W128 w;
  std::memcpy(w.u, p, sizeof w.u);
  return w;
}
void store(void* p, const W128& w) { std::memcpy(p, w.u, sizeof w.u); }

uint32_t func1(uint32_t x) { return (x ^ (x >> 27)) * 1664525U; }
uint32_t func2(uint32_t x) { return (x ^ (x >> 27)) * 1566083941U; }

// Regenerates the whole block in place.
void _vykSfmt19937GenRandCore(VykSfmt19937State* s) {
  uint32_t* st = s->state;
  // The last two words of the previous block seed r1 and r2, so the new block continues from where
  // the old one ended.
  W128 r1 = load(st + 4 * (kVykSfmtN - 2));
  W128 r2 = load(st + 4 * (kVykSfmtN - 1));
  int i = 0;
  // Here i + kPos1 still points at words not yet rewritten in this pass. The second loop wraps
  // back to words already replaced, so it feeds on new output.
  for (; i < kVykSfmtN - kPos1; ++i) {
    W128 r = recursion(load(st + 4 * i), load(st + 4 * (i + kPos1)), r1, r2);
    store(st + 4 * i, r);
    r1 = r2;
    r2 = r;
  }
  for (; i < kVykSfmtN; ++i) {
    W128 r = recursion(load(st + 4 * i), load(st + 4 * (i + kPos1 - kVykSfmtN)), r1, r2);
    store(st + 4 * i, r);
    r1 = r2;
    r2 = r;
  }
}

// Writes size 128-bit words of output into array; the last block stays
// in the state.
void _vykSfmt19937FillArrayCore(VykSfmt19937State* s, void* array, int size) {
  uint32_t* st = s->state;
  // a(i) addresses the i-th 128-bit word of the caller's array by byte offset.
  auto a = [&](int i) { return static_cast<unsigned char*>(array) + 16 * i; };
  W128 r1 = load(st + 4 * (kVykSfmtN - 2));
  W128 r2 = load(st + 4 * (kVykSfmtN - 1));
  int i = 0;
  for (; i < kVykSfmtN - kPos1; ++i) {
    W128 r = recursion(load(st + 4 * i), load(st + 4 * (i + kPos1)), r1, r2);
    store(a(i), r);
    r1 = r2;
    r2 = r;
  }
  for (; i < kVykSfmtN; ++i) {
    W128 r = recursion(load(st + 4 * i), load(a(i + kPos1 - kVykSfmtN)), r1, r2);
    store(a(i), r);
    r1 = r2;
    r2 = r;
  }
  // Past the first N words, inputs come from earlier output in the array itself rather than from
  // the state.
  for (; i < size - kVykSfmtN; ++i) {
    W128 r = recursion(load(a(i - kVykSfmtN)), load(a(i + kPos1 - kVykSfmtN)), r1, r2);
    store(a(i), r);
    r1 = r2;
    r2 = r;
  }
  int j = 0;
  // Seeds the state with outputs that no later step overwrites; the last loop then fills the rest.
  // For size N every word is copied and the last loop never runs. For size 2N nothing is copied
  // and the last loop stores all N words. Either way the state ends up holding the array's final N
  // words.
  for (; j < 2 * kVykSfmtN - size; ++j) {
    std::memcpy(st + 4 * j, a(j + size - kVykSfmtN), 16);
  }
  for (; i < size; ++i, ++j) {
    W128 r = recursion(load(a(i - kVykSfmtN)), load(a(i + kPos1 - kVykSfmtN)), r1, r2);
    store(a(i), r);
    store(st + 4 * j, r);
    r1 = r2;
    r2 = r;
  }
}

void _vykSfmt19937PeriodCheck(VykSfmt19937State* s) {
  // Only the first four state words take part.
  uint32_t inner = 0;
  for (int i = 0; i < 4; ++i) inner ^= s->state[i] & kParity[i];
  // Folds by 16, 8, 4, 2 and 1 bits so that bit 0 holds the parity of all masked bits.
  for (int i = 16; i > 0; i >>= 1) inner ^= inner >> i;
  if (inner & 1) return;
  // Even parity: flip the lowest set bit of the parity vector.
  for (int i = 0; i < 4; ++i) {
    uint32_t work = 1;
    for (int j = 0; j < 32; ++j) {
      if (work & kParity[i]) {
        s->state[i] ^= work;
        return;
      }
      work <<= 1;
    }
  }
}

}  // namespace

extern "C" int32_t vykSfmt19937InitGenRand(VykSfmt19937State* state, uint32_t seed) {
  if (state == nullptr) return kVykSfmtErrInvalid;
  uint32_t* st = state->state;
  st[0] = seed;
  for (uint32_t i = 1; i < kVykSfmtN32; ++i) {
    // Each word is derived from the one before it and its index, so the seed fixes the whole
    // block.
    st[i] = 1812433253U * (st[i - 1] ^ (st[i - 1] >> 30)) + i;
  }
  // An index at the end of the block makes the first draw regenerate it before reading.
  state->index = kVykSfmtN32;
  _vykSfmt19937PeriodCheck(state);
  return 0;
}

extern "C" int32_t vykSfmt19937InitByArray(VykSfmt19937State* state, const uint32_t* keys,
                                           int32_t count) {
  if (state == nullptr || keys == nullptr) return kVykSfmtErrInvalid;
  constexpr int size = kVykSfmtN32;
  constexpr int lag = 11;
  constexpr int mid = (size - lag) / 2;  // 306
  uint32_t* st = state->state;
  // Every byte starts from a fixed byte pattern before the keys are mixed in.
  std::memset(st, 0x8b, sizeof state->state);
  // A negative count is treated as no keys.
  uint32_t keyLength = count < 0 ? 0 : uint32_t(count);
  // Runs max(count + 1, size) steps, one of them the setup on word 0; with 3 keys that leaves size
  // - 1 steps after the decrement.
  int loops = int(keyLength) + 1 > size ? int(keyLength) + 1 : size;
  uint32_t r = func1(st[0] ^ st[mid] ^ st[size - 1]);
  st[mid] += r;
  r += keyLength;
  st[mid + lag] += r;
  st[0] = r;
  loops--;
  int i = 1, j = 0;
  // Each step folds in one key; the loop after it keeps stepping with the index alone until loops
  // is used up.
  for (; j < loops && j < int(keyLength); ++j) {
    r = func1(st[i] ^ st[(i + mid) % size] ^ st[(i + size - 1) % size]);
    st[(i + mid) % size] += r;
    r += keys[j] + uint32_t(i);
    st[(i + mid + lag) % size] += r;
    st[i] = r;
    i = (i + 1) % size;
  }
  for (; j < loops; ++j) {
    r = func1(st[i] ^ st[(i + mid) % size] ^ st[(i + size - 1) % size]);
    st[(i + mid) % size] += r;
    r += uint32_t(i);
    st[(i + mid + lag) % size] += r;
    st[i] = r;
    i = (i + 1) % size;
  }
  // A closing pass over every word adds func2 and XOR so that each word depends on all the others.
  for (j = 0; j < size; ++j) {
    r = func2(st[i] + st[(i + mid) % size] + st[(i + size - 1) % size]);
    st[(i + mid) % size] ^= r;
    r -= uint32_t(i);
    st[(i + mid + lag) % size] ^= r;
    st[i] = r;
    i = (i + 1) % size;
  }
  state->index = kVykSfmtN32;
  _vykSfmt19937PeriodCheck(state);
  return 0;
}

extern "C" uint32_t vykSfmt19937GenRand32(VykSfmt19937State* state) {
  // Any index outside the block, negative included, triggers regeneration before the read.
  if (state->index >= kVykSfmtN32 || state->index < 0) {
    _vykSfmt19937GenRandCore(state);
    state->index = 0;
  }
  return state->state[state->index++];
}

extern "C" uint64_t vykSfmt19937GenRand64(VykSfmt19937State* state) {
  if (state->index >= kVykSfmtN32 || state->index < 0) {
    _vykSfmt19937GenRandCore(state);
    state->index = 0;
  }
  if (state->index % 2 != 0) {
    // After a 32-bit draw: that word alone, so the next draw is aligned.
    return state->state[state->index++];
  }
  // From an even index the two words pair up low then high: index 4 returns state[4] | state[5] <<
  // 32 and moves to 6.
  uint64_t low = state->state[state->index];
  uint64_t high = state->state[state->index + 1];
  state->index += 2;
  return low | (high << 32);
}

extern "C" int32_t vykSfmt19937FillArray32(VykSfmt19937State* state, uint32_t* array,
                                           int32_t count) {
  if (state == nullptr || array == nullptr) return kVykSfmtErrInvalid;
  // Filling needs the state at a block boundary with no words handed out, and whole 128-bit words.
  // Afterwards the index is reset, so the next single draw regenerates the block.
  if (state->index != kVykSfmtN32 || count % 4 != 0 || count < kVykSfmtN32) {
    return kVykSfmtErrFillCount;
  }
  _vykSfmt19937FillArrayCore(state, array, count / 4);
  state->index = kVykSfmtN32;
  return 0;
}

extern "C" int32_t vykSfmt19937FillArray64(VykSfmt19937State* state, uint64_t* array,
                                           int32_t count) {
  if (state == nullptr || array == nullptr) return kVykSfmtErrInvalid;
  // Two 64-bit values make one 128-bit word, hence count / 2 words.
  if (state->index != kVykSfmtN32 || count % 2 != 0 || count < kVykSfmtN64) {
    return kVykSfmtErrFillCount;
  }
  // The 64-bit words are pairs of 32-bit words, low half first (the
  // reference layout on a little-endian machine).
  static_assert(std::endian::native == std::endian::little);
  _vykSfmt19937FillArrayCore(state, array, count / 2);
  state->index = kVykSfmtN32;
  return 0;
}
