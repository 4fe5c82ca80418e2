// Challenge parsing and the Basic and Digest credentials values.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "http/http_auth.h"
#include "http/http_digest_cnonce.h"
#include "platform/vyk_digest.h"
#include "ssl/base64.h"

namespace {

// Most bytes of a user name or password that are used.
constexpr size_t kFieldMax = 256;
// Most bytes of the digest URI that are hashed and written.
constexpr size_t kDigestUriMax = 16383;
constexpr char kHex[] = "0123456789abcdef";

// The first header of this name: its value up to the end of its line.
bool findHeader(const char* h, uint32_t len, const char* name, AuthText* value) {
  // Walks the headers line by line. The name is compared case-insensitively and must be followed
  // directly by a colon, so "Proxy-Authenticate-X:" is not taken. A trailing CR is dropped and
  // leading blanks of the value are skipped. Only the first matching header is returned.
  size_t nl = std::strlen(name);
  uint32_t pos = 0;
  while (pos < len) {
    uint32_t eol = pos;
    while (eol < len && h[eol] != '\n') ++eol;
    uint32_t end = eol > pos && h[eol - 1] == '\r' ? eol - 1 : eol;
    // end − pos > nl keeps h[pos + nl] inside the line.
    if (end - pos > nl && strncasecmp(h + pos, name, nl) == 0 && h[pos + nl] == ':') {
      uint32_t v = pos + static_cast<uint32_t>(nl) + 1;
      while (v < end && (h[v] == ' ' || h[v] == '\t')) ++v;
      *value = {h + v, end - v};
      return true;
    }
    pos = eol + 1;
  }
  return false;
}

// Writes the 16-byte digest as lowercase hex; out needs 33 bytes.
void hex(const uint8_t* digest, char* out) {
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = '\0';
}

// Chainable MD5 helper. hexOut or rawOut finishes the hash, so each object serves for one hash
// only.
struct Md5 {
  VykMd5Context ctx;
  Md5() { vykMd5BlockInit(&ctx); }
  Md5& add(const void* p, size_t n) {
    vykMd5BlockUpdate(&ctx, p, n);
    return *this;
  }
  Md5& add(const char* text) { return add(text, std::strlen(text)); }
  Md5& colon() { return add(":", 1); }
  void hexOut(char* out) {
    uint8_t d[16];
    vykMd5BlockResult(&ctx, d);
    hex(d, out);
  }
  void rawOut(uint8_t* d) { vykMd5BlockResult(&ctx, d); }
};

}  // namespace

// status picks the header: 407 reads Proxy-Authenticate, 401 reads WWW-Authenticate, and any other
// status gives NOT_FOUND. Only Basic and Digest are recognised.
int32_t _vykHttpParseAuth(const char* header, uint32_t length, int32_t status, AuthElement* out) {
  if (header == nullptr || out == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  std::memset(out, 0, sizeof *out);
  AuthText v{};
  if (status == 407) {
    if (!findHeader(header, length, "Proxy-Authenticate", &v)) return VYK_HTTP_ERROR_NOT_FOUND;
  } else if (status == 401) {
    if (!findHeader(header, length, "WWW-Authenticate", &v)) return VYK_HTTP_ERROR_NOT_FOUND;
  } else {
    return VYK_HTTP_ERROR_NOT_FOUND;
  }
  const char* t = v.ptr;
  uint32_t n = v.len, i;
  int32_t base = status == 407 ? VYK_HTTP_AUTH_PROXY_BASIC : VYK_HTTP_AUTH_BASIC;
  if (n >= 6 && strncasecmp(t, "Digest", 6) == 0) {
    // The Digest kind is taken as the Basic kind of the same side plus one.
    out->kind = base + 1;
    i = 6;
  } else if (n >= 5 && strncasecmp(t, "Basic", 5) == 0) {
    out->kind = base;
    i = 5;
  } else {
    return VYK_HTTP_ERROR_AUTH_RESPONSE;
  }
  struct Name {
    const char* word;
    AuthText* field;
  };
  AuthText stale{};
  const Name names[] = {{"realm", &out->realm},         {"nonce", &out->nonce},
                        {"opaque", &out->opaque},       {"stale", &stale},
                        {"algorithm", &out->algorithm}, {"qop", &out->qop},
                        {"domain", &out->domain}};
  // The scan is positional: at each character the names are tried in table order, and one
  // character is skipped when none fits. After a name, everything up to "=" is skipped.
  while (i < n) {
    const Name* hit = nullptr;
    for (const Name& nm : names) {
      size_t wl = std::strlen(nm.word);
      if (n - i >= wl && strncasecmp(t + i, nm.word, wl) == 0) {
        hit = &nm;
        break;
      }
    }
    if (hit == nullptr) {
      ++i;
      continue;
    }
    while (i < n && t[i] != '=') ++i;
    if (i >= n) break;
    ++i;
    AuthText value{};
    // A quoted value ends at the next quote, and the rest up to a comma or newline is skipped; an
    // unquoted value ends at a comma or newline. Values point into the header, and nothing is
    // copied.
    if (i < n && t[i] == '"') {
      uint32_t s = ++i;
      while (i < n && t[i] != '"') ++i;
      value = {t + s, i - s};  // an unterminated quote runs to the end
      while (i < n && t[i] != ',' && t[i] != '\n') ++i;
    } else {
      uint32_t s = i;
      while (i < n && t[i] != ',' && t[i] != '\n') ++i;
      value = {t + s, i - s};
    }
    *hit->field = value;
    // stale is kept only as a flag: "true" sets 1, "false" sets 0, and anything else leaves the 0
    // from the reset.
    if (hit->field == &stale) {
      if (value.len >= 4 && strncasecmp(value.ptr, "true", 4) == 0) out->stale = 1;
      else if (value.len >= 5 && strncasecmp(value.ptr, "false", 5) == 0) out->stale = 0;
    }
  }
  // A qop list that starts with auth is cut to auth: qop="auth,auth-int" (13 bytes) becomes
  // "auth".
  if (out->qop.ptr != nullptr && out->qop.len > 4 && strncasecmp(out->qop.ptr, "auth", 4) == 0)
    out->qop.len = 4;
  return 0;
}

int32_t _vykHttpCreateBasicAuthHeaderOnCtx(int32_t ctxId, char* out, size_t* size,
                                           size_t bufSize, const char* user,
                                           const char* password) {
  if (user == nullptr || password == nullptr || size == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  // Each part counts at most 256 bytes. need covers "Basic " (6 bytes), the Base64 of
  // user:password and a NUL: "user" and "pass" give raw 9, which encodes to 12 bytes, so need is
  // 19. With out null only the size is reported.
  size_t u = strnlen(user, kFieldMax), p = strnlen(password, kFieldMax);
  size_t raw = u + p + 1;
  size_t need = 4 * ((raw + 2) / 3) + 7;
  *size = need;
  if (out == nullptr) return 0;
  if (bufSize < need) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  auto* joined = static_cast<uint8_t*>(_vykHttpCtxMalloc(ctxId, raw));
  if (joined == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memcpy(joined, user, u);
  joined[u] = ':';
  std::memcpy(joined + u + 1, password, p);
  std::memcpy(out, "Basic ", 6);
  int32_t ret = vykBase64Encoder(out + 6, joined, raw);
  // The joined user:password is wiped before it is freed.
  std::memset(joined, 0, raw);
  _vykHttpCtxFree(ctxId, joined);
  return ret < 0 ? ret : 0;
}

int32_t _vykHttpCreateDigestAuthHeader(char* out, size_t* size, size_t bufSize, const char* user,
                                       const char* password, const char* uri, int32_t method,
                                       const uint8_t* entity, size_t entitySize,
                                       const DigestAuthElement* e) {
  static const char* const kMethods[] = {"GET", "POST",  "HEAD",  "OPTIONS",
                                         "PUT", "DELETE", "TRACE", "CONNECT"};
  if (user == nullptr || password == nullptr || e == nullptr || e->realm == nullptr ||
      e->qop == nullptr || e->nonce == nullptr || uri == nullptr || size == nullptr)
    return VYK_HTTP_ERROR_INVALID_VALUE;
  // method indexes kMethods, from 0 for GET to 7 for CONNECT.
  if (method < 0 || method > 7) return VYK_HTTP_ERROR_BAD_METHOD;
  const char* methodText = kMethods[method];
  char hEntity[33];
  // H(entity) is the MD5 of the body, or of nothing when there is no body; only qop auth-int uses
  // it.
  Md5().add(entity != nullptr ? entity : reinterpret_cast<const uint8_t*>(""),
            entity != nullptr ? entitySize : 0)
      .hexOut(hEntity);
  char cnonce[33];
  // A fresh cnonce is made on every call.
  int32_t ret = _vykHttpDigestMakeCnonce(cnonce);
  if (ret < 0) return ret;
  size_t ul = strnlen(user, kFieldMax), pl = strnlen(password, kFieldMax);
  char ha1[33], ha2[33], response[33], nc[16];
  uint8_t ha1Raw[16];
  // HA1 = MD5(user:realm:password), kept as raw bytes. For md5-sess those 16 bytes, not their hex,
  // are hashed again with the nonce and cnonce.
  Md5().add(user, ul).colon().add(e->realm).colon().add(password, pl).rawOut(ha1Raw);
  const char* algo = e->algorithm != nullptr ? e->algorithm : "";
  if (strcasecmp(algo, "md5-sess") == 0)
    Md5().add(ha1Raw, 16).colon().add(e->nonce).colon().add(cnonce).rawOut(ha1Raw);
  hex(ha1Raw, ha1);
  // nonceCount is written as 8 hex digits: 1 gives "00000001".
  std::snprintf(nc, sizeof nc, "%08x", e->nonceCount);
  Md5 h2;
  // HA2 = MD5(method:uri), with ":H(entity)" appended for auth-int.
  h2.add(methodText).colon().add(uri, strnlen(uri, kDigestUriMax));
  if (strcasecmp(e->qop, "auth-int") == 0) h2.colon().add(hEntity);
  h2.hexOut(ha2);
  // With a qop the response also covers nc, cnonce and qop; with an empty qop only HA1, nonce and
  // HA2 are hashed.
  if (e->qop[0] != '\0')
    Md5().add(ha1).colon().add(e->nonce).colon().add(nc).colon().add(cnonce).colon()
        .add(e->qop).colon().add(ha2).hexOut(response);
  else
    Md5().add(ha1).colon().add(e->nonce).colon().add(ha2).hexOut(response);

  struct Field {
    const char* name;
    const char* value;
    size_t len;
  };
  const Field fields[] = {{"username", user, ul},
                          {"realm", e->realm, std::strlen(e->realm)},
                          {"nonce", e->nonce, std::strlen(e->nonce)},
                          {"uri", uri, strnlen(uri, kDigestUriMax)},
                          {"qop", e->qop, std::strlen(e->qop)},
                          {"nc", nc, std::strlen(nc)},
                          {"cnonce", cnonce, std::strlen(cnonce)},
                          {"response", response, 32},
                          {"opaque", e->opaque != nullptr ? e->opaque : "",
                           e->opaque != nullptr ? std::strlen(e->opaque) : 0}};
  size_t pos = 0;
  // put only counts when out is null, so one pass serves for both sizing and writing; the + 1
  // keeps room for the NUL.
  auto put = [&](const char* text, size_t len) {
    if (out != nullptr) {
      if (pos + len + 1 > bufSize) return false;
      std::memcpy(out + pos, text, len);
    }
    pos += len;
    return true;
  };
  // Each field is written as name="value" followed by ", ", the last field included.
  bool ok = put("Digest ", 7);
  for (const Field& f : fields) {
    if (!ok) break;
    if (f.name[0] == 'o' && f.len == 0) continue;  // opaque only when given
    ok = put(f.name, std::strlen(f.name)) && put("=\"", 2) && put(f.value, f.len) &&
         put("\", ", 3);
  }
  if (!ok) return VYK_HTTP_ERROR_INSUFFICIENT;
  if (out != nullptr) out[pos] = '\0';
  *size = pos + 1;
  return 0;
}

// One allocation holds the element and, right after it, the six texts as NUL-terminated strings.
// An absent text becomes "", never null, and one free releases everything.
int32_t _vykHttpMakeDigestElement(int32_t ctxId, const AuthElement* c, DigestAuthElement** out) {
  const AuthText* texts[6] = {&c->realm, &c->qop, &c->nonce, &c->opaque, &c->algorithm, &c->domain};
  size_t total = sizeof(DigestAuthElement);
  for (const AuthText* t : texts) total += (t->ptr != nullptr ? t->len : 0) + 1;
  auto* e = static_cast<DigestAuthElement*>(_vykHttpCtxMalloc(ctxId, total));
  if (e == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  char* p = reinterpret_cast<char*>(e + 1);
  char** dst[6] = {&e->realm, &e->qop, &e->nonce, &e->opaque, &e->algorithm, &e->domain};
  for (int i = 0; i < 6; ++i) {
    uint32_t len = texts[i]->ptr != nullptr ? texts[i]->len : 0;
    if (len > 0) std::memcpy(p, texts[i]->ptr, len);
    p[len] = '\0';
    *dst[i] = p;
    p += len + 1;
  }
  // The nonce count starts at 1.
  e->nonceCount = 1;
  *out = e;
  return 0;
}

void _vykHttpFreeDigestElement(int32_t ctxId, DigestAuthElement* element) {
  _vykHttpCtxFree(ctxId, element);
}
