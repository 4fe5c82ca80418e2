// The copier's disc reports.  This system seats no copier, so both are
// refused.  In a source file of their own, so that a test program may take
// the reports in their place.
#include "common_lib/vuru/core/qavel/ese_bd_scheduler.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseBdScheduler::InsertedDisc(const EseBdCopyConfiguration&) { return kEseErrNotSupported; }
int32_t EseBdScheduler::EjectedDisc() { return kEseErrNotSupported; }

}  // namespace ese
