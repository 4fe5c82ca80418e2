// HMAC (RFC 2104) written once over the hash descriptors.
#include <algorithm>

#include "platform/digest_block.h"

namespace vyk::digest {
namespace {

// Room for the largest digest context, and for it with its key block.
constexpr size_t kMaxContext = std::max({sizeof(VykMd5Context), sizeof(VykSha1Context),
                                         sizeof(VykSha256Context)});
// Large enough for any HMAC context, which holds the hash context followed by its key block. The
// one-shot digest builds its context in this many bytes on the stack.
constexpr size_t kMaxHmacContext = std::max({sizeof(VykHmacMd5Context),
                                             sizeof(VykHmacSha1Context),
                                             sizeof(VykHmacSha256Context)});

// The key block lies directly after the hash's own context, contextSize bytes into the HMAC
// context.
uint8_t* keyBlock(const HashDescriptor& hash, void* context) {
  return static_cast<uint8_t*>(context) + hash.contextSize;
}

}  // namespace

int32_t _vykHmacCommonBlockInit(const HashDescriptor& hash, void* context, const void* key,
                                size_t keyLength) {
  if (context == nullptr || key == nullptr) return kVykDigestErrHmacInvalid;
  // Keys up to one block are zero-padded to the block size. Longer keys are replaced by their
  // digest, so a 100-byte key becomes its 16-, 20- or 32-byte hash followed by zeros.
  uint8_t k[kVykDigestBlockSize] = {};
  if (keyLength > kVykDigestBlockSize) {
    int32_t r = hash.digest(key, keyLength, k);
    if (r != 0) return r;
  } else {
    std::memcpy(k, key, keyLength);
  }
  uint8_t* block = keyBlock(hash, context);
  // The stored block is the key XOR 0x36, the inner pad. It stays in the context because the outer
  // pad is derived from it at the end.
  for (size_t i = 0; i < kVykDigestBlockSize; ++i) block[i] = k[i] ^ 0x36;
  hash.init(context);
  return hash.update(context, block, kVykDigestBlockSize);
}

int32_t _vykHmacCommonBlockUpdate(const HashDescriptor& hash, void* context, const void* data,
                                  size_t length) {
  if (context == nullptr || data == nullptr) return kVykDigestErrHmacInvalid;
  return hash.update(context, data, length);
}

int32_t _vykHmacCommonBlockResult(const HashDescriptor& hash, void* context, uint8_t* digest) {
  if (context == nullptr || digest == nullptr) return kVykDigestErrHmacInvalid;
  // Sized for SHA-256's 32-byte digest, the largest of the three algorithms.
  uint8_t inner[kVykSha256DigestSize];
  int32_t r = hash.result(context, inner);
  if (r != 0) return r;
  // The outer hash runs in a local context so the inner one may go on.
  uint8_t pad[kVykDigestBlockSize];
  const uint8_t* block = keyBlock(hash, context);
  // Because the block already holds key XOR 0x36, XOR with 0x6a gives key XOR 0x5c (0x36 ^ 0x6a =
  // 0x5c), the outer pad, without storing the key itself.
  for (size_t i = 0; i < kVykDigestBlockSize; ++i) pad[i] = block[i] ^ 0x6a;
  alignas(8) uint8_t outer[kMaxContext];
  hash.init(outer);
  hash.update(outer, pad, sizeof pad);
  // Only digestSize() bytes of inner are fed, such as 20 for SHA-1, not the whole buffer.
  hash.update(outer, inner, hash.digestSize());
  return hash.result(outer, digest);
}

int32_t _vykHmacCommonDigest(const HashDescriptor& hash, const void* key, size_t keyLength,
                             const void* data, size_t length, uint8_t* digest) {
  if (key == nullptr || data == nullptr || digest == nullptr) return kVykDigestErrHmacInvalid;
  alignas(8) uint8_t context[kMaxHmacContext];
  // Each step runs only if the one before answered 0, and the first nonzero result is returned.
  int32_t r = _vykHmacCommonBlockInit(hash, context, key, keyLength);
  if (r == 0) r = _vykHmacCommonBlockUpdate(hash, context, data, length);
  if (r == 0) r = _vykHmacCommonBlockResult(hash, context, digest);
  return r;
}

}  // namespace vyk::digest

using namespace vyk::digest;

// Generates the C entry points for one algorithm: the one-shot digest, the block init, update and
// result calls, and the size getters. Each forwards to the common code with that algorithm's
// descriptor; the block size is always kVykDigestBlockSize.
#define VYK_HMAC_ENTRIES(Name, Context, Descriptor, DigestSize)                                 \
  extern "C" int32_t vykHmac##Name##Digest(const void* key, size_t keyLength, const void* data, \
                                           size_t length, uint8_t* digest) {                    \
    return _vykHmacCommonDigest(Descriptor, key, keyLength, data, length, digest);              \
  }                                                                                             \
  extern "C" int32_t vykHmac##Name##BlockInit(Context* context, const void* key,                \
                                              size_t keyLength) {                               \
    return _vykHmacCommonBlockInit(Descriptor, context, key, keyLength);                        \
  }                                                                                             \
  extern "C" int32_t vykHmac##Name##BlockUpdate(Context* context, const void* data,             \
                                                size_t length) {                                \
    return _vykHmacCommonBlockUpdate(Descriptor, context, data, length);                        \
  }                                                                                             \
  extern "C" int32_t vykHmac##Name##BlockResult(Context* context, uint8_t* digest) {            \
    return _vykHmacCommonBlockResult(Descriptor, context, digest);                              \
  }                                                                                             \
  extern "C" uint32_t _vykHmac##Name##GetBlockSize() { return kVykDigestBlockSize; }            \
  extern "C" uint32_t _vykHmac##Name##GetDigestSize() { return DigestSize; }

VYK_HMAC_ENTRIES(Md5, VykHmacMd5Context, s_hashMd5, kVykMd5DigestSize)
VYK_HMAC_ENTRIES(Sha1, VykHmacSha1Context, s_hashSha1, kVykSha1DigestSize)
VYK_HMAC_ENTRIES(Sha256, VykHmacSha256Context, s_hashSha256, kVykSha256DigestSize)
