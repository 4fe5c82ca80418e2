// gzip response bodies: nginx gzip (chunked) and fixture bodies read in
// steps of one byte and more, zlib-wrapped bodies, other codings delivered
// raw, corrupt and cut streams, a bomb against a small buffer, and a heap
// too small for zlib.
#include <zlib.h>

#include "http/http_decode.h"
#include "http/http_peer.h"
#include "support/nginx_peer.h"

namespace vyk::test::http {
namespace {

// The code the final read reports when a gzip body is refused as corrupt or cut; the cases below
// compare it as it stands.
constexpr int32_t kBad = static_cast<int32_t>(0x80431064u);

// 300 lines of 29 characters plus the digits of their number, 9490 bytes in all, so the gzip form
// spans many of the 100-byte chunks built below.
std::string original() {
  std::string s;
  for (int i = 0; i < 300; ++i) s += "line " + std::to_string(i) + " of the plain text body\n";
  return s;
}

// windowBits 31 gives a gzip wrapper, 15 a zlib one.
std::string compress(const std::string& in, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus 32 spare bytes leaves room for the whole stream and its wrapper, so the
  // single Z_FINISH call can return Z_STREAM_END; the string is then cut to total_out.
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The exact Content-Length marks where the body ends, so those cases do not depend on the peer
// closing.
std::string withLength(const std::string& coding, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class GzipBody : public ::testing::Test {
 protected:
  void SetUp() override { _vykHttpUseClientHooks(); }
  void TearDown() override { _vykHttpSetEngineHooks(nullptr); }
};

// Sends a bodyless GET and hands back the request for reading; the caller deletes it.
int32_t sendGet(int32_t conn, const char* path = "/") {
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
  EXPECT_GT(req, 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  return req;
}

TEST_F(GzipBody, NginxGzipChunkedReadOneByteAtATime) {
  std::string text = original().substr(0, 3000);
  NginxPeer nginx("    gzip on; gzip_min_length 0; gzip_types text/plain;\n"
                  "    location /t { return 200 \"" + text + "\"; }\n");
  ASSERT_TRUE(nginx.ok());
  Client client;
  int32_t conn = client.conn(nginx.url());
  // The header is set after the connection was created, and both requests then go out on that same
  // connection.
  ASSERT_EQ(vykHttpAddRequestHeader(client.tmpl(), "Accept-Encoding", "gzip", 0), 0);
  // Step 1 decodes one byte per read; 7000 is larger than the 3000-byte text, so a single read may
  // take all of it.
  for (size_t step : {size_t{1}, size_t{7000}}) {
    SCOPED_TRACE(step);
    int32_t req = sendGet(conn, "/t");
    int32_t last = -1;
    EXPECT_EQ(readAll(req, &last, step), text);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
}

TEST_F(GzipBody, FixtureBodiesByCoding) {
  const std::string text = original();
  struct Case {
    const char* name;
    std::string response;
    std::string expected;
    int32_t last;
  };
  const std::string gz = compress(text, 31);
  std::string chunkedGz = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Upper-case hex sizes; the last piece is shorter when 100 does not divide the stream's length.
  for (size_t i = 0; i < gz.size(); i += 100) {
    std::string piece = gz.substr(i, 100);
    char size[16];
    std::snprintf(size, sizeof size, "%zX\r\n", piece.size());
    chunkedGz += size + piece + "\r\n";
  }
  chunkedGz += "0\r\n\r\n";
  std::string corrupt = gz;
  // Flipping two bytes in the middle damages the deflate data, not the wrapper's header, so
  // decoding has to fail partway through.
  corrupt[gz.size() / 2] ^= 0x55;
  corrupt[gz.size() / 2 + 1] ^= 0x55;
  const std::vector<Case> cases = {
      {"gzip with a length", withLength("gzip", gz), text, 0},
      {"gzip in chunks", chunkedGz, text, 0},
      {"zlib wrapper marked gzip", withLength("gzip", compress(text, 15)), text, 0},
      {"other coding delivered raw", withLength("br", "raw bytes"), "raw bytes", 0},
      {"corrupt stream", withLength("gzip", corrupt), "", kBad},
      // The stream ends before its end marker: the body is refused, not
      // taken as complete.
      {"cut by the close", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                              gz.substr(0, gz.size() - 12), "", kBad},
      {"cut by the last chunk",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" +
           gz.substr(0, 64) + "\r\n0\r\n\r\n", "", kBad},
      {"empty gzip body in chunks",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "", 0},
  };
  for (const Case& c : cases) {
    // Each case runs with one-byte reads and with reads larger than any body, and each run gets a
    // fresh peer because the script closes the socket.
    for (size_t step : {size_t{1}, size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      RawPeer peer({{readStep(), sendStep(c.response), closeStep()}});
      Client client;
      int32_t req = sendGet(client.conn(peer.url()));
      int32_t last = 1;
      std::string got = readAll(req, &last, step);
      EXPECT_EQ(last, c.last);
      // On a failing case, the bytes handed over before the failure are not checked.
      if (c.last == 0) {
        EXPECT_EQ(got, c.expected);
      }
      EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    }
  }
}

TEST_F(GzipBody, GzipStreamEndingBeforeTheChunkedEndKeepsTheConnection) {
  const std::string text = "short body";
  const std::string gz = compress(text, 31);
  char size[16];
  // The gzip stream ends inside the one data chunk, and the zero chunk with a trailer still
  // follows it; lower-case hex here.
  std::snprintf(size, sizeof size, "%zx\r\n", gz.size());
  RawPeer peer({{readStep(),
                 sendStep("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          std::string(size) + gz + "\r\n0\r\nX-T: 1\r\n\r\n"),
                 readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = sendGet(conn);
  // The trailer must be read past so that the next response on this socket starts cleanly.
  EXPECT_EQ(readAll(req, nullptr, 64), text);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  int32_t next = sendGet(conn);
  EXPECT_EQ(readAll(next), "ok");
  EXPECT_EQ(vykHttpDeleteRequest(next), 0);
}

TEST_F(GzipBody, BombNeverWritesPastTheCallersBuffer) {
  // 8 MiB of zeros compresses to a small body; 100 reads of 64 bytes take only 6400 bytes of it,
  // and every read must fill exactly 64.
  const std::string zeros(8 * 1024 * 1024, '\0');
  RawPeer peer({{readStep(), sendStep(withLength("gzip", compress(zeros, 31))), drainStep()}});
  Client client;
  int32_t req = sendGet(client.conn(peer.url()));
  // A guard after a small buffer stays untouched (ASan watches the rest).
  std::vector<char> buf(64 + 16, 'G');
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(vykHttpReadData(req, buf.data(), 64), 64);
    for (size_t k = 64; k < buf.size(); ++k) ASSERT_EQ(buf[k], 'G');
  }
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

TEST_F(GzipBody, TinyHeapGivesOutOfMemoryAndTheContextGoesOn) {
  const std::string text = original();
  // The second script answers the reopened socket with the br coding, which is delivered raw, so
  // the next request needs no zlib memory.
  RawPeer peer({{readStep(), sendStep(withLength("gzip", compress(text, 31))), closeStep()},
                {readStep(), sendStep(withLength("br", "ok")), drainStep()}});
  // Room for the objects and headers, not for a 32 KiB window.
  Client client(VYK_HTTP_VERSION_1_1, 40 * 1024);
  int32_t conn = client.conn(peer.url());
  int32_t req = sendGet(conn);
  int32_t last = 0;
  // Only the code of the last read matters here, not the text.
  readAll(req, &last);
  EXPECT_EQ(last, VYK_HTTP_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  int32_t next = sendGet(conn);
  EXPECT_EQ(readAll(next), "ok");
  EXPECT_EQ(vykHttpDeleteRequest(next), 0);
}

}  // namespace
}  // namespace vyk::test::http
