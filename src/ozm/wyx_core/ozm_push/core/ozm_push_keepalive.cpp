// The push connection's keep-alive period, in a file of its own so that a
// test program can give a shorter one.
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"

namespace vyk::ozm::push {

uint32_t KeepAliveUsec() { return 30000000; }

}  // namespace vyk::ozm::push
