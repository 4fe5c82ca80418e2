// Authentication challenges: the response header of a 401 or 407 as the
// engine hands it to the challenge parser, and the Digest answer built from
// what was parsed, as the retry builds it.
// Byte 0: bit 0 picks 407 over 401, bits 1-2 the method; the rest: the
// response header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/http_auth.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"

namespace {
int32_t gCtx;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (vykNetInit() != 0) std::abort();
  const int32_t pool = vykNetPoolCreate("fuzz", 64 * 1024, 0);
  gCtx = vykHttpInit(pool, 0, 256 * 1024);
  if (pool < 0 || gCtx <= 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t status = data[0] & 1 ? 407 : 401;
  const int32_t method = (data[0] >> 1) & 3;
  // A copy of exactly the header's bytes: reading past them is caught.
  std::vector<char> header(data + 1, data + size);
  AuthElement challenge{};
  if (_vykHttpParseAuth(header.data(), static_cast<uint32_t>(header.size()), status, &challenge) != 0)
    return 0;
  if (challenge.kind != VYK_HTTP_AUTH_DIGEST && challenge.kind != VYK_HTTP_AUTH_PROXY_DIGEST) return 0;
  DigestAuthElement* element = nullptr;
  if (_vykHttpMakeDigestElement(gCtx, &challenge, &element) != 0) return 0;
  static const uint8_t kEntity[] = "entity";
  size_t need = 0;
  if (_vykHttpCreateDigestAuthHeader(nullptr, &need, 0, "user", "secret", "/dir/x?y", method, kEntity,
                                     sizeof kEntity - 1, element) == 0) {
    std::vector<char> out(need);
    size_t got = 0;
    if (_vykHttpCreateDigestAuthHeader(out.data(), &got, out.size(), "user", "secret", "/dir/x?y", method,
                                       kEntity, sizeof kEntity - 1, element) != 0 ||
        got != need)
      std::abort();
  }
  _vykHttpFreeDigestElement(gCtx, element);
  return 0;
}
