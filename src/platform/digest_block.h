// Shared by the digest sources: the 64-byte block buffering every digest
// uses, and the descriptor the HMAC code is written over.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/vyk_digest.h"

namespace vyk::digest {

// One constant record per algorithm.
struct HashDescriptor {
  size_t contextSize;
  uint32_t (*blockSize)();
  uint32_t (*digestSize)();
  int32_t (*digest)(const void* data, size_t length, uint8_t* out);
  int32_t (*init)(void* context);
  int32_t (*update)(void* context, const void* data, size_t length);
  int32_t (*result)(void* context, uint8_t* out);
};

extern const HashDescriptor s_hashMd5;
extern const HashDescriptor s_hashSha1;
extern const HashDescriptor s_hashSha256;

// True when the CPU has the SHA extensions (and the SSE levels their code
// needs); asked once.
bool cpuHasShaExtensions();

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t loadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t loadLe32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Algorithm traits: Words state words, compress(state, data, blocks) over
// whole 64-byte blocks, and the byte order of the length field and of the
// digest.
template <class Context, int Words, void (*Compress)(uint32_t*, const uint8_t*, size_t),
          bool BigEndian>
struct Block {
  static int32_t update(Context* c, const void* data, size_t length, int32_t invalid,
                        int32_t damaged) {
    if (c == nullptr || data == nullptr) return invalid;
    if (c->count > 63) return damaged;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    c->total += length;
    size_t have = c->count;
    if (have > 0) {
      size_t take = 64 - have;
      if (length < take) {
        std::memcpy(c->block + have, p, length);
        c->count = uint16_t(have + length);
        c->finished = 0;
        return 0;
      }
      std::memcpy(c->block + have, p, take);
      Compress(c->state, c->block, 1);
      p += take;
      length -= take;
      have = 0;
    }
    if (length >= 64) {
      Compress(c->state, p, length / 64);
      p += length & ~size_t{63};
      length &= 63;
    }
    std::memcpy(c->block, p, length);
    c->count = uint16_t(length);
    c->finished = 0;
    return 0;
  }

  static int32_t result(Context* c, uint8_t* out, int32_t invalid, int32_t damaged) {
    if (c == nullptr || out == nullptr) return invalid;
    if (c->count > 63) return damaged;
    if (!c->finished) {
      // Pad a copy so that the running message can go on afterwards.
      uint32_t state[Words];
      std::memcpy(state, c->state, sizeof state);
      uint8_t tail[128] = {};
      std::memcpy(tail, c->block, c->count);
      tail[c->count] = 0x80;
      size_t blocks = c->count >= 56 ? 2 : 1;
      uint64_t bits = c->total * 8;
      uint8_t* len = tail + blocks * 64 - 8;
      for (int i = 0; i < 8; ++i) {
        len[BigEndian ? 7 - i : i] = uint8_t(bits >> (8 * i));
      }
      Compress(state, tail, blocks);
      for (int i = 0; i < Words; ++i) {
        if (BigEndian) {
          storeBe32(c->digest + 4 * i, state[i]);
        } else {
          storeLe32(c->digest + 4 * i, state[i]);
        }
      }
      c->finished = 1;
    }
    std::memcpy(out, c->digest, sizeof c->digest);
    return 0;
  }
};

}  // namespace vyk::digest
