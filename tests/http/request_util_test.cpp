// Request utilities on a live request: the line skipper, the drain and
// the reset for a new attempt.
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

// Runs `check` on the request object once its response is ready.
void onReadyRequest(const std::string& response, int32_t method,
                    const std::function<void(VykHttpRequest*, int32_t reqId)>& check,
                    bool closeAfter = false) {
  RawPeer peer({{readStep(), sendStep(response), closeAfter ? closeStep() : drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t id = vykHttpCreateRequest(conn, method, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(id, nullptr, 0), 0);
  VykHttpObjectHeader* o = nullptr;
  ASSERT_EQ(_vykHttpGetRequest(&o, id), 0);
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  vykPthreadMutexLock(&req->mutex);
  check(req, id);
  vykPthreadMutexUnlock(&req->mutex);
  _vykHttpDecrementReqRefOnCtx(o);
}

TEST(HttpRequestUtil, SkipLineCountsEveryByteUpToTheLineFeed) {
  onReadyRequest("HTTP/1.1 200 OK\r\n\r\nabc\r\na\rb\nx\ny", 0, [](VykHttpRequest* req, int32_t) {
    EXPECT_EQ(_vykHttpSkipLineWithCRLF(req, 0), 5);
    EXPECT_EQ(_vykHttpSkipLineWithCRLF(req, 0), 4);
    // A line feed without a carriage return before it does not end the line;
    // the close inside it does.
    EXPECT_EQ(_vykHttpSkipLineWithCRLF(req, 0), VYK_HTTP_ERROR_BAD_RESPONSE);
    EXPECT_EQ(req->conn->state, CONN_NO_SOCKET);
  }, true);
}

TEST(HttpRequestUtil, DrainReadsTheRestOfTheBodyAndFinishes) {
  std::string body(300, 'd');
  onReadyRequest("HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + body + "NEXT", 0,
                 [](VykHttpRequest* req, int32_t id) {
                   char first[100];
                   EXPECT_EQ(vykHttpReadData(id, first, sizeof first), 100);
                   EXPECT_EQ(_vykHttpSkipResponseBody(req), 0);
                   EXPECT_EQ(req->bodyReceived, 300u);
                   EXPECT_EQ(req->state, REQ_FINISHED);
                   // The bytes past the body are nobody's: not kept for a
                   // next response on this socket.
                   EXPECT_EQ(req->conn->state, CONN_NO_SOCKET);
                 });
  onReadyRequest("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", VYK_HTTP_METHOD_HEAD,
                 [](VykHttpRequest* req, int32_t) {
                   EXPECT_EQ(_vykHttpSkipResponseBody(req), 0);
                   EXPECT_EQ(req->bodyReceived, 0u);
                 });
}

TEST(HttpRequestUtil, ResendKeepsCredentialsAndDropsCookies) {
  onReadyRequest("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, [](VykHttpRequest* req, int32_t id) {
    for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"})
      ASSERT_EQ(vykHttpAddRequestHeader(id, name, "v", 1), 0);
    req->bodySent = 5;
    ASSERT_EQ(_vykHttpPrepareResend(req, 0, 0, 0), 0);
    EXPECT_EQ(req->state, REQ_NEW);
    EXPECT_EQ(req->bodySent, 0u);
    EXPECT_NE(_vykHttpSearchExtraHeader(req->settings.headers, "Authorization"), nullptr);
    EXPECT_NE(_vykHttpSearchExtraHeader(req->settings.headers, "Proxy-Authorization"), nullptr);
    EXPECT_EQ(_vykHttpSearchExtraHeader(req->settings.headers, "Cookie"), nullptr);
    ASSERT_EQ(_vykHttpPrepareResend(req, 0, 1, 1), 0);
    EXPECT_EQ(_vykHttpSearchExtraHeader(req->settings.headers, "Authorization"), nullptr);
    EXPECT_EQ(_vykHttpSearchExtraHeader(req->settings.headers, "Proxy-Authorization"), nullptr);
  });
}

}  // namespace
}  // namespace vyk::test::http
