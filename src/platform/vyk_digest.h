// Message digests (MD5, SHA-1, SHA-256) and HMAC over each of them.
//
// Every context is a record owned by the caller; the library keeps no
// state.  A result does not disturb the running state: a second result
// gives the same digest, and more data after a result continues the same
// message.  A failed call leaves the context as it was.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Result codes of the digest facility.
constexpr int32_t kVykDigestErrMd5Invalid = static_cast<int32_t>(0x80480100);     // null context, data or output
constexpr int32_t kVykDigestErrMd5Damaged = static_cast<int32_t>(0x80480101);     // buffered count above 63
constexpr int32_t kVykDigestErrSha1Invalid = static_cast<int32_t>(0x80480300);
constexpr int32_t kVykDigestErrSha1Damaged = static_cast<int32_t>(0x80480301);
constexpr int32_t kVykDigestErrSha256Invalid = static_cast<int32_t>(0x80480500);
constexpr int32_t kVykDigestErrSha256Damaged = static_cast<int32_t>(0x80480501);
constexpr int32_t kVykDigestErrHmacInvalid = static_cast<int32_t>(0x80481000);    // null key, data, context or output

constexpr size_t kVykDigestBlockSize = 64;
constexpr size_t kVykMd5DigestSize = 16;
constexpr size_t kVykSha1DigestSize = 20;
constexpr size_t kVykSha256DigestSize = 32;

struct VykMd5Context {
  uint32_t state[4];
  uint32_t reserved;
  uint16_t count;     // bytes waiting in block, 0..63
  uint16_t finished;  // digest holds the result of everything fed so far
  uint64_t total;     // bytes fed
  uint8_t block[64];
  uint8_t digest[16];
};

struct VykSha1Context {
  uint32_t state[5];
  uint16_t count;
  uint16_t finished;
  uint64_t total;
  uint8_t block[64];
  uint8_t digest[20];
};

// Stored and restored byte for byte by the transfer engine: the layout
// must not change.
struct VykSha256Context {
  uint32_t state[8];
  uint32_t reserved;
  uint16_t count;
  uint16_t finished;
  uint64_t total;
  uint8_t block[64];
  uint8_t digest[32];
};
static_assert(sizeof(VykSha256Context) == 144);
static_assert(offsetof(VykSha256Context, reserved) == 32);
static_assert(offsetof(VykSha256Context, count) == 36);
static_assert(offsetof(VykSha256Context, finished) == 38);
static_assert(offsetof(VykSha256Context, total) == 40);
static_assert(offsetof(VykSha256Context, block) == 48);
static_assert(offsetof(VykSha256Context, digest) == 112);

// HMAC contexts: the digest context, then the key block (key XOR 0x36).
struct VykHmacMd5Context {
  VykMd5Context digest;
  uint8_t key[64];
};
struct VykHmacSha1Context {
  VykSha1Context digest;
  uint8_t key[64];
};
struct VykHmacSha256Context {
  VykSha256Context digest;
  uint8_t key[64];
};

int32_t vykMd5Digest(const void* data, size_t length, uint8_t* digest);
int32_t vykMd5BlockInit(VykMd5Context* context);
int32_t vykMd5BlockUpdate(VykMd5Context* context, const void* data, size_t length);
int32_t vykMd5BlockResult(VykMd5Context* context, uint8_t* digest);

int32_t vykSha1Digest(const void* data, size_t length, uint8_t* digest);
int32_t vykSha1BlockInit(VykSha1Context* context);
int32_t vykSha1BlockUpdate(VykSha1Context* context, const void* data, size_t length);
int32_t vykSha1BlockResult(VykSha1Context* context, uint8_t* digest);

int32_t vykSha256Digest(const void* data, size_t length, uint8_t* digest);
int32_t vykSha256BlockInit(VykSha256Context* context);
int32_t vykSha256BlockUpdate(VykSha256Context* context, const void* data, size_t length);
int32_t vykSha256BlockResult(VykSha256Context* context, uint8_t* digest);

int32_t vykHmacMd5Digest(const void* key, size_t keyLength, const void* data, size_t length,
                         uint8_t* digest);
int32_t vykHmacMd5BlockInit(VykHmacMd5Context* context, const void* key, size_t keyLength);
int32_t vykHmacMd5BlockUpdate(VykHmacMd5Context* context, const void* data, size_t length);
int32_t vykHmacMd5BlockResult(VykHmacMd5Context* context, uint8_t* digest);
uint32_t _vykHmacMd5GetBlockSize();
uint32_t _vykHmacMd5GetDigestSize();

int32_t vykHmacSha1Digest(const void* key, size_t keyLength, const void* data, size_t length,
                          uint8_t* digest);
int32_t vykHmacSha1BlockInit(VykHmacSha1Context* context, const void* key, size_t keyLength);
int32_t vykHmacSha1BlockUpdate(VykHmacSha1Context* context, const void* data, size_t length);
int32_t vykHmacSha1BlockResult(VykHmacSha1Context* context, uint8_t* digest);
uint32_t _vykHmacSha1GetBlockSize();
uint32_t _vykHmacSha1GetDigestSize();

int32_t vykHmacSha256Digest(const void* key, size_t keyLength, const void* data, size_t length,
                            uint8_t* digest);
int32_t vykHmacSha256BlockInit(VykHmacSha256Context* context, const void* key, size_t keyLength);
int32_t vykHmacSha256BlockUpdate(VykHmacSha256Context* context, const void* data, size_t length);
int32_t vykHmacSha256BlockResult(VykHmacSha256Context* context, uint8_t* digest);
uint32_t _vykHmacSha256GetBlockSize();
uint32_t _vykHmacSha256GetDigestSize();

}  // extern "C"
