// Transactions against real servers: nginx (plain and TLS) and scripted
// peers that stall, lie about their bodies or close mid-answer.  A cancel
// from another thread ends a blocked call with the handle's code; headers,
// time-outs and bodies reach the library as asked, and calls without a
// request never reach it.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "http/http_engine.h"
#include "http/http_fixture.h"
#include "http/http_internal.h"
#include "http/https_fixture.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "support/nginx_peer.h"
#include "support/ozm_counting_allocator.h"

namespace vyk::test::http {
namespace {

using namespace vyk::ozm;

// Cancels use the library's aborted code, which the tests expect to come back unchanged from the
// blocked call.
constexpr int32_t kCancel = kRequestErrorAborted;

std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(v));
  return b;
}

// Encodes the body as chunks with hexadecimal sizes. For example, "hello" in pieces of 3 becomes
// "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n".
std::string chunked(const std::string& body, size_t piece) {
  std::string out;
  for (size_t i = 0; i < body.size(); i += piece) {
    std::string part = body.substr(i, piece);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class OzmTrans : public HttpsClientTest {
 protected:
  void SetUp() override {
    HttpsClientTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(tmpl.Init(ctx_, "Tester", 2, false), 0);
    // Long enough that only a cancel, never a time-out, ends a stall.
    ASSERT_EQ(vykHttpSetRecvTimeOut(tmpl.GetId(), 60000000), 0);
    ASSERT_EQ(vykHttpSetConnectTimeOut(tmpl.GetId(), 10000000), 0);
    ASSERT_EQ(handle.Init(), 0);
    www_ = dir_ + "/www";
    // nginx cases serve files from this directory, and put writes them there. mkdir fails if the
    // directory already exists.
    ASSERT_EQ(::mkdir(www_.c_str(), 0700), 0);
  }
  void TearDown() override {
    handle.Destroy();
    tmpl.Destroy();
    HttpsClientTest::TearDown();
  }
  void put(const std::string& name, const std::string& bytes) {
    // Opened in binary mode so the bytes reach the file unchanged.
    std::ofstream(www_ + "/" + name, std::ios::binary) << bytes;
  }
  // Reads the body to its end in pieces of `piece` bytes: the counts, and
  // the first failure in *last.
  std::string readBody(HttpTrans& t, uint32_t piece, std::vector<uint32_t>* counts = nullptr,
                       int32_t* last = nullptr) {
    std::string body;
    std::vector<char> buf(piece);
    for (int i = 0; i < 100000; ++i) {
      // n starts at 99, so a call that never sets it cannot pass for the end of the body. The
      // 100000-read bound stops a body that never ends.
      uint32_t n = 99;
      int32_t ret = t.RecvResponse(&handle, buf.data(), piece, &n);
      if (last != nullptr) *last = ret;
      if (ret < 0) break;
      if (counts != nullptr) counts->push_back(n);
      if (n == 0) break;
      body.append(buf.data(), n);
    }
    return body;
  }

  CountingOzmAllocator mem;
  HttpTemplate tmpl;
  Handle handle;
  std::string www_;
};

TEST_F(OzmTrans, GetAndPostWholeTransactions) {
  std::string big(3000, 'b');
  // An 'X' every 97 bytes, so pieces that arrive repeated or out of order would not compare equal.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = 'X';
  put("big", big);
  put("empty", "");
  NginxPeer nginx("    root " + www_ + ";\n");
  ASSERT_TRUE(nginx.ok());

  HttpTrans t(&mem.ex);
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, nginx.url("/big").c_str(), 0), 0);
  EXPECT_TRUE(t.IsInit());
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  int32_t status = 0;
  ASSERT_EQ(t.GetResponseStatusCode(&handle, &status), 0);
  EXPECT_EQ(status, 200);
  bool known = false;
  uint64_t length = 0;
  ASSERT_EQ(t.GetResponseContentLength(&handle, &known, &length), 0);
  EXPECT_TRUE(known);
  EXPECT_EQ(length, 3000u);
  // 1024-byte reads: at least three, none larger, then a count of 0.
  std::vector<uint32_t> counts;
  EXPECT_EQ(readBody(t, 1024, &counts), big);
  // 3000 bytes in reads of at most 1024 take at least three reads, plus the final read that
  // returns 0.
  ASSERT_GE(counts.size(), 4u);
  EXPECT_EQ(counts.back(), 0u);
  for (uint32_t n : counts) EXPECT_LE(n, 1024u);
  // Reading on after the end keeps answering 0.
  uint32_t n = 5;
  char one[8];
  EXPECT_EQ(t.RecvResponse(&handle, one, sizeof one, &n), 0);
  EXPECT_EQ(n, 0u);

  // Destroy makes the transaction ready for the next request.
  ASSERT_EQ(t.Destroy(), 0);
  EXPECT_FALSE(t.IsInit());
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, "http", "127.0.0.1", nginx.port(), "/empty", 0), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  uint32_t received = 7;
  // A null buffer of size 0 discards the body and reports how many bytes were dropped: 0 for the
  // empty file.
  EXPECT_EQ(t.RecvResponse(&handle, nullptr, 0, &received), 0);
  EXPECT_EQ(received, 0u);
  t.Destroy();

  // Discarding a body reads all of it through one scratch buffer.
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, nginx.url("/big").c_str(), 0), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  // The whole 3000 bytes are counted, and nothing stays live, so the scratch buffer used for
  // discarding is freed.
  EXPECT_EQ(t.RecvResponse(&handle, nullptr, 0, &received), 0);
  EXPECT_EQ(received, 3000u);
  EXPECT_EQ(mem.live(), 0u);
  t.Destroy();

  // A body in two calls: the server sees it whole.
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"),
                 drainStep()}});
  // The declared length is 9. Write sends 5 bytes, and SendRequest sends only the first 4 bytes of
  // "true}", so the closing brace never goes out.
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_POST, peer.url("/post").c_str(), 9), 0);
  ASSERT_EQ(t.SetRequestContentType("application/json"), 0);
  uint32_t written = 0;
  ASSERT_EQ(t.Write(&handle, "{\"a\":", 5, &written), 0);
  EXPECT_EQ(written, 5u);
  ASSERT_EQ(t.SendRequest(&handle, "true}", 4), 0);
  ASSERT_EQ(t.GetResponseStatusCode(&handle, &status), 0);
  EXPECT_EQ(status, 201);
  EXPECT_EQ(readBody(t, 64), "ok");
  auto reqs = peer.waitRequests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].second.substr(0, 16), "POST /post HTTP/");
  EXPECT_NE(reqs[0].second.find("Content-Type: application/json\r\n"), std::string::npos);
  // The last 9 bytes the peer received are exactly the two parts written.
  EXPECT_EQ(reqs[0].second.substr(reqs[0].second.size() - 9), "{\"a\":true");
}

TEST_F(OzmTrans, ChunkedAndGzipBodiesAreReadToTheEnd) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\n";
  put("text.txt", text);
  NginxPeer nginx("    gzip on; gzip_min_length 0; gzip_types text/plain;\n    root " + www_ + ";\n");
  ASSERT_TRUE(nginx.ok());
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text, 333)),
                 drainStep()}});
  struct Case {
    const char* name;
    std::string url;
    bool gzip;
  } cases[] = {{"chunked", peer.url("/c"), false}, {"gzip from nginx", nginx.url("/text.txt"), true}};
  for (const Case& c : cases) {
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, c.url.c_str(), 0), 0) << c.name;
    if (c.gzip) {
      // Asks nginx to compress. The body is compared with the plain text, so it must arrive
      // decompressed.
      ASSERT_EQ(t.SetRequestHeader("Accept-Encoding", "gzip"), 0);
    }
    ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0) << c.name;
    int32_t last = 1;
    EXPECT_EQ(readBody(t, 500, nullptr, &last), text) << c.name;
    // last is 0, so the read that ended the body succeeded with a count of 0 rather than failing.
    EXPECT_EQ(last, 0) << c.name;
  }
}

TEST_F(OzmTrans, HeadersAndTimeOutsReachTheRequest) {
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 204 No Content\r\n\r\n"), drainStep()}});
  HttpTrans t(&mem.ex);
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, peer.url("/h").c_str(), 0), 0);
  ASSERT_EQ(t.SetRequestHeader("X-One", "first"), 0);
  // A second SetRequestHeader replaces the first value, while AddRequestHeader keeps both lines.
  ASSERT_EQ(t.SetRequestHeader("X-One", "second"), 0);
  ASSERT_EQ(t.AddRequestHeader("X-Two", "a"), 0);
  ASSERT_EQ(t.AddRequestHeader("X-Two", "b"), 0);

  auto settings = [&]() {
    VykHttpObjectHeader* o = nullptr;
    // Reads the template copy held by the request through the library's internals, then drops the
    // reference that _vykHttpGetRequest took.
    EXPECT_EQ(_vykHttpGetRequest(&o, t.GetRequestId()), 0);
    VykHttpTemplate copy = reinterpret_cast<VykHttpRequest*>(o)->settings;
    _vykHttpDecrementReqRefOnCtx(o);
    return copy;
  };
  const VykHttpTemplate before = settings();
  // The fields are, in order, connect, recv and send, as the checks below show. A zero leaves that
  // setting as it was.
  ASSERT_EQ(t.SetTimeout({0, 5000000, 0}), 0);
  const VykHttpTemplate after = settings();
  EXPECT_EQ(after.recvTimeOut, 5000000u);
  EXPECT_EQ(after.connectTimeOut, before.connectTimeOut);
  EXPECT_EQ(after.sendTimeOut, before.sendTimeOut);
  ASSERT_EQ(t.SetTimeout({1000000, 0, 2000000}), 0);
  EXPECT_EQ(settings().connectTimeOut, 1000000u);
  EXPECT_EQ(settings().sendTimeOut, 2000000u);
  EXPECT_EQ(settings().recvTimeOut, 5000000u);

  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  auto reqs = peer.waitRequests(1);
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& r = reqs[0].second;
  EXPECT_EQ(r.find("X-One: first"), std::string::npos);
  EXPECT_NE(r.find("X-One: second\r\n"), std::string::npos);
  EXPECT_NE(r.find("X-Two: a\r\n"), std::string::npos);
  EXPECT_NE(r.find("X-Two: b\r\n"), std::string::npos);
  size_t lines = 0;
  for (size_t at = r.find("X-Two:"); at != std::string::npos; at = r.find("X-Two:", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST_F(OzmTrans, InitKeepsAnExistingRequestAndAFailedInitLeavesNothing) {
  NginxPeer nginx("    location / { return 200 \"x\"; }\n");
  ASSERT_TRUE(nginx.ok());
  HttpTrans t(&mem.ex);
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, nginx.url("/").c_str(), 0), 0);
  const int32_t req = t.GetRequestId(), conn = t.GetConnectionId();
  // A second Init on a live transaction is refused with this code and keeps its request and
  // connection ids.
  EXPECT_EQ(hex(t.Init(tmpl, VYK_HTTP_METHOD_POST, nginx.url("/b").c_str(), 0)), hex(0x80559e03));
  EXPECT_EQ(t.GetRequestId(), req);
  EXPECT_EQ(t.GetConnectionId(), conn);
  t.Destroy();

  // The connection is made, the request is refused (no such method): the
  // connection goes again.
  const uint32_t heapBefore = heapInUse(ctx_);
  // 99 is not a method. Both overloads fail, and the heap returning to its earlier size shows that
  // the connection made first was released.
  EXPECT_LT(t.Init(tmpl, 99, nginx.url("/").c_str(), 0), 0);
  EXPECT_LT(t.Init(tmpl, 99, "http", "127.0.0.1", nginx.port(), "/", 0), 0);
  EXPECT_FALSE(t.IsInit());
  EXPECT_EQ(t.GetConnectionId(), 0);
  EXPECT_EQ(heapInUse(ctx_), heapBefore);

  // An uninitialised template is refused before anything is made.
  HttpTemplate none;
  EXPECT_EQ(hex(t.Init(none, VYK_HTTP_METHOD_GET, nginx.url("/").c_str(), 0)), hex(0x80559e04));
  // tmpl was initialised in SetUp, so this call is a second Init on it.
  EXPECT_EQ(hex(tmpl.Init(ctx_, nullptr, 2, false)), hex(0x80559e03));
}

// Each call on a transaction without a request answers the object layer's
// code; the library (which would answer its own invalid-id code) is never
// asked.
TEST_F(OzmTrans, CallsWithoutARequestNeverReachTheLibrary) {
  HttpTrans t(&mem.ex);
  int32_t status = 0;
  bool known = false;
  uint64_t length = 0;
  uint32_t count = 0;
  char buf[16];
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"SetRequestHeader", [&] { return t.SetRequestHeader("A", "b"); }},
      {"AddRequestHeader", [&] { return t.AddRequestHeader("A", "b"); }},
      {"SetTimeout", [&] { return t.SetTimeout({1, 1, 1}); }},
      {"SetRequestContentType", [&] { return t.SetRequestContentType("text/plain"); }},
      {"SetRequestContentLength", [&] { return t.SetRequestContentLength(5); }},
      {"SendRequest", [&] { return t.SendRequest(&handle, "x", 1); }},
      {"GetResponseStatusCode", [&] { return t.GetResponseStatusCode(&handle, &status); }},
      {"GetResponseContentLength",
       [&] { return t.GetResponseContentLength(&handle, &known, &length); }},
      {"RecvResponse", [&] { return t.RecvResponse(&handle, buf, sizeof buf, &count); }},
      {"SkipResponse", [&] { return t.SkipResponse(&handle); }},
      {"Read", [&] { return t.Read(&handle, buf, sizeof buf, &count); }},
      {"Write", [&] { return t.Write(&handle, buf, sizeof buf, &count); }},
  };
  // Every call gives the same code, and no memory stays allocated.
  for (const auto& [name, call] : calls) EXPECT_EQ(hex(call()), hex(0x80559e04)) << name;
  EXPECT_EQ(mem.live(), 0u);
}

// A server that takes the request and never answers: a cancel from another
// thread ends the blocked call with the handle's code.
TEST_F(OzmTrans, CancelFromAnotherThreadEndsABlockedCall) {
  enum class Phase { Send, Status, Body };
  struct Case {
    const char* name;
    Phase phase;
    std::string answer;  // sent before the stall
  } cases[] = {
      {"waiting for the answer", Phase::Send, ""},
      {"waiting for the body", Phase::Body, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer reads the request, sends the optional partial answer, then drains without answering
    // further, so the client blocks until cancelled.
    Steps steps = {readStep()};
    if (!c.answer.empty()) steps.push_back(sendStep(c.answer));
    steps.push_back(drainStep());
    RawPeer peer({steps});
    Handle h;
    ASSERT_EQ(h.Init(), 0);
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, peer.url("/stall").c_str(), 0), 0);
    std::promise<void> blocking;
    std::future<int32_t> result = std::async(std::launch::async, [&]() -> int32_t {
      if (c.phase == Phase::Send) {
        // The signal comes before SendRequest. The waitRequests call below then makes sure the
        // peer has the request, so the cancel hits the wait for the answer.
        blocking.set_value();
        return t.SendRequest(&h, nullptr, 0);
      }
      int32_t ret = t.SendRequest(&h, nullptr, 0);
      if (ret < 0) {
        blocking.set_value();
        return ret;
      }
      char buf[3];
      uint32_t n = 0;
      // The 3-byte buffer takes exactly the "abc" sent. The signal comes only after that, so the
      // cancel falls in the wait for the other 997 announced bytes.
      ret = t.RecvResponse(&h, buf, sizeof buf, &n);  // the three bytes sent
      blocking.set_value();
      if (ret < 0) return ret;
      for (;;) {
        ret = t.RecvResponse(&h, buf, sizeof buf, &n);
        if (ret < 0 || n == 0) return ret;
      }
    });
    blocking.get_future().wait();
    ASSERT_EQ(peer.waitRequests(1).size(), 1u);
    h.Cancel(kCancel);
    EXPECT_EQ(hex(result.get()), hex(kCancel));
    t.Destroy();
    h.Destroy();
  }
}

TEST_F(OzmTrans, AHandleCancelledBeforeSendingSendsNothing) {
  // The peer is scripted for a single request, so whichever request reaches it first is the one it
  // reports.
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}});
  Handle h;
  ASSERT_EQ(h.Init(), 0);
  // Cancelled before any call is made on this handle.
  h.Cancel(kCancel);
  {
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, peer.url("/never").c_str(), 0), 0);
    EXPECT_EQ(hex(t.SendRequest(&h, nullptr, 0)), hex(kCancel));
    int32_t status = 0;
    EXPECT_EQ(hex(t.GetResponseStatusCode(&h, &status)), hex(kCancel));
  }
  // Nothing reached the server: a fresh handle's request is its first.
  HttpTrans t(&mem.ex);
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, peer.url("/first").c_str(), 0), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  auto reqs = peer.waitRequests(1);
  ASSERT_EQ(reqs.size(), 1u);
  // The first request the peer saw is /first, so the cancelled transaction sent nothing.
  EXPECT_EQ(reqs[0].second.substr(0, 11), "GET /first ");
  h.Destroy();
}

// Hostile servers: every lie ends in a code, never a crash or a body that
// the server did not announce.
TEST_F(OzmTrans, HostileServersGiveACode) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    Steps steps;
    int fails;         // 1: must fail; 0: must not; 2: may, but never passes more than announced
    std::string body;  // when it does not fail
  } cases[] = {
      {"closes mid-body", {readStep(), sendStep(ok + "Content-Length: 3000\r\n\r\n" + std::string(100, 'a')), closeStep()}, 1, ""},
      {"closes mid-chunk", {readStep(), sendStep(ok + "Transfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(50, 'c')), closeStep()}, 1, ""},
      {"chunk size garbage", {readStep(), sendStep(ok + "Transfer-Encoding: chunked\r\n\r\nZZ\r\nhello\r\n0\r\n\r\n"), drainStep()}, 1, ""},
      {"chunk longer than said", {readStep(), sendStep(ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n"), drainStep()}, 2, "hel"},
      {"not HTTP", {readStep(), sendStep("HELLO THERE\r\n\r\n"), closeStep()}, 1, ""},
      {"closes at once", {closeStep()}, 1, ""},
      {"oversized header", {readStep(), sendStep(ok + "X-Big: " + std::string(200000, 'h') + "\r\n\r\n"), drainStep()}, 1, ""},
      {"extra bytes after the body", {readStep(), sendStep(ok + "Content-Length: 5\r\n\r\nhelloEXTRA-BYTES"), drainStep()}, 0, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer({c.steps});
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
    // A receive time-out, so that peers which stall after a lie still end the call.
    ASSERT_EQ(t.SetTimeout({0, 3000000, 0}), 0);
    int32_t ret = t.SendRequest(&handle, nullptr, 0);
    int32_t status = 0;
    if (ret == 0) ret = t.GetResponseStatusCode(&handle, &status);
    std::string body;
    if (ret == 0) body = readBody(t, 256, nullptr, &ret);
    if (c.fails == 1) {
      EXPECT_LT(ret, 0) << "body: " << body;
    } else if (c.fails == 2) {
      // rfind(body, 0) == 0 means "hel" starts with the body read. A partial read is allowed, but
      // never more than the three announced bytes.
      EXPECT_EQ(c.body.rfind(body, 0), 0u) << body;
      if (ret == 0) {
        EXPECT_EQ(body, c.body);
      }
    } else {
      EXPECT_EQ(ret, 0);
      // Content-Length 5 bounds the body, so the trailing bytes are never returned.
      EXPECT_EQ(body, c.body);
    }
  }
  EXPECT_EQ(mem.live(), 0u);
}

// A JSON body read through the transaction as a stream: the whole body in
// as many reads as it takes.
TEST_F(OzmTrans, JsonBodiesAreParsedWholeThroughTheStream) {
  static const JsonDefRow kL0[] = {{1, nullptr, 1}, {0, nullptr, 0}};
  static const JsonDefRow kLn[] = {{1, nullptr, 1}, {2, nullptr, 1}, {0, nullptr, 0}};
  static const JsonDefRow* const kLevels[] = {kL0, kLn, kLn, kLn};
  static const JsonDef kDef = {kLevels, 4};
  std::string json = "{\"list\":[";
  for (int i = 0; i < 300; ++i) json += (i ? "," : "") + std::string("\"item-") + std::to_string(i) + "\"";
  json += "],\"last\":true}";
  // Large enough that the parser must read the body in several pieces.
  ASSERT_GT(json.size(), 3000u);
  put("doc.json", json);
  NginxPeer nginx("    root " + www_ + ";\n");
  ASSERT_TRUE(nginx.ok());
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(json, 700)),
                 drainStep()}});
  // A length-delimited body from nginx and a chunked one from the peer must both parse whole.
  for (const std::string& url : {nginx.url("/doc.json"), peer.url("/doc")}) {
    SCOPED_TRACE(url);
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, url.c_str(), 0), 0);
    ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
    JsonDocParser parser(mem.plain(), &kDef);
    // Parse pulls the body through the transaction and the handle.
    ASSERT_EQ(hex(parser.Parse(&handle, &t)), hex(0));
    JsonValue* root = nullptr;
    ASSERT_EQ(parser.GetResult(&root), 0);
    const JsonValue* list = root->GetObject()->GetField("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetArray()->GetItemNum(), 300);
    const JsonValue* last = root->GetObject()->GetField("last");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->GetBool()->Get());
    // The caller owns the parsed result and deletes it.
    delete root;
  }
}

TEST_F(OzmTrans, RunningOutOfMemoryWhileDiscardingGivesTheAllocatorsCode) {
  NginxPeer nginx("    location / { return 200 \"some body\"; }\n");
  ASSERT_TRUE(nginx.ok());
  HttpTrans t(&mem.ex);
  ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET, nginx.url("/").c_str(), 0), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  // Makes the next allocation, which is SkipResponse's scratch buffer, fail. failAfter(0) ends the
  // failures again.
  mem.failAfter(1);
  EXPECT_EQ(hex(t.SkipResponse(&handle)), hex(CountingOzmAllocator::kErrorCode));
  mem.failAfter(0);
  // With allocation working again, the same call discards the body, and nothing stays live.
  EXPECT_EQ(t.SkipResponse(&handle), 0);
  EXPECT_EQ(mem.live(), 0u);
}

// TLS: the test CA's certificate for "localhost" is taken; a self-signed,
// a wrong-host and an expired one are refused with the TLS codes.
TEST_F(OzmTrans, HttpsChecksTheServersCertificate) {
  NginxPeer nginx(tlsServerLines() + "    location / { return 200 \"secure\"; }\n", "ssl", "");
  ASSERT_TRUE(nginx.ok());
  {
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET,
                     ("https://localhost:" + std::to_string(nginx.port()) + "/").c_str(), 0), 0);
    // The test CA's certificate for localhost is accepted, and the body arrives.
    ASSERT_EQ(hex(t.SendRequest(&handle, nullptr, 0)), hex(0));
    EXPECT_EQ(readBody(t, 64), "secure");
  }
  TlsCert selfCa = makeCa(dir_, "selfca", "Self Test CA");
  TlsCertRequest req;
  // "self" is issued by a newly made CA instead of ca1.pem.
  TlsCert self = issueCert(dir_, "self", req, selfCa.certPath, selfCa.keyPath);
  // Names only elsewhere.test, while the client connects to localhost.
  req.dnsNames = {"elsewhere.test"};
  req.commonName = "elsewhere.test";
  TlsCert wrongHost = issueCert(dir_, "wrong", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  TlsCertRequest old;
  old.notBeforeDays = -30;
  // The validity period ended a day ago.
  old.notAfterDays = -1;
  TlsCert expired = issueCert(dir_, "expired", old, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  for (const auto& [name, cert] : {std::pair{"self-signed", self}, {"wrong host", wrongHost},
                                   {"expired", expired}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(cert.certPath.empty());
    TlsPeer server;
    ASSERT_TRUE(server.startSServer(cert, {"-www"})) << server.output();
    HttpTrans t(&mem.ex);
    ASSERT_EQ(t.Init(tmpl, VYK_HTTP_METHOD_GET,
                     ("https://localhost:" + std::to_string(server.port()) + "/").c_str(), 0), 0);
    const int32_t ret = t.SendRequest(&handle, nullptr, 0);
    EXPECT_LT(ret, 0);
    // All three refusals share the high half 0x8095.
    EXPECT_EQ(static_cast<uint32_t>(ret) >> 16, 0x8095u) << hex(ret);
  }
}

}  // namespace
}  // namespace vyk::test::http
