// The OAuth 1.0a signer over arbitrary parameter names and values.  The
// input's fields, cut at each zero byte: method, URL, consumer key and
// secret, token and token secret, then request parameter names and values
// in turn.  The signature is always 28 characters of base64 (an HMAC-SHA1
// digest), the same for the same input, and the Authorization value holds
// only the encoder's characters inside its quotes: no line break or quote
// a value could smuggle into the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abstract_storage/twitter/oauth10a.h"
#include "fuzz_support.h"
#include "registry_support.h"

namespace {

using AbstractStorage::OAuth10A;

bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void checkSignature(const std::string& s) {
  if (s.size() != 28 || s[27] != '=') std::abort();
  for (size_t i = 0; i < 27; ++i)
    if (!base64Char(s[i])) std::abort();
}

bool encoded(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

// "OAuth " then name="value" pairs joined by ", ", the signature last.
void checkHeader(const std::string& h, const std::string& signature) {
  if (h.compare(0, 6, "OAuth ") != 0) std::abort();
  const std::string last = "oauth_signature=\"" + OAuth10A::EscEncode(signature.c_str()) + "\"";
  if (h.size() < last.size() || h.compare(h.size() - last.size(), last.size(), last) != 0) std::abort();
  bool inValue = false;
  for (size_t i = 6; i < h.size(); ++i) {
    const char c = h[i];
    if (c == '"') {
      inValue = !inValue;
    } else if (!encoded(c) && !(!inValue && (c == '=' || c == ',' || c == ' '))) {
      std::abort();
    }
  }
  if (inValue) std::abort();
}

}  // namespace

// The timestamp comes from the network clock, whose offset is in the
// registry.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRootWithRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> f;
  const char* p = reinterpret_cast<const char*>(data);
  for (size_t at = 0; at <= size;) {
    const void* zero = std::memchr(p + at, 0, size - at);
    const size_t end = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - p) : size;
    f.emplace_back(p + at, end - at);
    at = end + 1;
  }
  while (f.size() < 6) f.emplace_back();
  OAuth10A::ParamMap request;
  for (size_t i = 6; i + 1 < f.size(); i += 2) request[f[i]] = f[i + 1];

  OAuth10A signer;
  signer.Init(f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
  const std::string signature = signer.GetSignature(f[0].c_str(), f[1].c_str(), request);
  checkSignature(signature);
  if (signer.GetSignature(f[0].c_str(), f[1].c_str(), request) != signature) std::abort();
  checkHeader(signer.GetAuthorizeHeader(f[0].c_str(), f[1].c_str(), request), signature);

  // The request parameters as protocol parameters as well: any names reach
  // the header.
  const std::string both = OAuth10A::Sign(f[3], f[5], f[0].c_str(), f[1].c_str(), request, request);
  checkSignature(both);
  checkHeader(OAuth10A::Header(request, both), both);
  return 0;
}
