// One transaction from send to the end of the body against the scripted
// raw peer: bodies, keep-alive and the resend, response headers that
// misbehave, the request's life, the lease, time-outs, aborts and deletes.
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <future>

#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

// One of the two codes a blocking call can end with after another thread's abort; the abort tests
// accept either this one or VYK_HTTP_ERROR_ABORTED.
constexpr int32_t kNetAborted = static_cast<int32_t>(0x80410104u);
// The code the send returns, and keeps as the request's last error, when nothing listens on the
// target port.
constexpr int32_t kNetRefused = static_cast<int32_t>(0x8041013du);

std::string ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

// Everything after the first blank line of a logged request; the request must contain "\r\n\r\n".
std::string bodyOf(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

// Reads the error the library stored for the request, and fails the test if the query itself does
// not succeed.
int32_t lastErrno(int32_t req) {
  int32_t e = 0;
  EXPECT_EQ(vykHttpGetLastErrno(req, &e), 0);
  return e;
}

// ---------------------------------------------------------------------------
// Bodies.

TEST(HttpBodies, PostInTwoCallsWithCutAndMissingPieces) {
  // One connection's script: read the request, answer "done", then keep reading until the client
  // goes.
  RawPeer peer({{readStep(), sendStep(ok("done")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  // The declared length of 10 fixes how many body bytes the sends must supply in total.
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_POST, "/p", 10);
  ASSERT_GT(req, 0);
  // The first piece leaves 6 of the 10 bytes outstanding, so the send reports progress rather than
  // completion.
  EXPECT_GE(vykHttpSendRequest(req, "abcd", 4), 0);
  // A missing or empty piece leaves the request waiting for the next one.
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 6), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpSendRequest(req, "efghij", 0), VYK_HTTP_ERROR_INVALID_VALUE);
  int32_t status = 0;
  // Until the last piece is out no response has been read, so the status query still answers
  // BEFORE_SEND.
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), VYK_HTTP_ERROR_BEFORE_SEND);
  // The piece is cut to what is outstanding.
  EXPECT_EQ(vykHttpSendRequest(req, "efghijXXXX", 10), 0);
  // Once the outstanding bytes went out, the same send also read the response header, so the
  // status is ready.
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
  EXPECT_EQ(status, 200);
  int32_t last = 1;
  EXPECT_EQ(readAll(req, &last), "done");
  EXPECT_EQ(last, 0);
  auto r = peer.waitRequests(1);
  ASSERT_EQ(r.size(), 1u);
  // The peer saw exactly 4 + 6 = 10 bytes: the "XXXX" beyond the declared length never left the
  // client.
  EXPECT_EQ(bodyOf(r[0].second), "abcdefghij");
}

TEST(HttpBodies, ChunkedRequestBodyIsFramedAndArrivesWhole) {
  RawPeer peer({{readStep(), sendStep(ok("")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_PUT, "/c", 0);
  // Chunked framing has to be switched on before the first send, since the header carries it.
  ASSERT_EQ(vykHttpSetChunkedTransferEnabled(req, 1), 0);
  EXPECT_GE(vykHttpSendRequest(req, "hello", 5), 0);
  std::string big(300, 'z');
  // 300 bytes is 0x12c, so this chunk's size line reads "12c".
  EXPECT_GE(vykHttpSendRequest(req, big.data(), big.size()), 0);
  // An empty call ends the body with the zero-size chunk and then waits for the response.
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  auto r = peer.waitRequests(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].second.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // A chunked body must not also announce a length.
  EXPECT_EQ(r[0].second.find("Content-Length"), std::string::npos);
  EXPECT_EQ(bodyOf(r[0].second), "5\r\nhello\r\n12c\r\n" + big + "\r\n0\r\n\r\n");
}

TEST(HttpBodies, CloseDelimitedBodyAndHttp10ClosesTheConnection) {
  // HTTP/1.0 without a length: the body runs until the peer closes connection 0.
  RawPeer peer({{readStep(), sendStep("HTTP/1.0 200 OK\r\n\r\nuntil the close"), closeStep()},
                {readStep(), sendStep(ok("second")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  int32_t result = -1;
  // Starts at 9 so the check below proves the query writes 0 when there is no length.
  uint64_t len = 9;
  EXPECT_EQ(vykHttpGetResponseContentLength(req, &result, &len), 0);
  // The result values seen in these tests: 0 for a known length, 1 for none, 2 for chunked.
  EXPECT_EQ(result, 1);  // no length
  EXPECT_EQ(len, 0u);
  int32_t last = 1;
  // Read in 5-byte pieces, so the close-delimited body arrives over several calls before the read
  // returns 0.
  EXPECT_EQ(readAll(req, &last, 5), "until the close");
  EXPECT_EQ(last, 0);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  // The closed connection is not reused: the next request opens another.
  int32_t req2 = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req2, nullptr, 0), 0);
  EXPECT_EQ(readAll(req2), "second");
  auto r = peer.waitRequests(2);
  ASSERT_EQ(r.size(), 2u);
  // The second request was logged on connection 1, proving the closed socket was dropped rather
  // than reused.
  EXPECT_EQ(r[1].first, 1);
}

// A peer that closes before the announced length: the read fails and the
// connection is not kept.
TEST(HttpBodies, ShortBodyFailsTheRead) {
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"),
                 closeStep()},
                {readStep(), sendStep(ok("fresh")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  int32_t last = 0;
  readAll(req, &last);
  EXPECT_EQ(last, VYK_HTTP_ERROR_BAD_RESPONSE);
  EXPECT_EQ(lastErrno(req), VYK_HTTP_ERROR_BAD_RESPONSE);
  char b[4];
  EXPECT_EQ(vykHttpReadData(req, b, sizeof b), VYK_HTTP_ERROR_BAD_RESPONSE);
  int32_t req2 = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req2, nullptr, 0), 0);
  EXPECT_EQ(readAll(req2), "fresh");
}

// ---------------------------------------------------------------------------
// Keep-alive and the resend.

TEST(HttpKeepAlive, SilentCloseOnAReusedConnectionIsResentOnce) {
  // Connection 0 answers /1 and closes after reading /2; connection 1 answers the resent /2 and
  // closes after reading /3; connection 2 reads the resent /3 and closes.
  RawPeer peer({{readStep(), sendStep(ok("one")), readStep(), closeStep()},
                {readStep(), sendStep(ok("two")), readStep(), closeStep()},
                {readStep(), closeStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t r1 = vykHttpCreateRequest(conn, 0, "/1", 0);
  ASSERT_EQ(vykHttpSendRequest(r1, nullptr, 0), 0);
  EXPECT_EQ(readAll(r1), "one");
  // Reused, closed without an answer, resent on a new connection.
  int32_t r2 = vykHttpCreateRequest(conn, 0, "/2", 0);
  ASSERT_EQ(vykHttpSendRequest(r2, nullptr, 0), 0);
  EXPECT_EQ(readAll(r2), "two");
  // Reused, closed; the resend's fresh connection closes silently too.
  int32_t r3 = vykHttpCreateRequest(conn, 0, "/3", 0);
  // The resend happens at most once: its fresh connection failing too ends the send with
  // BAD_RESPONSE.
  EXPECT_EQ(vykHttpSendRequest(r3, nullptr, 0), VYK_HTTP_ERROR_BAD_RESPONSE);
  EXPECT_EQ(lastErrno(r3), VYK_HTTP_ERROR_BAD_RESPONSE);
  auto r = peer.waitRequests(5);
  ASSERT_EQ(r.size(), 5u);
  std::vector<int> conns;
  for (auto& q : r) conns.push_back(q.first);
  // Five logged requests: /1 and /2 on 0, the resent /2 and /3 on 1, the resent /3 on 2.
  EXPECT_EQ(conns, (std::vector<int>{0, 0, 1, 1, 2}));
}

TEST(HttpKeepAlive, NoResendWhenEarlierBodyPiecesWentOut) {
  RawPeer peer({{readStep(), sendStep(ok("one")), headCloseStep()},
                {readStep(), sendStep(ok("unexpected")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t r1 = vykHttpCreateRequest(conn, 0, "/1", 0);
  ASSERT_EQ(vykHttpSendRequest(r1, nullptr, 0), 0);
  EXPECT_EQ(readAll(r1), "one");
  int32_t r2 = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_POST, "/2", 8);
  // The first 4 of the 8 declared bytes are accepted before the failure shows.
  EXPECT_GE(vykHttpSendRequest(r2, "1234", 4), 0);  // taken by the dying socket
  // Waiting for the peer's second log entry makes sure the socket is dead before the second piece
  // goes out.
  ASSERT_EQ(peer.waitRequests(2).size(), 2u);        // the peer has closed
  // Part of the body already went out on the dead socket, so the failure is returned instead of a
  // silent resend.
  int32_t ret = vykHttpSendRequest(r2, "5678", 4);
  EXPECT_LT(ret, 0);
  EXPECT_EQ(lastErrno(r2), ret);
  // The half-sent request was not sent again on a fresh connection.
  for (auto& q : peer.requests()) EXPECT_EQ(q.first, 0) << q.second;
}

TEST(HttpKeepAlive, IdleConnectionClosedByThePeerIsNotReused) {
  RawPeer peer({{readStep(), sendStep(ok("one")), closeStep()},
                {readStep(), sendStep(ok("two")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t r1 = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(r1, nullptr, 0), 0);
  EXPECT_EQ(readAll(r1), "one");
  // Gives the peer's close time to reach the client while the connection sits idle, so the next
  // send must notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int32_t r2 = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(r2, nullptr, 0), 0);
  EXPECT_EQ(readAll(r2), "two");
  auto r = peer.waitRequests(2);
  ASSERT_EQ(r.size(), 2u);
  // The second request went out on connection 1, not on the socket the peer had closed.
  EXPECT_EQ(r[1].first, 1);
}

// ---------------------------------------------------------------------------
// Response headers.

TEST(HttpResponseHeader, LineFeedsInterimResponsesAndHttp09) {
  struct Case {
    const char* what;
    std::string response;
    // When set, HTTP/0.9 mode is switched on, in which bytes without a status line are taken whole
    // as a 200 body.
    bool http09;
    int32_t status;
    std::string body;
  } cases[] = {
      {"LF line ends", "HTTP/1.1 201 Made\nContent-Length: 2\n\nhi", false, 201, "hi"},
      {"interim responses skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Busy\r\nX: y\r\n\r\n" + ok("final"), false, 200,
       "final"},
      {"no header at all", "raw body bytes", true, 200, "raw body bytes"},
      {"a header in HTTP/0.9 mode", ok("normal"), true, 200, "normal"},
  };
  // Each case gets its own peer and client, so no state carries over between cases.
  for (const Case& c : cases) {
    RawPeer peer({{readStep(), sendStep(c.response), closeStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
    // The HTTP/0.9 switch has to be set before the send that reads the answer.
    if (c.http09) {
      ASSERT_EQ(vykHttpSetHttp09Enabled(req, 1), 0);
    }
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0) << c.what;
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(readAll(req), c.body) << c.what;
  }
}

TEST(HttpResponseHeader, MisbehavingPeersEndWithACode) {
  const std::string kb(1024, 'a');
  struct Case {
    const char* what;
    Steps steps;
    // The code expected alike from the send, the stored last error and the status query.
    int32_t send;
  } cases[] = {
      {"garbage status line", {readStep(), sendStep("HTTX/1.1 200 OK\r\n\r\n"), closeStep()},
       VYK_HTTP_ERROR_PARSE_BAD_LINE},
      {"status without digits", {readStep(), sendStep("HTTP/1.1 abc OK\r\n\r\n"), closeStep()},
       VYK_HTTP_ERROR_PARSE_BAD_LINE},
      {"close inside the header", {readStep(), sendStep("HTTP/1.1 200 OK\r\nX: y"), closeStep()},
       VYK_HTTP_ERROR_BAD_RESPONSE},
      {"close before any byte on a fresh connection", {readStep(), closeStep()},
       VYK_HTTP_ERROR_BAD_RESPONSE},
      {"megabyte header",
       {readStep(), sendStep("HTTP/1.1 200 OK\r\n"), sendRepStep("X: " + kb + "\r\n", 1024),
        closeStep()},
       VYK_HTTP_ERROR_HEADER_TOO_LONG},
      {"CR LF flood", {readStep(), sendStep("HTTP/1.1 200 OK"), sendRepStep("\r", 100000), closeStep()},
       VYK_HTTP_ERROR_HEADER_TOO_LONG},
      {"length with a letter", {readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nab"),
                                closeStep()},
       VYK_HTTP_ERROR_BAD_RESPONSE},
      {"length beyond 63 bits",
       {readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"),
        closeStep()},
       VYK_HTTP_ERROR_BAD_RESPONSE},
      {"negative length",
       {readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"), closeStep()},
       VYK_HTTP_ERROR_BAD_RESPONSE},
  };
  for (const Case& c : cases) {
    // Every peer has a clean second connection, so the recovery check after each failure has
    // something to talk to.
    RawPeer peer({c.steps, {readStep(), sendStep(ok("recovered")), drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), c.send) << c.what;
    EXPECT_EQ(lastErrno(req), c.send) << c.what;
    int32_t status = 0;
    // After a failed send the status query answers the stored error, not a status.
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), c.send) << c.what;
    // The same connection object works again on a fresh socket.
    int32_t next = vykHttpCreateRequest(conn, 0, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(next, nullptr, 0), 0) << c.what;
    EXPECT_EQ(readAll(next), "recovered") << c.what;
  }
}

// Bytes after the announced body are never taken as the next response:
// the next request runs on a fresh socket.
TEST(HttpResponseHeader, BytesAfterTheBody) {
  const struct {
    const char* what;
    std::string extra;
  } cases[] = {
      {"a forged response", ok("forged")},
      {"a stray line end", "\r\n"},
      {"junk with a blank line", "trailing junk\r\n\r\n"},
      {"more than the receive buffer", std::string(70000, 'j')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Connection 0 would answer a second request with "forged", so reading "clean" below proves
    // the stray bytes made the client give up that socket.
    RawPeer peer({{readStep(), sendStep(ok("ab") + c.extra), readStep(), sendStep(ok("forged")),
                   drainStep()},
                  {readStep(), sendStep(ok("clean")), drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t r1 = vykHttpCreateRequest(conn, 0, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(r1, nullptr, 0), 0);
    EXPECT_EQ(readAll(r1), "ab");
    int32_t r2 = vykHttpCreateRequest(conn, 0, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(r2, nullptr, 0), 0);
    EXPECT_EQ(readAll(r2), "clean");
    // The second request went out on connection 1; connection 0 only saw
    // the first (and its close, logged as an empty read).
    std::vector<int> sentOn;
    // Empty entries are the peer noting the close, not requests, and are left out.
    for (auto& q : peer.requests())
      if (!q.second.empty()) sentOn.push_back(q.first);
    EXPECT_EQ(sentOn, (std::vector<int>{0, 1}));
  }
}

// Two "Content-Length" fields: equal ones frame the body, differing ones
// leave its end in doubt and fail the request.
TEST(HttpResponseHeader, RepeatedContentLength) {
  const struct {
    const char* what;
    std::string response;
    int32_t send;
  } cases[] = {
      {"equal", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 0},
      {"first shorter", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 8\r\n\r\nabforged",
       VYK_HTTP_ERROR_BAD_RESPONSE},
      {"first longer", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Length: 2\r\n\r\nabforged",
       VYK_HTTP_ERROR_BAD_RESPONSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A single-connection script: a request that fails does not get a second connection.
    RawPeer peer({{readStep(), sendStep(c.response), drainStep()}});
    Client client;
    int32_t req = vykHttpCreateRequest(client.conn(peer.url()), 0, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), c.send);
    // Only equal repeats give a body; with differing lengths the send itself fails and stores its
    // error.
    if (c.send == 0) {
      EXPECT_EQ(readAll(req), "ab");
    } else {
      EXPECT_EQ(lastErrno(req), c.send);
    }
  }
}

// 204 and 304 end at their header, with or without a length and after
// interim answers, and the connection goes on serving.
TEST(HttpResponseHeader, NoContentAndNotModifiedCarryNoBody) {
  const struct {
    const char* what;
    std::string response;
    int32_t status;
  } cases[] = {
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"304", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", 304},
      {"304 with the length of the stored body",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", 304},
      {"interim answers before a 204",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: </s>\r\n\r\n"
       "HTTP/1.1 204 No Content\r\n\r\n",
       204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One connection serves both requests, so the second answer can arrive only if the client
    // consumed no body bytes from the first.
    RawPeer peer({{readStep(), sendStep(c.response), readStep(), sendStep(ok("next")), drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    int32_t status = 0;
    EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, c.status);
    char b[8];
    // Even the 304 with Content-Length 50 reads 0 bytes at once: these statuses end at their
    // header.
    EXPECT_EQ(vykHttpReadData(req, b, sizeof b), 0);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(getStatus(conn, "/"), 200);
    auto r = peer.waitRequests(2);
    ASSERT_EQ(r.size(), 2u);
    // The follow-up went out on connection 0, proving no leftover body bytes were awaited or
    // skipped.
    EXPECT_EQ(r[1].first, 0);  // kept alive
  }
}

TEST(HttpResponseHeader, HeaderAtTheSizeLimit) {
  // 5000 bytes exactly with the default maximum of 5000.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: ";
  // head is 17 + 19 + 3 = 39 bytes, so pad is 5000 - 39 - 4 = 4957 and the header with its blank
  // line is exactly 5000.
  std::string pad(5000 - head.size() - 4, 'p');
  std::string exact = head + pad + "\r\n\r\n";
  ASSERT_EQ(exact.size(), 5000u);
  // One byte shorter: 4999 bytes, just under the limit.
  std::string under = head + pad.substr(1) + "\r\n\r\n";
  RawPeer peer({{readStep(), sendStep(exact), closeStep()}, {readStep(), sendStep(under), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  // A header of exactly the maximum is refused, so the limit excludes 5000 itself; the refusal
  // closes connection 0.
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), VYK_HTTP_ERROR_HEADER_TOO_LONG);
  int32_t req2 = vykHttpCreateRequest(conn, 0, "/", 0);
  EXPECT_EQ(vykHttpSendRequest(req2, nullptr, 0), 0);
  char* all = nullptr;
  size_t size = 0;
  EXPECT_EQ(vykHttpGetAllResponseHeaders(req2, &all, &size), 0);
  // The size returned counts a terminating NUL: 4999 + 1.
  EXPECT_EQ(size, under.size() + 1);
  EXPECT_EQ(std::string(all), under);
}

// ---------------------------------------------------------------------------
// The request's life.

TEST(HttpRequestLife, FinishedBySendAndAnswersAfterwards) {
  // One connection answers three requests: a HEAD announcing 5 body bytes it never sends, an empty
  // 200, and a chunked header.
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), readStep(),
                 sendStep(ok("")), readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t head = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_HEAD, "/", 0);
  int32_t result = -1;
  uint64_t len = 1;
  // No response yet, so the length query has nothing to report.
  EXPECT_EQ(vykHttpGetResponseContentLength(head, &result, &len), VYK_HTTP_ERROR_BEFORE_SEND);
  EXPECT_EQ(vykHttpSetRequestContentLength(head, 0), 0);
  ASSERT_EQ(vykHttpSendRequest(head, nullptr, 0), 0);
  // The request's own length can only be changed before the send.
  EXPECT_EQ(vykHttpSetRequestContentLength(head, 0), VYK_HTTP_ERROR_AFTER_SEND);
  EXPECT_EQ(vykHttpGetResponseContentLength(head, &result, &len), 0);
  EXPECT_EQ(result, 0);
  // A HEAD reports the announced length although no body follows it.
  EXPECT_EQ(len, 5u);
  char b[8];
  // Reading a body from a HEAD request is refused with its own code.
  EXPECT_EQ(vykHttpReadData(head, b, sizeof b), VYK_HTTP_ERROR_HEAD_BODY);
  // A send after the finish fails, then answers the stored error.
  EXPECT_EQ(vykHttpSendRequest(head, nullptr, 0), VYK_HTTP_ERROR_AFTER_FINISH);
  // A second send after the finish gets the same code, which is also what the request stores.
  EXPECT_EQ(vykHttpSendRequest(head, nullptr, 0), VYK_HTTP_ERROR_AFTER_FINISH);
  EXPECT_EQ(lastErrno(head), VYK_HTTP_ERROR_AFTER_FINISH);

  int32_t empty = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(empty, nullptr, 0), 0);
  // An empty body reads 0 at once, ending the request.
  EXPECT_EQ(vykHttpReadData(empty, b, sizeof b), 0);
  EXPECT_EQ(vykHttpDeleteRequest(empty), 0);

  // Chunked: the length query says so (the body itself is another
  // decoder's work).
  int32_t chunked = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(chunked, nullptr, 0), 0);
  EXPECT_EQ(vykHttpGetResponseContentLength(chunked, &result, &len), 0);
  EXPECT_EQ(result, 2);
  auto r = peer.waitRequests(3);
  ASSERT_EQ(r.size(), 3u);
  // All three shared connection 0: the HEAD's announced 5 bytes were never waited for, or the
  // later answers would have been misread.
  for (auto& q : r) EXPECT_EQ(q.first, 0);  // one connection for all three
}

TEST(HttpRequestLife, EarlyQuestionsAndBadIds) {
  Client client;
  // This request is never sent, so nothing ever connects to port 9.
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "127.0.0.1", "http", 9, 1);
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  int32_t status = 0;
  char* all = nullptr;
  size_t size = 0;
  char b[4];
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), VYK_HTTP_ERROR_BEFORE_SEND);
  EXPECT_EQ(vykHttpGetAllResponseHeaders(req, &all, &size), VYK_HTTP_ERROR_BEFORE_SEND);
  EXPECT_EQ(vykHttpReadData(req, b, sizeof b), VYK_HTTP_ERROR_BEFORE_SEND);
  // A connection id is not a request id, so the send rejects it.
  EXPECT_EQ(vykHttpSendRequest(conn, nullptr, 0), VYK_HTTP_ERROR_INVALID_ID);
  EXPECT_EQ(vykHttpReadData(req, nullptr, 4), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpCreateConnection(client.tmpl(), nullptr, "http", 80, 1),
            VYK_HTTP_ERROR_INVALID_VALUE);
  // Only schemes the library knows are accepted; "ftp" gets a negative code.
  EXPECT_LT(vykHttpCreateConnection(client.tmpl(), "h", "ftp", 80, 1), 0);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  // Each id can be deleted once; the second delete finds it gone.
  EXPECT_EQ(vykHttpDeleteRequest(req), VYK_HTTP_ERROR_INVALID_ID);
  EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  EXPECT_EQ(vykHttpDeleteConnection(conn), VYK_HTTP_ERROR_INVALID_ID);
}

// ---------------------------------------------------------------------------
// Lease, connect and time-outs.

TEST(HttpLease, BusyConnectionWaitsItsConnectTimeOut) {
  RawPeer peer({{readStep(), sendStep(ok("0123456789")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t first = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(first, nullptr, 0), 0);  // holds the lease until its body is read
  int32_t second = vykHttpCreateRequest(conn, 0, "/", 0);
  // The timing checks below expect this value to mean about 300 ms of waiting for the lease.
  ASSERT_EQ(vykHttpSetConnectTimeOut(second, 300000), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykHttpSendRequest(second, nullptr, 0), VYK_HTTP_ERROR_BUSY);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
  // The lower bound leaves 50 ms slack under the 300 ms wait, the upper one room for a loaded
  // machine.
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 3000);
  // Non-blocking: at once.
  int32_t third = vykHttpCreateRequest(conn, 0, "/", 0);
  // A non-blocking request does not wait for the lease at all.
  ASSERT_EQ(vykHttpSetNonblock(third, 1), 0);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykHttpSendRequest(third, nullptr, 0), VYK_HTTP_ERROR_BUSY);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  // Reading the first body to its end still works, and it releases the lease.
  EXPECT_EQ(readAll(first), "0123456789");
}

TEST(HttpFailures, RefusedConnectAndSilentPeer) {
  // A port with nothing listening.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &al), 0);
  close(s);
  Client client;
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "127.0.0.1", "http", ntohs(a.sin_port), 1);
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), kNetRefused);
  EXPECT_EQ(lastErrno(req), kNetRefused);

  // The peer reads the request, then stays silent for 5 before closing, longer than the 1 s
  // receive time-out set below.
  RawPeer peer({{readStep(), sleepStep(5), closeStep()}});
  int32_t conn2 = client.conn(peer.url());
  int32_t slow = vykHttpCreateRequest(conn2, 0, "/", 0);
  ASSERT_EQ(vykHttpSetRecvTimeOut(slow, 1000000), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykHttpSendRequest(slow, nullptr, 0), VYK_HTTP_ERROR_TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(lastErrno(slow), VYK_HTTP_ERROR_TIMEOUT);
}

TEST(HttpFailures, ConnectToAFullAcceptQueueTimesOut) {
  // A listener that never accepts; its queue is filled first.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog of 0, the four connects below fill the accept queue, so a later connect stays
  // unanswered.
  ASSERT_EQ(listen(l, 0), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &al), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  // Gives the filler handshakes time to occupy the queue before the client tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client client;
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "127.0.0.1", "http", ntohs(a.sin_port), 1);
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSetConnectTimeOut(req, 1000000), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), VYK_HTTP_ERROR_TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 4000);
  // An abort ends the same wait early.
  int32_t req2 = vykHttpCreateRequest(conn, 0, "/", 0);
  // A 10 s time-out that the abort after 300 ms must cut short; the 3 s bound below checks that it
  // did.
  ASSERT_EQ(vykHttpSetConnectTimeOut(req2, 10000000), 0);
  std::atomic<int32_t> got{1};
  t0 = std::chrono::steady_clock::now();
  std::thread sender([&] { got = vykHttpSendRequest(req2, nullptr, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vykHttpAbortRequest(req2), 0);
  sender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Which of the two abort codes comes back depends on where the wait was interrupted.
  EXPECT_TRUE(got == kNetAborted || got == VYK_HTTP_ERROR_ABORTED) << std::hex << got;
  for (int f : fillers) close(f);
  close(l);
}

// ---------------------------------------------------------------------------
// Abort and delete from another thread.

TEST(HttpAbort, EndsABlockedReadPromptly) {
  // Three of 100 bytes, then silence for 10, so a read of the rest blocks.
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"),
                 sleepStep(10), closeStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  std::atomic<int32_t> got{1};
  std::thread reader([&] {
    char b[200];
    got = vykHttpReadData(req, b, sizeof b);
  });
  // Gives the reader time to block inside the read before the abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykHttpAbortRequest(req), 0);
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(got == kNetAborted || got == VYK_HTTP_ERROR_ABORTED) << std::hex << got;
  EXPECT_EQ(vykHttpAbortRequest(req), 0);  // a second abort does nothing
  char b[4];
  // A read after the abort returns the same stored code.
  EXPECT_EQ(vykHttpReadData(req, b, sizeof b), got.load());
}

TEST(HttpAbort, EndsABlockedSendAndAnAbortBeforeTheSend) {
  // A peer that never reads: the send fills the socket buffers and blocks.
  RawPeer peer({{sleepStep(10), closeStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  // 8 MiB, chosen to fill the socket buffers of a peer that never reads, so the send blocks.
  std::string big(8 << 20, 'b');
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_POST, "/", big.size());
  std::atomic<int32_t> got{1};
  std::thread sender([&] { got = vykHttpSendRequest(req, big.data(), big.size()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(vykHttpAbortRequest(req), 0);
  sender.join();
  EXPECT_TRUE(got == kNetAborted || got == VYK_HTTP_ERROR_ABORTED) << std::hex << got;

  int32_t early = vykHttpCreateRequest(conn, 0, "/", 0);
  // An abort before any send is remembered: the later send fails at once with ABORTED.
  EXPECT_EQ(vykHttpAbortRequest(early), 0);
  EXPECT_EQ(vykHttpSendRequest(early, nullptr, 0), VYK_HTTP_ERROR_ABORTED);
}

// A peer in the test's own process: reads one request header, sends
// `reply`, tells the test, then holds the connection until the client lets
// it go.  Nothing but the socket links its thread to the client's.
class HoldingPeer {
 public:
  // Binds a free loopback port, listens with a backlog of 1, and starts the one-shot serving
  // thread.
  explicit HoldingPeer(std::string reply) : reply_(std::move(reply)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 1), 0);
    EXPECT_EQ(getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &al), 0);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener wakes an accept that never got a client, and shutting down the
  // accepted socket wakes the final read loop, so the join cannot hang.
  ~HoldingPeer() {
    shutdown(listen_, SHUT_RDWR);
    int c = conn_.load();
    if (c >= 0) shutdown(c, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // True once the reply went out (false if no request came).
  bool waitAnswered() { return answered_.get_future().get(); }

 private:
  // Accepts one client, reads until the end of the request header, sends the reply, then reads
  // until the client closes or the destructor shuts the socket down.
  void serve() {
    int c = accept(listen_, nullptr, nullptr);
    // Published for the destructor, which runs on another thread.
    conn_ = c;
    std::string got;
    char b[4096];
    while (c >= 0 && got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
    bool ok = got.find("\r\n\r\n") != std::string::npos &&
              send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply_.size());
    // Set on every path after accept returns, including a failed accept, so waitAnswered never
    // hangs.
    answered_.set_value(ok);
    // Holds the connection open without answering more, so the client stays in whatever wait the
    // reply left it in.
    while (c >= 0 && recv(c, b, sizeof b, 0) > 0) {
    }
    if (c >= 0) close(c);
  }
  std::string reply_;
  int listen_ = -1;
  // -1 until a client is accepted; the destructor shuts down only a real socket.
  std::atomic<int> conn_{-1};
  uint16_t port_ = 0;
  std::promise<bool> answered_;
  std::thread thread_;
};

// Another thread's abort ends a request wherever it waits on its peer: for
// the response header, or in the middle of the body.
TEST(HttpAbort, FromAnotherThreadWhereverTheRequestWaits) {
  struct Case {
    const char* wait;
    std::string reply;
  };
  // The reply ends where the client should be waiting: nothing at all, in the middle of the body,
  // or in the middle of a header line.
  const Case cases[] = {
      {"response header", ""},
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"},
      {"header line", "HTTP/1.1 200 OK\r\nContent-Le"},
  };
  for (const Case& c : cases) {
    HoldingPeer peer(c.reply);
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
    ASSERT_GT(req, 0) << c.wait;
    std::atomic<int32_t> got{1};
    std::thread worker([&] {
      int32_t ret = vykHttpSendRequest(req, nullptr, 0);
      char b[200];
      // The read runs only if the send succeeded, so the abort may end either call.
      if (ret == 0) ret = vykHttpReadData(req, b, sizeof b);
      got = ret;
    });
    // The abort comes only after the reply went out, so the worker is waiting at the point the
    // case names.
    ASSERT_TRUE(peer.waitAnswered()) << c.wait;
    EXPECT_EQ(vykHttpAbortRequest(req), 0) << c.wait;
    worker.join();
    EXPECT_TRUE(got == kNetAborted || got == VYK_HTTP_ERROR_ABORTED) << c.wait << std::hex << got;
    // An aborted request can still be deleted normally.
    EXPECT_EQ(vykHttpDeleteRequest(req), 0) << c.wait;
  }
}

TEST(HttpDelete, WhileAnotherThreadReadsAndAfterTheFinish) {
  // Connection 0 sends 2 of 50 body bytes and goes silent; connection 1 then serves "x" and "y".
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nab"),
                 sleepStep(10), closeStep()},
                {readStep(), sendStep(ok("x")), readStep(), sendStep(ok("y")), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  std::atomic<int32_t> got{1};
  std::thread reader([&] {
    char b[100];
    got = vykHttpReadData(req, b, sizeof b);
  });
  // Lets the reader block inside the read before the delete.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  int32_t status = 0;
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), VYK_HTTP_ERROR_INVALID_ID);  // gone at once
  reader.join();
  // The blocked read comes back with a failure instead of hanging on the deleted request.
  EXPECT_LT(got.load(), 0);

  // A finished request leaves its connection idle for the next one, and
  // deleting a request never sent leaves the connection of another alone.
  int32_t a = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(a, nullptr, 0), 0);
  // Created while a holds the connection; deleting it must not disturb a's pending body.
  int32_t unsent = vykHttpCreateRequest(conn, 0, "/", 0);
  EXPECT_EQ(vykHttpDeleteRequest(unsent), 0);
  EXPECT_EQ(readAll(a), "x");
  EXPECT_EQ(vykHttpDeleteRequest(a), 0);
  int32_t b = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(b, nullptr, 0), 0);
  EXPECT_EQ(readAll(b), "y");
  auto r = peer.waitRequests(3);
  ASSERT_EQ(r.size(), 3u);
  // Both later requests used connection 1: connection 0 was given up after the delete mid-body,
  // and b reused 1 once a had finished.
  EXPECT_EQ(r[1].first, 1);
  EXPECT_EQ(r[2].first, 1);
}

}  // namespace
}  // namespace vyk::test::http
