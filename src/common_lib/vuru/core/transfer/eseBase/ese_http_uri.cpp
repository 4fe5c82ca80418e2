/*
 * Converts URL text to and from percent-encoding, and splits and joins URIs through the vyk HTTP
 * URI library. Encoding looks each byte up in a table of 256 texts built at compile time, while
 * decoding scans for "%" followed by two hex digits. Parse and Build each call the library twice:
 * first for the size it needs, then into a buffer one byte larger than that size. Each copies its
 * result out only when every step has succeeded.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "http/vyk_http.h"

namespace ese {

namespace {

// True only for letters, digits and the four listed marks; these are the bytes that encode copies
// unchanged.
constexpr bool unreserved(unsigned v) {
  return (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') ||
         v == '-' || v == '.' || v == '_' || v == '~';
}

// Every byte's text, "%XX" or the character itself, each zero-terminated.
struct EscapeTexts {
  // Four chars hold the longest text, "%XX", plus its terminator.
  char text[256][4];
  // text() zero-fills every entry first, so the byte after either form written below is already
  // the terminator.
  constexpr EscapeTexts() : text() {
    constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned v = 0; v < 256; ++v) {
      if (unreserved(v)) {
        text[v][0] = static_cast<char>(v);
      } else {
        text[v][0] = '%';
        // High nibble first, then low: byte 0x2F gives '2' and 'F', so "%2F".
        text[v][1] = hex[v >> 4];
        text[v][2] = hex[v & 15];
      }
    }
  }
};
constexpr EscapeTexts kEscapeTexts;

// Value of a hex digit in either case; -1 for anything else, including the terminator.
int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

// Points each byte value at its text in kEscapeTexts; the macro expands to 16 pointers per row,
// and the 16 rows cover 0 to 255 in order.
const char* const s_uri_escaped_str[256] = {
#define ESE_ROW(r)                                                                         \
  kEscapeTexts.text[r + 0], kEscapeTexts.text[r + 1], kEscapeTexts.text[r + 2],            \
      kEscapeTexts.text[r + 3], kEscapeTexts.text[r + 4], kEscapeTexts.text[r + 5],        \
      kEscapeTexts.text[r + 6], kEscapeTexts.text[r + 7], kEscapeTexts.text[r + 8],        \
      kEscapeTexts.text[r + 9], kEscapeTexts.text[r + 10], kEscapeTexts.text[r + 11],      \
      kEscapeTexts.text[r + 12], kEscapeTexts.text[r + 13], kEscapeTexts.text[r + 14],     \
      kEscapeTexts.text[r + 15]
    ESE_ROW(0),   ESE_ROW(16),  ESE_ROW(32),  ESE_ROW(48),  ESE_ROW(64),  ESE_ROW(80),
    ESE_ROW(96),  ESE_ROW(112), ESE_ROW(128), ESE_ROW(144), ESE_ROW(160), ESE_ROW(176),
    ESE_ROW(192), ESE_ROW(208), ESE_ROW(224), ESE_ROW(240),
#undef ESE_ROW
};

esestring EseHttpUrl::encode(const char* text) {
  esestring out;
  if (text == nullptr) return out;
  try {
    // The cast to uint8_t keeps bytes above 127 from becoming negative indexes.
    for (const char* p = text; *p != '\0'; ++p) out += s_uri_escaped_str[static_cast<uint8_t>(*p)];
  } catch (const std::bad_alloc&) {
    // An allocation failure yields the empty result, as null input does.
    out.clear();
  } catch (const std::length_error&) {
    out.clear();
  }
  return out;
}

esestring EseHttpUrl::decode(const char* text) {
  esestring out;
  if (text == nullptr) return out;
  try {
    for (const char* p = text; *p != '\0';) {
      // hexValue('\0') is -1 and && stops at the first failed test, so a '%' near the end never
      // reads past the terminator. A '%' without two hex digits is copied as it is: "a%2fb%4"
      // decodes to "a/b%4".
      if (p[0] == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
        out += static_cast<char>(hexValue(p[1]) << 4 | hexValue(p[2]));
        p += 3;
      } else {
        out += *p++;
      }
    }
  } catch (const std::bad_alloc&) {
    out.clear();
  } catch (const std::length_error&) {
    out.clear();
  }
  return out;
}

int32_t EseHttpUri::Parse(const char* uri, EseHttpUriElement& element) {
  size_t need = 0;
  // The first call passes no parts and no buffer; it only reports in need the size the parse
  // requires.
  int32_t rc = vykHttpUriParse(nullptr, uri, nullptr, &need, 0);
  if (rc != 0) return rc;
  EseBuffer pool;
  if (pool.resize(static_cast<uint32_t>(need + 1)) != 0) return kEseErrOutOfMemory;
  VykHttpUriParts parts{};
  // The second call fills parts with pointers into pool, so they are valid only while pool lives,
  // that is, until the copies below.
  rc = vykHttpUriParse(&parts, uri, pool.begin(), nullptr, need);
  if (rc != 0) return rc;
  // Components the library left null become empty strings.
  auto text = [](const char* p) { return p != nullptr ? p : ""; };
  try {
    // The result is built apart and moved in at the end, so a failed copy leaves element
    // untouched; opaque is carried over unchanged.
    EseHttpUriElement parsed;
    parsed.opaque = element.opaque;
    parsed.scheme.assign(text(parts.scheme));
    parsed.username.assign(text(parts.username));
    parsed.password.assign(text(parts.password));
    parsed.hostname.assign(text(parts.hostname));
    parsed.path.assign(text(parts.path));
    parsed.query.assign(text(parts.query));
    parsed.fragment.assign(text(parts.fragment));
    parsed.port = parts.port;
    element = std::move(parsed);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseHttpUri::Build(esestring& out, const EseHttpUriElement& element) {
  VykHttpUriParts parts{};
  parts.opaque = 0;
  // These pointers borrow element's strings for the duration of the two library calls.
  parts.scheme = element.scheme.c_str();
  parts.username = element.username.c_str();
  parts.password = element.password.c_str();
  parts.hostname = element.hostname.c_str();
  parts.path = element.path.c_str();
  parts.query = element.query.c_str();
  parts.fragment = element.fragment.c_str();
  parts.port = 0;
  size_t need = 0;
  // A size query first, in the same pattern as Parse.
  int32_t rc = vykHttpUriBuild(nullptr, &need, 0, &parts, VYK_HTTP_URI_BUILD_WITH_ALL);
  if (rc != 0) return rc;
  // Room for the terminating zero whether or not the size counts it.
  EseBuffer text;
  if (text.resize(static_cast<uint32_t>(need + 1)) != 0) return kEseErrOutOfMemory;
  // The whole buffer, one byte more than need, is passed as the capacity.
  rc = vykHttpUriBuild(reinterpret_cast<char*>(text.begin()), nullptr, text.size(), &parts,
                       VYK_HTTP_URI_BUILD_WITH_ALL);
  if (rc != 0) return rc;
  try {
    // out changes only here, after both library calls have succeeded.
    out.assign(reinterpret_cast<const char*>(text.begin()));
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

}  // namespace ese
