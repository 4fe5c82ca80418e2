// The commerce server's JSON replies as the transfer engine reads them
// over HTTPS: an entitlement (as package registration by entitlement asks
// for it), the download-notification list, the status update's reply, and
// a raw web-API request, each through its own entry against a forged
// reply.  An answer is 0 or a negative code; a list never holds more
// notifications than were asked for; a failed read leaves the caller's
// record as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_web_api.h"
#include "engine_peer.h"

namespace {

vyk::fuzz::LoopbackPeer* gPeer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = vyk::fuzz::startEnginePeer();
  setenv("VYK_VURU_COMMERCE_HOST", ("local%s:" + std::to_string(gPeer->port())).c_str(), 1);
  return 0;
}

// Byte 0: the reply's pieces; byte 1: the operation (bits 0-2) and the
// notification count asked for (bits 3-7); the rest: the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
  gPeer->answer(reply, vyk::fuzz::pieces(data[0], reply.size()));
  const uint32_t asked = data[1] >> 3;
  int32_t ret = 0;
  switch (data[1] & 7) {
    case 0: {
      ese::EseOzmEntitlement e;
      e.referencePackageUrl = "kept";
      ret = ese::EseOzmUtil::getEntitlement(3, "E 1", e, nullptr);
      if (ret != 0 && (e.referencePackageUrl != "kept" || !e.id.empty())) std::abort();
      break;
    }
    case 1: {
      ese::EseOzmRemoteNotification n;
      ret = ese::EseOzmUtil::getNotificationDetail(3, n, "pending", 0, asked, nullptr);
      if (ret == 0 && n.notifications.size() > asked) std::abort();
      if (ret != 0 && !n.notifications.empty()) std::abort();
      break;
    }
    case 2:
      ret = ese::EseOzmUtil::updateNotificationStatus(3, "done", "E1", static_cast<int32_t>(asked), nullptr);
      break;
    case 3: {
      ese::EseNewEntitlementMeta meta;
      meta.packageUrl = "kept";
      ret = ese::EseOzmResolver::getNewEntitlementMeta(3, "E 1", meta);
      if (ret != 0 && meta.packageUrl != "kept") std::abort();
      break;
    }
    default: {
      ese::EseOzmWebApi api(ese::EseOzmWebApi::CreateParam(nullptr, 3, nullptr));
      vyk::Json::Value out;
      ret = api.Get(out, "/commerce/api/v1/q", vyk::Json::Value());
      break;
    }
  }
  if (ret > 0) std::abort();
  return 0;
}
