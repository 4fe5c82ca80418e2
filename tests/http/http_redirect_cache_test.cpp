// The per-context cache of permanent redirects: lookups by URL and method,
// replacement of a changed target, eviction of the least recently used
// unlocked entry, locked entries kept, flush and the life of the cache.
#include "http/http_decode.h"
#include "http/http_peer.h"
#include "http/http_redirect.h"

namespace vyk::test::http {
namespace {

class RedirectCache : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseClientHooks();
    client_ = std::make_unique<Client>();
    ctx_ = client_->ctx();
  }
  void TearDown() override {
    client_.reset();
    _vykHttpSetEngineHooks(nullptr);
    _vykHttpSetStoreHooks(nullptr);
  }
  // The target for the URL and method, or "" when none is cached.
  std::string lookup(const std::string& url, int32_t method = VYK_HTTP_METHOD_GET) {
    VykHttpRedirectEntry* e = nullptr;
    EXPECT_EQ(_vykHttpSearchRedirectUrlInfo(ctx_, url.c_str(), method, nullptr, &e), 0);
    if (e == nullptr) return "";
    std::string target = e->targetUrl;
    _vykHttpUnlockRedirectUrlInfo(ctx_, e);
    return target;
  }
  int32_t add(const std::string& from, const std::string& to, int32_t method = VYK_HTTP_METHOD_GET) {
    return _vykHttpAddRedirectUrlInfo(ctx_, from.c_str(), method, nullptr, to.c_str());
  }
  std::unique_ptr<Client> client_;
  int32_t ctx_ = 0;
};

std::string url(int i) { return "http://h/" + std::to_string(i); }

TEST_F(RedirectCache, LookupByUrlAndMethodAndReplacement) {
  ASSERT_EQ(add("http://h/a", "http://h/b"), 0);
  EXPECT_EQ(lookup("http://h/a"), "http://h/b");
  EXPECT_EQ(lookup("http://h/a", VYK_HTTP_METHOD_POST), "");
  EXPECT_EQ(lookup("http://h/A"), "");
  ASSERT_EQ(add("http://h/a", "http://h/c"), 0);
  EXPECT_EQ(lookup("http://h/a"), "http://h/c");
}

TEST_F(RedirectCache, LeastRecentlyUsedUnlockedEntryMakesRoom) {
  for (int i = 0; i < kVykHttpRedirectCacheEntries; ++i) ASSERT_EQ(add(url(i), "t"), 0);
  // Entry 0 is used again, entry 1 is locked: entry 2 is the one to go.
  EXPECT_EQ(lookup(url(0)), "t");
  VykHttpRedirectEntry* held = nullptr;
  ASSERT_EQ(_vykHttpSearchRedirectUrlInfo(ctx_, url(1).c_str(), VYK_HTTP_METHOD_GET, nullptr, &held), 0);
  ASSERT_NE(held, nullptr);
  VykHttpRedirectCache* c = nullptr;
  {
    void* p = nullptr;
    ASSERT_EQ(_vykHttpCtxGetRedirectConf(ctx_, &p), 0);
    c = static_cast<VykHttpRedirectCache*>(p);
  }
  // Make entry 1 the least recent while it stays locked.
  for (int i = 2; i < kVykHttpRedirectCacheEntries; ++i) lookup(url(i));
  lookup(url(0));
  ASSERT_EQ(c->usedTail, held);
  ASSERT_EQ(add(url(100), "new"), 0);
  EXPECT_EQ(lookup(url(100)), "new");
  EXPECT_EQ(lookup(url(1)), "t");   // locked: kept
  EXPECT_EQ(lookup(url(2)), "");    // least recent unlocked: evicted
  _vykHttpUnlockRedirectUrlInfo(ctx_, held);
}

TEST_F(RedirectCache, ReplacingALockedEntryFreesItOnRelease) {
  ASSERT_EQ(add("http://h/a", "http://h/b"), 0);
  VykHttpRedirectEntry* held = nullptr;
  ASSERT_EQ(_vykHttpSearchRedirectUrlInfo(ctx_, "http://h/a", VYK_HTTP_METHOD_GET, nullptr, &held), 0);
  ASSERT_EQ(add("http://h/a", "http://h/c"), 0);
  EXPECT_STREQ(held->targetUrl, "http://h/b");  // still readable by its holder
  _vykHttpUnlockRedirectUrlInfo(ctx_, held);
  EXPECT_EQ(lookup("http://h/a"), "http://h/c");
}

TEST_F(RedirectCache, FlushEmptiesTheCacheForGoodAndLifeChecks) {
  ASSERT_EQ(add("http://h/a", "http://h/b"), 0);
  ASSERT_EQ(vykHttpRedirectCacheFlush(ctx_), 0);
  EXPECT_EQ(lookup("http://h/a"), "");
  // No entry is free after a flush until the context is made again.
  ASSERT_EQ(add("http://h/a", "http://h/b"), 0);
  EXPECT_EQ(lookup("http://h/a"), "");
  EXPECT_EQ(_vykHttpInitRedirectList(ctx_), VYK_HTTP_ERROR_ALREADY_INIT);
  EXPECT_EQ(vykHttpRedirectCacheFlush(127), VYK_HTTP_ERROR_BEFORE_INIT);
  EXPECT_EQ(vykHttpRedirectCacheFlush(0), VYK_HTTP_ERROR_INVALID_ID);
  EXPECT_EQ(_vykHttpEndRedirectList(127), VYK_HTTP_ERROR_BEFORE_INIT);
}

TEST(RedirectCacheChain, CachedChainFollowedWithinTheMaximum) {
  _vykHttpUseClientHooks();
  for (int32_t max : {6, 1}) {
    SCOPED_TRACE(max);
    // Two 301s make the chain /a -> /b -> /c; the next request for /a goes
    // to /c at once, or only to /b when one more hop is allowed.
    RawPeer peer({{readStep(), sendStep("HTTP/1.1 301 M\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"),
                   readStep(), sendStep("HTTP/1.1 301 M\r\nLocation: /c\r\nContent-Length: 0\r\n\r\n"),
                   readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc"), readStep(),
                   sendStep("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"), drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t first = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/a", 0);
    ASSERT_EQ(vykHttpSendRequest(first, nullptr, 0), 0);
    EXPECT_EQ(readAll(first), "c");
    EXPECT_EQ(vykHttpDeleteRequest(first), 0);
    int32_t again = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/a", 0);
    uint32_t hops = static_cast<uint32_t>(max);
    VykHttpObjectHeader* o = nullptr;
    ASSERT_EQ(_vykHttpGetRequest(&o, again), 0);
    reinterpret_cast<VykHttpRequest*>(o)->settings.redirectMax = static_cast<int32_t>(hops);
    _vykHttpDecrementReqRefOnCtx(o);
    ASSERT_EQ(vykHttpSendRequest(again, nullptr, 0), 0);
    auto seen = peer.waitRequests(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].second.substr(0, 7), max == 6 ? "GET /c " : "GET /b ");
    EXPECT_EQ(vykHttpDeleteRequest(again), 0);
  }
  _vykHttpSetEngineHooks(nullptr);
  _vykHttpSetStoreHooks(nullptr);
}

}  // namespace
}  // namespace vyk::test::http
