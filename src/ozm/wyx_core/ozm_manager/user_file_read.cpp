// One read of a stored user file, in a file of its own so that a program
// may supply its own.
#include "ozm/wyx_core/ozm_manager/user_data.h"
#include "platform/vyk_kernel.h"

namespace VykOzmManager {

int32_t _vykOzmManagerUserFileRead(int32_t fd, void* buffer, size_t size) { return vykKernelRead(fd, buffer, size); }

}  // namespace VykOzmManager
