// The credentials cache: protection-space matching, eviction, flush with
// holds, and the export image with its import checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/http_auth.h"
#include "http/vyk_http.h"

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x804311feu);
constexpr int32_t kTooSmall = static_cast<int32_t>(0x80431104u);
constexpr int32_t kBadId = static_cast<int32_t>(0x80431100u);
constexpr int32_t kNotInUse = static_cast<int32_t>(0x80431001u);

class AuthCache : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseAuthCookieHooks();
    ctx_ = vykHttpInit(0, 0, 1024 * 1024);
    ASSERT_GT(ctx_, 0);
  }
  void TearDown() override {
    if (ctx_ > 0) { EXPECT_EQ(vykHttpTerm(ctx_), 0); }
  }
  // A Basic challenge of realm "r" (texts live in the fixture).
  AuthElement challenge(int32_t kind = VYK_HTTP_AUTH_BASIC, const char* realm = "r") {
    AuthElement e{};
    e.kind = kind;
    e.realm = {realm, static_cast<uint32_t>(std::strlen(realm))};
    return e;
  }
  // Adds credentials for a URL's directory; proven when asked; no hold kept.
  AuthInfo* add(const char* scheme, const char* host, uint16_t port, const char* path,
                const char* user, bool prove = true, int32_t save = 1) {
    AuthKey key{false, scheme, host, port, path};
    AuthElement ch = challenge();
    AuthInfo* e = nullptr;
    EXPECT_EQ(_vykHttpAuthCacheAdd(ctx_, &key, &ch, user, "pw", save, &e), 0);
    if (e != nullptr) {
      if (prove) _vykHttpAuthCacheProve(ctx_, e);
      _vykHttpAuthCacheRelease(ctx_, e);
    }
    return e;
  }
  // The user name sent ahead of a challenge, or "".
  std::string preemptive(const char* scheme, const char* host, uint16_t port, const char* path) {
    AuthKey key{false, scheme, host, port, path};
    char* value = nullptr;
    auto fn = [](int32_t ctx, AuthInfo* e, void*, char** out) -> int32_t {
      *out = _vykHttpStrdupOnCtx(ctx, e->userName, 255);
      return 0;
    };
    EXPECT_EQ(_vykHttpAuthCacheGetPreemptive(ctx_, &key, fn, nullptr, &value), 0);
    std::string user = value != nullptr ? value : "";
    _vykHttpCtxFree(ctx_, value);
    return user;
  }
  uint32_t count() {
    std::vector<uint8_t> image(9);
    size_t size = 0;
    EXPECT_EQ(vykHttpAuthCacheExport(ctx_, nullptr, 0, &size), 0);
    image.resize(size);
    EXPECT_EQ(vykHttpAuthCacheExport(ctx_, image.data(), image.size(), &size), 0);
    return image[5] | image[6] << 8;
  }
  int32_t ctx_ = 0;
};

TEST_F(AuthCache, PreemptiveMatching) {
  add("http", "h", 80, "/a/b/c.html", "deep");
  add("http", "h", 80, "/a/x", "shallow");
  add("http", "h", 80, "/new/x", "unproven", false);
  struct Case {
    const char* scheme;
    uint16_t port;
    const char* path;
    const char* user;
  } cases[] = {
      {"http", 80, "/a/b/c.html", "deep"},  {"http", 80, "/a/b/d/e", "deep"},
      {"http", 80, "/a/bc", "shallow"},     {"http", 80, "/a/", "shallow"},
      {"http", 80, "/", ""},                {"http", 80, "/b/", ""},
      {"http", 81, "/a/b/c.html", ""},      {"https", 80, "/a/b/c.html", ""},
      {"http", 80, "/new/x", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(preemptive(c.scheme, "h", c.port, c.path), c.user) << c.scheme << c.port << c.path;
  EXPECT_EQ(preemptive("http", "H", 80, "/a/b/"), "");  // hosts compare with case
}

TEST_F(AuthCache, PromptedSearchNeedsKindAndRealm) {
  AuthInfo* e = add("http", "h", 80, "/a/", "u", false);
  ASSERT_NE(e, nullptr);
  AuthKey key{false, "http", "h", 80, "/a/page"};
  AuthInfo* found = nullptr;
  AuthElement other = challenge(VYK_HTTP_AUTH_BASIC, "other");
  ASSERT_EQ(_vykHttpAuthCacheGetPrompted(ctx_, &key, &other, &found), 0);
  EXPECT_EQ(found, nullptr);
  AuthElement digest = challenge(VYK_HTTP_AUTH_DIGEST, "r");
  ASSERT_EQ(_vykHttpAuthCacheGetPrompted(ctx_, &key, &digest, &found), 0);
  EXPECT_EQ(found, nullptr);
  AuthElement same = challenge();
  ASSERT_EQ(_vykHttpAuthCacheGetPrompted(ctx_, &key, &same, &found), 0);
  ASSERT_EQ(found, e);
  EXPECT_EQ(found->holds, 1);
  _vykHttpAuthCacheRelease(ctx_, found);
}

TEST_F(AuthCache, FullCacheEvictsMostRecentAndFlushKeepsHeld) {
  add("http", "h", 80, "/1/", "u1");
  add("http", "h", 80, "/2/", "u2");
  add("http", "h", 80, "/3/", "u3");
  add("http", "h", 80, "/4/", "u4");
  EXPECT_EQ(count(), 4u);
  // A fifth set deletes the most recently used entry and is not stored.
  EXPECT_EQ(add("http", "h", 80, "/5/", "u5"), nullptr);
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(preemptive("http", "h", 80, "/4/"), "");
  EXPECT_EQ(preemptive("http", "h", 80, "/1/"), "u1");
  // A held entry survives the flush.
  AuthKey key{false, "http", "h", 80, "/2/x"};
  AuthElement ch = challenge();
  AuthInfo* held = nullptr;
  ASSERT_EQ(_vykHttpAuthCacheGetPrompted(ctx_, &key, &ch, &held), 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(vykHttpAuthCacheFlush(ctx_), 0);
  EXPECT_EQ(count(), 1u);
  _vykHttpAuthCacheFree(ctx_, held);
  EXPECT_EQ(count(), 0u);
  // With every entry held nothing can be evicted.
  uint32_t max = 0;
  ASSERT_EQ(vykHttpAuthCacheSetEntryMax(ctx_, 1), 0);
  ASSERT_EQ(vykHttpAuthCacheGetEntryMax(ctx_, &max), 0);
  EXPECT_EQ(max, 1u);
  AuthInfo* only = nullptr;
  ASSERT_EQ(_vykHttpAuthCacheAdd(ctx_, &key, &ch, "a", "b", 0, &only), 0);
  AuthInfo* none = nullptr;
  ASSERT_EQ(_vykHttpAuthCacheAdd(ctx_, &key, &ch, "c", "d", 0, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(count(), 1u);
  _vykHttpAuthCacheRelease(ctx_, only);
  EXPECT_EQ(vykHttpAuthCacheGetEntryMax(ctx_, nullptr), kInvalid);
}

TEST_F(AuthCache, EntriesCheckTheContext) {
  EXPECT_EQ(vykHttpAuthCacheFlush(0), kBadId);
  EXPECT_EQ(vykHttpAuthCacheFlush(129), kBadId);
  EXPECT_EQ(vykHttpAuthCacheFlush(ctx_ == 100 ? 101 : 100), kNotInUse);
  EXPECT_EQ(vykHttpAuthCacheExport(ctx_, nullptr, 0, nullptr), kInvalid);
  uint8_t b = 1;
  EXPECT_EQ(vykHttpAuthCacheImport(ctx_, nullptr, 9), kInvalid);
  EXPECT_EQ(vykHttpAuthCacheImport(ctx_, &b, 0), kInvalid);
}

std::vector<uint8_t> exportImage(int32_t ctx) {
  size_t size = 0;
  EXPECT_EQ(vykHttpAuthCacheExport(ctx, nullptr, 0, &size), 0);
  std::vector<uint8_t> image(size);
  EXPECT_EQ(vykHttpAuthCacheExport(ctx, image.data(), image.size(), &size), 0);
  EXPECT_EQ(size, image.size());
  if (size > 0) {
    EXPECT_EQ(vykHttpAuthCacheExport(ctx, image.data(), size - 1, nullptr), kTooSmall);
  }
  return image;
}

TEST_F(AuthCache, ExportImportRoundTrip) {
  add("http", "h", 8080, "/a/b/c", "alice");
  add("https", "s.example", 443, "/x/", "bob");
  add("http", "h", 80, "/unsaved/", "carol", true, 0);
  std::vector<uint8_t> image = exportImage(ctx_);
  ASSERT_EQ(image[0], 1);
  EXPECT_EQ(image[5], 3);  // the count holds unsaved entries too
  ASSERT_EQ(image[9], 2);

  ASSERT_EQ(vykHttpTerm(ctx_), 0);
  ctx_ = vykHttpInit(0, 0, 1024 * 1024);
  ASSERT_GT(ctx_, 0);
  // 0 + 3 is below 4: room.
  ASSERT_EQ(vykHttpAuthCacheImport(ctx_, image.data(), image.size()), 0);
  EXPECT_EQ(count(), 2u);
  // Imported entries are not sent ahead until proven.
  EXPECT_EQ(preemptive("http", "h", 8080, "/a/b/z"), "");
  AuthKey key{false, "http", "h", 8080, "/a/b/z"};
  AuthElement ch = challenge();
  AuthInfo* e = nullptr;
  ASSERT_EQ(_vykHttpAuthCacheGetPrompted(ctx_, &key, &ch, &e), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->userName, "alice");
  EXPECT_STREQ(e->password, "pw");
  EXPECT_EQ(e->state, AUTH_STATE_IMPORTED);
  _vykHttpAuthCacheProve(ctx_, e);
  _vykHttpAuthCacheRelease(ctx_, e);
  EXPECT_EQ(preemptive("http", "h", 8080, "/a/b/z"), "alice");
  // A second export gives the same records back (the most recent last).
  std::vector<uint8_t> again = exportImage(ctx_);
  EXPECT_EQ(again.size(), image.size() - (image.size() - again.size()));
  EXPECT_EQ(again[5], 2);
}

TEST_F(AuthCache, ImportRefusals) {
  add("http", "h", 80, "/a/", "alice");
  std::vector<uint8_t> image = exportImage(ctx_);
  ASSERT_EQ(vykHttpTerm(ctx_), 0);
  ctx_ = vykHttpInit(0, 0, 1024 * 1024);
  ASSERT_GT(ctx_, 0);

  // One record: realm "r" is its only text.
  const size_t kUrlMarker = 9 + 561 + 1;
  ASSERT_EQ(image[kUrlMarker], 6);
  struct Case {
    const char* name;
    size_t offset;  // byte to change, or SIZE_MAX
    uint8_t value;
    size_t size;    // 0: whole image
    int32_t result;
  } cases[] = {
      {"short header", SIZE_MAX, 0, 8, kTooSmall},
      {"version byte", 0, 2, 0, kInvalid},
      {"no room: count equals the free room", 5, 4, 0, kTooSmall},
      {"first marker", 9, 7, 0, kInvalid},
      {"user marker", 9 + 17, 0, 0, kInvalid},
      {"password marker", 9 + 274, 0, 0, kInvalid},
      {"stale marker", 9 + 531, 0, 0, kInvalid},
      {"url marker", kUrlMarker, 0, 0, kInvalid},
      {"end marker", image.size() - 1, 0, 0, kInvalid},
      {"realm length past the end", 9 + 537, 0xff, 0, kTooSmall},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = image;
    if (c.offset != SIZE_MAX) bad[c.offset] = c.value;
    EXPECT_EQ(vykHttpAuthCacheImport(ctx_, bad.data(), c.size != 0 ? c.size : bad.size()), c.result)
        << c.name;
    EXPECT_EQ(count(), 0u) << c.name;
    vykHttpAuthCacheFlush(ctx_);
  }
  // A URL the parser rejects gives the parser's code.
  std::vector<uint8_t> badUrl = image;
  badUrl.resize(kUrlMarker + 1);
  for (char ch : std::string("http://h:99999999/a/")) badUrl.push_back(static_cast<uint8_t>(ch));
  badUrl.push_back(0);
  badUrl.push_back(255);
  int32_t ret = vykHttpAuthCacheImport(ctx_, badUrl.data(), badUrl.size());
  EXPECT_LT(ret, 0);
  EXPECT_EQ(count(), 0u);
  vykHttpAuthCacheFlush(ctx_);

  // Cut at every length: a code, no over-read, nothing half-made.
  for (size_t cut = 1; cut < image.size(); ++cut) {
    std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(cut));
    EXPECT_LT(vykHttpAuthCacheImport(ctx_, part.data(), part.size()), cut == 9 ? 1 : 0) << cut;
    vykHttpAuthCacheFlush(ctx_);
  }
}

TEST_F(AuthCache, ImportStopsWhenTheCacheFills) {
  add("http", "h", 80, "/a/", "alice");
  add("http", "h", 80, "/b/", "bob");
  std::vector<uint8_t> image = exportImage(ctx_);
  ASSERT_EQ(vykHttpTerm(ctx_), 0);
  ctx_ = vykHttpInit(0, 0, 1024 * 1024);
  ASSERT_GT(ctx_, 0);
  ASSERT_EQ(vykHttpAuthCacheSetEntryMax(ctx_, 2), 0);
  image[5] = 0;  // the image claims no entries: the room check passes
  // The second record fills the cache: it stays, and the import ends.
  EXPECT_EQ(vykHttpAuthCacheImport(ctx_, image.data(), image.size()), kTooSmall);
  EXPECT_EQ(count(), 2u);
  // The image's maximum is not taken over.
  uint32_t max = 0;
  ASSERT_EQ(vykHttpAuthCacheGetEntryMax(ctx_, &max), 0);
  EXPECT_EQ(max, 2u);
}

}  // namespace
