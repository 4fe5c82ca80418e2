// SHA-1 (FIPS 180).
#include <immintrin.h>

#include "platform/digest_block.h"

namespace vyk::digest {
namespace {

// Message words are read big-endian with loadBe32, and only 16 schedule words are kept, each slot
// overwritten as its next word is needed.
void compressPortable(uint32_t* state, const uint8_t* block) {
  // The 16-word circular schedule.
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    if (i >= 16) {
      // Slot i & 15 still holds word i - 16, and slots (i + 13), (i + 8) and (i + 2) & 15 hold
      // words i - 3, i - 8 and i - 14; at i = 16 that is slots 13, 8, 2 and 0.
      w[i & 15] = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    }
    uint32_t f, k;
    // Function and constant change every 20 rounds; rounds 20-39 and 60-79 share the parity
    // function and differ only in k.
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t t = rotl(a, 5) + f + e + k + w[i & 15];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// The same rounds on the CPU's SHA extensions, four at a time; the
// schedule is kept in four registers, each refilled as it is used up.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(uint32_t* state,
                                                                 const uint8_t* data,
                                                                 size_t blocks) {
  // The target attribute enables these instructions for this function alone, so compress calls it
  // only after cpuHasShaExtensions(); the state is loaded once and stored after the last block.
  const __m128i swap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  // The four words are reversed so A sits in the top lane, and E is placed alone in the top lane
  // of e0.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    __m128i abcdSaved = abcd;
    __m128i e0Saved = e0;
    __m128i e1 = _mm_setzero_si128();
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              swap);
#pragma GCC unroll 20
    // Each pass runs four rounds, 20 passes for 80; cur takes this group's E plus schedule words,
    // while other keeps abcd from before the group, from which the next pass derives its E.
    for (int i = 0; i < 20; ++i) {
      __m128i& cur = (i & 1) == 0 ? e0 : e1;
      __m128i& other = (i & 1) == 0 ? e1 : e0;
      if (i == 0) {
        cur = _mm_add_epi32(cur, m[0]);
      } else {
        cur = _mm_sha1nexte_epu32(cur, m[i & 3]);
      }
      other = abcd;
      // The refill steps run on passes 3-18 (msg2), 1-16 (msg1) and 2-17 (xor), so each group for
      // passes 4-19 is finished just before use and none is built past the end.
      if (i >= 3 && i <= 18) m[(i + 1) & 3] = _mm_sha1msg2_epu32(m[(i + 1) & 3], m[i & 3]);
      // The function selector must be a compile-time constant, hence the switch; passes 0-4 select
      // 0, that is rounds 0-19.
      switch (i / 5) {
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, cur, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, cur, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, cur, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, cur, 3); break;
      }
      if (i >= 1 && i <= 16) m[(i + 3) & 3] = _mm_sha1msg1_epu32(m[(i + 3) & 3], m[i & 3]);
      if (i >= 2 && i <= 17) m[(i + 2) & 3] = _mm_xor_si128(m[(i + 2) & 3], m[i & 3]);
    }
    // After pass 19, e0 holds abcd from before the last group; sha1nexte turns it into the final E
    // and adds the saved E.
    e0 = _mm_sha1nexte_epu32(e0, e0Saved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Picks the extension path for the whole run when available, otherwise the portable loop block by
// block.
void compress(uint32_t* state, const uint8_t* data, size_t blocks) {
  if (cpuHasShaExtensions()) {
    compressShaNi(state, data, blocks);
    return;
  }
  for (; blocks > 0; --blocks, data += 64) compressPortable(state, data);
}

using Sha1Block = Block<VykSha1Context, 5, compress, true>;

uint32_t blockSize() { return 64; }
uint32_t digestSize() { return kVykSha1DigestSize; }

}  // namespace

const HashDescriptor s_hashSha1 = {
    sizeof(VykSha1Context),
    blockSize,
    digestSize,
    vykSha1Digest,
    [](void* c) { return vykSha1BlockInit(static_cast<VykSha1Context*>(c)); },
    [](void* c, const void* d, size_t n) {
      return vykSha1BlockUpdate(static_cast<VykSha1Context*>(c), d, n);
    },
    [](void* c, uint8_t* out) { return vykSha1BlockResult(static_cast<VykSha1Context*>(c), out); },
};

}  // namespace vyk::digest

using namespace vyk::digest;

extern "C" int32_t vykSha1BlockInit(VykSha1Context* context) {
  if (context == nullptr) return kVykDigestErrSha1Invalid;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->state[4] = 0xc3d2e1f0;
  context->count = 0;
  context->finished = 0;
  context->total = 0;
  return 0;
}

extern "C" int32_t vykSha1BlockUpdate(VykSha1Context* context, const void* data, size_t length) {
  return Sha1Block::update(context, data, length, kVykDigestErrSha1Invalid,
                           kVykDigestErrSha1Damaged);
}

extern "C" int32_t vykSha1BlockResult(VykSha1Context* context, uint8_t* digest) {
  return Sha1Block::result(context, digest, kVykDigestErrSha1Invalid, kVykDigestErrSha1Damaged);
}

extern "C" int32_t vykSha1Digest(const void* data, size_t length, uint8_t* digest) {
  if (data == nullptr || digest == nullptr) return kVykDigestErrSha1Invalid;
  VykSha1Context context;
  vykSha1BlockInit(&context);
  vykSha1BlockUpdate(&context, data, length);
  return vykSha1BlockResult(&context, digest);
}
