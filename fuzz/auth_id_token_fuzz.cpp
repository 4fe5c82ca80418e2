// Identity tokens from the token endpoint: the claims reader over a forged
// token text (header, base64url payload, signature), terminated right
// after the input.  The answer does not depend on whether the issuer
// claim is asked for, and is 0 or a negative code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> token(new char[size + 1]);
  std::memcpy(token.get(), data, size);
  token[size] = '\0';
  uint32_t issuer = 0;
  const int32_t with = vykOzmAuthTokenParseIdToken(token.get(), &issuer);
  const int32_t without = vykOzmAuthTokenParseIdToken(token.get(), nullptr);
  if (with != without || with > 0) std::abort();
  return 0;
}
