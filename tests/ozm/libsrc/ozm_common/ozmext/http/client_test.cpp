// The bearer-token client: the shared template's user agent and version,
// the user's token from the manager on every request (and the manager's
// request always deleted again), a cancel while the token is awaited,
// server refusals turned into result codes, online ids, and a token that
// never shows in any output.
#include <atomic>
#include <cstdarg>
#include <future>

#include "http/https_fixture.h"
#include "http/http_internal.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "support/nginx_peer.h"
#include "support/ozm_counting_allocator.h"
#include "support/ozm_token_doubles.h"
#include "support/wait.h"

namespace vyk::test::http {
namespace {

using namespace vyk::ozm;

// The code the cancel tests pass to Handle::Cancel. They expect each cancelled call to return
// exactly this value, which shows the handle's own code reaches the caller unchanged.
constexpr int32_t kCancel = static_cast<int32_t>(0x80551234);

// Formats a result as eight hex digits through uint32_t, so that failure messages show negative
// codes readably; for example, -1 becomes "ffffffff".
std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(v));
  return b;
}

// Builds an id from text. If SetOzmOnlineIdStr refuses the text, the current test fails but the id
// is still returned.
OzmOnlineId onlineId(const char* text) {
  OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr(text), 0);
  return id;
}

// The value of a header line in captured request bytes ("" when absent),
// and how many lines carry that name.
std::string headerValue(const std::string& req, const std::string& name, int* lines = nullptr) {
  std::string value;
  int n = 0;
  // Each match starts at the "\r\n" before the name. So the request line never matches, and
  // neither does a longer name ending in this one, such as "X-Authorization". start skips the
  // CRLF, the name and ": " (name.size() + 4). The value of the last match is the one returned.
  for (size_t at = req.find("\r\n" + name + ": "); at != std::string::npos;
       at = req.find("\r\n" + name + ": ", at + 1)) {
    ++n;
    size_t start = at + name.size() + 4;
    value = req.substr(start, req.find("\r\n", start) - start);
  }
  if (lines != nullptr) *lines = n;
  return value;
}

class OzmClient : public HttpsClientTest {
 protected:
  void SetUp() override {
    HttpsClientTest::SetUp();
    // The base SetUp can fail fatally without ending this function, so it stops here instead of
    // working on a half-built fixture.
    if (HasFatalFailure()) return;
    // The token double is reached through free functions and keeps its state between uses, so each
    // test starts with an empty call log and default answers.
    tokendouble::reset();
    ASSERT_EQ(client.Init(ctx_), 0);
    // The receive time-out goes on the client's own template, which every transaction in these
    // tests is initialised from.
    ASSERT_EQ(vykHttpSetRecvTimeOut(client.GetTemplate().GetId(), 30000000), 0);
    ASSERT_EQ(handle.Init(), 0);
  }
  void TearDown() override {
    // Objects are released in the reverse order of SetUp: the handle, then the client, then the
    // base fixture.
    handle.Destroy();
    client.Destroy();
    HttpsClientTest::TearDown();
  }
  // One GET with the user's token to a peer answering 204: the result of
  // SetRequestAccessToken and the request the peer saw.
  int32_t sendWithToken(const std::string& token, std::string* seen) {
    tokendouble::state().token = token;
    RawPeer peer({{readStep(), sendStep("HTTP/1.1 204 No Content\r\n\r\n"), drainStep()}});
    OzmHttpTrans t(&client, onlineId("alice"));
    EXPECT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET, peer.url("/api").c_str(), 0), 0);
    // The request goes out even when SetRequestAccessToken fails. Callers can then check that a
    // failed token call added no Authorization line at all.
    int32_t ret = t.SetRequestAccessToken(&handle);
    EXPECT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
    EXPECT_EQ(t.GetResultCode(&handle), 0);
    // waitRequests can return an empty list, so the guard keeps a silent peer from indexing past
    // the end.
    auto reqs = peer.waitRequests(1);
    *seen = reqs.empty() ? "" : reqs[0].second;
    return ret;
  }

  CountingOzmAllocator mem;
  OzmHttpClient client{&mem.ex};
  Handle handle;
};

TEST_F(OzmClient, RequestsCarryTheLibrarysUserAgentAndHttp11) {
  std::string seen;
  ASSERT_EQ(sendWithToken("t", &seen), 0);
  size_t size = 0;
  // The first call, with no buffer, only reports the size needed. The second call fills a buffer
  // of that size, and the resize then drops the terminating NUL.
  ASSERT_EQ(_vykHttpCreateUserAgentStr(nullptr, nullptr, &size), 0);
  std::string agent(size, '\0');
  ASSERT_EQ(_vykHttpCreateUserAgentStr(agent.data(), nullptr, &size), 0);
  agent.resize(std::strlen(agent.c_str()));
  EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "GET /api HTTP/1.1");
  EXPECT_EQ(headerValue(seen, "User-Agent"), agent);
  // Init on the client that SetUp already initialised is refused with this code.
  EXPECT_EQ(hex(client.Init(ctx_)), hex(0x80559e03));
}

TEST_F(OzmClient, TheUsersTokenGoesInABearerHeader) {
  struct Case {
    const char* name;
    std::string token;
    int32_t result;
    std::string header;  // "" when none may be sent
  } cases[] = {
      {"short", "abc.DEF-123", 0, "Bearer abc.DEF-123"},
      {"longest the record holds", std::string(255, 'k'), 0, "Bearer " + std::string(255, 'k')},
      {"record without its terminator", std::string(256, 'z'), kObjectErrorBufferTooSmall, ""},
  };
  // The cases sit at the edge of the record. A 255-byte token fits with its terminator; 256 bytes
  // do not. In that case SetRequestAccessToken returns kObjectErrorBufferTooSmall and the request
  // carries no Authorization line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tokendouble::reset();
    std::string seen;
    EXPECT_EQ(hex(sendWithToken(c.token, &seen)), hex(c.result));
    int lines = 0;
    EXPECT_EQ(headerValue(seen, "Authorization", &lines), c.header);
    EXPECT_EQ(lines, c.header.empty() ? 0 : 1);
    if (!c.header.empty()) {
      // "Bearer " is 7 characters, so a 255-byte token gives a 262-character value and the 11-byte
      // token gives 18.
      EXPECT_EQ(c.header.size(), 7 + std::min<size_t>(c.token.size(), 255));
    }
    // The manager saw its request made, used for this user and deleted.
    auto calls = tokendouble::calls();
    ASSERT_EQ(calls.size(), 3u);
    // "create " is seven characters, so substr(7) is the request id the double logged. The get and
    // delete lines must name that same id, and the get must name the user alice.
    const std::string id = calls[0].substr(7);
    EXPECT_EQ(calls[0], "create " + id);
    EXPECT_EQ(calls[1], "get " + id + " alice");
    EXPECT_EQ(calls[2], "delete " + id);
  }
}

TEST_F(OzmClient, ASecondTokenReplacesTheFirstHeader) {
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 204 No Content\r\n\r\n"), drainStep()}});
  OzmHttpTrans t(&client, onlineId("bob"));
  ASSERT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
  tokendouble::state().token = "first";
  ASSERT_EQ(t.SetRequestAccessToken(&handle), 0);
  tokendouble::state().token = "second";
  ASSERT_EQ(t.SetRequestAccessToken(&handle), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  auto reqs = peer.waitRequests(1);
  ASSERT_EQ(reqs.size(), 1u);
  int lines = 0;
  EXPECT_EQ(headerValue(reqs[0].second, "Authorization", &lines), "Bearer second");
  EXPECT_EQ(lines, 1);
}

TEST_F(OzmClient, ManagerFailuresPassThroughAndTheRequestIsDeleted) {
  struct Case {
    const char* name;
    bool managerUp;
    int32_t tokenAnswer;
    int32_t result;
    size_t calls;
  } cases[] = {
      {"manager not initialised", false, 0, kManagerErrorNotInitialized, 0},
      {"sign-in refused", true, static_cast<int32_t>(0x80559b21), static_cast<int32_t>(0x80559b21), 3},
      {"positive answer", true, 5, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tokendouble::reset();
    tokendouble::state().managerUp = c.managerUp;
    tokendouble::state().tokenAnswer = c.tokenAnswer;
    OzmAccessToken token;
    EXPECT_EQ(hex(OzmAccessToken::GetAccessToken(&handle, onlineId("carol"), &token)), hex(c.result));
    auto calls = tokendouble::calls();
    EXPECT_EQ(calls.size(), c.calls);
    if (!calls.empty()) {
      EXPECT_EQ(calls.back().substr(0, 7), "delete ");
    }
    // Only failing cases check that the output token was left empty.
    if (c.result < 0) {
      EXPECT_TRUE(token.IsEmpty());
    }
  }
}

// Cancelled while the manager works on the token, or before: the handle's
// code, the manager's request aborted and deleted, no header set.
TEST_F(OzmClient, CancelWhileTheTokenIsAwaited) {
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 204 No Content\r\n\r\n"), drainStep()}});
  // With blockUntilAbort, the double's token call waits until it is aborted. waitBlocked makes
  // sure the cancel lands while the call is inside the manager, not before it starts.
  tokendouble::state().blockUntilAbort = true;
  OzmHttpTrans t(&client, onlineId("dave"));
  ASSERT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
  std::future<int32_t> result =
      std::async(std::launch::async, [&] { return t.SetRequestAccessToken(&handle); });
  ASSERT_TRUE(tokendouble::waitBlocked());
  handle.Cancel(kCancel);
  EXPECT_EQ(hex(result.get()), hex(kCancel));
  auto calls = tokendouble::calls();
  // Four calls are expected: create, get, abort, delete. The abort and delete must name the id
  // that was created.
  ASSERT_EQ(calls.size(), 4u);
  const std::string id = calls[0].substr(7);
  EXPECT_EQ(calls[2], "abort " + id);
  EXPECT_EQ(calls[3], "delete " + id);

  // The handle stays cancelled: the next call answers at once, and still
  // deletes what it made.
  tokendouble::reset();
  // On an already cancelled handle only create and delete are logged. The get is never made, yet
  // the created request is still deleted.
  EXPECT_EQ(hex(t.SetRequestAccessToken(&handle)), hex(kCancel));
  calls = tokendouble::calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "delete " + calls[0].substr(7));
  // SendRequest on the cancelled handle also answers the handle's code at once.
  EXPECT_EQ(hex(t.SendRequest(&handle, nullptr, 0)), hex(kCancel));

  Handle fresh;
  ASSERT_EQ(fresh.Init(), 0);
  // A fresh handle sends normally. Neither token call succeeded, so the request has no
  // Authorization line.
  ASSERT_EQ(t.SendRequest(&fresh, nullptr, 0), 0);
  auto reqs = peer.waitRequests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(headerValue(reqs[0].second, "Authorization"), "");
  fresh.Destroy();
}

TEST_F(OzmClient, BuildAuthorizationHeaderFitsOrWritesNothing) {
  struct Case {
    size_t tokenLength;
    size_t bufferSize;
    int32_t result;
  } cases[] = {{263, 271, 0}, {264, 271, kObjectErrorBufferTooSmall}, {5, 13, 0},
               {5, 12, kObjectErrorBufferTooSmall}, {0, 8, 0}};
  for (const Case& c : cases) {
    const std::string token(c.tokenLength, 'q');
    std::vector<char> buf(c.bufferSize, '#');
    EXPECT_EQ(hex(OzmHttpTrans::BuildAuthorizationHeader(token.c_str(), buf.data(), buf.size())),
              hex(c.result))
        << c.tokenLength << " in " << c.bufferSize;
    if (c.result == 0) {
      EXPECT_EQ(std::string(buf.data()), "Bearer " + token);
    } else {
      // The buffer starts filled with '#'. A refused build leaves every byte NUL, so no partial
      // header is left behind.
      EXPECT_EQ(std::count(buf.begin(), buf.end(), '\0'), static_cast<long>(buf.size()));
    }
  }
}

TEST_F(OzmClient, RefusalsBecomeResultCodes) {
  // 5000 bytes of message text place the error code either before it or after it, for the two 400
  // cases.
  std::string pad(5000, 'p');
  // When the body's code is taken, it appears in the result: 2105868 is 0x20220C, giving
  // 0x8220220C. Otherwise the status is used: 503 (0x1F7) gives 0x82F001F7 and 400 gives
  // 0x82F00190. Status 600 and code 12582912 (0xC00000) give 0x82FFFFFF, and a code written as a
  // string is not taken.
  struct Case {
    const char* name;
    int status;
    std::string body;
    int32_t result;
  } cases[] = {
      {"no content", 204, "", 0},
      {"not found with an error object", 404, R"({"error":{"code":2105868,"message":"gone"}})",
       static_cast<int32_t>(0x8220220C)},
      {"unavailable, empty", 503, "", static_cast<int32_t>(0x82F001F7)},
      {"status 600", 600, "nothing here", static_cast<int32_t>(0x82FFFFFF)},
      {"code past the first 4095 bytes", 400,
       R"({"error":{"message":")" + pad + R"(","code":2105868}})", static_cast<int32_t>(0x82F00190)},
      {"code within a 5000-byte body", 400,
       R"({"error":{"code":2105868,"message":")" + pad + R"("}})", static_cast<int32_t>(0x8220220C)},
      {"code out of range", 404, R"({"error":{"code":12582912}})", static_cast<int32_t>(0x82FFFFFF)},
      {"code forged as text", 401, R"({"error":{"code":"2105868"}})", static_cast<int32_t>(0x82F00191)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = "HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: " +
                               std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    RawPeer peer({{readStep(), sendStep(answer), drainStep()}});
    OzmHttpTrans t(&client, onlineId("erin"));
    ASSERT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
    ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
    EXPECT_EQ(hex(t.GetResultCode(&handle)), hex(c.result));
    // Nothing from the allocator stays live, so whatever GetResultCode allocated to read an error
    // body is freed before it returns.
    EXPECT_EQ(mem.live(), 0u);
  }
  // Success leaves the body to the caller.
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"), drainStep()}});
  OzmHttpTrans t(&client, onlineId("erin"));
  ASSERT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  // After a 200, GetResultCode leaves the body unread, so RecvResponse still returns all three
  // bytes.
  ASSERT_EQ(t.GetResultCode(&handle), 0);
  char buf[8] = {};
  uint32_t n = 0;
  ASSERT_EQ(t.RecvResponse(&handle, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "abc");
}

TEST_F(OzmClient, NoBufferForTheErrorBodyGivesTheAllocatorsCode) {
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 500 X\r\nContent-Length: 2\r\n\r\n{}"), drainStep()}});
  OzmHttpTrans t(&client, onlineId("erin"));
  ASSERT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET, peer.url("/").c_str(), 0), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  // Makes the first allocation from here on fail, which is the one for reading the 500's body.
  // failAfter(0) afterwards ends the injected failures.
  mem.failAfter(1);
  EXPECT_EQ(hex(t.GetResultCode(&handle)), hex(CountingOzmAllocator::kErrorCode));
  mem.failAfter(0);
}

// Over TLS to nginx: the token arrives, a refusal is decoded.
TEST_F(OzmClient, BearerRequestOverTls) {
  const std::string log = dir_ + "/auth.log";
  // The log format records only the Authorization value, one line per request. The location
  // refuses with code 2105857 (0x202201), hence the expected 0x82202201.
  NginxPeer nginx(tlsServerLines() + "    access_log " + log + " auth;\n" +
                      "    location / { default_type application/json;\n"
                      "      return 401 '{\"error\":{\"code\":2105857}}'; }\n",
                  "ssl", "  log_format auth '$http_authorization';\n");
  ASSERT_TRUE(nginx.ok());
  tokendouble::state().token = "tls-token";
  OzmHttpTrans t(&client, onlineId("frank"));
  ASSERT_EQ(t.Init(client.GetTemplate(), VYK_HTTP_METHOD_GET,
                   ("https://localhost:" + std::to_string(nginx.port()) + "/v1").c_str(), 0), 0);
  ASSERT_EQ(t.SetRequestAccessToken(&handle), 0);
  ASSERT_EQ(t.SendRequest(&handle, nullptr, 0), 0);
  EXPECT_EQ(hex(t.GetResultCode(&handle)), hex(0x82202201));
  std::string logged;
  // nginx writes its log line only after answering, so the test polls until the file has content.
  waitUntil([&] { return !(logged = readHostFile(log)).empty(); });
  EXPECT_EQ(logged, "Bearer tls-token\n");
}

// Neither the token nor the header made from it shows in the daemon's
// output or the HTTP library's debug output.
std::string g_debug;
// Formats each debug line into 1024 bytes, truncating anything longer, and appends it to g_debug.
// It returns vsnprintf's full length.
int captureDebug(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_debug += line;
  return n;
}

TEST_F(OzmClient, TheTokenNeverShowsInOutput) {
  // Installed before the request so debug output from the whole exchange is captured. It is
  // removed again once capture ends.
  ASSERT_EQ(vykHttpDbgSetPrintf(captureDebug), 0);
  const std::string secret = "s3cr3t-T0KEN-value";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string seen;
  int32_t ret = sendWithToken(secret, &seen);
  // The statistics dumps run while stdout and stderr are still captured, so their output is
  // searched as well.
  vykHttpDbgShowStat();
  vykHttpDbgShowRequestStat();
  vykHttpDbgShowConnectionStat();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  vykHttpDbgSetPrintf(nullptr);
  ASSERT_EQ(ret, 0);
  // The header did carry the secret, so its absence from the outputs below cannot come from it
  // never being sent.
  EXPECT_EQ(headerValue(seen, "Authorization"), "Bearer " + secret);
  EXPECT_EQ(out.find(secret), std::string::npos);
  EXPECT_EQ(err.find(secret), std::string::npos);
  EXPECT_EQ(g_debug.find(secret), std::string::npos);
}

TEST(OzmOnlineIdValue, TextsUpTo16Characters) {
  OzmOnlineId id;
  EXPECT_TRUE(id.IsEmpty());
  // Sixteen characters is the longest text accepted.
  ASSERT_EQ(id.SetOzmOnlineIdStr("0123456789abcdef"), 0);
  VykOzmOnlineId record{};
  std::memcpy(record.data, "0123456789abcdef", 16);
  // The id and the record compare equal even though byte 17 differs, so comparison covers only the
  // text bytes.
  record.data[17] = 'r';  // reserved bytes do not count
  EXPECT_TRUE(id == record);
  EXPECT_TRUE(record == id);
  EXPECT_FALSE(id != OzmOnlineId(record));
  // Seventeen characters are refused with this code, and the next check shows the id kept its
  // previous value.
  EXPECT_EQ(hex(id.SetOzmOnlineIdStr("0123456789abcdefg")), hex(0x80559e11));
  EXPECT_TRUE(id == record);
  EXPECT_EQ(hex(id.SetOzmOnlineIdStr(nullptr)), hex(0x80559e11));
  ASSERT_EQ(id.SetOzmOnlineIdStr("short"), 0);
  EXPECT_TRUE(id != record);
  EXPECT_EQ(std::string(id.Get().data), "short");
  id.Clear();
  EXPECT_TRUE(id.IsEmpty());
  VykOzmOnlineId reservedOnly{};
  // An id whose only set byte is reserved still counts as empty.
  reservedOnly.data[18] = 7;
  EXPECT_TRUE(OzmOnlineId(reservedOnly).IsEmpty());
}

TEST(OzmOnlineIdValue, FromTheManagerOnlyOnSuccess) {
  tokendouble::reset();
  // The double maps user 5 to "grace". User 6 has no entry.
  tokendouble::state().onlineIdOfUser[5] = "grace";
  OzmOnlineId id = onlineId("before");
  VykOzmOnlineId record{};
  ASSERT_EQ(OzmOnlineId::GetOzmOnlineId(User(5), &id), 0);
  EXPECT_EQ(std::string(id.Get().data), "grace");
  ASSERT_EQ(OzmOnlineId::GetOzmOnlineId(User(5), &record), 0);
  EXPECT_EQ(std::string(record.data), "grace");
  // An unknown user gives an error, and the id keeps "grace" from the previous call.
  EXPECT_EQ(hex(OzmOnlineId::GetOzmOnlineId(User(6), &id)), hex(0x80559b01));
  EXPECT_EQ(std::string(id.Get().data), "grace");
  tokendouble::state().managerUp = false;
  // With the manager down a different code comes back, and the id is again untouched.
  EXPECT_EQ(hex(OzmOnlineId::GetOzmOnlineId(User(5), &id)), hex(0x80550002));
  EXPECT_EQ(std::string(id.Get().data), "grace");
}

}  // namespace
}  // namespace vyk::test::http
