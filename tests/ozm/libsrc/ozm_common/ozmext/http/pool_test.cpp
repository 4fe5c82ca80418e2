// The connection pool: keys that must never share a connection, the bound,
// eviction of the oldest idle connection, invalidation, keep-alive reuse
// seen from nginx's side, connections dropped after a failed call, memory
// running out at each step, and threads sharing one pool.
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "http/http_peer.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "support/nginx_peer.h"
#include "support/ozm_counting_allocator.h"
#include "support/wait.h"

namespace vyk::test::http {
namespace {

using namespace vyk::ozm;

std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(v));
  return b;
}

// A connection counts as present exactly when the library's debug statistics query for its id
// succeeds. The tests use this to observe deletions.
bool libraryHasConnection(int32_t connId) {
  VykHttpDbgConnectionStat stat{};
  return vykHttpDbgGetConnectionStat(connId, &stat) == 0;
}

class OzmPool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tmpl.Init(client.ctx(), "Tester", 2, false), 0);
    // A second template, so the template-key case has two distinct templates to compare.
    ASSERT_EQ(other.Init(client.ctx(), "Other", 2, false), 0);
    ASSERT_EQ(vykHttpSetRecvTimeOut(tmpl.GetId(), 10000000), 0);
    ASSERT_EQ(handle.Init(), 0);
  }
  void TearDown() override { handle.Destroy(); }

  CountingOzmAllocator mem;
  Client client;
  HttpTemplate tmpl, other;
  Handle handle;
};

TEST_F(OzmPool, ABoundBelowOneIsRefused) {
  for (int32_t bound : {0, -1}) {
    HttpConnectionPool pool(&mem.ex);
    EXPECT_EQ(hex(pool.Init(bound)), hex(0x80559e11));
    EXPECT_FALSE(pool.IsInit());
  }
}

TEST_F(OzmPool, WithBoundOneTheBusyKeyWaitsAndTheIdleOneIsReusedOrEvicted) {
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(1), 0);
  int32_t first = 0, id = 0;
  ASSERT_EQ(pool.GetConnection(tmpl, "http://a.test/x", &first), 0);
  EXPECT_GT(first, 0);
  // With bound 1 and the only connection busy, a request for another path on the same host and one
  // for another host are both refused with this code.
  EXPECT_EQ(hex(pool.GetConnection(tmpl, "http://a.test/y", &id)), hex(0x80559e12));
  EXPECT_EQ(hex(pool.GetConnection(tmpl, "http://b.test/", &id)), hex(0x80559e12));
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  ASSERT_EQ(pool.ReleaseConnection(first), 0);
  ASSERT_EQ(pool.GetConnection(tmpl, "http", "a.test", 80, &id), 0);
  EXPECT_EQ(id, first);
  ASSERT_EQ(pool.ReleaseConnection(id), 0);
  // Another host: the idle connection makes room and is deleted.
  ASSERT_EQ(pool.GetConnection(tmpl, "http://b.test/", &id), 0);
  EXPECT_NE(id, first);
  EXPECT_FALSE(libraryHasConnection(first));
  EXPECT_TRUE(libraryHasConnection(id));
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  ASSERT_EQ(pool.ReleaseConnection(id), 0);
}

TEST_F(OzmPool, DifferentKeysNeverShareAConnection) {
  struct Key {
    const HttpTemplate* tmpl;
    const char* scheme;
    const char* host;
    uint16_t port;
  };
  struct Case {
    const char* name;
    Key a, b;
  } cases[] = {
      {"last character of the host", {&tmpl, "http", "ab", 80}, {&tmpl, "http", "ac", 80}},
      {"host a prefix of the other", {&tmpl, "http", "a", 80}, {&tmpl, "http", "ab", 80}},
      {"host longer than the other", {&tmpl, "http", "ab", 80}, {&tmpl, "http", "a", 80}},
      {"scheme", {&tmpl, "http", "h", 443}, {&tmpl, "https", "h", 443}},
      {"port", {&tmpl, "http", "h", 80}, {&tmpl, "http", "h", 8080}},
      {"template", {&tmpl, "http", "h", 80}, {&other, "http", "h", 80}},
  };
  for (const Case& c : cases) {
    HttpConnectionPool pool(&mem.ex);
    ASSERT_EQ(pool.Init(4), 0);
    int32_t a = 0, b = 0;
    // The first key's connection is released and left idle, so the pool would hand it out again if
    // the two keys compared equal. A count of 2 proves a second connection was made.
    ASSERT_EQ(pool.GetConnection(*c.a.tmpl, c.a.scheme, c.a.host, c.a.port, &a), 0) << c.name;
    ASSERT_EQ(pool.ReleaseConnection(a), 0);
    ASSERT_EQ(pool.GetConnection(*c.b.tmpl, c.b.scheme, c.b.host, c.b.port, &b), 0) << c.name;
    EXPECT_NE(a, b) << c.name;
    EXPECT_EQ(pool.GetConnectionCount(), 2) << c.name;
    ASSERT_EQ(pool.ReleaseConnection(b), 0);
  }
  // Each pool is destroyed at the end of its iteration, and afterwards nothing remains allocated.
  EXPECT_EQ(mem.live(), 0u);
}

TEST_F(OzmPool, TheOlderIdleMatchIsHandedOut) {
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(3), 0);
  int32_t older = 0, newer = 0, id = 0;
  ASSERT_EQ(pool.GetConnection(tmpl, "http://h/", &older), 0);
  ASSERT_EQ(pool.GetConnection(tmpl, "http://h/", &newer), 0);
  EXPECT_NE(older, newer);
  // The newer connection is released first, yet the older one is handed out.
  ASSERT_EQ(pool.ReleaseConnection(newer), 0);
  ASSERT_EQ(pool.ReleaseConnection(older), 0);
  ASSERT_EQ(pool.GetConnection(tmpl, "http://h/", &id), 0);
  EXPECT_EQ(id, older);
  // Full, with one idle: the older idle one (here the newer id) makes room.
  int32_t third = 0;
  ASSERT_EQ(pool.GetConnection(tmpl, "http://elsewhere/", &third), 0);
  ASSERT_EQ(pool.GetConnection(tmpl, "http://more/", &id), 0);
  EXPECT_FALSE(libraryHasConnection(newer));
  EXPECT_TRUE(libraryHasConnection(older));
}

TEST_F(OzmPool, InvalidateAllDeletesIdleNowAndBusyOnRelease) {
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(2), 0);
  int32_t idle = 0, busy = 0, id = 0;
  ASSERT_EQ(pool.GetConnection(tmpl, "http://a/", &idle), 0);
  ASSERT_EQ(pool.GetConnection(tmpl, "http://a/", &busy), 0);
  ASSERT_EQ(pool.ReleaseConnection(idle), 0);
  // InvalidateAll deletes the idle connection at once. The busy one stays counted until it is
  // released.
  ASSERT_EQ(pool.InvalidateAll(), 0);
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  EXPECT_FALSE(libraryHasConnection(idle));
  // The busy one is never handed out again.
  ASSERT_EQ(pool.GetConnection(tmpl, "http://a/", &id), 0);
  EXPECT_NE(id, busy);
  ASSERT_EQ(pool.ReleaseConnection(id), 0);
  // Releasing the invalidated connection deletes it. The remaining count of 1 is the new
  // connection, now idle.
  ASSERT_EQ(pool.ReleaseConnection(busy), 0);
  EXPECT_FALSE(libraryHasConnection(busy));
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  ASSERT_EQ(pool.InvalidateAll(), 0);
  EXPECT_EQ(pool.GetConnectionCount(), 0);
}

TEST_F(OzmPool, UnknownIdsAndBadUrlsChangeNothing) {
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(2), 0);
  int32_t id = 0;
  ASSERT_EQ(pool.GetConnection(tmpl, "http://a/", &id), 0);
  // An id the pool never handed out is refused with this code by both ReleaseConnection and
  // SetConnectionError, and the count stays unchanged.
  EXPECT_EQ(hex(pool.ReleaseConnection(id + 1000)), hex(0x80559e13));
  EXPECT_EQ(hex(pool.SetConnectionError(id + 1000, -5)), hex(0x80559e13));
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  int32_t bad = 0;
  // An empty URL is refused, and no connection is added.
  EXPECT_LT(pool.GetConnection(tmpl, "", &bad), 0);
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  ASSERT_EQ(pool.ReleaseConnection(id), 0);
  // A released connection stays in the pool and keeps its memory until Destroy frees it and
  // deletes the library's connection.
  EXPECT_EQ(mem.live() > 0, true);
  pool.Destroy();
  EXPECT_FALSE(libraryHasConnection(id));
  EXPECT_EQ(mem.live(), 0u);
}

TEST_F(OzmPool, RunningOutOfMemoryAtEachStepLeavesThePoolAsItWas) {
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(2), 0);
  for (int n = 1; n <= 4; ++n) {  // URL buffer, connection, scheme, host
    // failAfter(n) makes the n-th allocation inside GetConnection fail, one for each step named
    // above. Each failure returns 0x80559e09 and leaves no connection and no live memory.
    mem.failAfter(n);
    int32_t id = 0;
    EXPECT_EQ(hex(pool.GetConnection(tmpl, "http://host.test/p", &id)), hex(0x80559e09)) << n;
    EXPECT_EQ(pool.GetConnectionCount(), 0) << n;
    EXPECT_EQ(mem.live(), 0u) << n;
  }
  mem.failAfter(0);
}

// nginx counts its TCP connections: transactions through the pool reuse
// one; a transaction whose call failed does not hand its connection on.
TEST_F(OzmPool, TransactionsReuseAKeepAliveConnection) {
  TempRoot root;
  const std::string log = root.path() + "/conn.log";
  NginxPeer nginx("    access_log " + log + " conn;\n    location / { return 200 \"ok\"; }\n", "",
                  "  log_format conn '$connection';\n");
  ASSERT_TRUE(nginx.ok());
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(2), 0);
  int32_t connIds[3] = {};
  for (int i = 0; i < 3; ++i) {
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, &pool, VYK_HTTP_METHOD_GET, nginx.url("/r").c_str(), 0), 0);
    connIds[i] = t.GetConnectionId();
    ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
    // SkipResponse reads the body to its end. The released connection can then be handed to the
    // next transaction, as the equal ids show.
    ASSERT_EQ(t.SkipResponse(&handle), 0);
  }
  EXPECT_EQ(connIds[0], connIds[1]);
  EXPECT_EQ(connIds[1], connIds[2]);
  EXPECT_EQ(pool.GetConnectionCount(), 1);
  // nginx writes its log line once the answer is out: wait for all three.
  std::vector<std::string> lines;
  waitUntil([&] {
    lines.clear();
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines.size() >= 3;
  });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 1u);

  // A body cut by the server: the connection is dropped at release.
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc"), closeStep()}});
  {
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, &pool, VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
    ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
    EXPECT_LT(t.SkipResponse(&handle), 0);
    // While t lives, the pool holds its connection plus the idle one to nginx. After t is
    // destroyed only one remains, so the failed connection was deleted rather than returned.
    EXPECT_EQ(pool.GetConnectionCount(), 2);
  }
  EXPECT_EQ(pool.GetConnectionCount(), 1);
}

// Threads share one pool: no connection is ever held by two of them, and
// the bound holds.
TEST_F(OzmPool, ThreadsNeverShareAConnection) {
  HttpConnectionPool pool(&mem.ex);
  ASSERT_EQ(pool.Init(3), 0);
  std::mutex lock;
  std::set<int32_t> held;
  // clashes counts ids that one thread received while another thread still recorded them as held.
  std::atomic<int> clashes{0}, got{0}, unexpected{0};
  auto work = [&](int seed) {
    const char* urls[] = {"http://a/", "http://b/", "https://a/"};
    for (int i = 0; i < 200; ++i) {
      int32_t id = 0;
      // Four threads, three keys and a bound of 3, so refusals as well as reuse and eviction
      // happen.
      int32_t ret = pool.GetConnection(tmpl, urls[(seed + i) % 3], &id);
      // A full pool is expected under this load and is not counted as an unexpected result.
      if (ret == kObjectErrorPoolFull) continue;
      if (ret != 0) {
        ++unexpected;
        continue;
      }
      ++got;
      {
        std::lock_guard<std::mutex> g(lock);
        if (!held.insert(id).second) ++clashes;
      }
      {
        std::lock_guard<std::mutex> g(lock);
        held.erase(id);
      }
      // The id is erased from held before it is released, so a later hand-out of the same id to
      // another thread is not mistaken for a clash.
      if (pool.ReleaseConnection(id) != 0) ++unexpected;
    }
  };
  std::vector<std::thread> threads;
  for (int s = 0; s < 4; ++s) threads.emplace_back(work, s);
  for (auto& t : threads) t.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(got.load(), 0);
  EXPECT_LE(pool.GetConnectionCount(), 3);
}

}  // namespace
}  // namespace vyk::test::http
