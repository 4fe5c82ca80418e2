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
  gPeer->answer(static_cast<uint8_t>(data[0] >> 2), std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  const uint32_t heap = gPeer->httpInUse();
  const int blocks = vyk::fuzz::AuthPeer::live();

  const auto config = gPeer->config<VykOzmAuthCoreConfig>();
  VykOzmAuthCoreRequest* request = nullptr;
  if (vykOzmAuthCoreCreateRequest(&config, &request) != 0) std::abort();
  VykOzmSsoToken sso{};
  std::strcpy(sso.token, "sso-token");
  VykOzmClientId clientId{};
  std::strcpy(clientId.id, "fuzz-client");
  const char console[] = "console-token";
  const void* consoleToken = (data[0] & 2) != 0 ? console : nullptr;
  VykOzmAuthCoreServerError error{};
  int32_t ret;
  if (data[0] & 1) {
    std::vector<char> url(1 + data[1] * 8u, '\xee');
    ret = vykOzmAuthCoreAuthorizeRedirect(request, &sso, &clientId, "https://localhost/cb", "openid", "st&ate",
                                          consoleToken, sizeof console, url.size(), url.data(), &error);
    if (ret == 0) vyk::fuzz::terminated(url.data(), url.size());
  } else {
    VykOzmAuthorizationCode code;
    std::memset(&code, 0xee, sizeof code);
    ret = vykOzmAuthCoreAuthorize(request, &sso, &clientId, "https://localhost/cb", "openid", consoleToken,
                                  sizeof console, &code, &error);
    if (ret == 0 && strnlen(code.code, sizeof code.code) > 128) std::abort();
  }
  vyk::fuzz::checkServerError(error);
  vykOzmAuthCoreDestroyRequest(request);
  if (ret > 0 || gPeer->httpInUse() != heap || vyk::fuzz::AuthPeer::live() != blocks) std::abort();
  return 0;
}
