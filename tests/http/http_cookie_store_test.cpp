// Cookie store through its public entries: the domain rules, the parse
// rules of "Set-Cookie" values, the order of the "Cookie" text, limits and
// trimming, statistics, and the export image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/http_auth.h"
#include "http/http_cookie.h"
#include "http/vyk_http.h"
#include "platform/vyk_rtc.h"

namespace {

constexpr int32_t kNotFound = static_cast<int32_t>(0x80431025u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x804311feu);
constexpr int32_t kMismatch = static_cast<int32_t>(0x804321feu);
constexpr int32_t kTooBig = static_cast<int32_t>(0x80431104u);

// A set clock: 2025-01-01 and whatever the test adds.
uint64_t s_now = kVykRtcTick1970 + 1735689600ULL * kVykRtcTicksPerSecond;
// Each reading moves on by one tick, as a real clock would.
uint64_t testClock() { return s_now++; }

class CookieStore : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseAuthCookieHooks();
    _vykHttpSetCookieClock(testClock);
    s_now = kVykRtcTick1970 + 1735689600ULL * kVykRtcTicksPerSecond;
    ctx_ = vykHttpInit(0, 0, 4 * 1024 * 1024);
    ASSERT_GT(ctx_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(vykHttpTerm(ctx_), 0);
    _vykHttpSetCookieClock(nullptr);
  }
  int32_t add(const std::string& url, const std::string& text) {
    return vykHttpAddCookie(ctx_, url.c_str(), text.c_str(), 0);
  }
  // The "Cookie" text for a URL, or "<code>" when there is none.
  std::string get(const std::string& url) {
    size_t need = 0;
    int32_t ret = vykHttpGetCookie(ctx_, url.c_str(), nullptr, &need, 0);
    if (ret < 0) return "<" + std::to_string(ret) + ">";
    std::string buf(need, '\0');
    EXPECT_EQ(vykHttpGetCookie(ctx_, url.c_str(), buf.data(), &need, buf.size()), 0);
    return buf.c_str();
  }
  VykHttpCookieStats stats() {
    VykHttpCookieStats s{};
    EXPECT_EQ(vykHttpGetCookieStats(ctx_, &s), 0);
    return s;
  }
  int32_t ctx_ = 0;
};

const std::string kNone = "<" + std::to_string(kNotFound) + ">";

TEST(CookieDomain, MinimumDomainTable) {
  struct Case {
    const char* domain;
    const char* minimum;  // null: none
  } cases[] = {
      {"a.site.com", "site.com"}, {".site.com", "site.com"}, {"site.com.", "site.com."},
      {"ab.com", "ab.com"},       {"com", nullptr},          {".com", nullptr},
      {"localhost", nullptr},     {"a.site.co.jp", "site.co.jp"}, {"co.jp", nullptr},
      {".co.uk", nullptr},        {"x.co", nullptr},         {"foo.jp", "foo.jp"},
      {"a.foo.jp", "foo.jp"},     {"ab.xyz", nullptr},       {"a.ab.xyz", "a.ab.xyz"},
      {"a.site.museum", "site.museum"}, {"192.168.0.1", "168.0.1"}, {"", nullptr},
      {"A.SITE.COM", "SITE.COM"},
  };
  for (const Case& c : cases) {
    const char* out = nullptr;
    size_t len = 0;
    bool has = getMinimumDomain(c.domain, std::strlen(c.domain), &out, &len);
    if (c.minimum == nullptr) {
      EXPECT_FALSE(has) << c.domain;
    } else {
      ASSERT_TRUE(has) << c.domain;
      EXPECT_EQ(std::string(out, len), c.minimum) << c.domain;
    }
  }
}

TEST(CookieDomain, DomainMatchTable) {
  struct Case {
    const char* domain;
    const char* host;
    bool match;
  } cases[] = {
      {".site.com", "site.com", true},   {".site.com", "a.site.com", true},
      {".site.com", "b.a.site.com", true}, {".site.com", "badsite.com", false},
      {".site.com", "A.Site.COM", true}, {"site.com", "site.com", true},
      {"site.com", "a.site.com", false}, {".site.com.", "a.site.com", true},
      {".site.com", "a.site.com.", true}, {"", "site.com", false},
      {".site.com", "", false},          {"10.0.0.1", "10.0.0.1", true},
      {".0.0.1", "10.0.0.1", false},     {".localhost", "localhost", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cmpDomainSuffix(c.domain, c.host) == 0, c.match) << c.domain << " / " << c.host;
}

TEST_F(CookieStore, ParseRules) {
  // Max-Age wins over an expires date in the past, in either order.
  EXPECT_EQ(add("http://a.site.com/x/y", "a=1; Path=/x; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT"), 0);
  EXPECT_EQ(add("http://a.site.com/", "b=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60; Path=/x"), 0);
  // Equal keys: the first selected goes after the others.
  EXPECT_EQ(get("http://a.site.com/x/z"), "b=2; a=1");
  s_now += 61ULL * kVykRtcTicksPerSecond;
  EXPECT_EQ(get("http://a.site.com/x/z"), kNone);
}

TEST_F(CookieStore, AttributeTable) {
  struct Case {
    const char* setUrl;
    const char* text;
    const char* getUrl;
    const char* expect;  // "Cookie" text, or null for none
  } cases[] = {
      // The rightmost valid Max-Age counts; an invalid one is passed over.
      {"http://h1.site.com/", "a=1; Max-Age=0; Max-Age=100; Max-Age=x", "http://h1.site.com/", "a=1"},
      {"http://h2.site.com/", "a=1; Max-Age=100; Max-Age=0", "http://h2.site.com/", nullptr},
      {"http://h3.site.com/", "a=1; Max-Age=-5", "http://h3.site.com/", nullptr},
      // Leftmost domain and path stay.
      {"http://a.h4.site.com/", "a=1; domain=h4.site.com; domain=a.h4.site.com", "http://b.h4.site.com/", "a=1"},
      {"http://h5.site.com/", "a=1; path=/p; path=/q", "http://h5.site.com/p", "a=1"},
      {"http://h5b.site.com/", "a=1; path=/p; path=/q", "http://h5b.site.com/q", nullptr},
      // Defaults: host as domain cookie, path up to the last "/".
      {"http://h6.site.com/a/b/c.html", "a=1", "http://x.h6.site.com/a/b/cd", "a=1"},
      {"http://h7.site.com/a/b/c.html", "a=1", "http://h7.site.com/A/B/x", "a=1"},
      {"http://h8.site.com/a/b/c.html", "a=1", "http://h8.site.com/a/", nullptr},
      // Secure forms.
      {"http://h9.site.com/", "secure; a=1", "http://h9.site.com/", nullptr},
      {"http://h10.site.com/", "secure; a=1", "https://h10.site.com/", "a=1"},
      {"http://h11.site.com/", "a=1; Secure", "http://h11.site.com/", nullptr},
      {"http://h12.site.com/", "a=1; secure=no", "http://h12.site.com/", "a=1"},
      // Unknown attributes ignored; a name without "=".
      {"http://h13.site.com/", "a=1; HttpOnly; SameSite=Lax; foo", "http://h13.site.com/", "a=1"},
      {"http://h14.site.com/", "a", "http://h14.site.com/", "a"},
      {"http://h15.site.com/", "a=", "http://h15.site.com/", "a="},
      {"http://h16.site.com/", "  a = 1 2  ; path=/", "http://h16.site.com/", "a=1 2"},
      // One value, one cookie: "," separates nothing.
      {"http://h17.site.com/", "a=1, b=2", "http://h17.site.com/", "a=1, b=2"},
      // A single-label host keeps its cookies.
      {"http://localhost/", "a=1", "http://localhost/", "a=1"},
      {"http://127.0.0.1/", "a=1", "http://127.0.0.1/", "a=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add(c.setUrl, c.text), 0) << c.text;
    EXPECT_EQ(get(c.getUrl), c.expect != nullptr ? c.expect : kNone) << c.text << " @ " << c.getUrl;
  }
}

TEST_F(CookieStore, DomainAttributes) {
  EXPECT_EQ(add("http://a.site.com/", "a=1; domain=site.com"), 0);
  for (const char* host : {"site.com", "a.site.com", "b.a.site.com"})
    EXPECT_EQ(get(std::string("http://") + host + "/"), "a=1") << host;
  EXPECT_EQ(get("http://badsite.com/"), kNone);
  // No minimum domain: no cookie and no error; a foreign one is refused.
  for (const char* d : {".com", "co.jp", "localhost"})
    EXPECT_EQ(add("http://a.site.co.jp/", std::string("b=1; domain=") + d), kInvalid) << d;
  EXPECT_EQ(add("http://a.site.com/", "c=1; domain=other.com"), kMismatch);
  EXPECT_EQ(stats().maxSize, 1u);  // live count: only a
}

TEST_F(CookieStore, OrderAndReplacement) {
  EXPECT_EQ(add("http://o.site.com/dir/x", "a=1; path=/"), 0);
  EXPECT_EQ(add("http://o.site.com/dir/x", "b=2; path=/dir/"), 0);
  EXPECT_EQ(add("http://o.site.com/dir/x", "c=3; path=/"), 0);
  EXPECT_EQ(add("http://o.site.com/dir/x", "d=4; path=/dir/"), 0);
  EXPECT_EQ(add("http://o.site.com/", "e=5; path=/; domain=site.com"), 0);
  // Longer paths first; the first selected (anchor) follows the others of
  // its key; smaller keys come last, the later selected first.
  EXPECT_EQ(get("http://o.site.com/dir/x"), "b=2; d=4; c=3; a=1; e=5");
  // Max-Age=0 takes the place of the older cookie and hides it.
  EXPECT_EQ(add("http://o.site.com/dir/x", "b=9; path=/dir/; Max-Age=0"), 0);
  EXPECT_EQ(get("http://o.site.com/dir/x"), "d=4; c=3; a=1; e=5");
  VykHttpCookieStats s = stats();
  EXPECT_EQ(s.totalMaxSize, 96u); // total size: the replaced cookie is freed
  EXPECT_EQ(s.maxSize, 5u);       // live count
  EXPECT_EQ(s.currentNum, 1u);    // removed count
  EXPECT_EQ(s.maxNum, 96u);       // peak total size
  EXPECT_EQ(s.currentSize, 5u);   // peak count
}

TEST_F(CookieStore, BadValues) {
  struct Case {
    std::string text;
    int32_t result;
  } cases[] = {
      {"", kInvalid},
      {"secure", kInvalid},
      {"   ", 0},  // a pair without name or value is still the cookie
      {std::string(100 * 1024, 'x'), kTooBig},
      {"n=" + std::string(100 * 1024, 'v'), kTooBig},
      {"a=" + std::string(4095, 'v'), 0},
      {"a=" + std::string(4096, 'v'), kTooBig},
  };
  for (const Case& c : cases)
    EXPECT_EQ(add("http://bad.site.com/", c.text), c.result) << c.text.substr(0, 20);
  std::string repeated;
  for (int i = 0; i < 500; ++i) repeated += "a=" + std::to_string(i) + "; ";
  EXPECT_EQ(add("http://rep.site.com/", repeated), 0);
  EXPECT_EQ(get("http://rep.site.com/"), "a=0");
  EXPECT_EQ(vykHttpAddCookie(ctx_, "http://bad.site.com/", nullptr, 0), kInvalid);
  EXPECT_EQ(vykHttpAddCookie(ctx_, nullptr, "a=1", 0), kInvalid);
  // A leading token without a name is the cookie: the attribute after it
  // never becomes a cookie of its own.
  EXPECT_EQ(add("http://e.site.com/x/", " ; path=/x"), 0);
  EXPECT_EQ(get("http://e.site.com/x/y").find("path"), std::string::npos);
  // An explicit length reads no further than it says.
  EXPECT_EQ(vykHttpAddCookie(ctx_, "http://len.site.com/", "k=v; ignored=1", 3), 0);
  EXPECT_EQ(get("http://len.site.com/"), "k=v");
}

TEST_F(CookieStore, SizeLimitsOfOneCookie) {
  struct Case {
    std::string text;
    int32_t result;
  } cases[] = {
      {std::string(4096, 'n'), 0},  // a name alone
      {std::string(4097, 'n'), kTooBig},
      // With the domain ".lim.site.com" and the path, 4608 bytes in all.
      {"a=" + std::string(3000, 'v') + "; path=/" + std::string(1593, 'p'), 0},
      {"b=" + std::string(3000, 'v') + "; path=/" + std::string(1594, 'p'), kTooBig},
  };
  for (const Case& c : cases)
    EXPECT_EQ(add("http://lim.site.com/", c.text), c.result) << c.text.substr(0, 20);
  EXPECT_EQ(stats().maxSize, 2u);  // live count
}

TEST_F(CookieStore, HeaderBuffer) {
  ASSERT_EQ(add("http://buf.site.com/", "a=1"), 0);
  ASSERT_EQ(add("http://buf.site.com/", "bb=22"), 0);
  size_t need = 0;
  ASSERT_EQ(vykHttpGetCookie(ctx_, "http://buf.site.com/", nullptr, &need, 0), 0);
  EXPECT_EQ(need, 1u + 5 + 7);
  char small[6];
  EXPECT_EQ(vykHttpGetCookie(ctx_, "http://buf.site.com/", small, &need, sizeof small), kTooBig);
  EXPECT_EQ(vykHttpGetCookie(ctx_, "http://buf.site.com/", nullptr, nullptr, 0), kInvalid);
}

TEST_F(CookieStore, PerDomainTrimming) {
  ASSERT_EQ(vykHttpSetCookieMaxNumPerDomain(ctx_, 3), 0);
  ASSERT_EQ(add("http://t.site.com/", "a=1; Max-Age=1000"), 0);
  ASSERT_EQ(add("http://t.site.com/", "b=1"), 0);
  ASSERT_EQ(add("http://t.site.com/", "c=1; Max-Age=1000"), 0);
  // The session cookie b goes first, then the oldest, a.
  ASSERT_EQ(add("http://t.site.com/", "d=1; Max-Age=1000"), 0);
  EXPECT_EQ(get("http://t.site.com/"), "c=1; d=1; a=1");
  ASSERT_EQ(add("http://t.site.com/", "e=1; Max-Age=1000"), 0);
  EXPECT_EQ(get("http://t.site.com/"), "d=1; e=1; c=1");
  EXPECT_EQ(stats().currentNum, 2u);
  // A maximum of 0 stores nothing new on the response path only; the
  // setter empties the store.
  ASSERT_EQ(vykHttpSetCookieMaxNumPerDomain(ctx_, 0), 0);
  EXPECT_EQ(get("http://t.site.com/"), kNone);
  EXPECT_EQ(_vykHttpGetConfCookieMaxNumEveryDomain(ctx_), 0u);
}

TEST_F(CookieStore, OldestDomainsEvictedAtTotalSize) {
  // Each cookie accounts "n=v" texts: name 2, value 2, domain, path 2.
  ASSERT_EQ(vykHttpSetCookieTotalMaxSize(ctx_, 200), 0);
  for (int i = 0; i < 12; ++i) {
    std::string host = "d" + std::to_string(i) + ".site.com";
    ASSERT_EQ(add("http://" + host + "/", "n=v"), 0) << host;
  }
  VykHttpCookieStats s = stats();
  EXPECT_LE(s.totalMaxSize, 200u);
  EXPECT_EQ(get("http://d11.site.com/"), "n=v");
  EXPECT_EQ(get("http://d0.site.com/"), kNone);  // the oldest went first
  EXPECT_GT(s.currentNum, 0u);
  // Too big for the whole store: dropped quietly.
  EXPECT_EQ(add("http://big.site.com/", "n=" + std::string(300, 'v')), 0);
  EXPECT_EQ(get("http://big.site.com/"), kNone);
}

TEST_F(CookieStore, FlushAndLimitSettersEmptyTheStore) {
  using Setter = int32_t (*)(int32_t, uint32_t);
  for (Setter set : {Setter{vykHttpSetCookieTotalMaxSize}, Setter{vykHttpSetCookieMaxSize},
                     Setter{vykHttpSetCookieMaxNum}, Setter{vykHttpSetCookieMaxNumPerDomain}}) {
    ASSERT_EQ(add("http://f.site.com/", "a=1"), 0);
    ASSERT_EQ(set(ctx_, 5000), 0);
    EXPECT_EQ(get("http://f.site.com/"), kNone);
    EXPECT_EQ(stats().maxSize, 0u);
  }
  ASSERT_EQ(add("http://f.site.com/", "a=1"), 0);
  EXPECT_EQ(vykHttpCookieFlush(ctx_), 0);
  EXPECT_EQ(get("http://f.site.com/"), kNone);
  // The flush frees everything and counts nothing as removed; peaks stay.
  VykHttpCookieStats s = stats();
  EXPECT_EQ(s.totalMaxSize, 0u);
  EXPECT_EQ(s.maxSize, 0u);
  EXPECT_EQ(s.currentNum, 0u);
  EXPECT_EQ(s.maxNum, 18u);      // "a=1" for ".f.site.com" and "/"
  EXPECT_EQ(s.currentSize, 1u);
  EXPECT_EQ(vykHttpGetCookieStats(ctx_, nullptr), kInvalid);
}

TEST_F(CookieStore, MaximumCountEvictsWholeDomains) {
  ASSERT_EQ(vykHttpSetCookieMaxNum(ctx_, 3), 0);
  ASSERT_EQ(add("http://c0.site.com/", "a=1"), 0);
  ASSERT_EQ(add("http://c0.site.com/", "b=1"), 0);
  ASSERT_EQ(add("http://c1.site.com/", "a=1"), 0);
  // The count is reached: up to ten domains go from the oldest end, so
  // both older domains leave before the new cookie is stored.
  ASSERT_EQ(add("http://c2.site.com/", "a=1"), 0);
  EXPECT_EQ(get("http://c0.site.com/"), kNone);
  EXPECT_EQ(get("http://c1.site.com/"), kNone);
  EXPECT_EQ(get("http://c2.site.com/"), "a=1");
  VykHttpCookieStats s = stats();
  EXPECT_EQ(s.maxSize, 1u);     // live count
  EXPECT_EQ(s.currentNum, 3u);  // removed count
  EXPECT_EQ(s.currentSize, 3u); // peak count
}

std::vector<uint8_t> exportImage(int32_t ctx) {
  size_t need = 0;
  EXPECT_EQ(vykHttpCookieExport(ctx, nullptr, 0, &need), 0);
  std::vector<uint8_t> image(need);
  size_t got = 0;
  EXPECT_EQ(vykHttpCookieExport(ctx, image.data(), image.size(), &got), 0);
  EXPECT_EQ(got, need);
  return image;
}

TEST_F(CookieStore, ExportImport) {
  ASSERT_EQ(add("http://e.site.com/p/", "keep=1; Max-Age=100; path=/"), 0);
  ASSERT_EQ(add("http://e.site.com/", "session=1"), 0);
  ASSERT_EQ(add("http://e.site.com/", "gone=1; Max-Age=0"), 0);
  ASSERT_EQ(add("http://e.site.com/", "sec=1; Max-Age=100; secure"), 0);
  std::vector<uint8_t> image = exportImage(ctx_);
  ASSERT_EQ(vykHttpCookieImport(ctx_, image.data(), image.size()), 0);
  // Only cookies with an unexpired expiry come back; the secure flag does not.
  EXPECT_EQ(get("http://e.site.com/"), "sec=1; keep=1");

  // A wrong digest empties the store and answers 0.
  image[image.size() - 1] ^= 1;
  EXPECT_EQ(vykHttpCookieImport(ctx_, image.data(), image.size()), 0);
  EXPECT_EQ(get("http://e.site.com/"), kNone);
  image[image.size() - 1] ^= 1;

  // Cut at every length: a code, and never more than the image's cookies.
  for (size_t cut = 0; cut <= image.size(); ++cut) {
    std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(cut));
    EXPECT_GE(vykHttpCookieImport(ctx_, part.empty() ? image.data() : part.data(), cut), 0);
    EXPECT_LE(stats().maxSize, 2u);
  }
  // Expired cookies of an image are not taken.
  ASSERT_EQ(vykHttpCookieImport(ctx_, image.data(), image.size()), 0);
  s_now += 200ULL * kVykRtcTicksPerSecond;
  std::vector<uint8_t> later = exportImage(ctx_);
  EXPECT_EQ(later.size(), 20u);
  ASSERT_EQ(vykHttpCookieImport(ctx_, image.data(), image.size()), 0);
  EXPECT_EQ(stats().maxSize, 0u);
  // A buffer too small for the header.
  uint8_t tiny[19];
  EXPECT_EQ(vykHttpCookieExport(ctx_, tiny, sizeof tiny, nullptr), kTooBig);
  EXPECT_EQ(vykHttpCookieExport(ctx_, nullptr, 0, nullptr), kInvalid);
}

}  // namespace
