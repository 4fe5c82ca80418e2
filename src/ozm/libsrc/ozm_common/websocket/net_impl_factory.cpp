// The binding a new connection reaches the network through.
#include "ozm/libsrc/ozm_common/websocket/websocket_internal.h"

namespace VykOzmWebSocket {

NetImplBase* CreateNetImpl(const VykOzmAllocator& allocator) { return new (allocator) NetImplQuvix; }

}  // namespace VykOzmWebSocket
