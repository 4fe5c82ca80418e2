// Finding the push server with forged replies over HTTPS: the
// application-server-management service's base-URL reply, then the push
// server's address reply below a base URL of our own (never the one the
// forged reply named), each through its entry with the user's token from
// a stand-in of the manager.  The answers are 0 or negative codes, and
// the push heap and the push client's network pool are back where they
// were after each lookup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "isolated_peer.h"
#include "net/libnet_internal.h"
#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "support/ozm_token_doubles.h"

namespace {

using vyk::ozm::OzmOnlineId;
using vyk::ozm::push::ServerAddr;
using vyk::ozm::push::ServiceBaseUrl;

vyk::fuzz::LoopbackPeer* gPeer;
vyk::ozm::Handle* gHandle;
std::string gBase;

std::pair<int32_t, int32_t> poolUsage() {
  vyk::net::LibnetPool* pool = vyk::net::libnetPoolLookup(vyk::ozm::push::GetNetMemId());
  if (pool == nullptr) std::abort();
  return {pool->freeBytes, pool->blocksInUse};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = vyk::fuzz::startIsolatedPeer("0x3d9d276c string:17 host");  // the environment's name
  const std::string port = ":" + std::to_string(gPeer->port());
  setenv("VYK_OZM_ASM_HOST_PREFIX", "local", 1);
  setenv("VYK_OZM_ASM_HOST_DOMAIN", port.c_str(), 1);
  gBase = "https://localhost" + port + "/push/";
  if (vykOzmPushMemoryInit(kVykOzmPushHeapSize) != 0) std::abort();
  _vykOzmPushInitProtocolConfig("host");
  if (vyk::ozm::push::NetInit() != 0) std::abort();
  static vyk::ozm::Handle handle;
  gHandle = &handle;
  if (gHandle->Init() != 0) std::abort();
  tokendouble::state().token = "tok-fuzz";
  return 0;
}

// Byte 0: the replies' pieces; the rest: the base-URL reply and the
// server-address reply, cut at "\n#next#\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<std::string> replies =
      vyk::fuzz::splitAnswers(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  OzmOnlineId onlineId;
  onlineId.SetOzmOnlineIdStr("alice");
  const uint32_t heap = vykOzmPushMemoryInUse();
  const auto pool = poolUsage();

  gPeer->answer(replies[0], vyk::fuzz::pieces(data[0], replies[0].size()));
  {
    ServiceBaseUrl url;
    if (ServiceBaseUrl::GetServiceBaseUrl(gHandle, "pushNotification", onlineId, &url) > 0) std::abort();
  }
  const std::string& second = replies.size() > 1 ? replies[1] : replies[0];
  gPeer->answer(second, vyk::fuzz::pieces(data[0], second.size()));
  {
    ServerAddr host;
    uint32_t retry = 0;
    if (ServerAddr::GetServerAddr(gHandle, gBase.c_str(), onlineId, &host, &retry) > 0) std::abort();
  }
  if (vykOzmPushMemoryInUse() != heap || poolUsage() != pool) std::abort();
  return 0;
}
