// Chunked response bodies through vykHttpReadData: size lines with
// extensions and upper-case digits, trailers, reads of any step size, and
// malformed or cut bodies answered with a code on a closed connection.
#include "http/http_decode.h"
#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kBad = static_cast<int32_t>(0x80431064u);

const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// "hello, chunked world!" in three chunks: an extension after a blank,
// upper-case hex, and two trailer fields.
const char kChunkedBody[] =
    "5 ;name=value\r\nhello\r\n"
    "A\r\n, chunked \r\n"
    "6\r\nworld!\r\n"
    "0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n";
const char kDecoded[] = "hello, chunked world!";

class ChunkedBody : public ::testing::Test {
 protected:
  void SetUp() override { _vykHttpUseClientHooks(); }
  void TearDown() override { _vykHttpSetEngineHooks(nullptr); }
};

int32_t sendGet(int32_t conn, const char* path = "/") {
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
  EXPECT_GT(req, 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  return req;
}

TEST_F(ChunkedBody, AnyReadStepGivesTheOriginalAndTheConnectionStaysUsable) {
  for (size_t step : {size_t{1}, size_t{3}, size_t{4096}}) {
    SCOPED_TRACE(step);
    // The trailer is consumed: the second request on the same connection
    // gets a clean response.
    RawPeer peer({{readStep(), sendStep(std::string(kChunkedHead) + kChunkedBody), readStep(),
                   sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t req = sendGet(conn);
    int32_t last = -1;
    EXPECT_EQ(readAll(req, &last, step), kDecoded);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    int32_t next = sendGet(conn);
    EXPECT_EQ(readAll(next), "ok");
    EXPECT_EQ(vykHttpDeleteRequest(next), 0);
    EXPECT_EQ(peer.waitRequests(2).size(), 2u);
  }
}

TEST_F(ChunkedBody, TransferEncodingWinsOverContentLength) {
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          std::string(kChunkedBody)),
                 drainStep()}});
  Client client;
  int32_t req = sendGet(client.conn(peer.url()));
  EXPECT_EQ(readAll(req), kDecoded);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

TEST_F(ChunkedBody, MalformedOrCutBodiesFailAndTheConnectionIsReopened) {
  struct Case {
    const char* name;
    std::string body;
    std::string delivered;  // what arrives before the failure
  };
  const std::vector<Case> cases = {
      {"size line of 11 characters", "1a;0123456789\r\n", ""},
      {"blank keeps a long extension apart", "1a ;0123456789\r\n" + std::string(26, 'x'), ""},
      {"size 2^31", "80000000\r\nabc", ""},
      {"size in the billions", "ffffffffff\r\nabc", ""},
      {"negative size", "-5\r\nabc", ""},
      {"CR without LF", "5\rhello\r\n0\r\n\r\n", ""},
      {"size line without digits", "zz\r\n", ""},
      {"close inside a chunk", "5\r\nhel", "hel"},
      {"close inside a size line", "5\r\nhello\r\n1", "hello"},
      {"close inside the trailer", "5\r\nhello\r\n0\r\nX-T", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool longBlank = c.body.size() > 40;  // the one well-formed line: cut after its data
    RawPeer peer({{readStep(), sendStep(kChunkedHead + c.body), closeStep()},
                  {readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                   drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url());
    int32_t req = sendGet(conn);
    int32_t last = 0;
    std::string got = readAll(req, &last, 1);
    EXPECT_EQ(last, kBad);
    if (longBlank)
      EXPECT_EQ(got, std::string(26, 'x'));
    else
      EXPECT_EQ(got, c.delivered);
    // The failure stays with the request; the context and the connection
    // object go on with a fresh socket.
    char b[4];
    EXPECT_EQ(vykHttpReadData(req, b, sizeof b), kBad);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    int32_t next = sendGet(conn);
    EXPECT_EQ(readAll(next), "ok");
    EXPECT_EQ(vykHttpDeleteRequest(next), 0);
  }
}

TEST_F(ChunkedBody, SizeOnlyCallReportsTheChunkWithoutReadingIt) {
  RawPeer peer({{readStep(), sendStep(std::string(kChunkedHead) + kChunkedBody), drainStep()}});
  Client client;
  int32_t req = sendGet(client.conn(peer.url()));
  VykHttpObjectHeader* o = nullptr;
  ASSERT_EQ(_vykHttpGetRequest(&o, req), 0);
  auto* r = reinterpret_cast<VykHttpRequest*>(o);
  int32_t last = 1;
  uint32_t size = 0;
  EXPECT_EQ(_vykHttpChunkDecodeRecv(r, nullptr, 100, 0, &last, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(last, 0);
  char buf[64] = {};
  EXPECT_EQ(_vykHttpChunkDecodeRecv(r, buf, sizeof buf, 0, &last, nullptr), 21);
  EXPECT_EQ(std::string(buf), kDecoded);
  EXPECT_EQ(last, 1);
  // Past the end: no more chunk data to ask for.
  EXPECT_EQ(_vykHttpChunkDecodeRecv(r, buf, sizeof buf, 0, &last, nullptr),
            VYK_HTTP_ERROR_NO_SOCKET);
  _vykHttpDecrementReqRefOnCtx(o);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

}  // namespace
}  // namespace vyk::test::http
