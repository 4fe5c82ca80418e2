// MD5 (RFC 1321).
#include "platform/digest_block.h"

namespace vyk::digest {
namespace {

// One additive constant per step, read as kSine[16 * round + step], so the 64 entries are used in
// order across the four rounds.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// One step; the round functions are written so that each needs one
// dependency on b less than the textbook form.
template <int Round>
inline uint32_t mix(uint32_t b, uint32_t c, uint32_t d) {
  // Round 0 takes each bit from c where b has a 1 and from d where b has a 0; round 1 takes b
  // where d has a 1 and c elsewhere.
  if constexpr (Round == 0) return d ^ (b & (c ^ d));
  if constexpr (Round == 1) return c ^ (d & (b ^ c));
  if constexpr (Round == 2) return b ^ c ^ d;
  return c ^ (b | ~d);
}

// Adds the round function, message word and constant to a, rotates left by Shift and adds b, all
// modulo 2^32; Round and Shift are template arguments, so each call's function and rotation are
// fixed when compiled.
template <int Round, int Shift>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, uint32_t k) {
  a = b + rotl(a + mix<Round>(b, c, d) + m + k, Shift);
}

void compressOne(uint32_t* state, const uint8_t* block) {
  uint32_t m[16];
  // Words are copied in host byte order, which matches MD5's little-endian words only on
  // little-endian hosts, so other hosts fail to build; memcpy also lets the block be unaligned.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read in host order");
  std::memcpy(m, block, sizeof m);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// Each loop pass runs four steps, each updating the next of a, d, c, b with the others rotated
// into place; step j reads message word (G0 + GSTEP * j) & 15, so round 1 reads 1, 6, 11, 0, 5,
// ... and round 2 reads 5, 8, 11, 14, 1, ...
#define VYK_MD5_ROUND(R, S0, S1, S2, S3, G0, GSTEP)                        \
  for (int i = 0; i < 16; i += 4) {                                       \
    step<R, S0>(a, b, c, d, m[(G0 + GSTEP * i) & 15], kSine[16 * R + i]);     \
    step<R, S1>(d, a, b, c, m[(G0 + GSTEP * (i + 1)) & 15], kSine[16 * R + i + 1]); \
    step<R, S2>(c, d, a, b, m[(G0 + GSTEP * (i + 2)) & 15], kSine[16 * R + i + 2]); \
    step<R, S3>(b, c, d, a, m[(G0 + GSTEP * (i + 3)) & 15], kSine[16 * R + i + 3]); \
  }
  VYK_MD5_ROUND(0, 7, 12, 17, 22, 0, 1)
  VYK_MD5_ROUND(1, 5, 9, 14, 20, 1, 5)
  VYK_MD5_ROUND(2, 4, 11, 16, 23, 5, 3)
  VYK_MD5_ROUND(3, 6, 10, 15, 21, 0, 7)
#undef VYK_MD5_ROUND
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Runs compressOne on each of blocks consecutive 64-byte blocks; zero blocks leave the state
// unchanged.
void compress(uint32_t* state, const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) compressOne(state, data);
}

using Md5Block = Block<VykMd5Context, 4, compress, false>;

uint32_t blockSize() { return 64; }
uint32_t digestSize() { return kVykMd5DigestSize; }

}  // namespace

// Filled by position, so the entries must follow HashDescriptor's member order; the lambdas cast
// the untyped context to VykMd5Context.
const HashDescriptor s_hashMd5 = {
    sizeof(VykMd5Context),
    blockSize,
    digestSize,
    vykMd5Digest,
    [](void* c) { return vykMd5BlockInit(static_cast<VykMd5Context*>(c)); },
    [](void* c, const void* d, size_t n) {
      return vykMd5BlockUpdate(static_cast<VykMd5Context*>(c), d, n);
    },
    [](void* c, uint8_t* out) { return vykMd5BlockResult(static_cast<VykMd5Context*>(c), out); },
};

}  // namespace vyk::digest

using namespace vyk::digest;

// A null context gives the Invalid code; otherwise the four chaining words and the counters are
// reset, so a context can be started over.
extern "C" int32_t vykMd5BlockInit(VykMd5Context* context) {
  if (context == nullptr) return kVykDigestErrMd5Invalid;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->reserved = 0;
  context->count = 0;
  context->finished = 0;
  context->total = 0;
  return 0;
}

extern "C" int32_t vykMd5BlockUpdate(VykMd5Context* context, const void* data, size_t length) {
  return Md5Block::update(context, data, length, kVykDigestErrMd5Invalid, kVykDigestErrMd5Damaged);
}

extern "C" int32_t vykMd5BlockResult(VykMd5Context* context, uint8_t* digest) {
  return Md5Block::result(context, digest, kVykDigestErrMd5Invalid, kVykDigestErrMd5Damaged);
}

// Null data or output is refused even when length is 0; the returned code is the one from
// vykMd5BlockResult.
extern "C" int32_t vykMd5Digest(const void* data, size_t length, uint8_t* digest) {
  if (data == nullptr || digest == nullptr) return kVykDigestErrMd5Invalid;
  VykMd5Context context;
  vykMd5BlockInit(&context);
  vykMd5BlockUpdate(&context, data, length);
  return vykMd5BlockResult(&context, digest);
}
