// The wire pieces driven by a small blocking client against python3-
// websockets and scripted hostile servers, over TCP and TLS.
#include "ozm/libsrc/ozm_common/websocket/wire_peer.h"

namespace vyk::test::ws {
namespace {

using vyk::ozm::kWsErrorBadFrame;
using vyk::ozm::kWsErrorBadHandshake;
using vyk::ozm::kWsErrorNoMemory;

// The context argument is ignored; kAllocator pairs these with null contexts, so the stream's
// buffers come from the C heap.
void* testMalloc(size_t size, void*) { return std::malloc(size); }
void testFree(void* block, void*) { std::free(block); }
const VykOzmAllocator kAllocator{testMalloc, nullptr, testFree, nullptr};

// Resolve, connect, handshake; then whole messages, one at a time.
class WireClient {
 public:
  // The stream gets the same 0x30000 capacity that Next uses for its output buffer. Init results
  // are only EXPECTed, so a failed Init lets the test go on and fail at Open.
  WireClient(int32_t pool, int32_t ssl) : net_(&impl_), stream_(&kAllocator, 0x30000) {
    EXPECT_EQ(net_.Init(pool, ssl), 0);
    EXPECT_EQ(stream_.Init(), 0);
  }
  ~WireClient() {
    net_.Close();
    net_.Term();
  }

  // Each connection step runs only while the ones before it returned 0, and the first negative
  // code is returned. The resolver is destroyed right after the name lookup, whether or not the
  // lookup succeeded. Extra headers are added in order, and the rest are skipped once one fails.
  int32_t Open(const char* host, uint16_t port, int32_t scheme, const char* protocol,
               const std::vector<std::pair<const char*, const char*>>& headers = {}) {
    int32_t rc = net_.ResolverCreate();
    if (rc == 0) rc = net_.ResolverNtoa(host, 0, 1);
    net_.ResolverDestroy();
    if (rc == 0) rc = net_.CreateSocket();
    if (rc == 0) rc = net_.Connect(host, port, scheme, 1);
    if (rc == 0) rc = net_.Handshake();
    if (rc < 0) return rc;
    char request[kHandshakeBufferSize] = {};
    // A fresh key is set before the request is built. CheckHandshakeSuccessful later judges the
    // response with the same http_ object.
    http_.UpdateKey();
    rc = http_.StartCreateRequestHeader(host, "/ozm/pushNotification", nullptr, protocol, request,
                                        sizeof request);
    for (auto& h : headers)
      if (rc == 0) rc = http_.AddRequestHeader(h.first, h.second, request, sizeof request);
    if (rc == 0) rc = http_.FinishCreateRequestHeader(request, sizeof request);
    if (rc == 0) rc = sendAll(request, static_cast<uint32_t>(strlen(request)));
    if (rc < 0) return rc;
    // The response is emptied before reading, so the chunks appended below form one header from
    // its first byte.
    http_.ClearResponse();
    for (;;) {
      uint8_t buf[512];
      const int32_t n = net_.Recv(buf, sizeof buf);
      if (n <= 0) return n < 0 ? n : vyk::ozm::kWsErrorPeerClosed;
      uint32_t used = 0;
      // A negative result is an error and 0 means the header is complete; any positive result
      // keeps the loop reading.
      rc = http_.AppendResponse(buf, static_cast<uint32_t>(n), &used);
      if (rc < 0) return rc;
      if (rc == 0) {
        // Frame bytes behind the header are judged when a message is asked for.
        if (used < static_cast<uint32_t>(n)) early_ = feed(buf + used, static_cast<uint32_t>(n) - used);
        // Positive results of the check are reported as success.
        rc = http_.CheckHandshakeSuccessful();
        return rc < 0 ? rc : 0;
      }
    }
  }

  int32_t SendText(const std::string& text) {
    // CalcSendSize gives room for the largest frame. CreateFrame reports the bytes it actually
    // used in length, and only those are sent.
    std::vector<uint8_t> buf(UtilMsgComposer::CalcSendSize(static_cast<uint32_t>(text.size())));
    uint32_t length = 0;
    int32_t rc = composer_.CreateFrame(buf.data(), static_cast<uint32_t>(buf.size()), kOpText,
                                       reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<uint32_t>(text.size()), &length);
    return rc < 0 ? rc : sendAll(buf.data(), length);
  }

  // The next message (type and payload), or a negative code.
  int32_t Next(int32_t* type, std::string* payload) {
    // early_ is never reset, so a failure from the handshake's trailing bytes is returned by every
    // call.
    if (early_ < 0) return early_;
    std::vector<uint8_t> out(0x30000);
    for (;;) {
      // Stored bytes are tried before reading, because Open may already have fed a whole message.
      // A positive GetMessage result means the message is not complete yet, so the loop reads
      // more.
      if (stream_.Used() > 0) {
        uint32_t length = 0;
        const int32_t rc = stream_.GetMessage(static_cast<uint32_t>(out.size()), out.data(), type, &length);
        if (rc < 0) return rc;
        if (rc == 0) {
          payload->assign(reinterpret_cast<char*>(out.data()), length);
          return 0;
        }
      }
      uint8_t buf[1024];
      const int32_t n = net_.Recv(buf, sizeof buf);
      // A receive of 0 bytes means the peer closed. It becomes kWsErrorPeerClosed so the caller
      // always sees a negative code.
      if (n <= 0) return n < 0 ? n : vyk::ozm::kWsErrorPeerClosed;
      const int32_t rc = feed(buf, static_cast<uint32_t>(n));
      if (rc < 0) return rc;
    }
  }

  // Each non-close control frame, as "opcode:payload"; a ping carrying "pp" is stored as "9:pp".
  std::vector<std::string> ctrls;
  UtilHttp http_;

 private:
  int32_t sendAll(const void* data, uint32_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < length;) {
      const int32_t n = net_.Send(p + done, length - done);
      // A send that takes 0 bytes counts as a closed peer, which also keeps the loop from
      // spinning.
      if (n <= 0) return n < 0 ? n : vyk::ozm::kWsErrorPeerClosed;
      done += static_cast<uint32_t>(n);
    }
    return 0;
  }
  int32_t feed(const uint8_t* bytes, uint32_t length) {
    int32_t isCtrl = 0;
    CtrlFrame ctrl{};
    int32_t rc = stream_.ReceivedData(bytes, length, &isCtrl, &ctrl);
    // Control frames that arrive together are drained one by one. A close frame stops the draining
    // and is not recorded; Next later returns it as a message of type kMessageClose.
    while (rc == 0 && isCtrl && ctrl.opcode != kOpClose) {
      ctrls.push_back(std::to_string(ctrl.opcode) + ":" +
                      std::string(reinterpret_cast<char*>(ctrl.payload), ctrl.length));
      rc = stream_.NextCtrlFrame(&isCtrl, &ctrl);
    }
    return rc;
  }

  // Result of feeding the frame bytes that came behind the handshake response; 0 when there were
  // none.
  int32_t early_ = 0;
  NetImplQuvix impl_;
  Net net_;
  UtilMsgComposer composer_;
  UtilStream stream_;
};

class WsInterop : public WireEnv {};

TEST_F(WsInterop, EchoOverTcpAndTls) {
  for (bool tls : {false, true}) {
    // The TLS pass gives the peer the good_ certificate; the plain pass gives it none.
    auto peer = echoPeer(tls ? &good_ : nullptr);
    ASSERT_NE(peer->port(), 0);
    WireClient client(pool_, ssl_);
    ASSERT_EQ(client.Open("localhost", peer->port(), tls ? kSchemeTls : 1, "ozm-pushpacket",
                          {{"X-Ozm-Test", "seen"}}), 0) << tls;
    const char* value;
    uint32_t length;
    ASSERT_GT(client.http_.ParseResponseHeader("Sec-WebSocket-Protocol", &value, &length), 0);
    EXPECT_EQ(std::string(value, length), "ozm-pushpacket");
    int32_t type = 0;
    std::string payload;
    // The echo server's greeting repeats the negotiated sub-protocol and the X-Ozm-Test value,
    // which shows the extra header arrived.
    ASSERT_EQ(client.Next(&type, &payload), 0);
    EXPECT_EQ(type, kMessageText);
    EXPECT_EQ(payload, "hello ozm-pushpacket seen");
    // These lengths straddle the frame length encodings: up to 125 fits the 7-bit field, 126
    // through 65535 use the 16-bit field, and 65536 and 70000 need the 64-bit one.
    for (uint32_t n : {0u, 125u, 126u, 200u, 65535u, 65536u, 70000u}) {
      std::string text(n, '\0');
      // The repeating 50-letter pattern makes a shifted or truncated payload differ from the text
      // sent.
      for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + i % 50);
      ASSERT_EQ(client.SendText(text), 0) << n;
      ASSERT_EQ(client.Next(&type, &payload), 0) << n;
      EXPECT_EQ(type, kMessageText);
      EXPECT_EQ(payload, text) << n << (tls ? " tls" : " tcp");
    }
    // A reply in fragments is one message; a ping is seen as a control frame.
    ASSERT_EQ(client.SendText("frag:5"), 0);
    ASSERT_EQ(client.Next(&type, &payload), 0);
    EXPECT_EQ(payload, "part0;part1;part2;part3;part4;");
    // "ping:pp" makes the server send a ping. Waiting for the "after" reply guarantees the ping
    // was fed and recorded first.
    ASSERT_EQ(client.SendText("ping:pp"), 0);
    ASSERT_EQ(client.SendText("after"), 0);
    ASSERT_EQ(client.Next(&type, &payload), 0);
    EXPECT_EQ(payload, "after");
    EXPECT_EQ(client.ctrls, std::vector<std::string>{"9:pp"});
    ASSERT_EQ(client.SendText("close:4000:bye"), 0);
    ASSERT_EQ(client.Next(&type, &payload), 0);
    EXPECT_EQ(type, kMessageClose);
    // A close payload is a big-endian status code followed by the reason: 4000 is 0x0fa0, then
    // "bye".
    EXPECT_EQ(payload, std::string("\x0f\xa0" "bye"));
  }
}

// Servers that answer wrongly: refused, nothing read past the buffers.
TEST_F(WsInterop, HostileServers) {
  // In "close mid-frame", only the first 4 bytes of this 7-byte frame are sent before the peer
  // closes.
  const std::string hello = frame(1, "hello");
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int32_t openResult;
    int32_t nextResult;  // when the open succeeds
    std::string payload;
  };
  // A response header that runs past its buffer (2100 bytes with no end) and a 64-bit frame length
  // both give kWsErrorNoMemory. A masked frame from the server is still delivered.
  const std::vector<Case> cases = {
      {"wrong accept", {step("handshake", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: {bad_accept}\r\nSec-WebSocket-Protocol: ozm-pushpacket\r\n\r\n")},
       kWsErrorBadHandshake, 0, ""},
      {"status 200", {step("handshake", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
       vyk::ozm::kWsErrorBadStatus, 0, ""},
      {"other sub-protocol", {step("handshake", handshakeOk("chat"))}, kWsErrorBadHandshake, 0, ""},
      {"header without end", {step("handshake", "HTTP/1.1 101 OK\r\n" + std::string(2100, 'x'))},
       kWsErrorNoMemory, 0, ""},
      {"frame in the same write as the 101", {step("handshake", handshakeOk() + "\x81\x05hello")}, 0, 0,
       "hello"},
      {"response one byte per write", {"[\"handshake\"," + jsonText(handshakeOk()) + ",\"each\"]",
                                        step("send", hex(frame(1, "first") + frame(1, "second")))},
       0, 0, "first"},
      {"masked server frame", {step("handshake", handshakeOk()),
                               step("send", hex(frame(1, "masked", true, "\x05\x06\x07\x08")))}, 0, 0, "masked"},
      {"oversized length", {step("handshake", handshakeOk()),
                            step("send", hex(std::string("\x81\x7f\x7f\xff\xff\xff\xff\xff\xff\xff", 10)))},
       0, kWsErrorNoMemory, ""},
      {"fragmented control frame", {step("handshake", handshakeOk()),
                                    step("send", hex(frame(9, "a", false) + frame(0, "b")))},
       0, kWsErrorBadFrame, ""},
      {"garbage after the handshake", {step("handshake", handshakeOk()), step("send", hex("HTTP/1.1 200 OK\r\n\r\n"))},
       0, kWsErrorBadFrame, ""},
      {"close mid-frame", {step("handshake", handshakeOk()), step("send", hex(hello.substr(0, 4))),
                           "[\"close\"]"},
       0, vyk::ozm::kWsErrorPeerClosed, ""},
  };
  for (bool tls : {false, true}) {
    for (const Case& c : cases) {
      auto peer = rawPeer({steps(c.script)}, tls ? &good_ : nullptr);
      ASSERT_NE(peer->port(), 0);
      WireClient client(pool_, ssl_);
      const int32_t rc = client.Open("localhost", peer->port(), tls ? kSchemeTls : 1, "ozm-pushpacket");
      EXPECT_EQ(rc, c.openResult) << c.name << (tls ? " tls" : " tcp");
      // Next is tried only when the open was expected to succeed and did.
      if (rc != 0 || c.openResult != 0) continue;
      int32_t type = 0;
      std::string payload;
      const int32_t next = client.Next(&type, &payload);
      // For a peer closing mid-frame over TLS, the test accepts any negative code, not only
      // kWsErrorPeerClosed.
      if (c.nextResult == vyk::ozm::kWsErrorPeerClosed && tls) EXPECT_LT(next, 0) << c.name;
      else EXPECT_EQ(next, c.nextResult) << c.name << (tls ? " tls" : " tcp");
      if (next == 0) {
        EXPECT_EQ(payload, c.payload) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace vyk::test::ws
