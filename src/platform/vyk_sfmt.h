// SFMT-19937 pseudo-random numbers (SIMD-oriented Fast Mersenne Twister,
// Mersenne exponent 19937) in its published form.  The state is a record
// owned by the caller, who serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

constexpr int32_t kVykSfmtErrInvalid = static_cast<int32_t>(0x80490700);    // null state or key array
constexpr int32_t kVykSfmtErrFillCount = static_cast<int32_t>(0x80490701);  // bad fill count or state

constexpr int kVykSfmtN = 156;          // 128-bit words
constexpr int kVykSfmtN32 = 624;        // 32-bit words
constexpr int kVykSfmtN64 = 312;        // 64-bit words

struct VykSfmt19937State {
  int32_t index;                 // next unread 32-bit word; 624 = block used up
  uint32_t state[kVykSfmtN32];   // 156 128-bit words, also the output block
};

int32_t vykSfmt19937InitGenRand(VykSfmt19937State* state, uint32_t seed);
int32_t vykSfmt19937InitByArray(VykSfmt19937State* state, const uint32_t* keys, int32_t count);
uint32_t vykSfmt19937GenRand32(VykSfmt19937State* state);
uint64_t vykSfmt19937GenRand64(VykSfmt19937State* state);
// Fill the caller's array (at least one block, a whole number of 128-bit
// words) straight from the recursion; the state must be freshly seeded or
// used up (index 624).
int32_t vykSfmt19937FillArray32(VykSfmt19937State* state, uint32_t* array, int32_t count);
int32_t vykSfmt19937FillArray64(VykSfmt19937State* state, uint64_t* array, int32_t count);

}  // extern "C"
