// The client's functions against python3-websockets and the scripted peer:
// open and headers, connect, messages, pings, close.
#include <future>

#include "ozm/libsrc/ozm_common/websocket/client_support.h"

namespace vyk::test::ws {
namespace {

using namespace vyk::ozm;
// Returned by GetHttpResponseHeader for a header the response does not carry.
constexpr int32_t kHttpNotFound = static_cast<int32_t>(0x80432025);

class WsClient : public ClientEnv {
 protected:
  // Connected with the default assembly buffer of 8192 bytes.
  void* connectedDefaultBuffer(uint16_t port, bool tls) {
    VykOzmWebSocketOpenParam p = param(port, tls);
    p.recvBufferSize = 0;
    void* h = nullptr;
    EXPECT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
    EXPECT_EQ(vykOzmWebSocketConnect(h), 0);
    return h;
  }
};

TEST_F(WsClient, OpenRefusesMissingPartsAndFreesAll) {
  struct Case {
    const char* name;
    void (*change)(VykOzmWebSocketOpenParam*);
  };
  const Case cases[] = {
      {"null host", [](VykOzmWebSocketOpenParam* p) { p->host = nullptr; }},
      {"null path", [](VykOzmWebSocketOpenParam* p) { p->path = nullptr; }},
      {"no free", [](VykOzmWebSocketOpenParam* p) { p->allocator.free = nullptr; }},
      {"no malloc", [](VykOzmWebSocketOpenParam* p) { p->allocator.malloc = nullptr; }},
  };
  for (const Case& c : cases) {
    VykOzmWebSocketOpenParam p = param(1, false);
    c.change(&p);
    // Preset to non-null so each case shows that a refused Open clears the handle.
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(vykOzmWebSocketOpenConnection(&p, &h), kWsErrorInvalidArgument) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
    EXPECT_EQ(alloc_.live.load(), 0) << c.name;
  }
  // Every allocation refused in turn: the code, and nothing left behind.
  for (int n = 0; n < 12; ++n) {
    VykOzmWebSocketOpenParam p = param(1, false);
    alloc_.failAfter = n;
    void* h = nullptr;
    const int32_t rc = vykOzmWebSocketOpenConnection(&p, &h);
    // Reset before Close so closing is never refused an allocation.
    alloc_.failAfter = -1;
    if (rc == 0) {
      EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
    } else {
      EXPECT_EQ(rc, kWsErrorNoMemory) << n;
      EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(alloc_.live.load(), 0) << n;
  }
}

TEST_F(WsClient, LongPartsAreCutAndHeadersGoInOrder) {
  // The peer answers the handshake with 400, so Connect fails but the request it sent is still
  // logged.
  auto peer = rawPeer({steps({step("handshake", "HTTP/1.1 400 No\r\n\r\n")})});
  ASSERT_NE(peer->port(), 0);
  const std::string path = "/" + std::string(300, 'p');
  const std::string protocol(80, 'q');
  VykOzmWebSocketOpenParam p = param(peer->port(), false);
  p.host = "127.0.0.1";
  p.path = path.c_str();
  p.protocol = protocol.c_str();
  p.origin = "https://origin.example";
  void* h = nullptr;
  ASSERT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
  struct Add {
    const char* name;
    uint32_t nameLength;
    const char* value;
    uint32_t valueLength;
    int32_t expected;
  };
  // The given lengths rule, not the strings: "X-Cut-Here" with 5 is sent as "X-Cut" with value
  // "value"; a zero name length, CR or LF, a line feed or a colon in the name, and CR LF in the
  // value are each refused.
  const Add adds[] = {
      {"Authorization", 13, "Bearer t", 8, 0},
      {"Author", 6, "x", 1, 0},
      {"X-Cut-Here", 5, "value-cut", 5, 0},
      {"X-Empty", 7, "", 4, kWsErrorInvalidArgument},
      {"", 3, "v", 1, kWsErrorInvalidArgument},
      {"X-A", 0, "v", 1, kWsErrorInvalidArgument},
      {"X-Inject", 8, "v\r\nX-Evil: 1", 12, kWsErrorInvalidArgument},
      {"X-B\n", 4, "v", 1, kWsErrorInvalidArgument},
      {"X-C:d", 5, "v", 1, kWsErrorInvalidArgument},
      {"X-Ozm-Last", 10, "last", 4, 0},
  };
  for (const Add& a : adds)
    EXPECT_EQ(vykOzmWebSocketAddHttpRequestHeader(h, a.name, a.nameLength, a.value, a.valueLength),
              a.expected) << a.name;
  // "Aut" removes the first name that begins so.
  EXPECT_EQ(vykOzmWebSocketRemoveHttpRequestHeader(h, "Authorization", 3), 0);
  EXPECT_EQ(vykOzmWebSocketRemoveHttpRequestHeader(h, "X-None", 6), kWsErrorHeaderNotFound);
  EXPECT_LT(vykOzmWebSocketConnect(h), 0);
  const std::string request = requestSeen();
  // The path is cut to 256 characters (the '/' and 255 'p') and the protocol to 64.
  EXPECT_NE(request.find("GET " + path.substr(0, 256) + " HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(request.find("Sec-WebSocket-Protocol: " + protocol.substr(0, 64) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("Origin: https://origin.example\r\n"), std::string::npos);
  const size_t version = request.find("Sec-WebSocket-Version: 13\r\n");
  ASSERT_NE(version, std::string::npos);
  // The added headers come after Sec-WebSocket-Version in the order added, without the removed
  // Authorization and the refused ones.
  EXPECT_EQ(request.substr(version), "Sec-WebSocket-Version: 13\r\nAuthor: x\r\nX-Cut: value\r\nX-Ozm-Last: last\r\n\r\n");
  EXPECT_EQ(request.find("X-Evil"), std::string::npos);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);

  // A host over 128 characters is cut to 128.
  const std::string host(140, 'h');
  p.host = host.c_str();
  ASSERT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
  // Read straight from the connection's hostName field.
  EXPECT_EQ(std::string(static_cast<VykOzmWebSocketConnection*>(h)->hostName), host.substr(0, 128));
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
}

TEST_F(WsClient, HeaderListLimits) {
  void* h = open(1, false);
  char names[32][16], values[32][16];
  char* namePtrs[32];
  char* valuePtrs[32];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(names[i], sizeof names[i], "X-H%d", i);
    std::snprintf(values[i], sizeof values[i], "v%d", i);
    namePtrs[i] = names[i];
    valuePtrs[i] = values[i];
  }
  // A length of 16 covers the whole array; the stored name still stops at its terminator, as
  // "X-H30" shows.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(vykOzmWebSocketAddHttpRequestHeader(h, names[i], 16, values[i], 16), 0);
  // The list holds 31 headers, so the 32nd is refused.
  EXPECT_EQ(vykOzmWebSocketAddHttpRequestHeader(h, names[31], 16, values[31], 16), kWsErrorHeaderListFull);
  auto* c = static_cast<VykOzmWebSocketConnection*>(h);
  EXPECT_EQ(c->reqHeaderCount, 31);
  EXPECT_STREQ(c->reqHeaderNames[30], "X-H30");
  // A Set of 32 is refused and leaves the 31 in place.
  EXPECT_EQ(vykOzmWebSocketSetHttpRequestHeader(h, 32, namePtrs, valuePtrs), kWsErrorHeaderListFull);
  EXPECT_EQ(c->reqHeaderCount, 31);
  // Set replaces the list rather than adding to it.
  EXPECT_EQ(vykOzmWebSocketSetHttpRequestHeader(h, 2, namePtrs, valuePtrs), 0);
  EXPECT_EQ(c->reqHeaderCount, 2);
  char bad[] = "X-Bad\r\n";
  char* badNames[] = {names[0], bad};
  // One bad name makes Set fail and leaves the list empty, not the earlier two.
  EXPECT_EQ(vykOzmWebSocketSetHttpRequestHeader(h, 2, badNames, valuePtrs), kWsErrorInvalidArgument);
  EXPECT_EQ(c->reqHeaderCount, 0);
  EXPECT_EQ(vykOzmWebSocketSetHttpRequestHeader(h, 3, namePtrs, valuePtrs), 0);
  EXPECT_EQ(vykOzmWebSocketClearHttpRequestHeader(h), 0);
  EXPECT_EQ(c->reqHeaderCount, 0);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

TEST_F(WsClient, NullArguments) {
  void* h = open(1, false);
  uint8_t buf[4];
  VykOzmWebSocketMessageType type;
  uint32_t length;
  const char* value;
  int32_t code;
  const uint8_t* reason;
  // Each call is refused with kWsErrorInvalidArgument: a null handle or buffer, a null output
  // pointer, data of 126 bytes, or a zero-length close payload.
  const int32_t results[] = {
      vykOzmWebSocketConnect(nullptr),
      vykOzmWebSocketCloseConnection(nullptr),
      vykOzmWebSocketAbort(nullptr),
      vykOzmWebSocketShutdown(nullptr),
      vykOzmWebSocketSendTextMessage(nullptr, "x", 1),
      vykOzmWebSocketSendTextMessage(h, nullptr, 1),
      vykOzmWebSocketSendDataMessage(h, nullptr, 1),
      vykOzmWebSocketSendDataMessage(h, buf, 126),
      vykOzmWebSocketRecvMessage(h, 4, nullptr, &type, &length),
      vykOzmWebSocketRecvMessage(h, 4, buf, nullptr, &length),
      vykOzmWebSocketRecvMessage(h, 4, buf, &type, nullptr),
      vykOzmWebSocketGetHttpResponseHeader(h, nullptr, &value, &length),
      vykOzmWebSocketRemoveHttpRequestHeader(h, nullptr, 3),
      vykOzmWebSocketParseCloseMessage(nullptr, 2, &code, &reason, &length),
      vykOzmWebSocketParseCloseMessage(buf, 0, &code, &reason, &length),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
    EXPECT_EQ(results[i], kWsErrorInvalidArgument) << i;
  // Before Connect nothing but Connect is allowed.
  EXPECT_EQ(vykOzmWebSocketSendTextMessage(h, "x", 1), kWsErrorBadState);
  EXPECT_EQ(vykOzmWebSocketRecvMessage(h, 4, buf, &type, &length), kWsErrorBadState);
  EXPECT_EQ(vykOzmWebSocketGetHttpResponseHeader(h, "Upgrade", &value, &length), kWsErrorBadState);
  EXPECT_EQ(vykOzmWebSocketShutdown(h), kWsErrorBadState);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

TEST_F(WsClient, CloseMessageParts) {
  struct Case {
    std::string payload;
    int32_t code;
    std::string reason;
  };
  // The first two payload bytes are the code, high byte first: 0x03e8 is 1000 and 0x0fa0 is 4000;
  // the rest is the reason, and one byte alone gives code 0 and no reason. "\x0f\xa0" "bye" is
  // split because 'b' is a hex digit.
  const Case cases[] = {{"\x03\xe8", 1000, ""}, {"\x0f\xa0" "bye", 4000, "bye"}, {"\x03", 0, ""}};
  for (const Case& c : cases) {
    int32_t code = -1;
    const uint8_t* reason = nullptr;
    uint32_t length = 99;
    ASSERT_EQ(vykOzmWebSocketParseCloseMessage(reinterpret_cast<const uint8_t*>(c.payload.data()),
                                               static_cast<uint32_t>(c.payload.size()), &code, &reason, &length), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(reason == nullptr ? "" : std::string(reinterpret_cast<const char*>(reason), length), c.reason);
  }
}

TEST_F(WsClient, ConnectAndResponseHeaders) {
  // Two scripts, one per connection in order: the first accepts with the requested protocol and an
  // extra header and then holds; the second answers with protocol "other".
  auto peer = rawPeer({steps({step("handshake", handshakeOk("ozm-pushpacket", "X-OZM-RETRY-INTERVAL: 1800\r\n")),
                              "[\"hold\"]"}),
                       steps({step("handshake", handshakeOk("other"))})});
  ASSERT_NE(peer->port(), 0);
  void* h = connected(peer->port(), false);
  const char* value = nullptr;
  uint32_t length = 0;
  // value points into the stored response and is not terminated, so it is read with length.
  ASSERT_EQ(vykOzmWebSocketGetHttpResponseHeader(h, "X-OZM-RETRY-INTERVAL", &value, &length) >= 0, true);
  EXPECT_EQ(std::string(value, length), "1800");
  EXPECT_EQ(vykOzmWebSocketGetHttpResponseHeader(h, "X-OZM-ACTIVE", &value, &length), kHttpNotFound);
  // Connect on a connection that is already connected is refused.
  EXPECT_EQ(vykOzmWebSocketConnect(h), kWsErrorBadState);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // A refused handshake leaves the connection where it got to.
  h = open(peer->port(), false);
  // The second script's answer with protocol "other" is refused, and a second Connect after that
  // refusal answers kWsErrorBadState.
  EXPECT_EQ(vykOzmWebSocketConnect(h), kWsErrorBadHandshake);
  EXPECT_EQ(vykOzmWebSocketConnect(h), kWsErrorBadState);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // A name that does not resolve: each Connect resolves again.
  VykOzmWebSocketOpenParam p = param(peer->port(), false);
  p.host = "no-such-host.invalid";
  ASSERT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
  const int32_t first = vykOzmWebSocketConnect(h);
  EXPECT_LT(first, 0);
  EXPECT_EQ(static_cast<VykOzmWebSocketConnection*>(h)->stateContext->Current(), 1);
  EXPECT_EQ(vykOzmWebSocketConnect(h), first);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

// The response header in many writes connects; frames in the same write
// as its end are the first messages.
TEST_F(WsClient, HandshakeInPiecesAndFramesBehindIt) {
  for (bool tls : {false, true}) {
    // The first script writes its handshake in pieces and then sends text, ping and text in one
    // write; the second glues a text and a ping behind the handshake in its own write.
    auto peer = rawPeer({steps({"[\"handshake\"," + jsonText(handshakeOk()) + ",\"each\"]",
                                step("send", hex(frame(1, "first") + frame(9, "pp") + frame(1, "second"))),
                                "[\"frames\",1]", "[\"hold\"]"}),
                         steps({step("handshake", handshakeOk() + frame(1, "glued") + frame(9, "gg")),
                                "[\"frames\",1]", "[\"hold\"]"})},
                        tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = connected(peer->port(), tls);
    EXPECT_EQ(recv(h), "1:first");
    EXPECT_EQ(recv(h), "1:second");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
    h = connected(peer->port(), tls);
    EXPECT_EQ(recv(h), "1:glued");
    // Nothing more will arrive, so the receive runs on another thread while the pongs for "pp" and
    // "gg" are awaited in the peer's log.
    auto receiving = std::async(std::launch::async, [&] { return recv(h); });
    EXPECT_EQ(framesSeen(2), (std::vector<std::string>{"10:pp", "10:gg"})) << (tls ? "tls" : "tcp");
    // Abort ends the waiting receive, and the wait lets that thread return before the handle is
    // closed.
    EXPECT_EQ(vykOzmWebSocketAbort(h), 0);
    receiving.wait();
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
}

TEST_F(WsClient, EchoesOverTcpAndTls) {
  for (bool tls : {false, true}) {
    auto peer = echoPeer(tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = connected(peer->port(), tls);
    // The echo peer's greeting, sent as soon as the connection is made.
    EXPECT_EQ(recv(h), "1:hello ozm-pushpacket -");
    for (uint32_t n : {0u, 1u, 125u, 126u, 1000u, 0x4000u - 4u}) {
      const std::string text(n, static_cast<char>('a' + n % 26));
      // A client frame has a 2-byte header up to 125 payload bytes and 4 bytes above, then 4 mask
      // bytes; n = 126 gives 4 + 4 + 126 = 134.
      const int32_t header = n <= 125 ? 2 : 4;
      // The length passed is n + 10, but only n bytes are sent: the text stops at its terminator.
      EXPECT_EQ(vykOzmWebSocketSendTextMessage(h, text.c_str(), n + 10), header + 4 + static_cast<int32_t>(n));
      EXPECT_EQ(recv(h), "1:" + text) << n;
    }
    const std::string bin(125, '\x07');
    EXPECT_EQ(vykOzmWebSocketSendDataMessage(h, reinterpret_cast<const uint8_t*>(bin.data()), 125), 2 + 4 + 125);
    EXPECT_EQ(recv(h), "2:" + bin);
    // Data messages are limited to 125 bytes, so 126 is refused.
    EXPECT_EQ(vykOzmWebSocketSendDataMessage(h, reinterpret_cast<const uint8_t*>(bin.data()), 126),
              kWsErrorInvalidArgument);
    // Fragments come back as one message; a message over the buffer is refused.
    EXPECT_GT(vykOzmWebSocketSendTextMessage(h, "frag:4", 100), 0);
    EXPECT_EQ(recv(h), "1:part0;part1;part2;part3;");
    EXPECT_GT(vykOzmWebSocketSendTextMessage(h, "0123456789", 100), 0);
    int32_t rc = 0;
    // The 10-byte echo cannot fit a capacity of 9 and is answered kWsErrorNoMemory.
    recv(h, 9, &rc);
    EXPECT_EQ(rc, kWsErrorNoMemory);
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
    EXPECT_EQ(alloc_.live.load(), 0);
  }
}

// The bytes of message i that the echo peer's "burst" and "fragsize" send.
std::string pattern(int index, size_t size) {
  std::string out(size, '\0');
  // Deterministic bytes that differ by message index, so a misplaced or mixed-up message is
  // caught; k / 251 adds one every 251 bytes, e.g. index 1, k = 1 gives 131 + 7 = 138.
  for (size_t k = 0; k < size; ++k) out[k] = static_cast<char>((index * 131 + k * 7 + k / 251) & 0xff);
  return out;
}

// Every message that fits the 8192-byte assembly buffer arrives whole and
// unchanged, however the server's writes cut it: back to back near the
// buffer's size, and fragmented near it.
TEST_F(WsClient, MessagesNearTheBufferSizeArriveIntact) {
  struct Case {
    const char* ask;
    int count;
    size_t size;
  };
  const Case cases[] = {
      {"burst:3:8100", 3, 8100},       {"burst:2:8188", 2, 8188},  // 8188 and its header fill the buffer
      {"burst:7:3000", 7, 3000},       {"fragsize:4:8100", 1, 8100},
      {"fragsize:9:8180", 1, 8180},    {"fragsize:200:8000", 1, 8000},
      {"burst:4:8150", 4, 8150},
  };
  for (bool tls : {false, true}) {
    auto peer = echoPeer(tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = connectedDefaultBuffer(peer->port(), tls);
    EXPECT_EQ(recv(h), "1:hello ozm-pushpacket -");
    for (const Case& c : cases) {
      ASSERT_GT(vykOzmWebSocketSendTextMessage(h, c.ask, 100), 0);
      for (int i = 0; i < c.count; ++i) {
        const std::string m = recv(h);
        // Two more for the "2:" prefix that recv adds.
        ASSERT_EQ(m.size(), c.size + 2) << c.ask << " message " << i << (tls ? " tls " : " tcp ") << m.substr(0, 20);
        // EXPECT_TRUE keeps the 8 KB strings out of the failure message.
        EXPECT_TRUE(m == "2:" + pattern(i, c.size)) << c.ask << " message " << i << (tls ? " tls" : " tcp");
      }
    }
    EXPECT_GT(vykOzmWebSocketSendTextMessage(h, "after", 100), 0);
    EXPECT_EQ(recv(h), "1:after");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

// The same in one write of a scripted server: three messages each near the
// buffer's size, then small ones.
TEST_F(WsClient, OneWriteOfMessagesNearTheBufferSize) {
  std::string burst;
  // Three 8100-byte data frames and then two small texts, all in one write.
  for (int i = 0; i < 3; ++i) burst += frame(2, pattern(i, 8100));
  burst += frame(1, "small one") + frame(1, "small two");
  for (bool tls : {false, true}) {
    auto peer = rawPeer({steps({step("handshake", handshakeOk()), step("send", hex(burst)), "[\"hold\"]"})},
                        tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = connectedDefaultBuffer(peer->port(), tls);
    for (int i = 0; i < 3; ++i) {
      int32_t rc = 0;
      const std::string m = recv(h, 0x4000, &rc);
      ASSERT_EQ(rc, 0) << i << (tls ? " tls" : " tcp");
      EXPECT_TRUE(m == "2:" + pattern(i, 8100)) << i << (tls ? " tls" : " tcp");
    }
    EXPECT_EQ(recv(h), "1:small one");
    EXPECT_EQ(recv(h), "1:small two");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
}

// A message that can never fit the assembly buffer ends receiving for good:
// every later receive answers the code, and the bytes behind it are never
// delivered as a message.
TEST_F(WsClient, AMessageOverTheBufferEndsReceivingForGood) {
  // 100 frames of 100 bytes each, 10000 bytes in all: a first data frame without the final bit, 98
  // continuations, and a final continuation.
  std::string smallFragments = frame(2, std::string(100, 'f'), false);
  for (int i = 0; i < 98; ++i) smallFragments += frame(0, std::string(100, 'f'), false);
  smallFragments += frame(0, std::string(100, 'f'));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"10000 bytes in fragments of 100", smallFragments},
      {"one frame of 9000 bytes", frame(2, std::string(9000, 'o'))},
      {"fragments of 8000 and 200 bytes", frame(1, std::string(8000, 'a'), false) + frame(0, std::string(200, 'b'))},
  };
  std::vector<std::string> script;
  // One script per case, taken by the successive connections in the same order as the loop below.
  for (const Case& c : cases)
    script.push_back(steps({step("handshake", handshakeOk()),
                            step("send", hex(frame(1, "before") + c.bytes + frame(1, "never") + frame(1, "never"))),
                            "[\"hold\"]"}));
  for (bool tls : {false, true}) {
    auto peer = rawPeer(script, tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    for (const Case& c : cases) {
      void* h = connectedDefaultBuffer(peer->port(), tls);
      EXPECT_EQ(recv(h), "1:before") << c.name;
      // Three receives in a row must each answer kWsErrorNoMemory, and the "never" frames behind
      // the oversized message are not delivered.
      for (int i = 0; i < 3; ++i) {
        // A receive that waits instead is given up on and aborted.
        auto receiving = std::async(std::launch::async, [&] { return recv(h); });
        if (receiving.wait_for(std::chrono::seconds(20)) != std::future_status::ready) vykOzmWebSocketAbort(h);
        EXPECT_EQ(receiving.get(), "error " + std::to_string(kWsErrorNoMemory))
            << c.name << " receive " << i << (tls ? " tls" : " tcp");
      }
      EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
    }
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

TEST_F(WsClient, ServerFramesInOneWriteAndPingsAnswered) {
  std::string tenPings, payloads;
  for (int i = 0; i < 10; ++i) tenPings += frame(9, "p" + std::to_string(i));
  const std::string batch = frame(1, "one") + frame(2, "two") + frame(1, "three");
  // A ping between the fragments must not break assembly: the message arrives as "frag-ment".
  const std::string fragmented = frame(1, "frag-", false) + frame(9, std::string(125, 'P')) + frame(0, "ment");
  for (bool tls : {false, true}) {
    auto peer = rawPeer({steps({step("handshake", handshakeOk()), step("send", hex(batch)),
                                step("send", hex(fragmented)), "[\"frames\",1]",
                                step("send", hex(frame(9, "") + frame(10, "unasked") + frame(1, "after"))),
                                "[\"frames\",1]", step("send", hex(tenPings)), step("send", hex(frame(1, "x"))),
                                "[\"frames\",10]", step("sendeach", hex(tenPings + frame(1, "y"))),
                                "[\"frames\",10]", step("send", hex(frame(1, "z"))), "[\"hold\"]"})},
                        tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    void* h = connected(peer->port(), tls);
    EXPECT_EQ(recv(h), "1:one");
    EXPECT_EQ(recv(h), "2:two");
    EXPECT_EQ(recv(h), "1:three");
    EXPECT_EQ(recv(h), "1:frag-ment");
    EXPECT_EQ(recv(h), "1:after");
    EXPECT_EQ(recv(h), "1:x");
    EXPECT_EQ(recv(h), "1:y");
    // Pongs still queued go out at the next receive step.
    EXPECT_EQ(recv(h), "1:z");
    // Pongs in the order their pings came: the 125-byte ping, the empty one, then p0 to p9 twice.
    std::vector<std::string> expected = {"10:" + std::string(125, 'P'), "10:"};
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 10; ++i) expected.push_back("10:p" + std::to_string(i));
    EXPECT_EQ(framesSeen(expected.size()), expected) << (tls ? "tls" : "tcp");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
}

TEST_F(WsClient, KeepAlivePings) {
  const std::string pong = step("send", hex(frame(10, "a")));
  auto peer = rawPeer({steps({step("handshake", handshakeOk()), "[\"frames\",1]", pong, "[\"frames\",1]", pong,
                              "[\"frames\",1]", step("send", hex(frame(1, "done"))), "[\"hold\"]"})});
  ASSERT_NE(peer->port(), 0);
  void* h = connected(peer->port(), false, 200000);
  // The server sends no message until it has seen three keep-alive pings,
  // only the pongs.
  EXPECT_EQ(recv(h), "1:done");
  // Three keep-alive pings, each with payload "a".
  EXPECT_EQ(framesSeen(3), (std::vector<std::string>{"9:a", "9:a", "9:a"}));
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);

  // python3-websockets pings every 200 ms and drops a client whose pong is late.
  auto keep = echoPeer(nullptr, true);
  ASSERT_NE(keep->port(), 0);
  h = connected(keep->port(), false);
  EXPECT_EQ(recv(h), "1:hello ozm-pushpacket -");
  // Sends 25 ticks 200 ms apart while the main thread receives; receiving has to answer the
  // server's pings in time or the server drops the connection and the count falls short of 25.
  std::thread sender([&] {
    for (int i = 0; i < 25; ++i) {
      usleep(200000);  // the subject: time passing with the server's pings
      vykOzmWebSocketSendTextMessage(h, "tick", 4);
    }
    vykOzmWebSocketSendTextMessage(h, "last", 4);
  });
  int ticks = 0;
  for (;;) {
    const std::string m = recv(h);
    // Any other message, such as the echo of "last" or an error, ends the loop.
    if (m == "1:tick") ++ticks;
    else break;
  }
  sender.join();
  EXPECT_EQ(ticks, 25);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
}

// With keep-alive pings, a server that sends nothing at all for two
// periods (not even a pong) is taken as gone, though it keeps the
// connection open; one that answers the pings is kept however long it
// sends no message.
TEST_F(WsClient, AServerSilentForTwoKeepAlivePeriodsIsTakenAsGone) {
  constexpr uint32_t kPeriod = 200000;
  for (bool tls : {false, true}) {
    auto silent = rawPeer({steps({step("handshake", handshakeOk()), "[\"frames\",1]", "[\"hold\"]"})},
                          tls ? &good_ : nullptr);
    ASSERT_NE(silent->port(), 0);
    void* h = connected(silent->port(), tls, kPeriod);
    const auto start = std::chrono::steady_clock::now();
    int32_t rc = 0;
    auto receiving = std::async(std::launch::async, [&] { return recv(h, 0x4000, &rc); });
    // Limited to 30 seconds: past that the receive is aborted and its code is checked anyway.
    if (receiving.wait_for(std::chrono::seconds(30)) != std::future_status::ready) vykOzmWebSocketAbort(h);
    receiving.get();
    EXPECT_EQ(rc, kWsErrorPeerClosed) << (tls ? "tls" : "tcp");
    // Taken as gone only after at least two periods, 400 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2 * kPeriod));
    // It stays gone.
    recv(h, 0x4000, &rc);
    EXPECT_EQ(rc, kWsErrorPeerClosed);
    // Only the ping of the first period reaches the peer before the client gives up.
    EXPECT_EQ(framesSeen(1), std::vector<std::string>{"9:a"}) << "the ping of the first period";
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);

    auto answering = echoPeer(tls ? &good_ : nullptr);
    ASSERT_NE(answering->port(), 0);
    h = connected(answering->port(), tls, kPeriod);
    EXPECT_EQ(recv(h), "1:hello ozm-pushpacket -");
    // The echo peer answers "late" after a delay; its pong replies keep the connection alive
    // meanwhile.
    ASSERT_GT(vykOzmWebSocketSendTextMessage(h, "later:1500", 100), 0);
    EXPECT_EQ(recv(h), "1:late") << (tls ? "tls" : "tcp");
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

TEST_F(WsClient, CloseAndShutdown) {
  // Four scripts, one per connection in order: a close with code 1000, a close with a reason, two
  // shutdowns followed by a text, and a frame cut after three bytes before the peer closes.
  auto peer = rawPeer({steps({step("handshake", handshakeOk()), step("send", hex(frame(8, "\x03\xe8"))), "[\"hold\"]"}),
                       steps({step("handshake", handshakeOk()), step("send", hex(frame(8, "\x0f\xa0" "going"))),
                              "[\"hold\"]"}),
                       steps({step("handshake", handshakeOk()), "[\"frames\",2]", step("send", hex(frame(1, "still"))),
                              "[\"hold\"]"}),
                       steps({step("handshake", handshakeOk()), step("send", hex(frame(1, "par").substr(0, 3))),
                              "[\"close\"]"})});
  ASSERT_NE(peer->port(), 0);
  // A close frame is delivered as a type 3 message carrying its raw payload.
  for (const char* expected : {"3:\x03\xe8", "3:\x0f\xa0" "going"}) {
    void* h = connected(peer->port(), false);
    EXPECT_EQ(recv(h), expected);
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  // Each Shutdown sends one empty close; the connection stays open for receiving.
  void* h = connected(peer->port(), false);
  EXPECT_EQ(vykOzmWebSocketShutdown(h), 0);
  EXPECT_EQ(vykOzmWebSocketShutdown(h), 0);
  EXPECT_EQ(recv(h), "1:still");
  // Each Shutdown sends one empty close frame, opcode 8.
  EXPECT_EQ(framesSeen(2), (std::vector<std::string>{"8:", "8:"}));
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // The server drops the connection in the middle of a frame.
  h = connected(peer->port(), false);
  int32_t rc = 0;
  recv(h, 0x4000, &rc);
  EXPECT_EQ(rc, kWsErrorPeerClosed);
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  // python3-websockets answers the close.
  auto echo = echoPeer(&good_);
  ASSERT_NE(echo->port(), 0);
  h = connected(echo->port(), true);
  EXPECT_EQ(recv(h), "1:hello ozm-pushpacket -");
  EXPECT_EQ(vykOzmWebSocketShutdown(h), 0);
  // The server's answering close has an empty payload.
  EXPECT_EQ(recv(h), "3:");
  EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  EXPECT_EQ(alloc_.live.load(), 0);
}

TEST_F(WsClient, HostileFramesEndWithCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t expected;
  };
  // HTTP text read as a frame, reserved opcode 11, and a continuation with nothing to continue
  // answer kWsErrorBadFrame; a 64-bit length far above the buffer answers kWsErrorNoMemory.
  const Case cases[] = {
      {"garbage", "HTTP/1.1 200 OK\r\n\r\n", kWsErrorBadFrame},
      {"reserved control opcode", frame(11, "r"), kWsErrorBadFrame},
      {"lone continuation", frame(0, "c"), kWsErrorBadFrame},
      {"oversized length", std::string("\x81\x7f\x00\x00\x00\x10\x00\x00\x00\x00", 10), kWsErrorNoMemory},
  };
  std::vector<std::string> script;
  for (const Case& c : cases) script.push_back(steps({step("handshake", handshakeOk()), step("send", hex(c.bytes)), "[\"hold\"]"}));
  auto peer = rawPeer(script);
  ASSERT_NE(peer->port(), 0);
  for (const Case& c : cases) {
    void* h = connected(peer->port(), false);
    int32_t rc = 0;
    recv(h, 0x4000, &rc);
    EXPECT_EQ(rc, c.expected) << c.name;
    EXPECT_EQ(vykOzmWebSocketCloseConnection(h), 0);
  }
  EXPECT_EQ(alloc_.live.load(), 0);
}

}  // namespace
}  // namespace vyk::test::ws
