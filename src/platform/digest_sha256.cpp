// SHA-256 (FIPS 180).
#include <immintrin.h>

#include "platform/digest_block.h"

namespace vyk::digest {
namespace {

// One constant per round: the portable loop reads them singly, compressShaNi four at a time from
// kRound + 4 * g.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Expands the block into all 64 schedule words before the rounds; words are read big-endian with
// loadBe32.
void compressPortable(uint32_t* state, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    // Word i uses words i - 16, i - 15, i - 7 and i - 2; w[16] is built from w[0], w[1], w[9] and
    // w[14].
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
    uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    // Only e and a take new values; the other six shift one place, and the eight results are added
    // back into state after round 63.
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// The same rounds on the CPU's SHA extensions: the state lives in two
// registers as ABEF and CDGH for the whole run of blocks.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(uint32_t* state,
                                                                 const uint8_t* data,
                                                                 size_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state is loaded once for the whole run and rearranged into ABEF and CDGH, the pairs the
  // round instruction takes.
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  t = _mm_shuffle_epi32(t, 0xB1);           // CDAB
  s1 = _mm_shuffle_epi32(s1, 0x1B);         // EFGH
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);   // ABEF
  s1 = _mm_blend_epi16(s1, t, 0xF0);        // CDGH
  for (; blocks > 0; --blocks, data += 64) {
    __m128i abef = s0;
    __m128i cdgh = s1;
    __m128i w[4];
#pragma GCC unroll 16
    // Each g covers four rounds, 16 passes for 64; w is a ring of four vectors, w[g & 3] holding
    // words 4g to 4g + 3.
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                swap);
      } else {
        // For g >= 4, w[g & 3] still holds words 4g - 16 onward; msg1 with the next group, the
        // words 4g - 7 to 4g - 4 taken by alignr, and msg2 with group g - 1 yield the next four,
        // so g = 4 builds words 16-19.
        __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
      }
      // Adds the four round constants to the four words, since the round instruction takes their
      // sums.
      __m128i m = _mm_add_epi32(
          w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Each rnds2 runs two rounds and returns the new ABEF, while the old ABEF has become CDGH,
      // so the two assignments leave s0 and s1 in their roles after four rounds; shuffle 0x0E
      // moves the upper two sums down for the second pair.
      s1 = _mm_sha256rnds2_epu32(s1, s0, m);
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(m, 0x0E));
    }
    // Adds the block's input state back, as the portable version's final sums do.
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  // The next four lines undo the ABEF/CDGH layout so the words are stored in state order.
  t = _mm_shuffle_epi32(s0, 0x1B);          // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);         // DCHG
  s0 = _mm_blend_epi16(t, s1, 0xF0);        // DCBA
  s1 = _mm_alignr_epi8(s1, t, 8);           // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

void compress(uint32_t* state, const uint8_t* data, size_t blocks) {
  if (cpuHasShaExtensions()) {
    compressShaNi(state, data, blocks);
    return;
  }
  for (; blocks > 0; --blocks, data += 64) compressPortable(state, data);
}

using Sha256Block = Block<VykSha256Context, 8, compress, true>;

uint32_t blockSize() { return 64; }
uint32_t digestSize() { return kVykSha256DigestSize; }

}  // namespace

const HashDescriptor s_hashSha256 = {
    sizeof(VykSha256Context),
    blockSize,
    digestSize,
    vykSha256Digest,
    [](void* c) { return vykSha256BlockInit(static_cast<VykSha256Context*>(c)); },
    [](void* c, const void* d, size_t n) {
      return vykSha256BlockUpdate(static_cast<VykSha256Context*>(c), d, n);
    },
    [](void* c, uint8_t* out) {
      return vykSha256BlockResult(static_cast<VykSha256Context*>(c), out);
    },
};

}  // namespace vyk::digest

using namespace vyk::digest;

// A null context gives the Invalid code; otherwise the eight initial words are copied in and the
// counters reset.
extern "C" int32_t vykSha256BlockInit(VykSha256Context* context) {
  static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  if (context == nullptr) return kVykDigestErrSha256Invalid;
  std::memcpy(context->state, kInitial, sizeof kInitial);
  context->reserved = 0;
  context->count = 0;
  context->finished = 0;
  context->total = 0;
  return 0;
}

extern "C" int32_t vykSha256BlockUpdate(VykSha256Context* context, const void* data,
                                        size_t length) {
  return Sha256Block::update(context, data, length, kVykDigestErrSha256Invalid,
                             kVykDigestErrSha256Damaged);
}

extern "C" int32_t vykSha256BlockResult(VykSha256Context* context, uint8_t* digest) {
  return Sha256Block::result(context, digest, kVykDigestErrSha256Invalid,
                             kVykDigestErrSha256Damaged);
}

// Null data or output is refused even for length 0; the returned code comes from
// vykSha256BlockResult.
extern "C" int32_t vykSha256Digest(const void* data, size_t length, uint8_t* digest) {
  if (data == nullptr || digest == nullptr) return kVykDigestErrSha256Invalid;
  VykSha256Context context;
  vykSha256BlockInit(&context);
  vykSha256BlockUpdate(&context, data, length);
  return vykSha256BlockResult(&context, digest);
}
