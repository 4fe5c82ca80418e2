// URI utilities: parse, build, escape, unescape, dot-segment removal,
// merge and copy.  They work on caller memory only, take no lock and make
// no entry checks.  Sizes are checked before anything is written, so a
// buffer too small is never overrun.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "http/http_internal.h"

namespace {

// Limits used to bound scans and copies: scheme characters, credential and host lengths, and path,
// query and fragment texts. A port has at most 5 digits.
constexpr size_t kSchemeMax = 32;
constexpr size_t kCredentialMax = 256;
constexpr size_t kHostMax = 255;
constexpr size_t kPathMax = 16383;
constexpr size_t kPortDigitsMax = 5;

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSchemeChar(char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; }

// '\0' is excluded explicitly, because strchr would match the terminator of its set. '%' and ':'
// are allowed, so a password and its escapes stay inside the run.
bool isUserInfoChar(char c) {
  return isAlnum(c) || (c != '\0' && std::strchr("-._~!$%&'()*+,;=:", c) != nullptr);
}

bool isHostChar(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; }

// Takes a character already checked by isHex. Anything that is not a digit and not 'a'-'f' is
// treated as 'A'-'F'.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A span of the input text.
struct Span {
  // An empty span points to "", so a copy or length check on an absent part reads nothing and
  // needs no null test.
  const char* p = "";
  size_t n = 0;
};

// The positions of a URL's parts in its text.
struct Split {
  // Set to 1 when no "//" follows the scheme; vykHttpUriBuild then leaves "//" out.
  int32_t opaque = 0;
  Span scheme, user, password, host, path, query, fragment;
  uint16_t port = 0;
};

int32_t splitUri(const char* s, Split& out) {
  const char* p = s;
  // Scheme: a run of scheme characters within the first 32, followed by ":",
  // not beginning with a digit.
  size_t run = 0;
  while (run < kSchemeMax && isSchemeChar(p[run])) ++run;
  if (!isDigit(p[0]) && p[run] == ':') {
    out.scheme = {p, run};
    p += run + 1;
  }
  // Authority marker.
  if (p[0] == '/' && p[1] == '/')
    p += 2;
  else
    out.opaque = 1;
  // User information.
  const char* q = p;
  while (isUserInfoChar(*q)) ++q;
  // User information is taken only when '@' ends the run; without '@' the scan is discarded and
  // the host starts at p. The first ':' splits user from password, so "u:p:q@" gives user "u" and
  // password "p:q".
  if (*q == '@') {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', q - p));
    if (colon != nullptr) {
      out.user = {p, static_cast<size_t>(colon - p)};
      out.password = {colon + 1, static_cast<size_t>(q - colon - 1)};
    } else {
      out.user = {p, static_cast<size_t>(q - p)};
    }
    p = q + 1;
  }
  // Host.
  q = p;
  // A host beginning with '.' is left empty.
  if (*q != '.')
    while (isHostChar(*q)) ++q;
  out.host = {p, static_cast<size_t>(q - p)};
  p = q;
  // Port: at most five digits, then "/" or the end.
  bool portGiven = false;
  if (*p == ':') {
    ++p;
    size_t digits = 0;
    uint32_t value = 0;
    // The loop may read a sixth digit so that an over-long port is caught. For example, ":123456"
    // reaches 6 digits and fails, ":70000" fails on its value, and ":8080/x" gives 8080.
    while (isDigit(p[digits]) && digits <= kPortDigitsMax) {
      value = value * 10 + static_cast<uint32_t>(p[digits] - '0');
      ++digits;
    }
    if (digits > kPortDigitsMax || value > 65535) return VYK_HTTP_ERROR_INVALID_URL;
    p += digits;
    if (*p != '/' && *p != '\0') return VYK_HTTP_ERROR_INVALID_URL;
    // A ':' with no digits, as in "h:/x", counts as no port, and the scheme's default is used.
    if (digits > 0) {
      out.port = static_cast<uint16_t>(value);
      portGiven = true;
    }
  }
  if (!portGiven) {
    char scheme[kSchemeMax + 1] = {};
    // The scheme span is not zero-terminated, so it is copied into a zeroed buffer first. An empty
    // scheme gives "".
    std::memcpy(scheme, out.scheme.p, out.scheme.n);
    out.port = _set_default_port(scheme);
  }
  // Path, query, fragment.
  q = p;
  while (*q != '\0' && *q != '?' && *q != '#') ++q;
  out.path = {p, static_cast<size_t>(q - p)};
  p = q;
  // The query keeps its '?', and the fragment gets all the rest, '#' included.
  if (*p == '?') {
    q = p;
    while (*q != '\0' && *q != '#') ++q;
    out.query = {p, static_cast<size_t>(q - p)};
    p = q;
  }
  out.fragment = {p, std::strlen(p)};
  return 0;
}

// Dot-segment removal from in[0..n) into out; out must hold n bytes and a
// terminating zero.  Returns the output length.  In place is allowed when
// out == in: the output never overtakes the input.
size_t sweep(char* out, const char* in, size_t n) {
  // Only a path that starts with '/' is swept. A relative or empty one is copied unchanged.
  if (n == 0 || in[0] != '/') {
    std::memmove(out, in, n);
    out[n] = '\0';
    return n;
  }
  // For "/a/b/../c", the output grows to "/a/b/". The "../" then cuts back to "/a/", and "c" gives
  // "/a/c".
  size_t o = 1;
  out[0] = '/';
  size_t i = 1;
  while (i < n) {
    if (n - i >= 3 && in[i] == '.' && in[i + 1] == '.' && in[i + 2] == '/') {
      // Drop the last segment written (the output ends with "/" here).
      if (o > 1) {
        size_t k = o - 1;
        while (k > 0 && out[k - 1] != '/') --k;
        o = k;
      }
      i += 3;
    } else if (n - i >= 2 && in[i] == '.' && in[i + 1] == '/') {
      i += 2;
    } else {
      size_t start = i;
      while (i < n && in[i] != '/') ++i;
      if (i < n) ++i;  // the "/" belongs to the segment
      std::memmove(out + o, in + start, i - start);
      o += i - start;
    }
  }
  out[o] = '\0';
  return o;
}

// Writes text pieces into a bounded buffer, or only counts them.
class Writer {
 public:
  Writer(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  // In counting mode (null buffer) only the length grows. A piece that does not fit is refused
  // whole and nothing of it is written.
  bool put(const char* s, size_t n) {
    if (buf_ != nullptr) {
      if (n > cap_ - len_) return false;
      std::memcpy(buf_ + len_, s, n);
    }
    len_ += n;
    return true;
  }
  bool put(const char* s) { return put(s, std::strlen(s)); }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

const char* text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// The comparison is by prefix and case-insensitive, which is why "https" is tested before "http".
// A null or other scheme gives 0.
uint16_t _set_default_port(const char* scheme) {
  if (scheme == nullptr) return 0;
  if (strncasecmp(scheme, "https", 5) == 0) return 443;
  if (strncasecmp(scheme, "http", 4) == 0) return 80;
  if (strncasecmp(scheme, "ttp", 3) == 0) return 80;
  return 0;
}

int32_t _vykHttpParseScheme(const char* scheme, int32_t* number) {
  // *number is set to -1 before the checks, so any failure leaves it at -1.
  if (number != nullptr) *number = -1;
  if (scheme == nullptr || number == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (strcasecmp(scheme, "http") == 0)
    *number = 0;
  else if (strcasecmp(scheme, "https") == 0)
    *number = 1;
  else
    return VYK_HTTP_ERROR_UNKNOWN_SCHEME;
  return 0;
}

int32_t _vykHttpSchemeStrtoi(const char* scheme) {
  return scheme != nullptr && strcasecmp(scheme, "http") == 0 ? 0 : -1;
}

// Counts, and writes when out is given. An unreserved byte counts 1 and any other byte counts 3,
// so "a b" becomes "a%20b". *require is then 6 with the terminator. Room is checked before each
// write, so a short buffer fails without overrun.
int32_t vykHttpUriEscape(char* out, size_t* require, size_t prepare, const char* in) {
  if (out == nullptr && require == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (in == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  static const char kHex[] = "0123456789ABCDEF";
  size_t need = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p != 0; ++p) {
    size_t n = isUnreserved(*p) ? 1 : 3;
    if (out != nullptr) {
      if (need + n + 1 > prepare) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
      if (n == 1) {
        out[need] = static_cast<char>(*p);
      } else {
        out[need] = '%';
        out[need + 1] = kHex[*p >> 4];
        out[need + 2] = kHex[*p & 0xf];
      }
    }
    need += n;
  }
  if (out != nullptr) {
    if (need + 1 > prepare) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    out[need] = '\0';
  }
  if (require != nullptr) *require = need + 1;
  return 0;
}

int32_t vykHttpUriUnescape(char* out, size_t* require, size_t prepare, const char* in) {
  if (in == nullptr || (out == nullptr && require == nullptr))
    return VYK_HTTP_ERROR_INVALID_VALUE;
  size_t need = 0;
  // First pass: validates every '%' and counts output bytes, each escape counting 1. "a%41" gives
  // need 2 and require 3. A '%' at the end fails because its next byte is '\0'.
  for (const char* p = in; *p != '\0'; ++p, ++need) {
    if (*p != '%') continue;
    if (!isHex(p[1]) || !isHex(p[2])) return VYK_HTTP_ERROR_INVALID_URL;
    p += 2;
  }
  if (out != nullptr) {
    if (need + 1 > prepare) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    size_t o = 0;
    for (const char* p = in; *p != '\0'; ++p) {
      if (*p == '%') {
        out[o++] = static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
        p += 2;
      } else {
        out[o++] = *p;
      }
    }
    out[o] = '\0';
  }
  if (require != nullptr) *require = need + 1;
  return 0;
}

// srcSize includes the terminator, so at most srcSize-1 bytes are swept. dst must hold that many
// plus one. A size of 0 writes nothing.
int32_t vykHttpUriSweepPath(char* dst, const char* src, size_t srcSize) {
  if (dst == nullptr || src == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (srcSize == 0) return 0;
  sweep(dst, src, strnlen(src, srcSize - 1));
  return 0;
}

int32_t vykHttpUriParse(VykHttpUriParts* out, const char* srcUri, void* pool, size_t* require,
                        size_t prepare) {
  if (srcUri == nullptr) return VYK_HTTP_ERROR_INVALID_URL;
  // Both out and pool are needed to fill. Otherwise only *require is set, and then it must be
  // given.
  bool fill = out != nullptr && pool != nullptr;
  if (!fill && require == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (fill) std::memset(out, 0, sizeof *out);
  Split s;
  int32_t ret = splitUri(srcUri, s);
  if (ret < 0) return ret;
  // The path takes its written length in the pool and is swept there.
  const Span parts[] = {s.scheme, s.user, s.password, s.host, s.path, s.query, s.fragment};
  size_t need = 0;
  // The size is the sum of the seven part lengths plus a terminator for each. Sweeping never
  // lengthens the path, so this size is always enough.
  for (const Span& p : parts) need += p.n + 1;
  if (fill) {
    out->opaque = s.opaque;
    out->port = s.port;
    const char** fields[] = {&out->scheme, &out->username, &out->password, &out->hostname,
                             &out->path,   &out->query,    &out->fragment};
    char* base = static_cast<char*>(pool);
    size_t used = 0;
    for (size_t i = 0; i < 7; ++i) {
      // Each part is checked against the space left before it is written. On
      // VYK_HTTP_ERROR_OUT_OF_MEMORY the fields already set stay set.
      if (parts[i].n + 1 > prepare - used) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
      char* dst = base + used;
      if (i == 4)
        sweep(dst, parts[i].p, parts[i].n);
      else {
        std::memcpy(dst, parts[i].p, parts[i].n);
        dst[parts[i].n] = '\0';
      }
      *fields[i] = dst;
      used += parts[i].n + 1;
    }
  }
  if (require != nullptr) *require = need;
  return 0;
}

int32_t vykHttpUriBuild(char* out, size_t* require, size_t prepare, const VykHttpUriParts* src,
                        uint32_t option) {
  if (src == nullptr) return VYK_HTTP_ERROR_INVALID_URL;
  if (out == nullptr && require == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  const char* scheme = text(src->scheme);
  const char* user = text(src->username);
  const char* password = text(src->password);
  const char* host = text(src->hostname);
  size_t schemeN = strnlen(scheme, kSchemeMax);
  size_t userN = strnlen(user, kCredentialMax);
  size_t passwordN = strnlen(password, kCredentialMax);
  size_t hostN = strnlen(host, kHostMax);
  char schemeCut[kSchemeMax + 1] = {};
  std::memcpy(schemeCut, scheme, schemeN);
  char port[8] = {};
  // The port is written only when asked, nonzero and not the scheme's default. The 8 bytes hold
  // ":65535" and the zero.
  if ((option & VYK_HTTP_URI_BUILD_WITH_PORT) != 0 && src->port != 0 &&
      src->port != _set_default_port(schemeCut))
    std::snprintf(port, sizeof port, ":%u", static_cast<unsigned>(src->port));

  // Measure first, then write into a buffer known to be large enough.
  for (int pass = 0; pass < 2; ++pass) {
    Writer w(pass == 0 ? nullptr : out, prepare);
    if ((option & VYK_HTTP_URI_BUILD_WITH_SCHEME) != 0 && schemeN > 0) {
      w.put(scheme, schemeN);
      w.put(":");
    }
    // Any opaque value other than 1 writes "//".
    if (src->opaque != 1) w.put("//");
    bool userPart = false;
    if ((option & VYK_HTTP_URI_BUILD_WITH_USERNAME) != 0 && userN > 0) {
      w.put(user, userN);
      userPart = true;
    }
    if ((option & VYK_HTTP_URI_BUILD_WITH_PASSWORD) != 0 && passwordN > 0) {
      w.put(":");
      w.put(password, passwordN);
      userPart = true;
    }
    if (userPart) w.put("@");
    if ((option & VYK_HTTP_URI_BUILD_WITH_HOSTNAME) != 0 && hostN > 0) w.put(host, hostN);
    w.put(port);
    if ((option & VYK_HTTP_URI_BUILD_WITH_PATH) != 0) w.put(text(src->path), strnlen(text(src->path), kPathMax));
    if ((option & VYK_HTTP_URI_BUILD_WITH_QUERY) != 0) w.put(text(src->query), strnlen(text(src->query), kPathMax));
    if ((option & VYK_HTTP_URI_BUILD_WITH_FRAGMENT) != 0)
      w.put(text(src->fragment), strnlen(text(src->fragment), kPathMax));
    w.put("", 1);
    if (pass == 0) {
      if (require != nullptr) *require = w.length();
      if (out == nullptr) return 0;
      if (prepare < w.length()) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    }
  }
  return 0;
}

int32_t vykHttpUriMerge(char* mergedUrl, const char* url, const char* relative, size_t* require,
                        size_t prepare, uint32_t option) {
  if (option != 0 || url == nullptr || relative == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  size_t basePool = 0, relPool = 0;
  int32_t ret = vykHttpUriParse(nullptr, url, nullptr, &basePool, 0);
  if (ret < 0) return ret;
  ret = vykHttpUriParse(nullptr, relative, nullptr, &relPool, 0);
  if (ret < 0) return ret;
  size_t baseLen = std::strlen(url);
  size_t relLen = std::strlen(relative);
  // Covers the base's parse pool and room for the result and the pool. The result area in front
  // has baseLen+relLen+2 bytes.
  size_t need = basePool + 2 * (baseLen + relLen) + 2;
  if (require != nullptr) *require = need;
  if (mergedUrl == nullptr) return 0;
  if (prepare < need) return VYK_HTTP_ERROR_OUT_OF_MEMORY;

  // The result goes to the front; the parse pool lies behind it.
  size_t front = baseLen + relLen + 2;
  char* pool = mergedUrl + front;
  size_t poolSize = prepare - front;
  VykHttpUriParts parts;
  ret = vykHttpUriParse(&parts, relative, pool, nullptr, poolSize);
  if (ret < 0) return ret;
  // A reference with "//" needs no base and is copied as it stands, and *require is reduced to its
  // own size.
  if (parts.opaque == 0) {
    std::memcpy(mergedUrl, relative, relLen + 1);
    if (require != nullptr) *require = relLen + 1;
    return 0;
  }
  // The base is parsed into the same pool. The reference's parts are not used after this point.
  ret = vykHttpUriParse(&parts, url, pool, nullptr, poolSize);
  if (ret < 0) return ret;
  // The base's path cut after its last "/" (or a "/" when it has none),
  // nothing of it when the reference begins with "/"; then the whole
  // reference.
  size_t cut = 0;
  const char* slash = std::strrchr(parts.path, '/');
  // For base path "/a/b", the last '/' is at index 2, so cut is 3 and "/a/" is kept. Reference "c"
  // then gives ".../a/c", and reference "/c" gives ".../c".
  if (slash != nullptr) cut = static_cast<size_t>(slash - parts.path) + 1;
  size_t built = 0;
  ret = vykHttpUriBuild(mergedUrl, &built, front, &parts, 0x37);
  if (ret < 0) return ret;
  // built counts the terminator, so writing starts on it and overwrites it.
  Writer w(mergedUrl + built - 1, front - (built - 1));
  bool ok = true;
  if (relative[0] != '/') ok = slash != nullptr ? w.put(parts.path, cut) : w.put("/");
  ok = ok && w.put(relative, relLen) && w.put("", 1);
  return ok ? 0 : VYK_HTTP_ERROR_OUT_OF_MEMORY;
}

int32_t vykHttpUriCopy(VykHttpUriParts* dest, const VykHttpUriParts* src, void* pool,
                       size_t prepare, size_t* require) {
  // Only scheme, host, path, username and password are copied; the need is their lengths plus 5
  // terminators. A pool that is too small zeroes both dest and pool before the error is returned.
  if (src == nullptr) return VYK_HTTP_ERROR_INVALID_URL;
  bool fill = dest != nullptr && pool != nullptr;
  if (!fill && require == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  const char* texts[] = {text(src->scheme), text(src->hostname), text(src->path),
                         text(src->username), text(src->password)};
  size_t need = 0;
  for (const char* t : texts) need += std::strlen(t) + 1;
  if (require != nullptr) *require = need;
  if (!fill) return 0;
  if (prepare < need) {
    std::memset(dest, 0, sizeof *dest);
    std::memset(pool, 0, prepare);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  VykHttpUriParts copy{};
  const char** fields[] = {&copy.scheme, &copy.hostname, &copy.path, &copy.username,
                           &copy.password};
  char* p = static_cast<char*>(pool);
  for (size_t i = 0; i < 5; ++i) {
    size_t n = std::strlen(texts[i]);
    // memmove is used because a source text may already lie inside the same pool.
    std::memmove(p, texts[i], n + 1);
    *fields[i] = p;
    p += n + 1;
  }
  // Query and fragment are not copied: empty texts in the pool.
  copy.query = p - 1;
  copy.fragment = p - 1;
  copy.opaque = 0;
  copy.port = src->port;
  *dest = copy;
  return 0;
}

void _vykHttpConvertUriToHostnameOnCtx(int32_t ctxId, char* text) {
  if (text == nullptr) return;
  size_t size = 0;
  if (vykHttpUriParse(nullptr, text, nullptr, &size, 0) < 0) return;
  void* pool = _vykHttpCtxMalloc(ctxId, size);
  if (pool == nullptr) return;
  VykHttpUriParts parts;
  if (vykHttpUriParse(&parts, text, pool, nullptr, size) == 0) {
    parts.opaque = 1;
    size_t textSize = std::strlen(text) + 1;
    size_t need = 0;
    if (vykHttpUriBuild(nullptr, &need, 0, &parts, VYK_HTTP_URI_BUILD_WITH_HOSTNAME) == 0 &&
        need <= textSize) {
      char host[kHostMax + 1];
      if (need <= sizeof host &&
          vykHttpUriBuild(host, nullptr, sizeof host, &parts, VYK_HTTP_URI_BUILD_WITH_HOSTNAME) == 0)
        std::memcpy(text, host, need);
    }
  }
  _vykHttpCtxFree(ctxId, pool);
}
