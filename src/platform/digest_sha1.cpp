// SHA-1 (FIPS 180).
#include "platform/digest_block.h"

namespace vyk::digest {
namespace {

void compress(uint32_t* state, const uint8_t* block) {
  // The 16-word circular schedule.
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    if (i >= 16) {
      w[i & 15] = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    }
    uint32_t f, k;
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
