// A non-blocking request driven through an HTTP wait set.
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

TEST(HttpWaitSet, OneGetCompletesThroughWaits) {
  // The peer reads the request and pauses. It then sends the headers with only "nb", the first 2
  // of the 7 body bytes, pauses again and sends " body". This gives both the send and the reads a
  // would-block answer in between.
  RawPeer peer({{readStep(), sleepStep(0.2),
                 sendStep("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nnb"), sleepStep(0.2),
                 sendStep(" body"), drainStep()}});
  Client client;
  VykHttpEpollHandle eh = nullptr;
  ASSERT_EQ(vykHttpCreateEpoll(client.ctx(), &eh), 0);
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSetNonblock(req, 1), 0);
  int tag = 0;
  ASSERT_EQ(vykHttpSetEpoll(req, eh, &tag), 0);

  uint32_t seenEvents = 0;
  std::vector<uint32_t> statuses;
  int waits = 0;
  // Each wait must give at least one event. Every event must carry this request's id and the
  // address of tag registered above. Event bits are OR-ed into seenEvents and each detail is
  // appended, so later checks can look at the first and last.
  auto waitOnce = [&] {
    VykHttpNBEvent ev[4];
    int32_t n = vykHttpWaitRequest(eh, ev, 4, 2000000);
    ASSERT_GT(n, 0);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(ev[i].id, req);
      EXPECT_EQ(ev[i].userArg, &tag);
      seenEvents |= ev[i].events;
      statuses.push_back(ev[i].eventDetail);
    }
    ++waits;
  };
  int32_t ret;
  int wouldBlock = 0;
  // The send is retried after every wait until it stops answering EAGAIN. The loop is capped at 20
  // waits so a stalled peer ends the test instead of hanging it.
  while ((ret = vykHttpSendRequest(req, nullptr, 0)) == VYK_HTTP_ERROR_EAGAIN && waits < 20) {
    ++wouldBlock;
    waitOnce();
  }
  ASSERT_EQ(ret, 0);
  EXPECT_GT(wouldBlock, 0);
  EXPECT_NE(seenEvents & 0x2, 0u);  // the connect completed
  EXPECT_NE(seenEvents & 0x1, 0u);  // the response arrived
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.front() & 0x1, 0u);  // not ready yet
  int32_t status = 0;
  EXPECT_EQ(vykHttpGetStatusCode(req, &status), 0);
  EXPECT_EQ(status, 200);

  std::string body;
  char buf[16];
  // A zero-length read ends the body and EAGAIN leads to one more wait. The 20 passes bound the
  // loop.
  for (int i = 0; i < 20; ++i) {
    int32_t n = vykHttpReadData(req, buf, sizeof buf);
    if (n == VYK_HTTP_ERROR_EAGAIN) {
      waitOnce();
      continue;
    }
    ASSERT_GE(n, 0);
    if (n == 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(body, "nb body");
  EXPECT_NE(statuses.back() & 0x4, 0u);  // a body was expected

  // Once the wait set is aborted, the next wait answers VYK_HTTP_ERROR_ABORTED instead of waiting
  // out its timeout.
  EXPECT_EQ(vykHttpAbortWaitRequest(eh), 0);
  VykHttpNBEvent ev[1];
  EXPECT_EQ(vykHttpWaitRequest(eh, ev, 1, 100000), VYK_HTTP_ERROR_ABORTED);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  EXPECT_EQ(vykHttpDestroyEpoll(client.ctx(), eh), 0);
}

}  // namespace
}  // namespace vyk::test::http
