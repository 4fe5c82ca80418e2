#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

using namespace vyk::ozm;

bool control(unsigned char c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) ||
         c == 0x7f;
}

// Bytes of the valid character at `p` (not the terminator), or 0.  Stops
// at the first byte that is not a continuation, so a character cut by the
// terminator is never read past.
size_t characterBytes(const unsigned char* p) {
  size_t follow;
  if (*p < 0x80) return control(*p) ? 0 : 1;
  if (*p >= 0xc2 && *p <= 0xdf)
    follow = 1;
  else if (*p >= 0xe0 && *p <= 0xef)
    follow = 2;
  else if (*p >= 0xf0 && *p <= 0xf7)
    follow = 3;
  else
    return 0;
  for (size_t i = 1; i <= follow; ++i)
    if ((p[i] & 0xc0) != 0x80) return 0;
  return follow + 1;
}

}  // namespace

int32_t vykOzmUtilNumChars(const char* text) {
  if (text == nullptr) return kUtilErrorNullArgument;
  auto* p = reinterpret_cast<const unsigned char*>(text);
  int32_t count = 0;
  while (*p != 0) {
    size_t n = characterBytes(p);
    if (n == 0) return kUtilErrorInvalidCharacter;
    p += n;
    ++count;
  }
  return count;
}

int32_t vykOzmUtilGetNthChar(size_t n, const char* text, const char** position) {
  if (text == nullptr || position == nullptr) return kUtilErrorNullArgument;
  auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n && *p != 0; ++i) {
    size_t bytes = characterBytes(p);
    if (bytes == 0) return kUtilErrorInvalidCharacter;
    p += bytes;
  }
  *position = reinterpret_cast<const char*>(p);
  return 0;
}
