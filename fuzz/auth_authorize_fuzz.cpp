// The authorization-code redirect as a forged authentication server sends
// it over HTTPS, read through the two authorize entries: the code taken
// from the redirect's query or its grant-code header, and the redirect's
// location handed to the caller in a buffer the input sizes.  The code
// and the location come back terminated within their buffers, the error
// record's texts too, the answer is 0 or a negative code, and nothing is
// left on the allocator or the HTTP context's heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "auth_peer.h"

namespace {

vyk::fuzz::AuthPeer* gPeer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = new vyk::fuzz::AuthPeer;
  return 0;
}

// Byte 0: bit 0 the location form, bit 1 a console token sent, bits 2-7
// the reply's pieces; byte 1: the location buffer's size (1 + byte * 8);
// the rest: the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool location = (data[0] & 1) != 0;
  const size_t urlSize = 1 + data[1] * 8u;
  const char console[] = "console-token";
  const void* consoleToken = (data[0] & 2) != 0 ? console : nullptr;
  gPeer->exchange<VykOzmAuthCoreRequest>(
      static_cast<uint8_t>(data[0] >> 2), std::string(reinterpret_cast<const char*>(data + 2), size - 2),
      [&](VykOzmAuthCoreRequest* request) {
        VykOzmSsoToken sso{};
        std::strcpy(sso.token, "sso-token");
        const VykOzmClientId clientId = vyk::fuzz::AuthPeer::clientId();
        VykOzmAuthCoreServerError error{};
        int32_t ret;
        if (location) {
          // Cleared as the manager's buffer is: a reply that is no redirect
          // leaves it as it was.
          std::vector<char> url(urlSize, '\0');
          ret = vykOzmAuthCoreAuthorizeRedirect(request, &sso, &clientId, "https://localhost/cb", "openid", "st&ate",
                                                consoleToken, sizeof console, url.size(), url.data(), &error);
          if (ret == 0) vyk::fuzz::terminated(url.data(), url.size());
        } else {
          VykOzmAuthorizationCode code{};
          ret = vykOzmAuthCoreAuthorize(request, &sso, &clientId, "https://localhost/cb", "openid", consoleToken,
                                        sizeof console, &code, &error);
          if (ret == 0 && strnlen(code.code, sizeof code.code) > 128) std::abort();
        }
        vyk::fuzz::checkServerError(error);
        return ret;
      });
  return 0;
}
