// Parsing one "Set-Cookie" value into a cookie, and the domain rules that
// decide where a cookie may be set and to which hosts it goes back.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "http/http_cookie.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "platform/vyk_rtc.h"

namespace {

// Longest domain or path text taken from one value; longer ones cannot
// pass the size limits of a cookie anyway.
constexpr size_t kTextMax = 4096 + 512;
// Room of the pair table. Pair 0 is the cookie itself, so at most 63 attributes are looked at;
// later segments are still scanned but not kept.
constexpr size_t kMaxPairs = 64;
// The digit scan in maxAgeSeconds stops at index 21, so characters past that are ignored and only
// the leading part of a long number is read.
constexpr size_t kMaxAgeDigits = 21;
// Expires values of 128 or more characters are skipped, since the copy and its terminator must fit
// a buffer of this size.
constexpr size_t kDateTextMax = 128;

// Test clock set by _vykHttpSetCookieClock; while it is null, _vykHttpCookieNow reads the RTC.
VykHttpCookieClock s_clock = nullptr;

// The same set of characters as isspace in the C locale, checked without reference to the current
// locale.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A view into the caller's value text, not zero-terminated; len counts bytes.
struct Span {
  const char* ptr;  // null: absent
  size_t len;
};
// One "name=value" segment; each half is null when absent or empty, as decided by parseCookie.
struct Pair {
  Span name;
  Span value;
};

// True only when vykNetInetPton accepts the text as an AF_INET address. Texts of 16 or more
// characters are rejected before the copy, because the buffer needs room for the terminator and no
// dotted address is that long.
bool isDotted(const char* text, size_t len) {
  char buf[16];
  if (len == 0 || len >= sizeof buf) return false;
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  return vykNetInetPton(VYK_NET_AF_INET, buf, nullptr) == 1;
}

// Case-insensitive match of the whole name: the lengths must be equal, so "pathx" is not "path".
bool nameIs(const Span& s, const char* word) {
  size_t n = std::strlen(word);
  return s.ptr != nullptr && s.len == n && strncasecmp(s.ptr, word, n) == 0;
}

// Max-Age seconds; false when the value is not a number.
bool maxAgeSeconds(const Span& v, int64_t* seconds) {
  // An absent or empty value is not a number, and the attribute is then ignored by the caller.
  if (v.ptr == nullptr || v.len == 0) return false;
  const char* p = v.ptr;
  // A single character must be a digit; longer values may also start with '-' followed by a digit,
  // so "-" alone or "-x" is rejected.
  if (v.len == 1) {
    if (!isdigit(static_cast<unsigned char>(p[0]))) return false;
  } else if (!isdigit(static_cast<unsigned char>(p[0])) &&
             !(p[0] == '-' && isdigit(static_cast<unsigned char>(p[1])))) {
    return false;
  }
  // p[0] was checked above, so the scan starts at 1. It stops at the first non-digit, so "60abc"
  // gives 60.
  size_t end = 1;
  while (end < v.len && end < kMaxAgeDigits && isdigit(static_cast<unsigned char>(p[end]))) ++end;
  // A negative number still counts as a valid Max-Age, but with 0 seconds: "-5" makes the cookie
  // expire at the current tick.
  bool negative = p[0] == '-';
  int64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < end; ++i) {
    int d = p[i] - '0';
    // Saturates at INT64_MAX instead of overflowing: twenty nines give INT64_MAX, and the tick
    // addition in parseCookie then fails and uses the largest tick.
    value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
  }
  *seconds = negative ? 0 : value;
  return true;
}

}  // namespace

void _vykHttpSetCookieClock(VykHttpCookieClock clock) { s_clock = clock; }

// A test clock wins over the RTC; a failing RTC read gives tick 0.
uint64_t _vykHttpCookieNow(void) {
  if (s_clock != nullptr) return s_clock();
  VykRtcTick now = 0;
  if (vykRtcGetCurrentTick(&now) < 0) return 0;
  return now;
}

bool getMinimumDomain(const char* d, size_t len, const char** out, size_t* outLen) {
  if (d == nullptr || len == 0) return false;
  // A trailing dot is left out of the label scan but kept in the returned length.
  size_t eff = d[len - 1] == '.' ? len - 1 : len;
  size_t dots = 0;
  for (size_t i = 0; i < eff; ++i) dots += d[i] == '.';
  // A single label, such as "localhost", has no minimum domain.
  if (dots == 0) return false;
  // Last label and the one before it.
  size_t lastDot = eff;
  while (lastDot > 0 && d[lastDot - 1] != '.') --lastDot;
  size_t tldLen = eff - lastDot;
  // dots is at least 1 inside eff, so lastDot is at least 1 here and this cannot go below zero.
  size_t secondEnd = lastDot - 1;
  size_t secondStart = secondEnd;
  while (secondStart > 0 && d[secondStart - 1] != '.') --secondStart;
  size_t secondLen = secondEnd - secondStart;
  static const char* const kGeneric[] = {"com", "edu", "net", "org", "gov", "mil", "int"};
  size_t k = 3;
  // Three labels are needed when the second-level label has at most two characters, unless the top
  // label is one of the generic three-letter names below.
  if (secondLen > 2) k = 2;
  if (tldLen == 3)
    for (const char* g : kGeneric)
      if (strncasecmp(d + lastDot, g, 3) == 0) k = 2;
  // n counts labels; a leading dot does not start a label, so ".example.com" has 2.
  size_t n = dots + (d[0] != '.' ? 1 : 0);
  if (n < k) return false;
  // The k-th dot from the end.
  size_t seen = 0;
  // When fewer than k dots exist, as in "example.com" with k 2, the loop finds none and the whole
  // text is the minimum domain. ".example.com" finds its leading dot and returns "example.com".
  for (size_t i = eff; i > 0; --i) {
    if (d[i - 1] == '.' && ++seen == k) {
      *out = d + i;
      *outLen = len - i;
      return true;
    }
  }
  *out = d;
  *outLen = len;
  return true;
}

// Returns 0 or -1, never the order of the texts. Trailing dots on either side are ignored, and an
// empty text never matches.
int32_t cmpDomainSuffix(const char* domain, const char* host) {
  if (domain == nullptr || host == nullptr) return -1;
  size_t dl = std::strlen(domain), hl = std::strlen(host);
  if (dl > 0 && domain[dl - 1] == '.') --dl;
  if (hl > 0 && host[hl - 1] == '.') --hl;
  if (dl == 0 || hl == 0) return -1;
  // An IPv4 host matches only a domain of exactly the same bytes, so an address gets no suffix
  // matching.
  if (isDotted(host, hl)) return dl == hl && std::memcmp(domain, host, hl) == 0 ? 0 : -1;
  // A domain without a leading dot matches only the same host, compared case-insensitively.
  if (domain[0] != '.') return dl == hl && strncasecmp(domain, host, hl) == 0 ? 0 : -1;
  // ".example.com" matches "example.com" itself and, on the next line, any host ending in
  // ".example.com". Because the dot is compared, "badexample.com" does not match.
  if (hl == dl - 1 && strncasecmp(domain + 1, host, hl) == 0) return 0;
  if (hl > dl && strncasecmp(host + hl - dl, domain, dl) == 0) return 0;
  return -1;
}

// Frees one element and its own texts; the next link is not followed, so chains go through
// freeList.
void _vykHttpCookieFree(int32_t ctxId, CookieElement* c) {
  if (c == nullptr) return;
  for (char* t : {c->name, c->value, c->domain, c->path, c->text6, c->text7})
    _vykHttpCtxFree(ctxId, t);
  _vykHttpCtxFree(ctxId, c->ports);
  _vykHttpCtxFree(ctxId, c);
}

// The result is the accounted size of the new element, or a negative code. domain and path are
// read with strlen, so both must be zero-terminated.
int32_t _vykHttpCookieBuild(int32_t ctxId, const char* name, size_t nameLen, const char* value,
                            size_t valueLen, const char* domain, const char* path,
                            const char* text6, const char* text7, const uint16_t* ports,
                            uint32_t portCount, uint64_t expiry, int32_t secure,
                            CookieElement** out) {
  size_t domainLen = std::strlen(domain), pathLen = std::strlen(path);
  size_t t6 = text6 != nullptr ? std::strlen(text6) : 0;
  size_t t7 = text7 != nullptr ? std::strlen(text7) : 0;
  // A null name or value counts as length 0 in the limits and is not stored.
  size_t nl = name != nullptr ? nameLen : 0, vl = value != nullptr ? valueLen : 0;
  uint32_t maxSize = 0, allowance = 0;
  _vykHttpCookieLimits(ctxId, &maxSize, &allowance);
  // Name alone, and name plus value, must fit maxSize; all texts plus 2 bytes per port must fit
  // maxSize plus the allowance. With the default limits of 4096 and 512, name 10 + value 4000 +
  // domain 20 + path 1 = 4031 passes.
  if (nl > maxSize || nl + vl > maxSize ||
      nl + vl + t6 + t7 + domainLen + pathLen + 2 * size_t{portCount} >
          uint64_t{maxSize} + allowance)
    return VYK_HTTP_ERROR_INSUFFICIENT;
  auto* c = static_cast<CookieElement*>(_vykHttpCtxMalloc(ctxId, sizeof(CookieElement)));
  if (c == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  // Zeroing first lets _vykHttpCookieFree release a partly built element, since every field not
  // yet set is null.
  std::memset(c, 0, sizeof *c);
  bool ok = true;
  // Each stored text adds its length plus its terminator to the accounted size. A failed
  // allocation only clears ok, and the later copies still run.
  auto copy = [&](const char* text, size_t len, char** dst) {
    if (text == nullptr) return;
    *dst = static_cast<char*>(_vykHttpCtxMalloc(ctxId, len + 1));
    if (*dst == nullptr) {
      ok = false;
      return;
    }
    std::memcpy(*dst, text, len);
    (*dst)[len] = '\0';
    c->size += static_cast<uint32_t>(len + 1);
  };
  copy(name, nl, &c->name);
  copy(value, vl, &c->value);
  copy(domain, domainLen, &c->domain);
  copy(text6, t6, &c->text6);
  copy(text7, t7, &c->text7);
  // The path is swept into its own copy.
  c->path = static_cast<char*>(_vykHttpCtxMalloc(ctxId, pathLen + 1));
  if (c->path == nullptr) {
    ok = false;
  } else {
    // The size counts the length of the swept result, which may differ from pathLen.
    vykHttpUriSweepPath(c->path, path, pathLen + 1);
    c->size += static_cast<uint32_t>(std::strlen(c->path) + 1);
  }
  // Ports are copied only when every text copy succeeded; each port adds 2 to the accounted size.
  if (portCount > 0 && ok) {
    c->ports = static_cast<uint16_t*>(_vykHttpCtxMalloc(ctxId, portCount * sizeof(uint16_t)));
    if (c->ports == nullptr) {
      ok = false;
    } else {
      std::memcpy(c->ports, ports, portCount * sizeof(uint16_t));
      c->portCount = portCount;
      c->size += 2 * portCount;
    }
  }
  if (!ok) {
    _vykHttpCookieFree(ctxId, c);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  c->expiry = expiry;
  c->secure = secure;
  *out = c;
  // Example: name "a", value "b", domain ".x.com", path "/" gives 2 + 2 + 7 + 2 = 13.
  return static_cast<int32_t>(c->size);
}

// The first pass splits the text on ';' into pairs. The second pass reads attributes from the last
// pair down to pair 1, then domain and path defaults are applied and the cookie is built from pair
// 0.
int32_t parseCookie(int32_t ctxId, const char* text, size_t length, const char* host,
                    const char* path, CookieElement** list) {
  *list = nullptr;
  if (text == nullptr || host == nullptr || path == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  // A zero length means the text is zero-terminated.
  if (length == 0) length = std::strlen(text);
  if (length == 0) return VYK_HTTP_ERROR_INVALID_VALUE;

  Pair pairs[kMaxPairs];
  size_t npairs = 0;
  int32_t secure = 0;
  size_t i = 0;
  bool first = true;
  while (i < length) {
    // Only segments after the first have blanks skipped before the "secure" test, so the first
    // segment is tested from the very start of the text.
    if (!first)
      while (i < length && blank(text[i])) ++i;
    // A bare "secure" segment only sets the flag and is not kept as a pair, even in first place:
    // "secure; a=b" makes "a=b" the cookie.
    if (i + 6 <= length && strncasecmp(text + i, "secure", 6) == 0 &&
        (i + 6 == length || text[i + 6] == ';' || blank(text[i + 6]))) {
      secure = 1;
      while (i < length && text[i] != ';') ++i;
      if (i < length) ++i;
      first = false;
      continue;
    }
    first = false;
    while (i < length && blank(text[i])) ++i;
    size_t ns = i;
    while (i < length && text[i] != '=' && text[i] != ';') ++i;
    size_t ne = i;
    while (ne > ns && blank(text[ne - 1])) --ne;
    // A segment without '=' is kept only when nothing was kept yet; later flag-like attributes
    // without '=' are dropped.
    if (i >= length || text[i] == ';') {
      if (i < length) ++i;
      // Even an empty name: a later attribute must not become the cookie.
      if (npairs == 0) pairs[npairs++] = {{text + ns, ne - ns}, {nullptr, 0}};
      continue;
    }
    ++i;  // '='
    while (i < length && blank(text[i])) ++i;
    size_t vs = i;
    while (i < length && text[i] != ';') ++i;
    size_t ve = i;
    if (i < length) ++i;
    while (ve > vs && blank(text[ve - 1])) --ve;
    Pair p{{nullptr, 0}, {nullptr, 0}};
    // "a=" gives name "a" with an empty non-null value, "=b" gives no name and value "b", and "="
    // gives neither.
    if (ne > ns) p.name = {text + ns, ne - ns};
    if (ve > vs || ne > ns) p.value = {text + vs, ve - vs};
    // Attributes past the table's room are dropped; the cookie is the first pair.
    if (npairs < kMaxPairs) pairs[npairs++] = p;
  }
  // Reached only when every segment was a bare "secure" token, as in "secure" alone.
  if (npairs == 0) return VYK_HTTP_ERROR_INVALID_VALUE;

  uint64_t expiry = 0;
  bool maxAgeSeen = false;
  Span domain{nullptr, 0}, cpath{nullptr, 0};
  // Going backwards means the last Max-Age in the text is used, and it overrides any Expires.
  // Among Expires values, the last one that parses is used. For domain and path, the first one in
  // the text wins, because each earlier pair overwrites.
  for (size_t a = npairs; a-- > 1;) {
    const Pair& p = pairs[a];
    if (p.name.ptr == nullptr) continue;
    if (nameIs(p.name, "Max-Age")) {
      int64_t seconds = 0;
      if (maxAgeSeen || !maxAgeSeconds(p.value, &seconds)) continue;
      maxAgeSeen = true;
      VykRtcTick now = _vykHttpCookieNow(), then = 0;
      // A failed tick addition, such as one that overflows, is given the largest tick.
      if (vykRtcTickAddSeconds(&then, &now, seconds) < 0) then = UINT64_MAX;
      expiry = then;
    } else if (nameIs(p.name, "expires")) {
      // Expires is ignored once Max-Age or a later Expires has set the expiry, or when the text is
      // too long for the date buffer.
      if (p.value.ptr == nullptr || expiry != 0 || p.value.len >= kDateTextMax) continue;
      char date[kDateTextMax];
      std::memcpy(date, p.value.ptr, p.value.len);
      date[p.value.len] = '\0';
      VykRtcTick tick = 0;
      if (vykRtcParseDateTime(&tick, date) >= 0) expiry = tick;
    } else if (nameIs(p.name, "secure")) {
      // Only "secure" with no value or an empty value ("secure=") sets the flag; "secure=1" does
      // not.
      if (p.value.ptr == nullptr || p.value.len == 0) secure = 1;
    } else if (nameIs(p.name, "domain")) {
      if (p.value.ptr == nullptr) continue;
      const char* md;
      size_t ml;
      // A domain without a minimum domain, such as "co.uk", or an empty "domain=", drops the whole
      // cookie with result 0 and no list, not with an error.
      if (!getMinimumDomain(p.value.ptr, p.value.len, &md, &ml)) return 0;
      domain = p.value;
    } else if (nameIs(p.name, "path")) {
      if (p.value.ptr != nullptr) cpath = p.value;
    }
  }

  // Defaults from the request, then the leading dot of a domain cookie.
  size_t hostLen = std::strlen(host);
  if (domain.ptr == nullptr) domain = {host, hostLen};
  bool dot = domain.len > 0 && domain.ptr[0] != '.' && !isDotted(domain.ptr, domain.len);
  size_t domainTextLen = domain.len + (dot ? 1 : 0);
  if (domainTextLen > kTextMax) return VYK_HTTP_ERROR_INSUFFICIENT;
  // Room for the added dot and the terminator.
  char domainText[kTextMax + 2];
  size_t o = 0;
  if (dot) domainText[o++] = '.';
  std::memcpy(domainText + o, domain.ptr, domain.len);
  domainText[domainTextLen] = '\0';
  if (cmpDomainSuffix(domainText, host) != 0) return VYK_HTTP_ERROR_DOMAIN_MISMATCH;

  size_t pathLen;
  const char* pathText;
  if (cpath.ptr != nullptr) {
    pathText = cpath.ptr;
    pathLen = cpath.len;
  } else {
    // Without a path attribute the request path is used up to and including its last '/':
    // "/a/b/c.html" gives "/a/b/", and a path with no '/' gives "/".
    const char* slash = std::strrchr(path, '/');
    pathText = slash != nullptr ? path : "/";
    pathLen = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 1;
  }
  if (pathLen > kTextMax) return VYK_HTTP_ERROR_INSUFFICIENT;
  char pathCopy[kTextMax + 1];
  std::memcpy(pathCopy, pathText, pathLen);
  pathCopy[pathLen] = '\0';

  // Texts 6 and 7 and the ports are always null for a parsed cookie.
  const Pair& c = pairs[0];
  return _vykHttpCookieBuild(ctxId, c.name.ptr, c.name.len, c.value.ptr, c.value.len, domainText,
                             pathCopy, nullptr, nullptr, nullptr, 0, expiry, secure, list);
}

int32_t _vykHttpCookieParse(int32_t ctxId, const char* text, size_t length, const char* host,
                            const char* path, CookieElement** list, uint32_t* count,
                            uint32_t* size) {
  if (list == nullptr || count == nullptr || size == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  *list = nullptr;
  *count = 0;
  *size = 0;
  int32_t ret = parseCookie(ctxId, text, length, host, path, list);
  if (ret < 0) {
    // Other failures, such as a domain mismatch or an oversized cookie, become 0 with no list, so
    // callers skip the value and go on.
    return ret == VYK_HTTP_ERROR_BEFORE_INIT || ret == VYK_HTTP_ERROR_OUT_OF_MEMORY ||
                   ret == VYK_HTTP_ERROR_INVALID_VALUE
               ? ret
               : 0;
  }
  // parseCookie returns 0 without a list when the domain attribute has no minimum domain.
  if (*list == nullptr) return 0;
  *count = 1;
  *size = static_cast<uint32_t>(ret);
  return ret;
}
