// The block-bitmap information functions: no bitmap is mounted through
// them in this system, so every record they are given comes back empty.
#include <cstring>
#include <initializer_list>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/vyk_vuru.h"

namespace {

// Zeroes each record given with memset and skips null ones, so a caller may pass fewer than four;
// it always returns 0.
int32_t clear(VykVuruQavelPfsBitmapInfo* info0, VykVuruQavelPfsBitmapInfo* info1,
              VykVuruQavelPfsBitmapInfo* info2, VykVuruQavelPfsBitmapInfo* info3) {
  for (VykVuruQavelPfsBitmapInfo* info : {info0, info1, info2, info3})
    if (info != nullptr) std::memset(info, 0, sizeof *info);
  return 0;
}

}  // namespace

// Only this form checks its target: a null target is refused before any record is touched.
int32_t vykVuruQavelGetPfsBitmapInfo(const void* target, VykVuruQavelPfsBitmapInfo* info0,
                                     VykVuruQavelPfsBitmapInfo* info1, VykVuruQavelPfsBitmapInfo* info2,
                                     VykVuruQavelPfsBitmapInfo* info3) {
  if (target == nullptr) return ese::kEseErrInvalidArgument;
  return clear(info0, info1, info2, info3);
}

// The target is not read; the records are cleared whatever it is.
int32_t vykVuruQavelGetPfsBitmapInfoToMountHdd(const void*, VykVuruQavelPfsBitmapInfo* info0,
                                               VykVuruQavelPfsBitmapInfo* info1,
                                               VykVuruQavelPfsBitmapInfo* info2,
                                               VykVuruQavelPfsBitmapInfo* info3) {
  return clear(info0, info1, info2, info3);
}

// Neither pointer argument is read; only the records are cleared.
int32_t vykVuruQavelGetPfsBitmapInfoToMountDisc(const void*, const void*, VykVuruQavelPfsBitmapInfo* info0,
                                                VykVuruQavelPfsBitmapInfo* info1,
                                                VykVuruQavelPfsBitmapInfo* info2,
                                                VykVuruQavelPfsBitmapInfo* info3) {
  return clear(info0, info1, info2, info3);
}
