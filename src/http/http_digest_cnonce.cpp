/*
 * Builds a Digest client nonce from OpenSSL's random generator as 32 lower-case hex digits and a
 * terminator.
 */
#include "http/http_digest_cnonce.h"

#include <openssl/rand.h>

#include "http/http_result.h"

int32_t _vykHttpDigestMakeCnonce(char out[33]) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t bytes[16];
  // RAND_bytes answers 1 on success; any other result is reported as out of memory.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < 16; ++i) {
    // Each byte yields two digits, high nibble first: 0x3c becomes "3c".
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[32] = '\0';
  return 0;
}
