// The opening handshake: the request text byte for byte, refused request
// parts, the keys, and the checks on the server's response.
#include <cstdlib>
#include <set>

#include "ozm/libsrc/ozm_common/websocket/wire_peer.h"

namespace vyk::test::ws {
namespace {

using vyk::ozm::kWsErrorBadHandshake;
using vyk::ozm::kWsErrorBadStatus;
using vyk::ozm::kWsErrorInvalidArgument;
using vyk::ozm::kWsErrorNoMemory;
// The code the response check is expected to give when a required header is absent, or when a
// protocol was asked for and none came back.
constexpr int32_t kHttpNotFound = static_cast<int32_t>(0x80432025);

struct Header {
  const char* name;
  const char* value;
};

// Builds a request in a zeroed buffer: start, then each extra header while no call has failed,
// then finish. rc holds the first failure, and the text returned is whatever lies before the first
// zero.
std::string request(UtilHttp& http, const char* host, const char* path, const char* origin,
                    const char* protocol, const std::vector<Header>& extra, int32_t* rc,
                    uint32_t size = kHandshakeBufferSize) {
  std::vector<char> buf(size, 0);
  *rc = http.StartCreateRequestHeader(host, path, origin, protocol, buf.data(), size);
  for (const Header& h : extra)
    if (*rc == 0) *rc = http.AddRequestHeader(h.name, h.value, buf.data(), size);
  if (*rc == 0) *rc = http.FinishCreateRequestHeader(buf.data(), size);
  return std::string(buf.data());
}

TEST(WsHandshakeRequest, ExactTextForEachCombination) {
  struct Case {
    const char* path;
    const char* origin;
    const char* protocol;
    std::vector<Header> extra;
    std::string expectedTail;  // after the key line
    std::string expectedHead;  // up to the key line
  };
  // The part between the path and the key line common to every case; the host header goes out as
  // "HOST".
  const std::string fixed = " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHOST: push.example\r\n";
  // A null path is sent as "/". Origin sits before the key, while protocol, version and then the
  // extra headers follow it in the order given.
  const std::vector<Case> cases = {
      {"/ozm/pushNotification", nullptr, nullptr, {}, "Sec-WebSocket-Version: 13\r\n\r\n",
       "GET /ozm/pushNotification" + fixed},
      {nullptr, nullptr, nullptr, {}, "Sec-WebSocket-Version: 13\r\n\r\n", "GET /" + fixed},
      {"/p", "https://o.example", "ozm-pushpacket", {{"X-A", "1"}, {"Authorization", "Bearer t"}},
       "Sec-WebSocket-Protocol: ozm-pushpacket\r\nSec-WebSocket-Version: 13\r\nX-A: 1\r\n"
       "Authorization: Bearer t\r\n\r\n",
       "GET /p" + fixed + "Origin: https://o.example\r\n"},
  };
  for (const Case& c : cases) {
    UtilHttp http;
    int32_t rc;
    const std::string text = request(http, "push.example", c.path, c.origin, c.protocol, c.extra, &rc);
    ASSERT_EQ(rc, 0);
    const std::string key = http.Key();
    // 24 characters is the base64 length of a 16-byte key.
    ASSERT_EQ(key.size(), 24u);
    EXPECT_EQ(text, c.expectedHead + "Sec-WebSocket-Key: " + key + "\r\n" + c.expectedTail);
  }
}

TEST(WsHandshakeRequest, RefusedPartsSendNothing) {
  const std::string longValue(2100, 'v');
  struct Case {
    const char* host;
    const char* path;
    const char* origin;
    const char* protocol;
    std::vector<Header> extra;
    int32_t expected;
  };
  // A CR or LF in any part, a colon in a header name, or a null host or name is an invalid
  // argument; the 2100-byte value does not fit the buffer and gives no-memory.
  const std::vector<Case> cases = {
      {nullptr, "/", nullptr, nullptr, {}, kWsErrorInvalidArgument},
      {"h\r\nX-Evil: 1", "/", nullptr, nullptr, {}, kWsErrorInvalidArgument},
      {"h", "/a HTTP/1.1\r\nX-Evil: 1\r\n", nullptr, nullptr, {}, kWsErrorInvalidArgument},
      {"h", "/", "o\n", nullptr, {}, kWsErrorInvalidArgument},
      {"h", "/", nullptr, "p\r", {}, kWsErrorInvalidArgument},
      {"h", "/", nullptr, nullptr, {{"X-A", "v\r\nX-Evil: 1"}}, kWsErrorInvalidArgument},
      {"h", "/", nullptr, nullptr, {{"X-A\n", "v"}}, kWsErrorInvalidArgument},
      {"h", "/", nullptr, nullptr, {{"X-A: b", "v"}}, kWsErrorInvalidArgument},
      {"h", "/", nullptr, nullptr, {{nullptr, "v"}}, kWsErrorInvalidArgument},
      {"h", "/", nullptr, nullptr, {{"X-Long", longValue.c_str()}}, kWsErrorNoMemory},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    UtilHttp http;
    int32_t rc;
    request(http, c.host, c.path, c.origin, c.protocol, c.extra, &rc);
    EXPECT_EQ(rc, c.expected) << "case " << i;
  }
  // A request that needs exactly the buffer and its zero fits; one byte less does not.
  UtilHttp http;
  int32_t rc;
  const std::string whole = request(http, "h", "/", nullptr, nullptr, {}, &rc);
  ASSERT_EQ(rc, 0);
  // The text plus its terminating zero fits exactly, and one byte less is refused.
  request(http, "h", "/", nullptr, nullptr, {}, &rc, static_cast<uint32_t>(whole.size() + 1));
  EXPECT_EQ(rc, 0);
  request(http, "h", "/", nullptr, nullptr, {}, &rc, static_cast<uint32_t>(whole.size()));
  EXPECT_EQ(rc, kWsErrorNoMemory);
}

// 1000 keys must all differ, and making them must not draw from or reseed rand.
TEST(WsHandshakeRequest, KeysAreFreshRandomAndLeaveRandAlone) {
  std::srand(1234);
  const int first = std::rand();
  std::srand(1234);
  std::set<std::string> keys;
  UtilHttp http;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(http.UpdateKey(), 0);
    const std::string key = http.Key();
    ASSERT_EQ(key.size(), 24u);
    // 16 bytes in base64 always end with two padding characters.
    EXPECT_EQ(key.substr(22), "==");
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 1000u);
  // Making keys neither seeds nor draws from the process's rand sequence.
  EXPECT_EQ(std::rand(), first);
}

// The response checks, one table.  The accept value is computed from the
// key the client sent.
TEST(WsHandshakeResponse, Checks) {
  // acceptOf is checked against a fixed key and accept pair before it is used to build the
  // expected accept values.
  EXPECT_EQ(acceptOf("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  struct Case {
    std::string response;  // {A} stands for the right accept value
    bool protocol;
    // -1 likewise stands for any negative code.
    int32_t expected;  // 0: at least 0
  };
  const std::string ok = "HTTP/1.1 101 Switching Protocols\r\n";
  // Header names, Upgrade and Connection values and the returned protocol are compared without
  // case. An overlong status line, an accept with extra characters, or an unrequested protocol is
  // a bad handshake; a non-101 status is a bad status; unparseable lines between headers are
  // skipped.
  const std::vector<Case> cases = {
      {ok + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false, 0},
      {ok + "upgrade: WebSocket\r\nconnection: upgrade\r\nsec-websocket-accept: {A}\r\n"
            "Sec-WebSocket-Protocol: OZM-pushpacket\r\n\r\n", true, 0},
      {"HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false,
       kWsErrorBadStatus},
      {"HTTP/1.1 101 Switching Protocols" + std::string(300, ' ') + "\r\nUpgrade: websocket\r\n\r\n", false,
       kWsErrorBadHandshake},
      {"\r\nHTTP/1.1 101 x\r\n\r\n", false, -1},  // no status line at the start
      {ok + "Upgrade: web\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false, kWsErrorBadHandshake},
      {ok + "Upgrade:\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false, kWsErrorBadHandshake},
      {ok + "Upgrade: websocketx\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false,
       kWsErrorBadHandshake},
      {ok + "Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false,
       kWsErrorBadHandshake},
      {ok + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n"
            "Sec-WebSocket-Protocol: other\r\n\r\n", true, kWsErrorBadHandshake},
      {ok + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", true, kHttpNotFound},
      {ok + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {B}\r\n\r\n", false,
       kWsErrorBadHandshake},
      {ok + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {A}" + std::string(40, 'x') +
            "\r\n\r\n", false, kWsErrorBadHandshake},
      {ok + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false, kHttpNotFound},
      {ok + "Connection: Upgrade\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false, kHttpNotFound},
      {ok + "Upgrade: websocket\r\nSec-WebSocket-Accept: {A}\r\n\r\n", false, kHttpNotFound},
      {"HTTP/1.1 101 Switching\r\n\x01\x02garbage\xff\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: {A}\r\n\r\n", false, 0},
      {"NOTHTTP 101\r\nUpgrade: websocket\r\n\r\n", false, -1},  // the HTTP library's code
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    UtilHttp http;
    std::vector<char> buf(kHandshakeBufferSize, 0);
    // Starting a request makes the key the accept value is derived from, and sets whether a
    // protocol is asked for.
    ASSERT_EQ(http.StartCreateRequestHeader("h", "/", nullptr,
                                            cases[i].protocol ? "ozm-pushpacket" : nullptr,
                                            buf.data(), kHandshakeBufferSize), 0);
    std::string accept = acceptOf(http.Key());
    std::string wrong = accept;
    // Changing the character at index 5 to a different letter gives a wrong accept of the same
    // length.
    wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
    std::string text = cases[i].response;
    if (size_t at = text.find("{A}"); at != std::string::npos) text.replace(at, 3, accept);
    if (size_t at = text.find("{B}"); at != std::string::npos) text.replace(at, 3, wrong);
    // Clears any response left from before, then hands the whole text over in one append.
    http.ClearResponse();
    uint32_t used = 0;
    ASSERT_EQ(http.AppendResponse(reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<uint32_t>(text.size()), &used), 0) << "case " << i;
    const int32_t rc = http.CheckHandshakeSuccessful();
    if (cases[i].expected == 0) EXPECT_GE(rc, 0) << "case " << i;
    else if (cases[i].expected == -1) EXPECT_LT(rc, 0) << "case " << i;
    else EXPECT_EQ(rc, cases[i].expected) << "case " << i;
  }
}

// The response header ends at its blank line, whatever the reads: what
// follows is frame data; 2048 bytes without a blank line are refused.
TEST(WsHandshakeResponse, HeaderEndsAtBlankLineAcrossReads) {
  UtilHttp http;
  const std::string head = "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nX-OZM-RETRY-INTERVAL: 30\r\n\r\n";
  const std::string tail = "\x81\x02hi";
  const std::string all = head + tail;
  for (size_t split = 1; split < all.size(); ++split) {
    http.ClearResponse();
    uint32_t used = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(all.data());
    int32_t rc = http.AppendResponse(p, static_cast<uint32_t>(split), &used);
    uint32_t consumed = used;
    // 1 means the blank line has not yet come, and the whole first piece is taken; the second call
    // reports only the bytes up to and including the blank line.
    if (rc == 1) {
      EXPECT_EQ(used, split);
      rc = http.AppendResponse(p + split, static_cast<uint32_t>(all.size() - split), &used);
      consumed += used;
    }
    ASSERT_EQ(rc, 0) << split;
    // Across both calls exactly the header is taken, leaving the frame bytes with the caller.
    EXPECT_EQ(consumed, head.size()) << split;
    const char* value;
    uint32_t length;
    // A positive result means the header was found; value points into the stored response and is
    // not zero-terminated, hence the length.
    ASSERT_GT(http.ParseResponseHeader("X-OZM-RETRY-INTERVAL", &value, &length), 0);
    EXPECT_EQ(std::string(value, length), "30");
  }
  http.ClearResponse();
  // A full buffer with no blank line in it is refused.
  const std::string noEnd(kHandshakeBufferSize, 'a');
  uint32_t used = 0;
  EXPECT_EQ(http.AppendResponse(reinterpret_cast<const uint8_t*>(noEnd.data()),
                                static_cast<uint32_t>(noEnd.size()), &used), kWsErrorNoMemory);
  // Once refused, even a blank line is not accepted.
  EXPECT_EQ(http.AppendResponse(reinterpret_cast<const uint8_t*>("\r\n\r\n"), 4, &used), kWsErrorNoMemory);
}

}  // namespace
}  // namespace vyk::test::ws
