// Whether a title's application is installed: the console's application
// database is not on this host.
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseAppUT::IsApplicationInstalled(const char*, bool*) { return kEseErrNotSupported; }

}  // namespace ese
