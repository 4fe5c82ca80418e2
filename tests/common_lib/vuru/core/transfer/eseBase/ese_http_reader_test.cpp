// The ranged HTTP reader against nginx (ranges, resumes, statuses) and
// the scripted raw peer (exact request bytes, lying and broken answers),
// and its wait for an IP address.
#include <atomic>

#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "engine_http_fixture.h"
#include "http/http_peer.h"
#include "netctl_double.h"
#include "support/nginx_peer.h"

namespace vyk::test::vuru {
namespace {

using ese::EseHttpReader;
using vyk::test::http::RawPeer;
using vyk::test::http::readStep;
using vyk::test::http::sendStep;
using vyk::test::http::closeStep;

constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr int32_t kStatus = static_cast<int32_t>(0x80990027u);
constexpr int32_t kNoLength = static_cast<int32_t>(0x80990028u);
constexpr int32_t kNoIp = static_cast<int32_t>(0x80990045u);
constexpr size_t kFileSize = 300000;

// Reads to the end (or the first error, in *rc).
std::string readAll(EseHttpReader& r, int32_t* rc = nullptr, uint64_t block = 65536) {
  std::string out;
  std::string buf(block, '\0');
  for (;;) {
    uint64_t n = 0;
    int32_t got = r.read(buf.data(), block, &n);
    if (got != 0 || n == 0) {
      if (rc != nullptr) *rc = got;
      return out;
    }
    out.append(buf.data(), n);
  }
}

class EseHttpReaderTest : public EngineHttpTest {
 protected:
  void SetUp() override {
    EngineHttpTest::SetUp();
    netctl::script({3});
    data_ = makeFile("pkg.bin", kFileSize);
  }
  // nginx serving the data root's www folder, logging every request, with
  // Range ignored below /whole/.
  std::unique_ptr<NginxPeer> nginx() {
    auto peer = std::make_unique<NginxPeer>("    root " + www() + ";\n" + accessLog() +
                                                "    location /whole/ { alias " + www() +
                                                "/; max_ranges 0; }\n",
                                            "", logFormat());
    return peer;
  }
  std::string data_;
};

TEST_F(EseHttpReaderTest, RangesResumesAndPositionsAgainstNginx) {
  auto peer = nginx();
  ASSERT_TRUE(peer->ok());
  const std::string url = http(peer->port(), "/pkg.bin");
  EseHttpReader r(nullptr);
  uint64_t length = 0;

  // From the start: no Range, the whole length.
  ASSERT_EQ(r.open(url.c_str()), 0);
  EXPECT_EQ(r.getContentLength(), static_cast<int64_t>(kFileSize));
  EXPECT_FALSE(r.isEof());
  char head[100];
  uint64_t n = 0;
  ASSERT_EQ(r.read(head, sizeof head, &n), 0);
  ASSERT_EQ(n, 100u);
  // At the current position the running response goes on.
  ASSERT_EQ(r.readOffset(head, sizeof head, 100, &n), 0);
  EXPECT_EQ(std::string(head, n), data_.substr(100, 100));
  // Elsewhere, a new ranged request; the length still counts from the start.
  ASSERT_EQ(r.readOffset(head, sizeof head, 150000, &n), 0);
  EXPECT_EQ(std::string(head, n), data_.substr(150000, 100));
  ASSERT_EQ(r.getLength(&length), 0);
  EXPECT_EQ(length, kFileSize);
  EXPECT_EQ(readAll(r), data_.substr(150100));
  EXPECT_TRUE(r.isEof());

  // seek: from the start only; the request in hand is left alone otherwise.
  ASSERT_EQ(r.seek(299990, 0, nullptr), 0);
  EXPECT_EQ(r.seek(5, 1, nullptr), kNotSupported);
  EXPECT_EQ(r.seek(-5, 2, nullptr), kNotSupported);
  EXPECT_EQ(readAll(r), data_.substr(299990));
  EXPECT_TRUE(r.isEof());

  // A server that ignores Range: read forward, deliver from the offset.
  ASSERT_EQ(r.open(http(peer->port(), "/whole/pkg.bin").c_str(), 123457), 0);
  EXPECT_EQ(readAll(r, nullptr, 4096), data_.substr(123457));
  ASSERT_EQ(r.getLength(&length), 0);
  EXPECT_EQ(length, kFileSize);
  EXPECT_TRUE(r.isEof());

  EXPECT_EQ(r.open(http(peer->port(), "/missing.bin").c_str()), kStatus);
  EXPECT_EQ(r.open(url.c_str(), kFileSize + 10), kStatus);  // nginx: 416
  EXPECT_EQ(r.SetFullSpeed(), 0);
  EXPECT_EQ(r.SetDefaultSpeed(), 0);

  std::vector<std::string> lines = logLines(6);
  const std::vector<std::string> want = {
      "GET /pkg.bin range=[-] status=200",
      "GET /pkg.bin range=[bytes=150000-] status=206",
      "GET /pkg.bin range=[bytes=299990-] status=206",
      "GET /whole/pkg.bin range=[bytes=123457-] status=200",
      "GET /missing.bin range=[-] status=404",
      "GET /pkg.bin range=[bytes=300010-] status=416",
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::string line = lines[i];
    line.erase(line.find(" auth="), line.find(" status=") - line.find(" auth="));
    EXPECT_EQ(line, want[i]);
  }
}

// A token that reads cancelled while held, as an action's does while it
// is suspended or its list changes, and reads clear again afterwards.
class HeldToken : public ese::EseCancel {
 public:
  bool IsCanceled() const override { return held.load(); }
  std::atomic<bool> held{false};
};

// A ranged read or a seek that the token ends before its request (in the
// wait for an address) asks nothing; once the token clears, the same
// reader asks for the same resource again at the new offset.
TEST_F(EseHttpReaderTest, AMoveThatTheTokenEndsLeavesTheResourceToAskAgain) {
  auto peer = nginx();
  ASSERT_TRUE(peer->ok());
  const std::string url = http(peer->port(), "/pkg.bin");
  HeldToken token;
  EseHttpReader r(&token);
  char got[100];
  uint64_t n = 0;
  ASSERT_EQ(r.open(url.c_str()), 0);
  ASSERT_EQ(r.read(got, sizeof got, &n), 0);

  token.held = true;
  EXPECT_EQ(r.readOffset(got, sizeof got, 150000, &n), kCancelled);
  EXPECT_EQ(r.seek(200000, 0, nullptr), kCancelled);
  token.held = false;
  ASSERT_EQ(r.readOffset(got, sizeof got, 150000, &n), 0);
  EXPECT_EQ(std::string(got, n), data_.substr(150000, 100));

  token.held = true;
  EXPECT_EQ(r.seek(200000, 0, nullptr), kCancelled);
  token.held = false;
  ASSERT_EQ(r.seek(200000, 0, nullptr), 0);
  ASSERT_EQ(r.read(got, sizeof got, &n), 0);
  EXPECT_EQ(std::string(got, n), data_.substr(200000, 100));

  // A closed reader names no resource any more.
  ASSERT_EQ(r.close(), 0);
  EXPECT_EQ(r.seek(0, 0, nullptr), kInvalid);

  const std::vector<std::string> lines = logLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("range=[bytes=150000-]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("range=[bytes=200000-]"), std::string::npos) << lines[2];
}

TEST_F(EseHttpReaderTest, RequestBytesAndRefusedUrls) {
  // Each connection: the request, then a 206 for a resource past 4 GiB.
  const std::string answer =
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n"
      "Content-Range: bytes 5000000000-5000000009/5000000010\r\n\r\n0123456789";
  RawPeer raw({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")},
               {readStep(), sendStep(answer)}});
  EseHttpReader r(nullptr);
  ASSERT_EQ(r.open(raw.url("/p.pkg").c_str(), 0), 0);
  EXPECT_EQ(readAll(r), "abc");
  ASSERT_EQ(r.open(raw.url("/p.pkg").c_str(), 5000000000LL), 0);
  EXPECT_EQ(readAll(r), "0123456789");
  uint64_t length = 0;
  ASSERT_EQ(r.getLength(&length), 0);
  EXPECT_EQ(length, 5000000010u);
  EXPECT_TRUE(r.isEof());
  auto seen = raw.waitRequests(2);
  ASSERT_EQ(seen.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string& req = seen[i].second;
    size_t pragma = req.find("\r\nPragma: no-cache\r\n");
    size_t cache = req.find("\r\nCache-Control: no-cache\r\n");
    size_t accept = req.find("\r\nAccept: */*\r\n");
    ASSERT_NE(pragma, std::string::npos) << req;
    ASSERT_NE(cache, std::string::npos) << req;
    ASSERT_NE(accept, std::string::npos) << req;
    EXPECT_LT(pragma, cache);
    EXPECT_LT(cache, accept);
    EXPECT_EQ(req.rfind("GET /p.pkg HTTP/1.1\r\n", 0), 0u) << req;
  }
  EXPECT_EQ(seen[0].second.find("Range:"), std::string::npos);
  EXPECT_NE(seen[1].second.find("\r\nRange: bytes=5000000000-\r\n"), std::string::npos);

  // Refused before any network activity, the IP wait included.
  RawPeer silent({});
  const std::string refused[] = {"HTTP://127.0.0.1:" + std::to_string(silent.port()) + "/",
                                 "Https://localhost/", "ftp://127.0.0.1/x", "127.0.0.1/x", ""};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    netctl::script({3});
    EXPECT_EQ(r.open(url.c_str(), 0), kInvalid);
    EXPECT_EQ(netctl::g_reads.load(), 0);
  }
  EXPECT_EQ(r.open(nullptr, 0), kInvalid);
  EXPECT_EQ(r.open(raw.url("/").c_str(), -1), kInvalid);
  EXPECT_TRUE(silent.requests().empty());
  // Closed: nothing to reopen.
  EXPECT_EQ(r.seek(0, 0, nullptr), kInvalid);
  EXPECT_FALSE(r.isEof());
}

TEST_F(EseHttpReaderTest, MisbehavingServersNeverYieldAWrongBody) {
  const std::string body100(100, 'b');
  struct Case {
    const char* name;
    std::string response;
    int64_t offset;
    int32_t openRc;  // 0: open succeeds, then the body is read
    std::string body;
    int64_t length;  // -1: no length
    bool readFails;
  } cases[] = {
      {"206 elsewhere", "HTTP/1.1 206 P\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/100\r\n\r\n0123456789",
       50, kStatus, "", -1, false},
      {"206 unasked elsewhere", "HTTP/1.1 206 P\r\nContent-Length: 10\r\nContent-Range: bytes 10-19/100\r\n\r\n0123456789",
       0, kStatus, "", -1, false},
      {"206 range and length disagree", "HTTP/1.1 206 P\r\nContent-Length: 5\r\nContent-Range: bytes 50-59/100\r\n\r\n01234",
       50, kStatus, "", -1, false},
      {"206 range past its total", "HTTP/1.1 206 P\r\nContent-Length: 10\r\nContent-Range: bytes 50-59/55\r\n\r\n0123456789",
       50, kStatus, "", -1, false},
      {"206 without Content-Range", "HTTP/1.1 206 P\r\nContent-Length: 10\r\n\r\n0123456789", 50, kStatus, "", -1,
       false},
      {"206 garbled Content-Range", "HTTP/1.1 206 P\r\nContent-Length: 10\r\nContent-Range: bytes 50-x/100\r\n\r\n0123456789",
       50, kStatus, "", -1, false},
      {"206 with unknown total", "HTTP/1.1 206 P\r\nContent-Length: 10\r\nContent-Range: bytes 50-59/*\r\n\r\n0123456789",
       50, 0, "0123456789", 60, false},
      // Without a length the body ends at the close: what follows the
      // range's last byte is not the resource's.
      {"206 without length sending past its range",
       "HTTP/1.1 206 P\r\nConnection: close\r\nContent-Range: bytes 50-59/*\r\n\r\n0123456789PAST-THE-RANGE", 50, 0,
       "0123456789", 60, false},
      {"206 chunked past its range",
       "HTTP/1.1 206 P\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes 50-59/*\r\n\r\n"
       "6\r\n012345\r\n9\r\n6789extra\r\n0\r\n\r\n",
       50, 0, "0123456789", 60, false},
      {"200 shorter than the offset", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 50, kStatus, "",
       -1, false},
      {"200 without length ending before the offset", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789",
       50, kStatus, "", -1, false},
      {"200 read forward", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body100, 40, 0,
       std::string(60, 'b'), 100, false},
      {"extra bytes after the body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA-BYTES", 0, 0,
       "hello", 5, false},
      {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'c'), 0, 0,
       std::string(40, 'c'), 100, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       0, 0, "hello world", -1, false},
      {"no length, closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil-close", 0, 0, "until-close", -1,
       false},
      {"garbage status line", "HTTX/9 two hundred\r\nContent-Length: 2\r\n\r\nok", 0, 1, "", -1, false},
      {"64 KiB header", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(64 * 1024, 'h') + "\r\nContent-Length: 2\r\n\r\nok",
       0, 1, "", -1, false},
      {"500", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 0, kStatus, "", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer raw({{readStep(), sendStep(c.response), closeStep()}});
    EseHttpReader r(nullptr);
    int32_t rc = r.open(raw.url("/x").c_str(), c.offset);
    if (c.openRc == 1) {
      EXPECT_LT(rc, 0);  // some error of the library
      continue;
    }
    ASSERT_EQ(rc, c.openRc);
    if (rc != 0) continue;
    int32_t last = 0;
    std::string body = readAll(r, &last, 7);
    if (c.readFails) {
      // Whatever came before the error is the start of what was sent.
      EXPECT_LT(last, 0);
      EXPECT_EQ(c.body.rfind(body, 0), 0u);
    } else {
      EXPECT_EQ(last, 0);
      EXPECT_EQ(body, c.body);
    }
    uint64_t length = 0;
    if (c.length < 0) {
      EXPECT_EQ(r.getLength(&length), kNoLength);
      EXPECT_FALSE(r.isEof());
    } else {
      ASSERT_EQ(r.getLength(&length), 0);
      EXPECT_EQ(static_cast<int64_t>(length), c.length);
      EXPECT_EQ(r.isEof(), !c.readFails);
    }
  }
}

// The IP wait sleeps through the engine's sleep seam; the tests count
// its calls and cancel from it.
FlagCancel* g_cancelAt = nullptr;
int g_sleeps = 0;

class EseHttpReaderIpWaitTest : public EseHttpReaderTest {
 protected:
  void SetUp() override {
    EseHttpReaderTest::SetUp();
    saved_ = ese::EseProgressClock::sleep;
    g_sleeps = 0;
    g_cancelAt = nullptr;
    ese::EseProgressClock::sleep = [](uint32_t ms) {
      EXPECT_EQ(ms, 1000u);
      if (++g_sleeps == 3 && g_cancelAt != nullptr) g_cancelAt->Cancel();
    };
  }
  void TearDown() override {
    ese::EseProgressClock::sleep = saved_;
    netctl::script({3});
    EseHttpReaderTest::TearDown();
  }
  void (*saved_)(uint32_t) = nullptr;
};

TEST_F(EseHttpReaderIpWaitTest, NoAddressWithinTheWaitOrACancelStopsBeforeAnyRequest) {
  RawPeer raw({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
  struct Case {
    const char* name;
    std::deque<int32_t> states;
    bool cancel;
    int32_t rc;
    int sleeps;
  } cases[] = {
      {"never connected", {0}, false, kNoIp, 60},
      {"cancelled while waiting", {0}, true, kCancelled, 3},
      {"address after a while", {0, 0, 2, 2, 2, 3}, false, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netctl::script(c.states);
    g_sleeps = 0;
    FlagCancel token;
    g_cancelAt = c.cancel ? &token : nullptr;
    EseHttpReader r(&token);
    EXPECT_EQ(r.open(raw.url("/").c_str(), 0), c.rc);
    EXPECT_EQ(g_sleeps, c.sleeps);
  }
  // Only the last case reached the server.
  EXPECT_EQ(raw.waitRequests(1).size(), 1u);
}

}  // namespace
}  // namespace vyk::test::vuru
