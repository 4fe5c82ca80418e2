// The engine's HTTP set-up and its transactions on the shared client,
// against nginx (HTTP and HTTPS), lighttpd (Digest over HTTPS) and the
// scripted raw peer.
#include <future>
#include <thread>

#include "common_lib/vuru/core/task/ese_result.h"
#include "engine_http_fixture.h"
#include "http/http_engine.h"
#include "http/http_internal.h"
#include "http/http_peer.h"
#include "netctl_double.h"
#include "http/vyk_http.h"
#include "ssl/vyk_ssl.h"
#include "support/nginx_peer.h"
#include "support/server_process.h"

namespace vyk::test::vuru {
namespace {

using ese::EseHttp;
using ese::EseHttpClient;
using ese::EseHttpTransaction;

// Returned below by getMimeType for a Content-Type without a slash and by getRealm when there is
// no challenge. In both cases the output is emptied.
constexpr int32_t kNoHeaderValue = static_cast<int32_t>(0x8099002Fu);

// A GET on the shared client: status and body.
struct Got {
  int32_t rc = 0;
  int32_t status = 0;
  std::string body;
};
// Stops at the first call that does not return 0 and leaves the later fields at their defaults. A
// failed sendRequest therefore gives status 0 and an empty body, which the redirect-refused auth
// case expects.
Got get(EseHttpTransaction& t, const std::string& url, const char* method = "GET",
        const ese::EseCancel* cancel = nullptr) {
  Got g;
  if ((g.rc = t.create(url.c_str(), method, cancel)) != 0) return g;
  if ((g.rc = t.sendRequest(nullptr, 0)) != 0) return g;
  if ((g.rc = t.getStatusCode(g.status)) != 0) return g;
  char buf[4096];
  for (;;) {
    uint32_t n = 0;
    // A read that returns 0 with no bytes marks the end of the body.
    if ((g.rc = t.receiveResponse(buf, sizeof buf, &n)) != 0 || n == 0) return g;
    g.body.append(buf, n);
  }
}

// ---------------------------------------------------------------------------
// Set-up and tear-down.

class EseHttpSetupTest : public ::testing::Test {
 protected:
  // Only the net library and the heap are started here. Each test calls EseHttp::init itself, with
  // its own arguments or under its own failure conditions.
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  }
  void TearDown() override {
    // The result is not checked because a test may already have shut the engine down. The first
    // test shows that term on a stopped engine still returns 0.
    EseHttp::term();
    ese::EseHeap::term();
  }
  // This is the state after term or after a failed init: all three library ids are -1 and there is
  // no shared client.
  static void expectDown() {
    EXPECT_EQ(EseHttp::m_libnetMemId, -1);
    EXPECT_EQ(EseHttp::m_libsslCtxId, -1);
    EXPECT_EQ(EseHttp::m_libhttpCtxId, -1);
    EXPECT_EQ(EseHttpClient::m_shared, nullptr);
  }
};

// Holds every free slot of one library's table, so its next creation
// fails; counts them, and gives them back.
struct Hoard {
  enum Kind { kPool, kSsl, kHttp } kind;
  // Used only by kHttp. An HTTP context is built on a pool and an SSL context, which the test
  // creates before fill.
  int32_t pool = -1, ssl = -1;  // for HTTP contexts
  std::vector<int32_t> ids{};
  // Returns a new id, or a negative value once the table has no free slot.
  int32_t take() {
    switch (kind) {
      case kPool: return vykNetPoolCreate("hoard", 4096, 0);
      case kSsl: return vykSslInit(64 * 1024);
      case kHttp: return vykHttpInit(pool, ssl, 64 * 1024);
    }
    return -1;
  }
  void fill() {
    // The 200 cap bounds the loop even if a table never fills. The first negative id ends it.
    for (int i = 0; i < 200; ++i) {
      int32_t id = take();
      if (id < 0) return;
      ids.push_back(id);
    }
  }
  void release() {
    for (int32_t id : ids) {
      if (kind == kPool) vykNetPoolDestroy(id);
      if (kind == kSsl) vykSslTerm(id);
      if (kind == kHttp) vykHttpTerm(id);
    }
    ids.clear();
  }
  // Fills the table and then gives every slot back, so the table is left as it was. With 5 free
  // slots it returns 5.
  size_t free() {
    fill();
    size_t n = ids.size();
    release();
    return n;
  }
};

TEST_F(EseHttpSetupTest, InitGivesTheSizesAndTheSharedClientAndTermIsHarmlessTwice) {
  // Priority 3 and policy 4 are read back both from the EseHttp getters and from the shared
  // client's parameters.
  ASSERT_EQ(EseHttp::init(3, 4), 0);
  EXPECT_GE(EseHttp::m_libnetMemId, 0);
  // The heaps are as large as ones made with 512 KiB.
  VykSslMemoryPoolStats ssl{}, sslRef{};
  // These reference contexts are made with 0x80000 bytes (512 KiB) for comparison. The engine's
  // pools must match them and be larger than 0x80000 - 0x1000 = 520192 bytes.
  const int32_t refSsl = vykSslInit(0x80000);
  ASSERT_GT(refSsl, 0);
  ASSERT_EQ(vykSslGetMemoryPoolStats(refSsl, &sslRef), 0);
  ASSERT_EQ(vykSslGetMemoryPoolStats(EseHttp::m_libsslCtxId, &ssl), 0);
  EXPECT_EQ(ssl.poolSize, sslRef.poolSize);
  EXPECT_GT(ssl.poolSize, 0x80000u - 0x1000u);
  VykHttpMemoryPoolStats http{}, httpRef{};
  // Built on the engine's net pool and the reference SSL context. It is terminated before refSsl
  // because it was made on top of it.
  const int32_t refHttp = vykHttpInit(EseHttp::m_libnetMemId, refSsl, 0x80000);
  ASSERT_GT(refHttp, 0);
  ASSERT_EQ(vykHttpGetMemoryPoolStats(refHttp, &httpRef), 0);
  ASSERT_EQ(vykHttpGetMemoryPoolStats(EseHttp::m_libhttpCtxId, &http), 0);
  EXPECT_EQ(http.poolSize, httpRef.poolSize);
  EXPECT_GT(http.poolSize, 0x80000u - 0x1000u);
  EXPECT_EQ(vykHttpTerm(refHttp), 0);
  EXPECT_EQ(vykSslTerm(refSsl), 0);
  EXPECT_EQ(EseHttp::getDefaultPriority(), 3);
  EXPECT_EQ(EseHttp::getDefaultPolicy(), 4);
  ASSERT_NE(EseHttpClient::m_shared, nullptr);
  EXPECT_GT(EseHttpClient::m_shared->templateId(), 0);
  EXPECT_EQ(EseHttpClient::m_shared->param().priority, 3);
  EXPECT_EQ(EseHttpClient::m_shared->param().policy, 4);
  // Saved before term because term sets m_libhttpCtxId to -1. The stats call after term then shows
  // that the library context itself was destroyed, not just forgotten.
  const int32_t ctx = EseHttp::m_libhttpCtxId;
  EXPECT_EQ(EseHttp::term(), 0);
  expectDown();
  EXPECT_LT(vykHttpGetMemoryPoolStats(ctx, &http), 0) << "the context is gone";
  // A second term on a stopped engine returns 0 and changes nothing.
  EXPECT_EQ(EseHttp::term(), 0);
  expectDown();
}

// Each case fills one library's table so init fails at that step. The test checks that exactly one
// log line is printed and that the earlier steps' pools and SSL contexts are released.
TEST_F(EseHttpSetupTest, EachFailingStepIsLoggedAndUndoesTheEarlierOnes) {
  Hoard pools{Hoard::kPool};
  Hoard ssls{Hoard::kSsl};
  // Free-slot counts taken before any case. After each case they must come back unchanged, which
  // shows that the failed init left nothing behind.
  const size_t freePools = pools.free();
  const size_t freeSsl = ssls.free();
  ASSERT_GT(freePools, 1u);
  ASSERT_GT(freeSsl, 1u);
  struct Case {
    Hoard::Kind full;
    const char* logged;
  } cases[] = {
      {Hoard::kPool, "[FILE:esehttp,Line:206] vykNetPoolCreate() error :["},
      {Hoard::kSsl, "[FILE:esehttp,Line:210] vykSslInit() error :["},
      {Hoard::kHttp, "[FILE:esehttp,Line:214] vykHttpInit() error :["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Hoard full{c.full};
    // Filling the HTTP table first needs a pool and an SSL context. They take one slot in each of
    // those tables and are released at the end of the case, so the baseline counts still hold.
    if (c.full == Hoard::kHttp) {
      full.pool = vykNetPoolCreate("hoard-http", 8192, 0);
      full.ssl = vykSslInit(64 * 1024);
    }
    full.fill();
    ASSERT_FALSE(full.ids.empty());
    testing::internal::CaptureStdout();
    int32_t rc = EseHttp::init(-1, -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(rc, 0);
    char tail[48];
    // The expected tail is the code in signed decimal and then in hex. For example, rc -1 would
    // give "-1] [0xffffffff]" and a newline.
    std::snprintf(tail, sizeof tail, "%d] [0x%x]\n", rc, static_cast<uint32_t>(rc));
    EXPECT_EQ(out, c.logged + std::string(tail));
    expectDown();
    full.release();
    if (c.full == Hoard::kHttp) {
      vykSslTerm(full.ssl);
      vykNetPoolDestroy(full.pool);
    }
    // Nothing the failed start made is left behind.
    EXPECT_EQ(pools.free(), freePools);
    EXPECT_EQ(ssls.free(), freeSsl);
    // term after a failed init still returns 0.
    EXPECT_EQ(EseHttp::term(), 0);
  }
}

// ---------------------------------------------------------------------------
// Transactions.

class EseHttpTransactionTest : public EngineHttpTest {};

TEST_F(EseHttpTransactionTest, HttpsGetChecksTheServerCertificate) {
  NginxPeer good("    location / { return 200 'engine-ok'; }\n" + tls(), "ssl", "");
  ASSERT_TRUE(good.ok());
  EseHttpTransaction t(*EseHttpClient::m_shared);
  Got g = get(t, https(good.port(), "/"));
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "engine-ok");

  TlsCertRequest otherHost;
  otherHost.commonName = "other.example";
  otherHost.dnsNames = {"other.example"};
  TlsCertRequest expired;
  expired.notBeforeDays = -30;
  expired.notAfterDays = -1;
  struct Case {
    const char* name;
    TlsCertRequest req;
  } cases[] = {{"another host", otherHost}, {"expired", expired}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name's first letter picks the file name: "another host" gives "other", "expired"
    // gives "expired". Both certificates are signed by ca1.
    TlsCert cert = issueCert(dir_, c.name[0] == 'a' ? "other" : "expired", c.req,
                             tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert.certPath.empty());
    NginxPeer bad("    location / { return 200 'engine-ok'; }\n    ssl_certificate " + cert.certPath +
                      ";\n    ssl_certificate_key " + cert.keyPath + ";\n",
                  "ssl", "");
    ASSERT_TRUE(bad.ok());
    // The same transaction is reused: each create starts a new request on it.
    Got b = get(t, https(bad.port(), "/"));
    // Only the top 16 bits are compared, so any code whose upper half is 0x8095 is accepted,
    // whatever its low half.
    EXPECT_EQ(static_cast<uint32_t>(b.rc) & 0xFFFF0000u, 0x80950000u) << std::hex << b.rc;
    EXPECT_EQ(b.body, "");
  }
}

TEST_F(EseHttpTransactionTest, TimeOutsAreTheEngineDefaultsOrTheClientsOwn) {
  // The request's own settings record, as the library keeps it.
  auto param = [](int32_t id, int32_t which) {
    VykHttpObjectHeader* o = nullptr;
    EXPECT_EQ(_vykHttpGetRequest(&o, id), 0);
    // If the look-up fails, the EXPECT above records it and the lambda returns 0.
    if (o == nullptr) return 0u;
    const VykHttpTemplate& s = reinterpret_cast<VykHttpRequest*>(o)->settings;
    uint32_t value = 0;
    switch (which) {
      case VYK_HTTP_PARAM_RESOLVE_TIMEOUT: value = s.resolveTimeOut; break;
      case VYK_HTTP_PARAM_RESOLVE_RETRY: value = static_cast<uint32_t>(s.resolveRetry); break;
      case VYK_HTTP_PARAM_CONNECT_TIMEOUT: value = s.connectTimeOut; break;
      case VYK_HTTP_PARAM_SEND_TIMEOUT: value = s.sendTimeOut; break;
      case VYK_HTTP_PARAM_RECV_TIMEOUT: value = s.recvTimeOut; break;
    }
    _vykHttpDecrementReqRefOnCtx(o);
    return value;
  };
  EseHttpTransaction t(*EseHttpClient::m_shared);
  ASSERT_EQ(t.create("http://127.0.0.1:9/", "GET", nullptr), 0);
  // The shared client's defaults: resolve time-out 4000000, 2 retries, and 30000000 for connect,
  // send and receive.
  EXPECT_EQ(param(t.requestId(), VYK_HTTP_PARAM_RESOLVE_TIMEOUT), 4000000u);
  EXPECT_EQ(param(t.requestId(), VYK_HTTP_PARAM_RESOLVE_RETRY), 2u);
  EXPECT_EQ(param(t.requestId(), VYK_HTTP_PARAM_CONNECT_TIMEOUT), 30000000u);
  EXPECT_EQ(param(t.requestId(), VYK_HTTP_PARAM_SEND_TIMEOUT), 30000000u);
  EXPECT_EQ(param(t.requestId(), VYK_HTTP_PARAM_RECV_TIMEOUT), 30000000u);

  // A client's own values: the resolve time-out and retry count pass through unchanged. Connect,
  // send and receive are multiplied by 1000000, so 5 becomes 5000000.
  EseHttpClient::CreateParam p(ese::esestring("agent"));
  p.resolveTimeOut = 1234;
  p.resolveRetry = 7;
  p.connectTimeOut = 5;
  p.sendTimeOut = 6;
  p.recvTimeOut = 7;
  EseHttpClient own(p);
  EseHttpTransaction u(own);
  ASSERT_EQ(u.create("http://127.0.0.1:9/", "GET", nullptr), 0);
  EXPECT_EQ(param(u.requestId(), VYK_HTTP_PARAM_RESOLVE_TIMEOUT), 1234u);
  EXPECT_EQ(param(u.requestId(), VYK_HTTP_PARAM_RESOLVE_RETRY), 7u);
  EXPECT_EQ(param(u.requestId(), VYK_HTTP_PARAM_CONNECT_TIMEOUT), 5000000u);
  EXPECT_EQ(param(u.requestId(), VYK_HTTP_PARAM_SEND_TIMEOUT), 6000000u);
  EXPECT_EQ(param(u.requestId(), VYK_HTTP_PARAM_RECV_TIMEOUT), 7000000u);
  // The retries count only with a resolve time-out of the client's own.
  EseHttpClient::CreateParam q(ese::esestring("agent"));
  // Here only resolveRetry is set. Without a resolve time-out of its own the request keeps the
  // default 2 retries, not 9.
  q.resolveRetry = 9;
  EseHttpClient other(q);
  EseHttpTransaction w(other);
  ASSERT_EQ(w.create("http://127.0.0.1:9/", "GET", nullptr), 0);
  EXPECT_EQ(param(w.requestId(), VYK_HTTP_PARAM_RESOLVE_RETRY), 2u);
  // A null URL is refused before the library is asked.
  EXPECT_EQ(w.create(nullptr, "GET", nullptr), static_cast<int32_t>(0x80990004u));
  EXPECT_EQ(w.requestId(), -1);
}

// Each exact upper-case name maps to a number from 0 to 7, and the short prefixes listed map to
// the same numbers: P to 1, PU to 4. Any other text maps to 0, which is GET. That covers longer
// names, lower case, unknown methods, the empty string and null.
TEST_F(EseHttpTransactionTest, MethodTextsPickTheLibrarysMethod) {
  struct Case {
    const char* text;
    int32_t number;
  } table[] = {
      {"GET", 0},      {"POST", 1},    {"HEAD", 2},  {"OPTIONS", 3}, {"PUT", 4},
      {"DELETE", 5},   {"TRACE", 6},   {"CONNECT", 7}, {"P", 1},     {"PU", 4},
      {"D", 5},        {"C", 7},       {"O", 3},     {"PATCH", 0},   {"", 0},
      {"OPTIONSX", 0}, {"GETX", 0},    {"get", 0},   {"X", 0},       {nullptr, 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(EseHttpTransaction::GetMethodType(c.text), c.number);
  }
  // What the server sees.
  NginxPeer peer("    location / { add_header X-Method $request_method always; return 204; }\n");
  ASSERT_TRUE(peer.ok());
  struct Seen {
    const char* text;
    const char* method;
  } seen[] = {{"P", "POST"},  {"PU", "PUT"},     {"PATCH", "GET"}, {"", "GET"},
              {"H", "HEAD"}, {"DELETE", "DELETE"}, {"OPTIONSX", "GET"}};
  EseHttpTransaction t(*EseHttpClient::m_shared);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.text);
    ASSERT_EQ(t.create(http(peer.port(), "/").c_str(), s.text, nullptr), 0);
    ASSERT_EQ(t.sendRequest(nullptr, 0), 0);
    ese::esestring method;
    // The header is looked up as "x-method" while the server sends "X-Method", so the match
    // ignores case.
    ASSERT_EQ(t.getResponseHeader("x-method", method), 0);
    EXPECT_EQ(str(method), s.method);
  }
}

TEST_F(EseHttpTransactionTest, CancelFromAnotherThreadAbortsABodyRead) {
  makeFile("slow.bin", 4 * 1024 * 1024);
  NginxPeer peer("    root " + www() + ";\n    location / { limit_rate 8k; }\n");
  ASSERT_TRUE(peer.ok());
  FlagCancel token;
  EseHttpTransaction t(*EseHttpClient::m_shared);
  ASSERT_EQ(t.create(http(peer.port(), "/slow.bin").c_str(), "GET", &token), 0);
  ASSERT_EQ(t.sendRequest(nullptr, 0), 0);
  // The canceller waits on this promise until the first 16 bytes have arrived. That way the cancel
  // lands during the body read, not before the response has started.
  std::promise<void> firstBytes;
  std::thread canceller([&] {
    firstBytes.get_future().wait();
    token.Cancel();
  });
  char buf[4096];
  uint32_t n = 0;
  ASSERT_EQ(t.receiveResponse(buf, 16, &n), 0);
  firstBytes.set_value();
  int32_t rc = 0;
  uint64_t total = n;
  // Without the abort this reads 4 MiB at 8 KiB/s; the test's own time
  // limit is far below that.
  while ((rc = t.receiveResponse(buf, sizeof buf, &n)) == 0 && n > 0) total += n;
  canceller.join();
  EXPECT_TRUE(rc == VYK_HTTP_ERROR_ABORTED || rc == static_cast<int32_t>(0x80410104u))
      << std::hex << rc;
  // Fewer than 4 MiB received shows the read was cut short and did not run to the end of the file.
  EXPECT_LT(total, 4u * 1024 * 1024);
  EXPECT_EQ(t.destroy(), 0);
}

TEST_F(EseHttpTransactionTest, ATokenCancelledAfterDestroyTouchesNothing) {
  NginxPeer peer("    location / { return 200 'again'; }\n");
  ASSERT_TRUE(peer.ok());
  FlagCancel token;
  auto* gone = new EseHttpTransaction(*EseHttpClient::m_shared);
  ASSERT_EQ(gone->create(http(peer.port(), "/").c_str(), "GET", &token), 0);
  delete gone;  // a call left attached would now run on freed memory
  EseHttpTransaction t(*EseHttpClient::m_shared);
  ASSERT_EQ(t.create(http(peer.port(), "/").c_str(), "GET", &token), 0);
  // destroy detaches the token, so cancelling it afterwards must leave t usable for the get below,
  // which passes no token.
  ASSERT_EQ(t.destroy(), 0);
  token.Cancel();
  // The transaction goes on working for requests without the token.
  Got g = get(t, http(peer.port(), "/"));
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.body, "again");
}

TEST_F(EseHttpTransactionTest, ResponseHelpersReadTheHeaders) {
  struct Case {
    const char* disposition;  // nginx add_header value, or "" for none
    const char* fileName;
  } names[] = {
      {"attachment; filename=\"../a:b?.pkg\"", "a_b_.pkg"},
      {"attachment; filename=x.pkg; size=3", "x.pkg"},
      {"attachment; filename=\"open.pkg", "base.pkg?x=1"},
      {"attachment; filename=\"...\"", "base.pkg?x=1"},
      {"attachment; filename=\". .hidden .pkg  \"", "hidden .pkg"},
      {"attachment; filename=\"x|y*z<w>.pkg\"", "x_y_z_w_.pkg"},
      {"attachment; FILENAME=x.pkg", "base.pkg?x=1"},
      {"inline", "base.pkg?x=1"},
      {"", "base.pkg?x=1"},
  };
  std::string locations;
  // Entry i gets its own location /nI/, so the index picks the Content-Disposition. An empty entry
  // adds no header.
  for (size_t i = 0; i < std::size(names); ++i) {
    locations += "    location /n" + std::to_string(i) + "/ { ";
    if (names[i].disposition[0] != '\0')
      locations += "add_header Content-Disposition '" + std::string(names[i].disposition) + "'; ";
    locations += "return 200 'x'; }\n";
  }
  locations +=
      "    location /html/ { default_type 'text/html; charset=utf-8'; return 200 'x'; }\n"
      "    location /bare/ { default_type 'application/octet-stream'; return 200 'x'; }\n"
      "    location /noslash/ { default_type 'bogus'; return 200 'x'; }\n"
      "    location /realm/ { auth_basic \"Engine zone\"; auth_basic_user_file " +
      root_.path() + "/htpasswd; }\n";
  NginxPeer peer(locations);
  ASSERT_TRUE(peer.ok());
  EseHttpTransaction t(*EseHttpClient::m_shared);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].disposition);
    // Without a usable filename, getFileName falls back to the URL's last segment with its query
    // kept, here "base.pkg?x=1".
    Got g = get(t, http(peer.port(), "/n" + std::to_string(i) + "/base.pkg?x=1"));
    ASSERT_EQ(g.status, 200);
    ese::esestring name("stale");
    // A usable filename loses its directory part and has characters such as : ? | * < > replaced
    // by _, so "../a:b?.pkg" becomes "a_b_.pkg". Leading dots and spaces and trailing spaces are
    // trimmed, so ". .hidden .pkg  " becomes "hidden .pkg". An unclosed quote, a name made only of
    // dots, FILENAME in upper case, and inline all fall back to the URL's last segment.
    EXPECT_EQ(t.getFileName(name), 0);
    EXPECT_EQ(str(name), names[i].fileName);
  }
  struct Mime {
    const char* path;
    int32_t rc;
    const char* type;
  } mimes[] = {{"/html/", 0, "text/html"},
               {"/bare/", 0, "application/octet-stream"},
               {"/noslash/", kNoHeaderValue, ""}};
  // getMimeType drops any parameters, so "text/html; charset=utf-8" gives "text/html". A value
  // without a slash gives kNoHeaderValue and an empty string. getRealm clears its output when
  // there is no challenge.
  for (const Mime& m : mimes) {
    SCOPED_TRACE(m.path);
    get(t, http(peer.port(), m.path));
    ese::esestring type("stale");
    EXPECT_EQ(t.getMimeType(type), m.rc);
    EXPECT_EQ(str(type), m.type);
    ese::esestring realm("stale");
    EXPECT_EQ(t.getRealm(realm), kNoHeaderValue);
    EXPECT_EQ(str(realm), "");
  }
  // nginx answers 401 with a Basic challenge, and getRealm returns the quoted realm without its
  // quotes.
  Got denied = get(t, http(peer.port(), "/realm/"));
  EXPECT_EQ(denied.status, 401);
  ese::esestring realm;
  EXPECT_EQ(t.getRealm(realm), 0);
  EXPECT_EQ(str(realm), "Engine zone");
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.dumpResponseHeaders(), 0);
  std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.rfind("-------- DumpResponseHeaders(", 0), 0u) << dump;
  EXPECT_NE(dump.find("WWW-Authenticate: Basic realm=\"Engine zone\""), std::string::npos);
  // The same code the reader tests call kNotSupported. The request headers cannot be dumped,
  // unlike the response headers.
  EXPECT_EQ(t.dumpRequestHeaders(), static_cast<int32_t>(0x80990006u));

  // A response without Content-Type: the library's "no such header".
  vyk::test::http::RawPeer raw({{vyk::test::http::readStep(),
                                 vyk::test::http::sendStep("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx")}});
  get(t, raw.url("/"));
  ese::esestring type("stale");
  // With no Content-Type at all, the library's own not-found error is passed through instead of
  // kNoHeaderValue, and the output is still emptied.
  EXPECT_EQ(t.getMimeType(type), VYK_HTTP_ERROR_PARSE_NOT_FOUND);
  EXPECT_EQ(str(type), "");
}

class Progress : public ese::EseHttpProgress {
 public:
  // Records every callback so each step can compare exactly what was reported.
  void progress(uint32_t size, uint32_t total) override { calls.emplace_back(size, total); }
  std::vector<std::pair<uint32_t, uint32_t>> calls;
};

TEST(EseHttpProgressTest, SizeNeverPassesTheTotalAndCallsBackOnlyOnAChange) {
  using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Step {
    char op;  // t setTotal, s setSize, a appnedSize, n notify
    uint32_t n;
    uint32_t size;
    Calls calls;
  } steps[] = {
      {'t', 100, 0, {}},          {'a', 0, 0, {}},          {'a', 40, 40, {{40, 100}}},
      {'s', 40, 40, {}},          {'s', 101, 40, {}},       {'s', 10, 10, {{10, 100}}},
      {'a', 90, 100, {{100, 100}}}, {'a', 1, 100, {}},      {'s', 60, 60, {{60, 100}}},
      {'a', 50, 100, {{100, 100}}}, {'n', 0, 100, {{100, 100}}}, {'t', 0, 100, {}},
      {'a', 0, 0, {{0, 0}}},      {'a', 5, 0, {}},
  };
  Progress p;
  // Reading the steps: setSize above the total is ignored (101 with total 100 leaves 40).
  // Appending past the total clamps (60 + 50 gives 100). Setting an unchanged size makes no call.
  // notify always calls. With total 0, appending clamps the size to 0.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.n));
    p.calls.clear();
    switch (s.op) {
      case 't': p.setTotal(s.n); break;
      case 's': p.setSize(s.n); break;
      case 'a': p.appnedSize(s.n); break;
      case 'n': p.notify(); break;
    }
    EXPECT_EQ(p.size(), s.size);
    EXPECT_EQ(p.calls, s.calls);
  }
}

// ---------------------------------------------------------------------------
// Basic authentication.

class EseHttpAuthTest : public EngineHttpTest {
 protected:
  void SetUp() override {
    EngineHttpTest::SetUp();
    std::string hash;
    // The password holds a space and a colon. The apr1 hash is the form nginx's htpasswd file
    // accepts, and tr strips the trailing newline.
    ASSERT_EQ(runCommand("openssl passwd -apr1 'pa ss:word' | tr -d '\\n'", &hash), 0);
    root_.write("/htpasswd", "eng-user:" + hash + "\n");
    root_.write("/www/s.txt", "inside");
  }
  std::string guarded() const {
    return "    location /secret/ { auth_basic \"vault\"; auth_basic_user_file " + root_.path() +
           "/htpasswd; alias " + root_.host("/www/") + "; }\n";
  }
  static EseHttpClient::CreateParam credentials(const char* user, const char* password) {
    EseHttpClient::CreateParam p(ese::esestring(""));
    p.userName = user;
    p.password = password;
    return p;
  }
};

TEST_F(EseHttpAuthTest, CredentialsGoOnlyToTheUrlsOwnHttpsServer) {
  NginxPeer plain(guarded() + accessLog(), "", logFormat());
  ASSERT_TRUE(plain.ok());
  NginxPeer other(guarded() + accessLog() + tls(), "ssl", logFormat());
  ASSERT_TRUE(other.ok());
  // /same/ redirects within this server, /away/ to the other HTTPS server, and /down/ to the plain
  // HTTP server.
  NginxPeer secure(guarded() + tls() + "    location /same/ { return 302 /secret/s.txt; }\n" +
                       "    location /away/ { return 302 " + https(other.port(), "/secret/s.txt") +
                       "; }\n    location /down/ { return 302 " + http(plain.port(), "/secret/s.txt") +
                       "; }\n",
                   "ssl", "");
  ASSERT_TRUE(secure.ok());
  EseHttpClient both(credentials("eng-user", "pa ss:word"));
  EseHttpClient noPassword(credentials("eng-user", ""));
  // The HTTP client's redirect error: an https request is never carried on
  // to plain http.
  constexpr int32_t kRedirectRefused = static_cast<int32_t>(0x80431064u);
  struct Case {
    const char* name;
    EseHttpClient* client;
    std::string url;
    int32_t rc;
    int32_t status;
  } cases[] = {
      // Refusals first: the library remembers accepted credentials per server.
      {"empty password", &noPassword, https(secure.port(), "/secret/s.txt"), 0, 401},
      {"plain http", &both, http(plain.port(), "/secret/s.txt"), 0, 401},
      {"redirect to another https server", &both, https(secure.port(), "/away/"), 0, 401},
      {"redirect down to http", &both, https(secure.port(), "/down/"), kRedirectRefused, 0},
      {"https, own server", &both, https(secure.port(), "/secret/s.txt"), 0, 200},
      {"redirect on the same server", &both, https(secure.port(), "/same/"), 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EseHttpTransaction t(*c.client);
    Got g = get(t, c.url);
    EXPECT_EQ(g.rc, c.rc);
    EXPECT_EQ(g.status, c.status);
    // The body is checked only when the server let the request in.
    if (c.status == 200) {
      EXPECT_EQ(g.body, "inside");
    }
  }
  // Neither the plain server nor the other one ever saw an Authorization.
  // One request at each of them: plain http, and the redirect to the other
  // https server (the one down to http never left).
  std::vector<std::string> lines = logLines(2);
  EXPECT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_NE(line.find("auth=[-]"), std::string::npos) << line;
}

TEST_F(EseHttpAuthTest, DigestChallengesGetNoCredentials) {
  std::string hex;
  // HA1 for htdigest is the MD5 of user:realm:password. substr(0, 32) keeps the hex digest and
  // drops md5sum's trailing text.
  ASSERT_EQ(runCommand("printf '%s' 'eng-user:zone:secret' | md5sum", &hex), 0);
  const std::string dir = root_.path() + "/lighttpd";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/www").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/www/dig").c_str(), 0700), 0);
  std::ofstream(dir + "/htdigest") << "eng-user:zone:" << hex.substr(0, 32) << "\n";
  std::ofstream(dir + "/www/dig/a.txt") << "digest-ok";
  // lighttpd's ssl.pemfile takes the certificate and the key together in one file.
  std::ofstream(dir + "/both.pem") << good_.certPem() << good_.keyPem();
  // ServerProcess picks the port and passes it to this lambda, which writes the config and returns
  // the command line to start.
  ServerProcess server([&](uint16_t port) {
    std::string conf = dir + "/lighttpd.conf";
    std::ofstream(conf) << "server.document-root = \"" << dir << "/www\"\n"
                        << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
                        << "server.errorlog = \"" << dir << "/error.log\"\n"
                        << "server.modules = (\"mod_openssl\", \"mod_auth\", \"mod_authn_file\")\n"
                        << "ssl.engine = \"enable\"\nssl.pemfile = \"" << dir << "/both.pem\"\n"
                        << "auth.backend = \"htdigest\"\n"
                        << "auth.backend.htdigest.userfile = \"" << dir << "/htdigest\"\n"
                        << "auth.require = (\"/dig/\" => (\"method\" => \"digest\", \"realm\" => "
                        << "\"zone\", \"require\" => \"valid-user\"))\n";
    return std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", conf};
  });
  ASSERT_NE(server.port(), 0);
  EseHttpClient both(credentials("eng-user", "secret"));
  EseHttpTransaction t(both);
  Got g = get(t, https(server.port(), "/dig/a.txt"));
  EXPECT_EQ(g.rc, 0);
  // The request completes with rc 0 but stays at 401, because no credentials are sent in answer to
  // a Digest challenge.
  EXPECT_EQ(g.status, 401);
}

}  // namespace
}  // namespace vyk::test::vuru
