// The authentication server's user-information reply over HTTPS, read
// through the user-information entry: in the usual form (a bearer token to
// the environment's user-information host) and in the designated
// environment's form (the token in the query of a fixed host), as the
// input's first byte picks.  The account records come back with
// terminated texts and 0/1 flags, the error record's texts terminated, the
// answer 0 or a negative code, and nothing left on the allocator or the
// HTTP context's heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account_records.h"
#include "auth_peer.h"

namespace {

vyk::fuzz::AuthPeer* gPeer;
std::string gDesignatedHost;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = new vyk::fuzz::AuthPeer;
  gDesignatedHost = "localhost:" + std::to_string(gPeer->peer().port());
  setenv("VYK_OZM_DESIGNATED_USERINFO_HOST", gDesignatedHost.c_str(), 1);
  setenv("VYK_OZM_DESIGNATED_HOST_HEADER", "front.ozm.test", 1);
  return 0;
}

// Byte 0: bit 0 the designated environment's form, bits 2-7 the reply's
// pieces; the rest: the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    setenv("VYK_OZM_DESIGNATED_ENV", "host", 1);
  else
    unsetenv("VYK_OZM_DESIGNATED_ENV");
  gPeer->exchange<VykOzmAuthCoreRequest>(
      static_cast<uint8_t>(data[0] >> 2), std::string(reinterpret_cast<const char*>(data + 1), size - 1),
      [](VykOzmAuthCoreRequest* request) {
        VykOzmAccessToken access{};
        std::strcpy(access.token, "access+token/=");
        VykOzmIdToken id{};
        vyk::fuzz::AccountRecords r;
        VykOzmAuthCoreServerError error{};
        const int32_t ret = vykOzmAuthCoreUserInfo(request, &access, &id, &r.fixed, &r.variable, &r.parental, &error);
        vyk::fuzz::checkServerError(error);
        if (ret == 0) r.check();
        return ret;
      });
  return 0;
}
