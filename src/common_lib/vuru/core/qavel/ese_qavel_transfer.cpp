// The chunk transfer is not part of this build yet.
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseQavelUT::DoQavel(EseQavel&, const EseCancel&, IEseQavelContext&, IEseTaskProgressListener&) {
  return kEseErrNotSupported;
}

int32_t EseQavelUT::ReflectProgress(const esevector<VykQavelToDo>&, const EseQavelChunkResolver&,
                                    const esevector<int8_t>&, EseQavelBitmap&, uint64_t&, uint64_t&) {
  return kEseErrNotSupported;
}

}  // namespace ese
