#include "digest_cnonce_double.h"

#include <cstdio>

#include "http/http_digest_cnonce.h"

namespace {

char s_text[33] = "0123456789abcdef0123456789abcdef";
int32_t s_code = 0;

}  // namespace

namespace vyk::test::http {

void setDigestCnonce(const char* text, int32_t code) {
  std::snprintf(s_text, sizeof s_text, "%s", text);
  s_code = code;
}

}  // namespace vyk::test::http

int32_t _vykHttpDigestMakeCnonce(char out[33]) {
  if (s_code < 0) return s_code;
  std::snprintf(out, 33, "%s", s_text);
  return 0;
}
