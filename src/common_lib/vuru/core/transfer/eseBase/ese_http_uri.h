// Percent-encoding of URL texts, and URIs split into and joined from
// their components.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

// Text of each byte value in a URL: unreserved characters stand for
// themselves, every other byte is "%" and two upper-case hex digits.
extern const char* const s_uri_escaped_str[256];

struct EseHttpUriElement {
  bool opaque = false;  // neither set by Parse nor read by Build
  esestring scheme;
  esestring username;
  esestring password;
  esestring hostname;
  esestring path;
  esestring query;
  esestring fragment;
  uint16_t port = 0;
};

class EseHttpUrl {
 public:
  // An empty text for null (or when the engine heap runs out).
  static esestring encode(const char* text);
  static esestring decode(const char* text);
};

class EseHttpUri {
 public:
  // 0 or the library's error; on failure the element is unchanged.
  static int32_t Parse(const char* uri, EseHttpUriElement& element);
  // Every component but the port; 0, the library's error or
  // kEseErrOutOfMemory; on failure the output is unchanged.
  static int32_t Build(esestring& out, const EseHttpUriElement& element);
};

}  // namespace ese
