/*
 * Runs SHA-256 through the platform's block digest, keeping its context in state_ so that Init,
 * any number of Update calls and then Result produce a digest. Store and Restore copy that context
 * out and back byte for byte, to a buffer or to a fixed array, so hashing can resume later from
 * the same point.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"

#include <cstring>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace ese {

int32_t EseSha256::Init() { return vykSha256BlockInit(&state_); }

int32_t EseSha256::Update(const void* data, size_t size) {
  return vykSha256BlockUpdate(&state_, data, size);
}

int32_t EseSha256::Result(uint8_t (&digest)[kVykSha256DigestSize]) {
  return vykSha256BlockResult(&state_, digest);
}

int32_t EseSha256::Digest(const void* data, size_t size, uint8_t (&digest)[kVykSha256DigestSize]) {
  return vykSha256Digest(data, size, digest);
}

int32_t EseSha256::Store(EseBuffer& buffer) const {
  // The buffer is resized first; if it then holds anything other than kStateSize bytes, the state
  // is not written.
  int32_t rc = buffer.resize(kStateSize);
  if (rc != 0) return rc;
  if (buffer.size() != kStateSize) return kEseErrInvalidArgument;
  std::memcpy(buffer.begin(), &state_, kStateSize);
  return 0;
}

int32_t EseSha256::Restore(const EseBuffer& buffer) {
  if (buffer.size() != kStateSize) return kEseErrInvalidArgument;
  std::memcpy(&state_, buffer.begin(), kStateSize);
  return 0;
}

int32_t EseSha256::Store(uint8_t (&state)[kStateSize]) const {
  std::memcpy(state, &state_, kStateSize);
  return 0;
}

int32_t EseSha256::Restore(const uint8_t (&state)[kStateSize]) {
  std::memcpy(&state_, state, kStateSize);
  return 0;
}

}  // namespace ese
