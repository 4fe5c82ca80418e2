/*
 * Finds a PEM body as the lines after the line holding the first "-", up to the next "-", and
 * decodes each body line on its own with the Base64 decoder. Called without a buffer, it only sums
 * a per-line upper bound, so a caller can allocate and then call again with a buffer.
 */
#include <cstring>

#include "ssl/base64.h"
#include "ssl/ssl_result.h"

using namespace vyk::ssl;

int32_t vykPemToDer(const char* pem, uint8_t* buffer, uint32_t* length, uint32_t size) {
  if (pem == nullptr) return kSslErrInvalid;
  const char* begin = std::strchr(pem, '-');
  if (begin == nullptr) return kSslErrInvalid;
  const char* line = std::strchr(begin, '\n');
  if (line == nullptr) return kSslErrInvalid;
  ++line;
  const char* end = std::strchr(line, '-');
  if (end == nullptr) return kSslErrInvalid;

  uint64_t bytes = 0;
  while (line < end) {
    const char* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (feed == nullptr) return kSslErrInvalid;
    size_t lineLength = static_cast<size_t>(feed - line);
    if (std::memchr(line, '\r', lineLength) != nullptr) --lineLength;
    // A 64-character line gives 48. Padding can make the decoded count smaller than this, never
    // larger, so the sum is a safe allocation size.
    const uint64_t estimate = lineLength / 4 * 3;
    if (buffer != nullptr) {
      // The decoder writes a zero byte after its output: that byte must fit too.
      if (bytes + estimate + 1 > size) return kSslErrNoSpace;
      const int32_t n = vykBase64Decoder(buffer + bytes, line, lineLength);
      if (n < 0) return n;
      bytes += static_cast<uint32_t>(n);
    } else {
      bytes += estimate;
    }
    line = feed + 1;
  }
  if (length != nullptr) *length = static_cast<uint32_t>(buffer != nullptr ? bytes : bytes + 1);
  return 0;
}
