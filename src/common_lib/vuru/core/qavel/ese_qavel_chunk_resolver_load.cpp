#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

int32_t EseQavelChunkResolver::Load(EseReader& reader, uint64_t offset, uint64_t size) {
  if (size < kHeaderSize) return kEseErrInvalidArgument;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return kVykQavelErrInternal;
  uint8_t* buffer = static_cast<uint8_t*>(EseHeap::malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) return kVykQavelErrNoMemory;
  uint64_t count = 0;
  int32_t rc = reader.readOffset(buffer, size, static_cast<int64_t>(offset), &count);
  // A table cut short (a truncated package) is refused rather than parsed
  // from bytes that were never read.
  if (rc == 0 && count != size) rc = kVykQavelErrInternal;
  if (rc == 0) rc = initialize(buffer, static_cast<size_t>(size));
  EseHeap::free(buffer);
  return rc;
}

}  // namespace ese
