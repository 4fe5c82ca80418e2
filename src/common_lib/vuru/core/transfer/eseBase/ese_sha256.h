// A running SHA-256 digest whose whole state (144 bytes, as the platform's
// digest service holds it) can be stored and restored, so that a digest
// can go on later without rehashing what was already seen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vyk_digest.h"

namespace ese {

class EseBuffer;

class EseSha256 {
 public:
  static constexpr size_t kStateSize = sizeof(VykSha256Context);

  EseSha256() = default;

  int32_t Init();
  int32_t Update(const void* data, size_t size);
  int32_t Result(uint8_t (&digest)[kVykSha256DigestSize]);
  static int32_t Digest(const void* data, size_t size, uint8_t (&digest)[kVykSha256DigestSize]);

  // Buffer forms: exactly kStateSize bytes, else kEseErrInvalidArgument
  // with the state unchanged.
  int32_t Store(EseBuffer& buffer) const;
  int32_t Restore(const EseBuffer& buffer);
  int32_t Store(uint8_t (&state)[kStateSize]) const;
  int32_t Restore(const uint8_t (&state)[kStateSize]);

 private:
  VykSha256Context state_{};
};

static_assert(sizeof(EseSha256) == 144);

}  // namespace ese
