// Challenge parsing and the Basic and Digest values, with known answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <strings.h>

#include <cstring>
#include <string>

#include "digest_cnonce_double.h"
#include "http/http_auth.h"

namespace {

constexpr int32_t kNotFound = static_cast<int32_t>(0x80431025u);
constexpr int32_t kNotBasicDigest = static_cast<int32_t>(0x80431069u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x804311feu);
constexpr int32_t kTooSmall = static_cast<int32_t>(0x80431104u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80431022u);
constexpr int32_t kBadMethod = static_cast<int32_t>(0x8043106bu);

// Hashes `data` with libcrypto's MD5 and spells the 16 digest bytes as 32 lowercase hex
// characters, high nibble first, so a byte 0x3c becomes "3c". The expected Digest values below are
// built from it, independently of the code under test.
std::string md5Hex(const std::string& data) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string text(const AuthText& t) { return t.ptr == nullptr ? "<none>" : std::string(t.ptr, t.len); }

AuthElement parse(const std::string& header, int32_t status, int32_t* ret) {
  AuthElement e{};
  *ret = _vykHttpParseAuth(header.data(), static_cast<uint32_t>(header.size()), status, &e);
  return e;
}

// Each row gives a header block, the response status, the expected result and, when that result is
// 0, the expected kind, each parameter as text and stale. Rows with a nonzero result hold ""
// placeholders that are never checked. The kind column differs between the 401 Digest rows (1) and
// the 407 "DIGEST" row (3).
TEST(AuthChallenge, ParserTable) {
  struct Case {
    const char* header;
    int32_t status;
    int32_t result;
    int32_t kind;
    const char* realm;
    const char* nonce;
    const char* qop;
    const char* opaque;
    const char* algorithm;
    int32_t stale;
  } cases[] = {
      {"WWW-Authenticate: basic realm=\"r\"\r\n", 401, 0, 0, "r", "<none>", "<none>", "<none>", "<none>", 0},
      {"Proxy-Authenticate: DIGEST realm=\"p\", nonce=\"n\"\r\n", 407, 0, 3, "p", "n", "<none>", "<none>", "<none>", 0},
      {"WWW-Authenticate: Basic\r\n", 401, 0, 0, "<none>", "<none>", "<none>", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest realm=r1, nonce=abc def,qop=auth\r\n", 401, 0, 1, "r1", "abc def", "auth", "<none>", "<none>", 0},
      // "cnonce" contains a nonce; a later parameter replaces the earlier.
      {"WWW-Authenticate: Digest nonce=\"n1\", cnonce=\"n2\"\r\n", 401, 0, 1, "<none>", "n2", "<none>", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest realm=\"a\", realm=\"b\"\r\n", 401, 0, 1, "b", "<none>", "<none>", "<none>", "<none>", 0},
      // qop offers cut to "auth".
      {"WWW-Authenticate: Digest qop=\"auth,auth-int\"\r\n", 401, 0, 1, "<none>", "<none>", "auth", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest qop=\"Auth, auth-int\"\r\n", 401, 0, 1, "<none>", "<none>", "Auth", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest qop=\"auth-int\"\r\n", 401, 0, 1, "<none>", "<none>", "auth", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest qop=\"token\"\r\n", 401, 0, 1, "<none>", "<none>", "token", "<none>", "<none>", 0},
      // Stale values.
      {"WWW-Authenticate: Digest stale=TRUE\r\n", 401, 0, 1, "<none>", "<none>", "<none>", "<none>", "<none>", 1},
      {"WWW-Authenticate: Digest stale=true, stale=false\r\n", 401, 0, 1, "<none>", "<none>", "<none>", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest stale=true, stale=maybe\r\n", 401, 0, 1, "<none>", "<none>", "<none>", "<none>", "<none>", 1},
      {"WWW-Authenticate: Digest opaque=\"o\", algorithm=MD5-sess\r\n", 401, 0, 1, "<none>", "<none>", "<none>", "o", "MD5-sess", 0},
      // Broken forms: an open quote runs to the end, no "=" ends the scan.
      {"WWW-Authenticate: Digest realm=\"open\r\n", 401, 0, 1, "open", "<none>", "<none>", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest realm\r\n", 401, 0, 1, "<none>", "<none>", "<none>", "<none>", "<none>", 0},
      {"WWW-Authenticate: Digest realm=\r\n", 401, 0, 1, "", "<none>", "<none>", "<none>", "<none>", 0},
      // Only the first challenge header counts.
      {"WWW-Authenticate: Negotiate\r\nWWW-Authenticate: Basic realm=x\r\n", 401, kNotBasicDigest, 0, "", "", "", "", "", 0},
      {"WWW-Authenticate: Basic realm=x\r\nWWW-Authenticate: Digest realm=y\r\n", 401, 0, 0, "x", "<none>", "<none>", "<none>", "<none>", 0},
      // The header of the other side, or another status, is no challenge.
      {"WWW-Authenticate: Basic\r\n", 407, kNotFound, 0, "", "", "", "", "", 0},
      {"WWW-Authenticate: Basic\r\n", 200, kNotFound, 0, "", "", "", "", "", 0},
      {"Proxy-Authenticate: NTLM\r\n", 407, kNotBasicDigest, 0, "", "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    int32_t ret = 0;
    const std::string header = c.header;  // the element points into it
    AuthElement e = parse(header, c.status, &ret);
    // ASSERT stops the whole test at the first wrong result, before any field of a possibly
    // unfilled element is compared.
    ASSERT_EQ(ret, c.result) << c.header;
    if (ret != 0) continue;
    EXPECT_EQ(e.kind, c.kind) << c.header;
    EXPECT_EQ(text(e.realm), c.realm) << c.header;
    EXPECT_EQ(text(e.nonce), c.nonce) << c.header;
    EXPECT_EQ(text(e.qop), c.qop) << c.header;
    EXPECT_EQ(text(e.opaque), c.opaque) << c.header;
    EXPECT_EQ(text(e.algorithm), c.algorithm) << c.header;
    EXPECT_EQ(e.stale, c.stale) << c.header;
  }
}

// Lengths run from 0 to the full size, so the empty prefix and cuts inside names, quotes and
// values are all tried. The string ends without CRLF, and only the result code is checked: success
// or one of the two not-a-challenge codes.
TEST(AuthChallenge, ParsesWithinItsLength) {
  // Every prefix of a challenge parses without reading past it.
  std::string full = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", stale=true";
  for (size_t n = 0; n <= full.size(); ++n) {
    std::string cut = full.substr(0, n);
    AuthElement e{};
    int32_t ret = _vykHttpParseAuth(cut.data(), static_cast<uint32_t>(n), 401, &e);
    EXPECT_TRUE(ret == 0 || ret == kNotFound || ret == kNotBasicDigest) << n;
  }
}

// `method` indexes kMethods below, from 0 for GET to 7 for CONNECT. An empty qop, algorithm or
// opaque means the challenge carries that parameter empty.
struct DigestCase {
  const char* name;
  const char* qop;
  const char* algorithm;
  const char* opaque;
  int32_t method;
  const char* uri;
  std::string body;
};

// The header text built from the rules, with MD5 from libcrypto.
std::string expectedDigest(const DigestCase& c, const std::string& user, const std::string& realm,
                           const std::string& pw, const std::string& nonce,
                           const std::string& cnonce) {
  // This order must match the method numbers the builder takes; 8 lies past it and is refused in
  // ArgumentsAndCnonceFailure.
  static const char* const kMethods[] = {"GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT"};
  std::string ha1 = md5Hex(user + ":" + realm + ":" + pw);
  // The compare ignores case, so "MD5-Sess" matches. The 32 hex digits are turned back into 16 raw
  // bytes, two digits at a time, and the session HA1 hashes those bytes with ":nonce:cnonce". Any
  // other algorithm, "SHA-256" included, keeps plain MD5.
  if (strcasecmp(c.algorithm, "md5-sess") == 0) {
    std::string raw;
    for (size_t i = 0; i < 32; i += 2) raw += static_cast<char>(std::stoi(ha1.substr(i, 2), nullptr, 16));
    ha1 = md5Hex(raw + ":" + nonce + ":" + cnonce);
  }
  // The URI goes in verbatim, with query and fragment as in "/p/x?q=1#f", and in host:port form
  // for CONNECT.
  std::string a2 = std::string(kMethods[c.method]) + ":" + c.uri;
  // An empty body still adds MD5 of "", which the "auth-int without a body" row relies on.
  if (strcasecmp(c.qop, "auth-int") == 0) a2 += ":" + md5Hex(c.body);
  std::string ha2 = md5Hex(a2);
  // With a qop, nc is fixed at 00000001 and the cnonce enters the hash. Without one, only HA1,
  // nonce and HA2 are joined.
  std::string response = c.qop[0] != '\0'
                             ? md5Hex(ha1 + ":" + nonce + ":00000001:" + cnonce + ":" + c.qop + ":" + ha2)
                             : md5Hex(ha1 + ":" + nonce + ":" + ha2);
  // qop, nc and cnonce are always written, even as qop="". Every field, the last included, ends in
  // ", ", and no algorithm field is written.
  std::string out = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                    "\", uri=\"" + c.uri + "\", qop=\"" + c.qop + "\", nc=\"00000001\", cnonce=\"" +
                    cnonce + "\", response=\"" + response + "\", ";
  // opaque is written only when non-empty.
  if (c.opaque[0] != '\0') out += std::string("opaque=\"") + c.opaque + "\", ";
  return out;
}

// Tests here set their own cnonce, or a failure, through the double. TearDown puts back a fixed
// value so that setting does not reach the next test.
class Digest : public ::testing::Test {
 protected:
  void TearDown() override { vyk::test::http::setDigestCnonce("0123456789abcdef0123456789abcdef"); }
};

// Owns the challenge texts so buildDigest can pass writable pointers into its own copies.
struct DigestElementText {
  std::string realm, qop, nonce, opaque, algorithm;
};

// Calls the builder twice: first with a null buffer and size 0 to learn `need`, then with a buffer
// of exactly `need` bytes. It then checks that the second call reports the same size and that one
// byte less gets kTooSmall. A negative first result returns "" with the code left in *ret.
std::string buildDigest(const DigestElementText& t, const char* user, const char* pw,
                        int32_t method, const char* uri, const std::string& body, int32_t* ret) {
  std::string realm = t.realm, qop = t.qop, nonce = t.nonce, opaque = t.opaque, algo = t.algorithm, domain;
  DigestAuthElement e{realm.data(), qop.data(), nonce.data(), opaque.data(), algo.data(), domain.data(), 1};
  size_t need = 0;
  // An empty body goes in as a null pointer with length 0.
  const auto* entity = body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(body.data());
  *ret = _vykHttpCreateDigestAuthHeader(nullptr, &need, 0, user, pw, uri, method, entity, body.size(), &e);
  if (*ret < 0) return "";
  std::string out(need, '\0');
  size_t got = 0;
  *ret = _vykHttpCreateDigestAuthHeader(out.data(), &got, out.size(), user, pw, uri, method, entity,
                                        body.size(), &e);
  EXPECT_EQ(got, need);
  // One byte short is refused.
  std::string small(need - 1, '\0');
  EXPECT_EQ(_vykHttpCreateDigestAuthHeader(small.data(), &got, small.size(), user, pw, uri, method,
                                           entity, body.size(), &e),
            kTooSmall);
  // Building the string from c_str() cuts at the first NUL, dropping the terminator that `need`
  // counts. The result then compares equal to expectedDigest's text.
  return out.c_str();
}

TEST_F(Digest, KnownAnswers) {
  // The double fixes the cnonce, so the response hash is predictable.
  vyk::test::http::setDigestCnonce("0a4f113b");
  // The worked example of RFC 2617.
  int32_t ret = 0;
  std::string rfc = buildDigest({"testrealm@host.com", "auth", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                 "5ccc069c403ebaf9f0171e9517f40e41", ""},
                                "Mufasa", "Circle Of Life", 0, "/dir/index.html", "", &ret);
  ASSERT_EQ(ret, 0);
  // Only the response value is checked for this example, not the rest of the header.
  EXPECT_NE(rfc.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << rfc;

  vyk::test::http::setDigestCnonce("c0ffee");
  const DigestCase cases[] = {
      {"md5 auth", "auth", "", "", 0, "/p/x?q=1#f", ""},
      {"md5-sess", "auth", "MD5-Sess", "op", 1, "/s", ""},
      {"other algorithm as md5", "auth", "SHA-256", "", 0, "/s", ""},
      {"no qop", "", "", "", 4, "/n", ""},
      {"connect uri", "auth", "", "", 7, "host.example:443", ""},
      {"auth-int with a body", "auth-int", "", "", 1, "/int", "entity body"},
      {"auth-int without a body", "auth-int", "", "", 1, "/int", ""},
  };
  for (const DigestCase& c : cases) {
    // Realm, nonce, user, password and cnonce here must equal those passed to expectedDigest on
    // the next lines.
    std::string got = buildDigest({"realm", c.qop, "nonce1", c.opaque, c.algorithm}, "u", "p",
                                  c.method, c.uri, c.body, &ret);
    ASSERT_EQ(ret, 0) << c.name;
    EXPECT_EQ(got, expectedDigest(c, "u", "realm", "p", "nonce1", "c0ffee")) << c.name;
  }
}

TEST_F(Digest, ArgumentsAndCnonceFailure) {
  int32_t ret = 0;
  // The first call already fails here, so buildDigest returns before its buffer checks.
  buildDigest({"r", "auth", "n", "", ""}, "u", "p", 8, "/", "", &ret);
  EXPECT_EQ(ret, kBadMethod);
  size_t need = 0;
  // All texts are null, and the size query alone is refused.
  DigestAuthElement missing{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(_vykHttpCreateDigestAuthHeader(nullptr, &need, 0, "u", "p", "/", 0, nullptr, 0, &missing),
            kInvalid);
  // No random bytes: no value, neither its size nor its text.
  vyk::test::http::setDigestCnonce("", kNoMemory);
  std::string realm = "r", qop = "auth", nonce = "n", empty;
  // empty.data() gives pointers to empty strings, not nulls, so these three parameters count as
  // present but empty, unlike in `missing`.
  DigestAuthElement e{realm.data(), qop.data(), nonce.data(), empty.data(), empty.data(), empty.data(), 1};
  char out[512] = "untouched";
  EXPECT_EQ(_vykHttpCreateDigestAuthHeader(nullptr, &need, 0, "u", "p", "/", 0, nullptr, 0, &e),
            kNoMemory);
  EXPECT_EQ(_vykHttpCreateDigestAuthHeader(out, &need, sizeof out, "u", "p", "/", 0, nullptr, 0, &e),
            kNoMemory);
  // A failed write leaves the buffer's earlier text in place.
  EXPECT_STREQ(out, "untouched");
}

// "user:pw" is u+p+1 bytes; base64 takes 4 characters per started 3 bytes, plus 6 for "Basic " and
// 1 for the terminator. With "ab" and "c", 4*((4+2)/3)+7 = 15 = 14 characters of "Basic YWI6Yw=="
// plus 1.
TEST(Basic, ValueAndSizes) {
  struct Case {
    const char* user;
    const char* pw;
    const char* value;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"", "", "Basic Og=="},
      {"ab", "c", "Basic YWI6Yw=="},
  };
  for (const Case& c : cases) {
    size_t need = 0;
    // Context 0 with a null buffer still answers the size query.
    ASSERT_EQ(_vykHttpCreateBasicAuthHeaderOnCtx(0, nullptr, &need, 0, c.user, c.pw), 0);
    size_t u = std::strlen(c.user), p = std::strlen(c.pw);
    EXPECT_EQ(need, 4 * ((u + p + 1 + 2) / 3) + 7);
    EXPECT_EQ(need, std::strlen(c.value) + 1);
    std::string out(need, '\0');
    // The write needs a real context. Each case opens one with a 64 KiB heap and closes it after
    // checking.
    int32_t ctx = vykHttpInit(0, 0, 64 * 1024);  // the joined text comes from its heap
    ASSERT_GT(ctx, 0);
    EXPECT_EQ(_vykHttpCreateBasicAuthHeaderOnCtx(ctx, out.data(), &need, out.size(), c.user, c.pw), 0);
    EXPECT_STREQ(out.c_str(), c.value);
    EXPECT_EQ(vykHttpTerm(ctx), 0);
  }
  // A null user is refused even with null buffer and size pointers.
  EXPECT_EQ(_vykHttpCreateBasicAuthHeaderOnCtx(0, nullptr, nullptr, 0, nullptr, "p"), kInvalid);
  size_t need = 0;
  char small[4];
  // A 4-byte buffer on context 0 gets kNoMemory here, not the kTooSmall the Digest builder
  // returns.
  EXPECT_EQ(_vykHttpCreateBasicAuthHeaderOnCtx(0, small, &need, sizeof small, "u", "p"), kNoMemory);
}

}  // namespace
