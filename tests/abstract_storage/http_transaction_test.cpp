// The web services' HTTP transaction against nginx and scripted peers over
// TLS with certificates of test CA 1.
#include <thread>

#include "abstract_storage/http_transaction.h"
#include "https_test_peers.h"
#include "support/nginx_peer.h"

namespace vyk::test::storage {
namespace {

// Method codes passed to SendHttpRequest; these tests use only these two values.
constexpr int32_t kGet = 0;
constexpr int32_t kPost = 1;

// Each test gets fresh TLS test material, a started network layer and a StorageManager built on a
// counting allocator, so TearDown can check that nothing was left allocated.
class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a certificate for localhost none of the TLS peers can start, so the test stops here.
    ASSERT_FALSE(https_.localhost.certPath.empty());
    ASSERT_EQ(vykNetInit(), 0);
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // The instance is released before the count is read, so memory held by the manager counts as
    // returned; a nonzero count means a test leaked.
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
  }

  // One GET or POST through a transaction that is already initialised.
  struct Reply {
    // send and receive start at 1 rather than 0, so a step that was never reached cannot pass a
    // check for success.
    int32_t send = 1, receive = 1, status = 0;
    std::string header, body;
  };
  // Declares the whole body length up front as the sum of the piece sizes, then sends each piece
  // with its own SendData call. For example, pieces "hello ", "wor" and "ld" give 6+3+2=11, the
  // Content-Length checked in the first test. With no pieces, one empty SendData still runs. On
  // the first negative send code it returns early and leaves receive at 1.
  static Reply exchange(HttpTransaction& t, const std::string& url, int32_t method = kGet,
                        const HeaderMap& headers = HeaderMap(), const std::vector<std::string>& pieces = {}) {
    Reply r;
    size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    r.send = t.SendHttpRequest(S(url), method, headers, static_cast<uint32_t>(total));
    if (r.send < 0) return r;
    if (pieces.empty()) r.send = t.SendData(nullptr, 0);
    for (const auto& p : pieces) {
      r.send = t.SendData(p.data(), static_cast<uint32_t>(p.size()));
      if (r.send < 0) return r;
    }
    // This catches a failure of the empty SendData, which the loop never looks at.
    if (r.send < 0) return r;
    String header, body;
    // Header and body text are copied out whether or not ReceiveResponse succeeded.
    r.receive = t.ReceiveResponse(header, r.status, body);
    r.header = T(header);
    r.body = T(body);
    return r;
  }

  // Provides the working directory and the localhost certificate and key, and issues further
  // certificates from the same test CA.
  HttpsRoot https_;
  CountingAllocator alloc_;
  StorageManager* manager_ = nullptr;
};

// The peer plays one scripted answer; the test checks both the parsed reply and the raw request
// the peer captured.
TEST_F(Transaction, ARequestCarriesTheAgentHeadersInNameOrderAndTheWholeBody) {
  ScriptPeer peer(https_.dir, https_.localhost,
                  {"HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Reply: yes\r\n\r\nhello"});
  ASSERT_NE(peer.port(), 0);
  HttpTransaction t;
  ASSERT_EQ(t.Init(), 0);
  HeaderMap headers;
  // The names mix case and order so the order on the wire shows how they were sorted.
  for (const char* n : {"Zeta", "accept", "Content-Type", "X-Mid", "Authorization"})
    headers[S(n)] = S(std::string("v-") + n);
  const Reply r = exchange(t, peer.url("/upload?x=1"), kPost, headers, {"hello ", "wor", "ld"});
  ASSERT_EQ(hex(r.send), hex(0));
  ASSERT_EQ(hex(r.receive), hex(0));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "hello");
  // Extra response headers reach the caller in the header text.
  EXPECT_NE(r.header.find("X-Reply: yes"), std::string::npos) << r.header;
  EXPECT_EQ(t.Term(), 0);

  // Each captured entry is one raw request as received, head and body together.
  const auto requests = peer.captured();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& req = requests[0];
  EXPECT_EQ(req.rfind("POST /upload?x=1 HTTP/1.1\r\n", 0), 0u) << req;
  // The client adds its own User-Agent although none was given.
  EXPECT_NE(req.find("\r\nUser-Agent: AbstractHttp/1.0"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Length: 11\r\n"), std::string::npos) << req;
  // Added in plain byte order of their names (capitals before small
  // letters); the client puts the header added last first on the wire.
  size_t last = std::string::npos;
  // Each name must be found earlier in the request than the name checked before it. last starts at
  // npos, so Authorization only has to be present, and accept must come first of all.
  for (const char* n : {"Authorization", "Content-Type", "X-Mid", "Zeta", "accept"}) {
    const size_t at = req.find(std::string("\r\n") + n + ": v-" + n + "\r\n");
    ASSERT_NE(at, std::string::npos) << n << "\n" << req;
    EXPECT_LT(at, last) << n << "\n" << req;
    last = at;
  }
  // The three pieces arrive joined as one body right after the blank line.
  EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), "hello world");
}

// nginx serves files of known sizes from a private root, and each download must match its file
// byte for byte.
TEST_F(Transaction, BodiesAreReadWholeAsTextUpToAZeroByte) {
  const std::string www = https_.dir + "/www";
  ASSERT_EQ(::mkdir(www.c_str(), 0700), 0);
  std::vector<size_t> sizes = {0, 1, 1498, 1499, 1500, 2998, 2999, 3000, 70001};
  for (size_t n : sizes) {
    std::string body(n, 'a');
    // The body cycles through the alphabet, so a dropped or repeated stretch changes the content
    // and not only the length.
    for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
    std::ofstream(www + "/" + std::to_string(n), std::ios::binary) << body;
  }
  // A seven-byte file with a NUL in the middle; the body delivered stops at it, giving "abc" as
  // checked below.
  std::ofstream(www + "/zero", std::ios::binary) << std::string("abc\0def", 7);
  const std::string log = https_.dir + "/ua.log";
  // The server block gets the localhost certificate, a log that records only the User-Agent, and
  // the root; the third argument defines the log format the block names.
  NginxPeer nginx("    ssl_certificate " + https_.localhost.certPath + ";\n    ssl_certificate_key " +
                      https_.localhost.keyPath + ";\n    access_log " + log + " ua;\n    root " + www + ";\n",
                  "ssl", "  log_format ua 'UA $http_user_agent';\n");
  ASSERT_TRUE(nginx.ok());
  const std::string base = "https://localhost:" + std::to_string(nginx.port()) + "/";
  // A transaction keeps its requests until Term: one per download.
  auto get = [&](const std::string& path) {
    HttpTransaction t;
    EXPECT_EQ(t.Init(), 0);
    const Reply r = exchange(t, base + path);
    EXPECT_EQ(t.Term(), 0);
    return r;
  };
  for (size_t n : sizes) {
    const Reply r = get(std::to_string(n));
    ASSERT_EQ(hex(r.send), hex(0)) << n;
    ASSERT_EQ(hex(r.receive), hex(0)) << n;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), n);
    std::ifstream f(www + "/" + std::to_string(n), std::ios::binary);
    EXPECT_EQ(r.body, std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>())) << n;
  }
  EXPECT_EQ(get("zero").body, "abc");
  // A missing file still counts as a received reply: receive is 0 and the status carries the 404.
  const Reply missing = get("nothing-here");
  EXPECT_EQ(hex(missing.receive), hex(0));
  EXPECT_EQ(missing.status, 404);
  // One log line is expected for each size plus the "zero" and missing requests, and each must
  // start with the client's agent.
  const auto lines = LogLines(log).fresh("UA ", sizes.size() + 2);
  ASSERT_EQ(lines.size(), sizes.size() + 2);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("AbstractHttp/1.0", 0), 0u) << l;
}

TEST_F(Transaction, MisbehavingPeersGiveTheirCodesAndNothingExtra) {
  // The redirect case points at this second peer, which must never be contacted.
  ScriptPeer other(https_.dir, https_.localhost, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nother"});
  ASSERT_NE(other.port(), 0);
  struct Case {
    const char* what;
    std::string answer;
    bool sendFails, receiveFails;
    int32_t status;
    std::string body;
  };
  // A failed send leaves status and body unchecked. A failed receive still reports the status line
  // it read, for example 200 for the short body. A bad status line, a close without an answer and
  // the redirect already show as a failure of the send step.
  const std::vector<Case> cases = {
      {"server error passes through", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops", false, false, 500,
       "oops"},
      {"bytes after the body are not delivered",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged", false, false,
       200, "ok"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", false, true, 200, ""},
      {"broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false,
       true, 200, ""},
      {"not a status line", "HTP/1.1 abc\r\n\r\n", true, false, 0, ""},
      {"closed without an answer", "@close", true, false, 0, ""},
      {"redirect to a name the certificate does not hold",
       "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" + std::to_string(other.port()) +
           "/stolen\r\nContent-Length: 0\r\n\r\n",
       true, false, 0, ""},
  };
  for (const Case& c : cases) {
    // A new peer for each case, so its answer is the only one the connection sees.
    ScriptPeer peer(https_.dir, https_.localhost, {c.answer});
    ASSERT_NE(peer.port(), 0);
    HttpTransaction t;
    ASSERT_EQ(t.Init(), 0);
    const Reply r = exchange(t, peer.url("/x"), kPost, HeaderMap(), {"payload"});
    if (c.sendFails) {
      EXPECT_LT(r.send, 0) << c.what;
    } else {
      ASSERT_EQ(hex(r.send), hex(0)) << c.what;
      EXPECT_EQ(r.status, c.status) << c.what;
      if (c.receiveFails) {
        EXPECT_LT(r.receive, 0) << c.what;
      } else {
        EXPECT_EQ(hex(r.receive), hex(0)) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
      }
    }
    // Term succeeds even after a failed exchange.
    EXPECT_EQ(t.Term(), 0) << c.what;
  }
  EXPECT_TRUE(other.captured().empty()) << "the redirect reached another peer";
}

TEST_F(Transaction, ACertificateForAnotherHostFailsTheRequest) {
  // The certificate comes from the same test CA but holds only other.test, while the URL names
  // localhost.
  const TlsCert elsewhere = https_.issue("other.test", {"other.test"});
  ScriptPeer peer(https_.dir, elsewhere, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_NE(peer.port(), 0);
  HttpTransaction t;
  ASSERT_EQ(t.Init(), 0);
  const Reply r = exchange(t, peer.url("/"), kPost, HeaderMap(), {"secret"});
  EXPECT_LT(r.send, 0);
  EXPECT_EQ(t.Term(), 0);
  // Nothing reached the peer, so the body "secret" was never written.
  EXPECT_TRUE(peer.captured().empty());
}

TEST_F(Transaction, HeaderValuesWithLineBreaksAreRefusedAndNothingIsSent) {
  ScriptPeer peer(https_.dir, https_.localhost, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_NE(peer.port(), 0);
  HttpTransaction t;
  ASSERT_EQ(t.Init(), 0);
  // A carriage return with a line feed, a bare line feed and a bare carriage return are each
  // refused.
  for (const char* value : {"a\r\nX-Evil: 1", "a\nX-Evil: 1", "a\rX-Evil: 1"}) {
    HeaderMap headers;
    headers[S("Authorization")] = S("fine");
    headers[S("X-Value")] = S(value);
    std::string out = captureStdout([&] {
      // SendHttpRequest itself returns this code, and the printed line shows the same code in
      // upper-case hex.
      EXPECT_EQ(hex(t.SendHttpRequest(S(peer.url("/")), kPost, headers, 0)), hex(0x804311fe));
    });
    EXPECT_NE(out.find("[HttpTransaction]vykHttpAddRequestHeader() error: 0x804311FE\n"), std::string::npos) << out;
  }
  // The same transaction stays usable afterwards, and only this GET reaches the peer.
  const Reply r = exchange(t, peer.url("/honest"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(t.Term(), 0);
  const auto requests = peer.captured();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /honest ", 0), 0u);
  // No part of the refused values appears in the request that was sent.
  EXPECT_EQ(requests[0].find("X-Evil"), std::string::npos);
}

// Before the first Init and after a Term the behaviour is the same: Term returns 0 silently, while
// the other three calls return -1 and print their name with a fixed number and NOINIT.
TEST_F(Transaction, StateEdgeCasesAndTheirLines) {
  ScriptPeer peer(https_.dir, https_.localhost, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_NE(peer.port(), 0);
  HttpTransaction t;
  String header, body;
  int32_t status = 0;
  struct Case {
    const char* what;
    std::function<int32_t()> run;
    int32_t code;
    std::string line;
  };
  const std::vector<Case> notInitialised = {
      {"Term", [&] { return t.Term(); }, 0, ""},
      {"SendHttpRequest", [&] { return t.SendHttpRequest(S(peer.url("/")), kGet, HeaderMap(), 0); }, -1,
       "[HttpTransaction] SendHttpRequest,118 NOINIT\n"},
      {"SendData", [&] { return t.SendData("x", 1); }, -1, "[HttpTransaction] SendData,164 NOINIT\n"},
      {"ReceiveResponse", [&] { return t.ReceiveResponse(header, status, body); }, -1,
       "[HttpTransaction] ReceiveResponse,196 NOINIT\n"},
  };
  for (int round = 0; round < 2; ++round) {  // fresh, then after a Term
    for (const Case& c : notInitialised) {
      int32_t rc = 1;
      const std::string out = captureStdout([&] { rc = c.run(); });
      EXPECT_EQ(rc, c.code) << c.what;
      EXPECT_EQ(out, c.line) << c.what;
    }
    ASSERT_EQ(t.Init(), 0);
    EXPECT_EQ(t.Init(), -1);  // the first stays intact
    EXPECT_EQ(exchange(t, peer.url("/")).body, "ok");
    EXPECT_EQ(t.Term(), 0);
  }
}

// Each case uses up one kind of resource before Init, so Init fails at that step. Init must return
// the same code a direct call returns, print the matching line, and leave every slot as it found
// it.
TEST_F(Transaction, FailedSetUpStepsUndoWhatWasDone) {
  const FreeSlots before = freeSlots();
  struct Case {
    const char* what;
    std::string line;  // "%08X" stands for the code
  };
  const std::vector<Case> cases = {
      {"pools", ""},
      {"tls", "[HttpTransaction]vykSslInit() error: 0x%08X\n"},
      {"http", "[HttpTransaction]vykHttpInit() error: 0x%08X\n"},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    // The HTTP case needs a pool to pass to vykHttpInit, so the pool is made before the HTTP
    // contexts are taken.
    const int32_t probePool = what == "http" ? vykNetPoolCreate("probe", 4096, 0) : -1;
    std::vector<int32_t> held;
    int32_t expected = 0;
    if (what == "pools") {
      held = takeAllPools();
      // With every pool taken, this direct call yields the error code that Init must also return;
      // this case prints nothing.
      expected = vykNetPoolCreate("probe", 4096, 0);
    } else if (what == "tls") {
      held = takeAllTls();
      expected = vykSslInit(32768);
    } else {
      held = takeAllHttp(probePool);
      expected = vykHttpInit(probePool, 0, 16384);
    }
    ASSERT_LT(expected, 0) << what;
    HttpTransaction t;
    int32_t rc = 0;
    const std::string out = captureStdout([&] { rc = t.Init(); });
    EXPECT_EQ(hex(rc), hex(expected)) << what;
    std::string line = c.line;
    if (!line.empty()) {
      char code[16];
      // The code is written as eight upper-case hex digits, as in the line Init prints, and
      // replaces the placeholder.
      std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(expected));
      line.replace(line.find("%08X"), 4, code);
    }
    EXPECT_EQ(out, line) << what;
    // Each held resource is freed with the call that matches the kind that was taken.
    for (int32_t id : held) {
      if (what == "pools") vykNetPoolDestroy(id);
      if (what == "tls") vykSslTerm(id);
      if (what == "http") vykHttpTerm(id);
    }
    if (probePool >= 0) vykNetPoolDestroy(probePool);
    // Matching the snapshot shows that the failed Init released whatever its earlier steps had
    // taken.
    EXPECT_TRUE(freeSlots() == before) << what;
    // Still not initialised: the next call is refused, and a later Init works.
    EXPECT_EQ(t.SendData("x", 1), -1);
    EXPECT_EQ(t.Init(), 0);
    EXPECT_EQ(t.Term(), 0);
  }
}

TEST_F(Transaction, TermTakesEveryStepWhenOneFails) {
  const FreeSlots before = freeSlots();
  // TLS contexts are handed out next-fit: the transaction takes the one
  // after the context made here.
  const int32_t probe = vykSslInit(32768);
  ASSERT_GT(probe, 0);
  ASSERT_EQ(vykSslTerm(probe), 0);
  HttpTransaction t;
  ASSERT_EQ(t.Init(), 0);
  // Next-fit over 128 contexts gives the transaction the one after probe: a probe of 5 gives 6,
  // and a probe of 128 wraps to 1.
  const int32_t ssl = probe % 128 + 1;
  VykSslMemoryPoolStats stats{};
  // Stats succeed only for a live context, which confirms that the computed id is the one the
  // transaction holds.
  ASSERT_EQ(vykSslGetMemoryPoolStats(ssl, &stats), 0);
  ASSERT_EQ(vykSslTerm(ssl), 0);  // pulled away under the transaction
  int32_t rc = 1;
  const std::string out = captureStdout([&] { rc = t.Term(); });
  // Term still returns 0 and reports the failed TLS step on stdout; the check of the slots below
  // shows it went on to free the HTTP context and the pool.
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("[HttpTransaction]vykSslTerm() error: 0x"), std::string::npos) << out;
  EXPECT_TRUE(freeSlots() == before) << "the HTTP context or the pool was left behind";
  // After Term the transaction counts as not initialised.
  EXPECT_EQ(t.SendData("x", 1), -1);
}

TEST_F(Transaction, DeletingAnInitialisedTransactionGivesEverythingBack) {
  ScriptPeer peer(https_.dir, https_.localhost, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_NE(peer.port(), 0);
  const FreeSlots before = freeSlots();
  auto* t = new HttpTransaction;
  ASSERT_EQ(t->Init(), 0);
  EXPECT_EQ(exchange(*t, peer.url("/")).body, "ok");
  // The transaction holds slots after an exchange, so the equality checked after the delete is not
  // trivially true.
  EXPECT_FALSE(freeSlots() == before);
  delete t;  // an abandoned upload
  EXPECT_TRUE(freeSlots() == before);
}

TEST_F(Transaction, ManyCyclesOnTwoThreadsEndWhereTheyStarted) {
  ScriptPeer peer(https_.dir, https_.localhost, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_NE(peer.port(), 0);
  const FreeSlots before = freeSlots();
  // Both threads add to this counter, so it is atomic; the lambda counts failures instead of
  // asserting.
  std::atomic<int> failures{0};
  auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      HttpTransaction t;
      if (t.Init() != 0) ++failures;
      // Each cycle uses a distinct path, and the one scripted answer serves every request.
      const Reply r = exchange(t, peer.url("/" + std::to_string(i)));
      if (r.receive != 0 || r.body != "ok") ++failures;
      if (t.Term() != 0) ++failures;
    }
  };
  std::thread second(cycles, 50);
  cycles(200);
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(freeSlots() == before);
  // 200 cycles on this thread plus 50 on the second give 250 captured requests.
  EXPECT_EQ(peer.captured().size(), 250u);
}

}  // namespace
}  // namespace vyk::test::storage
