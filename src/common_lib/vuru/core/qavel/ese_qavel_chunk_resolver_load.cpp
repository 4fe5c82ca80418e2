#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

// The chunk-table reader is not part of this build yet.
int32_t EseQavelChunkResolver::Load(EseReader&, uint64_t, uint64_t) { return kEseErrNotSupported; }

}  // namespace ese
