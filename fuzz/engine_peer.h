// The transfer engine's networking as the engine sets it up, for the
// targets of its HTTP(S) readers, in front of their own peer; connection
// control's stand-in says the address is there and there is no proxy.
// Include in one source file of a target (it defines connection-control
// entries).  Link vyk_regwriter.
#pragma once

#include <cstdlib>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "isolated_peer.h"
#include "json_support.h"

namespace vyk::fuzz {

// The environment's name is "host" (a host setting's "%s").
inline LoopbackPeer* startEnginePeer() {
  LoopbackPeer* peer = startIsolatedPeer("0x3d9d276c string:17 host");
  useJsonOnMalloc();
  if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0 || ese::EseHttp::init(-1, -1) != 0) std::abort();
  return peer;
}

}  // namespace vyk::fuzz
