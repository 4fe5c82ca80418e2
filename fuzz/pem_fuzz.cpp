// Base64 and PEM: certificate and key text given by settings or servers,
// converted to DER as the TLS library does (size first, then the bytes),
// and Base64 text decoded; decoded bytes encode back to text that decodes
// to them again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssl/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t need = 0;
  if (vykPemToDer(text.c_str(), nullptr, &need, 0) == 0) {
    std::vector<uint8_t> der(need);
    uint32_t length = 0;
    if (vykPemToDer(text.c_str(), der.data(), &length, need) == 0 && length > need) std::abort();
  }

  std::vector<uint8_t> decoded(3 * (size / 4) + 1);
  const int32_t n = vykBase64Decoder(decoded.data(), text.data(), size);
  if (n < 0) return 0;
  std::vector<char> encoded(4 * ((static_cast<size_t>(n) + 2) / 3) + 1);
  const int32_t m = vykBase64Encoder(encoded.data(), decoded.data(), static_cast<size_t>(n));
  if (m < 0) std::abort();
  std::vector<uint8_t> again(3 * (static_cast<size_t>(m) / 4) + 1);
  if (vykBase64Decoder(again.data(), encoded.data(), static_cast<size_t>(m)) != n ||
      std::memcmp(again.data(), decoded.data(), static_cast<size_t>(n)) != 0)
    std::abort();
  return 0;
}
