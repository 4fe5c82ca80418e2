// URI utilities: parse, build, escape, unescape, sweep, merge and copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "http/http_internal.h"
#include "http/vyk_http.h"

namespace {

// A parse into a pool of exactly the reported size, behind which a guard
// area shows any write past the end.
struct Parsed {
  int32_t ret = 0;
  VykHttpUriParts parts{};
  std::vector<char> pool;
};

constexpr size_t kGuard = 32;

// The first call, with no parts and no pool, only asks for the size. A failure is returned at
// once. The second parse gets exactly need bytes, and every guard byte behind them must keep the
// fill byte.
Parsed parse(const char* url) {
  Parsed p;
  size_t need = 0;
  p.ret = vykHttpUriParse(nullptr, url, nullptr, &need, 0);
  if (p.ret < 0) return p;
  p.pool.assign(need + kGuard, '\x5a');
  p.ret = vykHttpUriParse(&p.parts, url, p.pool.data(), nullptr, need);
  for (size_t i = need; i < p.pool.size(); ++i) EXPECT_EQ(p.pool[i], '\x5a') << url;
  return p;
}

// The size reported by the first call includes the terminator, which the resize drops. The empty
// input gives a size of 1 and so "".
std::string escape(const std::string& in) {
  size_t need = 0;
  EXPECT_EQ(vykHttpUriEscape(nullptr, &need, 0, in.c_str()), 0);
  std::string out(need, '\0');
  EXPECT_EQ(vykHttpUriEscape(out.data(), nullptr, need, in.c_str()), 0);
  out.resize(need - 1);
  return out;
}

std::string build(const VykHttpUriParts& parts, uint32_t flags) {
  size_t need = 0;
  EXPECT_EQ(vykHttpUriBuild(nullptr, &need, 0, &parts, flags), 0);
  std::string out(need, '\0');
  EXPECT_EQ(vykHttpUriBuild(out.data(), nullptr, need, &parts, flags), 0);
  out.resize(need - 1);
  return out;
}

// Texts default to "" and the port to 0. Failing rows set only the code, and the part checks are
// skipped for them.
TEST(UriParse, RowsOfTheTable) {
  struct Row {
    const char* url;
    int32_t ret;
    // The rows show https defaulting to port 443 and http to 80, even with an empty port text. ftp
    // gets 0, and dot segments are removed from the path.
    const char *scheme = "", *user = "", *password = "", *host = "";
    uint16_t port = 0;
    const char *path = "", *query = "", *fragment = "";
    int32_t opaque = 0;
  } rows[] = {
      {"http://user@host:8080/a/../b?q#f", 0, "http", "user", "", "host", 8080, "/b", "?q", "#f", 0},
      {"https://host/", 0, "https", "", "", "host", 443, "/", "", "", 0},
      {"http://host", 0, "http", "", "", "host", 80, "", "", "", 0},
      {"ftp://host", 0, "ftp", "", "", "host", 0, "", "", "", 0},
      {"http://host:/x", 0, "http", "", "", "host", 80, "/x", "", "", 0},
      {"mailto:someone", 0, "mailto", "", "", "someone", 0, "", "", "", 1},
      {"1abc:/x", 0, "", "", "", "1abc", 0, "/x", "", "", 1},
      {"1abc:x", VYK_HTTP_ERROR_INVALID_URL},
      {"http://u:p:q@h/", 0, "http", "u", "p:q", "h", 80, "/", "", "", 0},
      {"HTTPS://h:65535/a/./b/", 0, "HTTPS", "", "", "h", 65535, "/a/b/", "", "", 0},
      {"http://h#f?x", 0, "http", "", "", "h", 80, "", "", "#f?x", 0},
      {"http://h/p?", 0, "http", "", "", "h", 80, "/p", "?", "", 0},
      {"http://.h/x", 0, "http", "", "", "", 80, ".h/x", "", "", 0},
      {"http://u%41@h/", 0, "http", "u%41", "", "h", 80, "/", "", "", 0},
      {"http://host:8080?x", VYK_HTTP_ERROR_INVALID_URL},
      {"http://host:x", VYK_HTTP_ERROR_INVALID_URL},
      {"http://host:123456/", VYK_HTTP_ERROR_INVALID_URL},
      {"http://host:65536/", VYK_HTTP_ERROR_INVALID_URL},
      {"http://host:99999", VYK_HTTP_ERROR_INVALID_URL},
      {"http://host:80#f", VYK_HTTP_ERROR_INVALID_URL},
  };
  for (const Row& r : rows) {
    Parsed p = parse(r.url);
    ASSERT_EQ(p.ret, r.ret) << r.url;
    if (r.ret != 0) continue;
    EXPECT_STREQ(p.parts.scheme, r.scheme) << r.url;
    EXPECT_STREQ(p.parts.username, r.user) << r.url;
    EXPECT_STREQ(p.parts.password, r.password) << r.url;
    EXPECT_STREQ(p.parts.hostname, r.host) << r.url;
    EXPECT_EQ(p.parts.port, r.port) << r.url;
    EXPECT_STREQ(p.parts.path, r.path) << r.url;
    EXPECT_STREQ(p.parts.query, r.query) << r.url;
    EXPECT_STREQ(p.parts.fragment, r.fragment) << r.url;
    EXPECT_EQ(p.parts.opaque, r.opaque) << r.url;
  }
}

// A null URL is refused as an invalid URL. No pool and no size output, or no parts record with a
// pool, is refused as an invalid value.
TEST(UriParse, NullOrMissingOutputsAreRefused) {
  char pool[64];
  VykHttpUriParts parts;
  size_t need = 0;
  EXPECT_EQ(vykHttpUriParse(&parts, nullptr, pool, &need, sizeof pool), VYK_HTTP_ERROR_INVALID_URL);
  EXPECT_EQ(vykHttpUriParse(&parts, "http://h/", nullptr, nullptr, 0), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpUriParse(nullptr, "http://h/", pool, nullptr, sizeof pool),
            VYK_HTTP_ERROR_INVALID_VALUE);
}

// The reported size is exactly what the next parse needs: one byte less
// fails and writes nothing past the smaller pool.
TEST(UriParse, ReportedSizeIsThePoolTheParseNeeds) {
  const char* urls[] = {"http://user:pw@host:8080/a/b/../../c/./d?q=1#frag",
                        "https://h/", "x", "", "mailto:a@b", "http://h/../../..//a"};
  for (const char* url : urls) {
    size_t need = 0;
    ASSERT_EQ(vykHttpUriParse(nullptr, url, nullptr, &need, 0), 0) << url;
    std::vector<char> pool(need + kGuard, '\x5a');
    VykHttpUriParts parts;
    EXPECT_EQ(vykHttpUriParse(&parts, url, pool.data(), nullptr, need), 0) << url;
    // The pool is refilled before the short parse, so any byte written from index need-1 onward
    // shows.
    std::fill(pool.begin(), pool.end(), '\x5a');
    // One byte less than the reported size must fail with the memory code, which proves the report
    // is not generous.
    EXPECT_EQ(vykHttpUriParse(&parts, url, pool.data(), nullptr, need - 1),
              VYK_HTTP_ERROR_OUT_OF_MEMORY)
        << url;
    for (size_t i = need - 1; i < pool.size(); ++i) ASSERT_EQ(pool[i], '\x5a') << url;
  }
}

TEST(UriSweep, DotSegments) {
  struct {
    const char* in;
    const char* out;
  } rows[] = {{"/a/b/../c", "/a/c"}, {"/../a", "/a"},       {"/a/./b/", "/a/b/"},
              {"/a/..", "/a/.."},    {"a/../b", "a/../b"},  {"//x/../y", "//y"},
              {"/a/b/c/../../d", "/a/d"}, {"/", "/"}};
  // The output buffer has the input's length plus 1, since sweeping never lengthens a path.
  for (const auto& r : rows) {
    std::vector<char> out(std::strlen(r.in) + 1, 'Z');
    // "/a/b/../c" becomes "/a/c" and ".." at the root is dropped. A path not starting with '/',
    // and "/a/.." without a trailing slash, are left unchanged.
    EXPECT_EQ(vykHttpUriSweepPath(out.data(), r.in, out.size()), 0) << r.in;
    EXPECT_STREQ(out.data(), r.out) << r.in;
  }
  char out[4];
  // A size of 0 writes nothing and still succeeds. A null output or a null input is refused.
  EXPECT_EQ(vykHttpUriSweepPath(out, "/a", 0), 0);
  EXPECT_EQ(vykHttpUriSweepPath(nullptr, "/a", 3), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpUriSweepPath(out, nullptr, 3), VYK_HTTP_ERROR_INVALID_VALUE);
}

TEST(UriBuild, RowsOfTheTable) {
  VykHttpUriParts p{};
  p.scheme = "http";
  p.hostname = "h";
  p.path = "/p";
  p.port = 80;
  // Port 80 for http is left out of the result, while 8080 is written.
  EXPECT_EQ(build(p, 0x3f), "http://h/p");
  p.port = 8080;
  EXPECT_EQ(build(p, 0x3f), "http://h:8080/p");
  VykHttpUriParts o{};
  o.opaque = 1;
  o.hostname = "h";
  // An opaque record built with the host name alone gives the bare host, without "//".
  EXPECT_EQ(build(o, VYK_HTTP_URI_BUILD_WITH_HOSTNAME), "h");

  // Every part, and a parse of the result gives them back.
  Parsed src = parse("https://us:pw@host:444/a/b?q#f");
  ASSERT_EQ(src.ret, 0);
  std::string all = build(src.parts, VYK_HTTP_URI_BUILD_WITH_ALL);
  EXPECT_EQ(all, "https://us:pw@host:444/a/b?q#f");
  EXPECT_EQ(build(src.parts, 0x3f), "https://us:pw@host:444/a/b");
  EXPECT_EQ(build(src.parts, VYK_HTTP_URI_BUILD_WITH_HOSTNAME | VYK_HTTP_URI_BUILD_WITH_PORT),
            "//host:444");

  // Neither a buffer nor a size output is refused as an invalid value. A null parts record is
  // refused as an invalid URL.
  EXPECT_EQ(vykHttpUriBuild(nullptr, nullptr, 0, &p, 0x3f), VYK_HTTP_ERROR_INVALID_VALUE);
  size_t need = 0;
  EXPECT_EQ(vykHttpUriBuild(nullptr, &need, 0, nullptr, 0x3f), VYK_HTTP_ERROR_INVALID_URL);
}

// Null texts in a parts record count as empty texts.
TEST(UriBuild, NullTextsAreEmpty) {
  VykHttpUriParts p{};
  p.hostname = "h";
  EXPECT_EQ(build(p, VYK_HTTP_URI_BUILD_WITH_ALL), "//h");
}

TEST(UriEscape, EveryByteValue) {
  std::string all;
  // Byte 0 is left out because it would end the C string.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string e = escape(all);
  std::string expect;
  for (int c = 1; c < 256; ++c) {
    // Only letters, digits and -._~ stay as they are. Every other byte becomes % and two
    // upper-case hex digits, so a space gives %20 and 0xE9 gives %E9.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    char buf[4];
    if (keep)
      expect.push_back(static_cast<char>(c));
    else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      expect += buf;
    }
  }
  EXPECT_EQ(e, expect);
  EXPECT_EQ(escape("a b~"), "a%20b~");
  EXPECT_EQ(escape("\xE9"), "%E9");
  EXPECT_EQ(escape(""), "");

  // Unescaping gives every byte back.
  size_t need = 0;
  ASSERT_EQ(vykHttpUriUnescape(nullptr, &need, 0, e.c_str()), 0);
  // 255 bytes plus the terminator gives 256.
  EXPECT_EQ(need, all.size() + 1);
  std::string back(need, '\0');
  ASSERT_EQ(vykHttpUriUnescape(back.data(), nullptr, need, e.c_str()), 0);
  back.resize(need - 1);
  EXPECT_EQ(back, all);
}

TEST(UriUnescape, BadEscapesAndPlus) {
  struct {
    const char* in;
    int32_t ret;
    const char* out;
  } rows[] = {{"%4", VYK_HTTP_ERROR_INVALID_URL, nullptr},
              {"%", VYK_HTTP_ERROR_INVALID_URL, nullptr},
              {"ab%g1", VYK_HTTP_ERROR_INVALID_URL, nullptr},
              {"a+b", 0, "a+b"},
              {"%41%62c", 0, "Abc"},
              {"%e9", 0, "\xE9"}};
  for (const auto& r : rows) {
    char out[16];
    size_t need = 0;
    EXPECT_EQ(vykHttpUriUnescape(out, &need, sizeof out, r.in), r.ret) << r.in;
    if (r.out != nullptr) {
      EXPECT_STREQ(out, r.out) << r.in;
      EXPECT_EQ(need, std::strlen(r.out) + 1) << r.in;
    }
  }
  char out[4];
  // A null input, or neither an output nor a size output, is refused.
  EXPECT_EQ(vykHttpUriUnescape(out, nullptr, sizeof out, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpUriUnescape(nullptr, nullptr, 0, "a"), VYK_HTTP_ERROR_INVALID_VALUE);
}

// Each output function with a buffer one byte smaller than it needs: the
// result is the memory code and the byte behind the buffer stays.
TEST(UriOutputs, OneByteTooSmallWritesNothingPastTheBuffer) {
  Parsed src = parse("http://u:p@h:81/a?b#c");
  ASSERT_EQ(src.ret, 0);
  struct Case {
    const char* name;
    std::function<int32_t(char*, size_t*, size_t)> call;
  } cases[] = {
      {"escape", [](char* o, size_t* r, size_t n) { return vykHttpUriEscape(o, r, n, "a b/c\xff"); }},
      {"unescape",
       [](char* o, size_t* r, size_t n) { return vykHttpUriUnescape(o, r, n, "a%20b%2Fc"); }},
      {"build",
       [&](char* o, size_t* r, size_t n) { return vykHttpUriBuild(o, r, n, &src.parts, 0xff); }},
      {"merge",
       [](char* o, size_t* r, size_t n) {
         return vykHttpUriMerge(o, "http://h/a/b", "c/d", r, n, 0);
       }},
  };
  for (auto& c : cases) {
    size_t need = 0;
    // The size query must succeed. The call with need-1 bytes must fail, and the call with need
    // bytes must fit. For escape, "a b/c\xff" gives "a%20b%2Fc%FF", 12 characters plus the
    // terminator, so need is 13.
    ASSERT_EQ(c.call(nullptr, &need, 0), 0) << c.name;
    std::vector<char> buf(need + kGuard, '\x5a');
    EXPECT_EQ(c.call(buf.data(), nullptr, need - 1), VYK_HTTP_ERROR_OUT_OF_MEMORY) << c.name;
    // The check starts at need-1, the first byte outside the short buffer.
    for (size_t i = need - 1; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5a') << c.name;
    EXPECT_EQ(c.call(buf.data(), nullptr, need), 0) << c.name;
  }
}

TEST(UriMerge, RelativeReferences) {
  struct {
    const char* base;
    const char* rel;
    const char* out;
  } rows[] = {
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b?q#f", "c?x#y", "http://h/a/c?x#y"},
      {"http://h/a/b", "/c", "http://h/c"},
      {"http://u:p@h:8080/a/", "d", "http://u:p@h:8080/a/d"},
      {"http://h", "c", "http://h/c"},
      {"http://h/a", "//other/x", "//other/x"},
      {"http://h/a", "https://x/y", "https://x/y"},
  };
  for (const auto& r : rows) {
    size_t need = 0;
    ASSERT_EQ(vykHttpUriMerge(nullptr, r.base, r.rel, &need, 0, 0), 0) << r.rel;
    std::vector<char> out(need);
    size_t got = 0;
    // The size output is also passed when writing, so both calls are checked to succeed together.
    ASSERT_EQ(vykHttpUriMerge(out.data(), r.base, r.rel, &got, need, 0), 0) << r.rel;
    EXPECT_STREQ(out.data(), r.out) << r.base << " + " << r.rel;
  }
  char out[256];
  size_t need = 0;
  // A last argument of 1 is refused, as are a null base and a base whose port does not parse.
  EXPECT_EQ(vykHttpUriMerge(out, "http://h/", "x", &need, sizeof out, 1), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpUriMerge(out, nullptr, "x", &need, sizeof out, 0), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpUriMerge(out, "http://h:99999/", "x", &need, sizeof out, 0),
            VYK_HTTP_ERROR_INVALID_URL);
}

TEST(UriCopy, FiveTextsAndThePort) {
  Parsed src = parse("https://u:p@host:444/a/b?q#f");
  ASSERT_EQ(src.ret, 0);
  size_t need = 0;
  ASSERT_EQ(vykHttpUriCopy(nullptr, &src.parts, nullptr, 0, &need), 0);
  // The scheme, host and path, plus "u" and "p", plus five terminators: 5 + 4 + 4 + 1 + 1 + 5 =
  // 20. Query and fragment are not counted and come back as empty texts.
  EXPECT_EQ(need, std::strlen("https") + std::strlen("host") + std::strlen("/a/b") + 1 + 1 + 5);
  std::vector<char> pool(need);
  VykHttpUriParts copy;
  ASSERT_EQ(vykHttpUriCopy(&copy, &src.parts, pool.data(), need, nullptr), 0);
  EXPECT_STREQ(copy.scheme, "https");
  EXPECT_STREQ(copy.hostname, "host");
  EXPECT_STREQ(copy.path, "/a/b");
  EXPECT_STREQ(copy.username, "u");
  EXPECT_STREQ(copy.password, "p");
  EXPECT_STREQ(copy.query, "");
  EXPECT_STREQ(copy.fragment, "");
  EXPECT_EQ(copy.port, 444);
  EXPECT_EQ(copy.opaque, 0);

  // Too small: the memory code, and the record and the pool are cleared.
  std::vector<char> small(need - 1, 'x');
  VykHttpUriParts bad;
  // The record is filled with a non-zero pattern first, so the failed copy is shown to clear its
  // pointer and port fields.
  std::memset(&bad, 0x11, sizeof bad);
  EXPECT_EQ(vykHttpUriCopy(&bad, &src.parts, small.data(), small.size(), nullptr),
            VYK_HTTP_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(bad.scheme, nullptr);
  EXPECT_EQ(bad.port, 0);
  for (char c : small) ASSERT_EQ(c, '\0');

  EXPECT_EQ(vykHttpUriCopy(&copy, nullptr, pool.data(), need, nullptr), VYK_HTTP_ERROR_INVALID_URL);
  EXPECT_EQ(vykHttpUriCopy(&copy, &src.parts, nullptr, need, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
}

TEST(UriSchemes, DefaultPortsAndSchemeNumbers) {
  struct {
    const char* scheme;
    uint16_t port;
  } ports[] = {{"https", 443}, {"HTTPSX", 443}, {"http", 80}, {"httpx", 80},
               {"ttp", 80},    {"ftp", 0},      {"", 0},      {nullptr, 0}};
  // The rows record the results as found: case is ignored, and trailing text does not change the
  // port ("HTTPSX" gives 443, "httpx" and "ttp" give 80). An empty or null scheme gives 0.
  for (const auto& p : ports) EXPECT_EQ(_set_default_port(p.scheme), p.port) << (p.scheme ? p.scheme : "null");

  int32_t n = 7;
  EXPECT_EQ(_vykHttpParseScheme("HTTP", &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(_vykHttpParseScheme("https", &n), 0);
  EXPECT_EQ(n, 1);
  // An unknown scheme answers its code and still sets the output, to -1.
  EXPECT_EQ(_vykHttpParseScheme("httpx", &n), VYK_HTTP_ERROR_UNKNOWN_SCHEME);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(_vykHttpParseScheme(nullptr, &n), VYK_HTTP_ERROR_INVALID_VALUE);
  // The two helpers differ: here "https" gives -1 while _vykHttpParseScheme gives it 1.
  EXPECT_EQ(_vykHttpSchemeStrtoi("Http"), 0);
  EXPECT_EQ(_vykHttpSchemeStrtoi("https"), -1);
  EXPECT_EQ(_vykHttpSchemeStrtoi(nullptr), -1);
}

// Random text over the characters that steer the parser: parse, build,
// escape and unescape stay within their buffers (checked by the sanitizers)
// and agree on sizes.
TEST(UriRandomInput, BoundedRunFindsNothing) {
  // A fixed seed makes every run try the same 4000 texts.
  std::mt19937 rng(20261214);
  const char alphabet[] = "aZ09:/?#@.%-_~+!$&'()*,;=[] \x01\x7f\x80\xff";
  for (int round = 0; round < 4000; ++round) {
    std::string s(rng() % 48, '\0');
    // The size of the alphabet less 1 leaves out its terminator, so no generated character is a
    // NUL.
    for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    size_t need = 0;
    int32_t ret = vykHttpUriParse(nullptr, s.c_str(), nullptr, &need, 0);
    if (ret == 0) {
      std::vector<char> pool(need);
      VykHttpUriParts parts;
      ASSERT_EQ(vykHttpUriParse(&parts, s.c_str(), pool.data(), nullptr, need), 0) << s;
      size_t bneed = 0;
      ASSERT_EQ(vykHttpUriBuild(nullptr, &bneed, 0, &parts, VYK_HTTP_URI_BUILD_WITH_ALL), 0);
      std::vector<char> out(bneed);
      ASSERT_EQ(vykHttpUriBuild(out.data(), nullptr, bneed, &parts, VYK_HTTP_URI_BUILD_WITH_ALL), 0);
      // The built text's length plus its terminator must equal the size the first call reported.
      EXPECT_EQ(std::strlen(out.data()) + 1, bneed);
    } else {
      ASSERT_EQ(ret, VYK_HTTP_ERROR_INVALID_URL) << s;
    }
    size_t eneed = 0;
    ASSERT_EQ(vykHttpUriEscape(nullptr, &eneed, 0, s.c_str()), 0);
    std::vector<char> esc(eneed);
    ASSERT_EQ(vykHttpUriEscape(esc.data(), nullptr, eneed, s.c_str()), 0);
    size_t uneed = 0;
    ASSERT_EQ(vykHttpUriUnescape(nullptr, &uneed, 0, esc.data()), 0);
    std::vector<char> un(uneed);
    ASSERT_EQ(vykHttpUriUnescape(un.data(), nullptr, uneed, esc.data()), 0);
    // Escaping and then unescaping must give the original text back.
    EXPECT_EQ(std::string(un.data()), s.substr(0, std::strlen(s.c_str())));
    // Unescaping raw text either fails cleanly or fits its reported size.
    ret = vykHttpUriUnescape(nullptr, &uneed, 0, s.c_str());
    if (ret == 0) {
      std::vector<char> raw(uneed);
      ASSERT_EQ(vykHttpUriUnescape(raw.data(), nullptr, uneed, s.c_str()), 0);
    } else {
      ASSERT_EQ(ret, VYK_HTTP_ERROR_INVALID_URL);
    }
  }
}

}  // namespace
