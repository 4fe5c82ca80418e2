// The push connection against the push-server stand-in: the handshake as
// the server sees it, the user lists of its reply, one packet per message
// both ways, hostile replies and messages, a receive cancelled from
// another thread, the keep-alive ping, a certificate for another name;
// and the packet queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "push_heap_holds.h"
#include "push_net_fixture.h"
#include "support/push_packet_texts.h"
#include "support/ozm_token_doubles.h"

namespace vyk::test::pushnet {
namespace {

using vyk::ozm::IntrusivePtr;
using vyk::ozm::OzmOnlineId;
using vyk::ozm::push::Connection;
using vyk::ozm::push::PacketQueue;
using vyk::ozm::push::PushPacket;

// Parses the text into an online id and fails the test, without stopping it, when
// SetOzmOnlineIdStr rejects it; the id is returned either way.
OzmOnlineId onlineId(const char* text) {
  OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr(text), 0);
  return id;
}

// Reads each record's data up to its first NUL and never past 20 bytes, so a record filled to the
// end without a terminator still gives a bounded string.
std::vector<std::string> ids(const VykOzmOnlineId* records, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) out.emplace_back(records[i].data, strnlen(records[i].data, 20));
  return out;
}

// A packet text of exactly `size` bytes: an array of short texts.
std::string packetOfSize(size_t size) {
  // The text opens with a 22-byte header and adds 101-byte items while 200 bytes of room remain,
  // then closes with one string of 'q's sized to hit the length exactly. For 16383 this gives 160
  // items (16182 bytes), then 197 'q's plus the quotes and tail.
  std::string text = R"({"method":3001,"pad":[)";
  const std::string item = "\"" + std::string(98, 'p') + "\",";
  while (text.size() + item.size() + 200 < size) text += item;
  const std::string tail = "\"]}";
  // The 200-byte margin kept by the loop keeps this count positive; the leading quote and the
  // 3-byte tail make up the rest.
  text += "\"" + std::string(size - text.size() - 1 - tail.size(), 'q') + tail;
  EXPECT_EQ(text.size(), size);
  return text;
}

// Builds into a buffer of BuildBufSize bytes; the written count includes one trailing byte, which
// is left out so the result compares with the raw message text.
std::string packetText(const PushPacket& packet) {
  std::vector<char> buffer(PushPacket::BuildBufSize(&packet));
  uint32_t written = 0;
  EXPECT_EQ(PushPacket::Build(&packet, buffer.data(), static_cast<uint32_t>(buffer.size()), &written), 0);
  return std::string(buffer.data(), written - 1);
}

class PushConnectionTest : public PushNetTest {
 protected:
  // The token is set before the base fixture starts, so every handshake of these tests carries
  // "Bearer tok-alice".
  void SetUp() override {
    tokendouble::reset();
    tokendouble::state().token = "tok-alice";
    PushNetTest::SetUp();
  }

  // A new connection for alice on the push server's name, released with
  // its owner however the test ends, so a test that gives up leaves the
  // push heap as it found it.
  int32_t connect(std::unique_ptr<Connection>* out, Connection::BindUserInfo* info,
                  vyk::ozm::Handle* handle = nullptr) {
    out->reset(new (*vykOzmPushMemoryGetAllocator()) Connection());
    // Zeroed so that the list slots past activeNum can be checked to stay empty after the connect.
    std::memset(info, 0, sizeof *info);
    // Uses the fixture's handle_ unless the caller passes its own.
    return (*out)->Connect(handle != nullptr ? handle : &handle_, onlineId("alice"), kPushHost, info);
  }
};

TEST_F(PushConnectionTest, TheHandshakeCarriesTheTokenTheVersionAndTheReconnectionHeaders) {
  PushPeerConnection c;
  // These headers ride on the upgrade reply; the script then waits for one client message before
  // it sends its packet, and stays open.
  c.headers = {{"X-OZM-ACTIVE", "alice, bob,carol"}, {"X-OZM-SLEEP", "dave"}, {"X-OZM-RETRY-INTERVAL", "45"}};
  c.steps = {push::recv(), push::text(R"({"method":3001,"dataType":"hello"})"), push::hold()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}));
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  ASSERT_EQ(connect(&conn, &info), 0);
  // Blanks after the commas are dropped, so " bob" comes back as "bob".
  EXPECT_EQ(ids(info.active, info.activeNum), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(ids(info.sleep, info.sleepNum), (std::vector<std::string>{"dave"}));

  ASSERT_TRUE(wsPeer_->wait("PATH", 1));
  EXPECT_EQ(wsPeer_->lines("PATH")[0], "0 /ozm/pushNotification");
  std::vector<std::string> ours;
  std::string subProtocol;
  // Collects only the three protocol headers, in the order sent, and notes the sub-protocol; any
  // other header is skipped by the continue.
  for (const auto& [name, value] : wsPeer_->headers(0)) {
    if (name == "Authorization") {
      EXPECT_EQ(value, "Bearer tok-alice");
    } else if (name == "X-OZM-PROTOCOL-VERSION") {
      EXPECT_EQ(value, "1.1");
    } else if (name == "X-OZM-RECONNECTION") {
      EXPECT_EQ(value, "true") << "sent on the first connection too";
    } else {
      if (name == "Sec-WebSocket-Protocol") subProtocol = value;
      continue;
    }
    ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "X-OZM-PROTOCOL-VERSION", "X-OZM-RECONNECTION"}));
  EXPECT_EQ(subProtocol, "ozm-pushpacket");

  // One packet out as one text message of exactly its text's length.
  IntrusivePtr<PushPacket> bind;
  ASSERT_EQ(PushPacket::CreateBindUserRequest(&bind, onlineId("alice"), false), 0);
  ASSERT_EQ(conn->SendPacket(&handle_, bind.Get()), 0);
  ASSERT_TRUE(wsPeer_->wait("MSG", 1));
  const std::vector<PushPeerMessage> seen = wsPeer_->messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, "text");
  // The server must see the same bytes that building the packet locally gives, in a single text
  // frame.
  EXPECT_EQ(seen[0].payload, packetText(*bind));

  IntrusivePtr<PushPacket> in;
  // This is the hello the script sent once the bind request arrived.
  ASSERT_EQ(conn->ReceivePacket(&handle_, &in), 0);
  EXPECT_TRUE(in->IsNotificationPacket());
  EXPECT_TRUE(in->IsDataType("hello"));
  uint32_t retry = 0;
  EXPECT_EQ(conn->GetRetryIntervalHeader(&retry), 0);
  EXPECT_EQ(retry, 45u);

  // A clean close: the server sees the connection end, and it is forgotten.
  EXPECT_EQ(conn->Shutdown(&handle_), 0);
  EXPECT_TRUE(wsPeer_->wait("CLOSED", 1));
  // Disconnect comes after Shutdown has already ended the connection on the server's side.
  EXPECT_EQ(conn->Disconnect(), 0);
  EXPECT_FALSE(conn->IsOpen());
  conn.reset();
}

TEST_F(PushConnectionTest, UserListHeadersKeepUpToTwentyIdsOfOneToSixteenCharacters) {
  std::string many;
  // "u0,u1,…,u24" holds 25 ids; only the first 20 are expected to be kept.
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + std::string("u") + std::to_string(i);
  std::vector<std::string> first20;
  for (int i = 0; i < 20; ++i) first20.push_back("u" + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> active, sleep;
  };
  // Ids longer than 16 characters are dropped, not cut short. Leading blanks and empty entries are
  // skipped. A trailing blank stays part of the id.
  const std::vector<Case> cases = {
      {"spaces", {{"X-OZM-ACTIVE", "a1, a2,a3"}, {"X-OZM-SLEEP", "  s1"}}, {"a1", "a2", "a3"}, {"s1"}},
      {"empty value", {{"X-OZM-ACTIVE", ""}, {"X-OZM-SLEEP", ","}}, {}, {}},
      {"empty entries", {{"X-OZM-ACTIVE", ",,a1,,b2,"}}, {"a1", "b2"}, {}},
      {"17 characters", {{"X-OZM-ACTIVE", "abcdefghijklmnopq,b"}}, {"b"}, {}},
      {"16 characters", {{"X-OZM-SLEEP", "abcdefghijklmnop"}}, {}, {"abcdefghijklmnop"}},
      {"25 ids", {{"X-OZM-ACTIVE", many}, {"X-OZM-SLEEP", many}}, first20, first20},
      {"trailing blank", {{"X-OZM-ACTIVE", "a1 ,b"}}, {"a1 ", "b"}, {}},
      {"both missing", {}, {}, {}},
  };
  // One scripted connection per case, taken in the same order the cases connect.
  std::vector<PushPeerConnection> script;
  for (const Case& c : cases) {
    PushPeerConnection e;
    e.headers = c.headers;
    e.steps = {push::hold()};
    script.push_back(e);
  }
  ASSERT_NO_FATAL_FAILURE(startWsPeer(script));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Connection> conn;
    Connection::BindUserInfo info;
    ASSERT_EQ(connect(&conn, &info), 0);
    EXPECT_EQ(ids(info.active, info.activeNum), c.active);
    EXPECT_EQ(ids(info.sleep, info.sleepNum), c.sleep);
    // Slots after the last kept id stay as the memset left them.
    for (uint32_t i = info.activeNum; i < Connection::kBindUserMax; ++i) EXPECT_EQ(info.active[i].data[0], 0);
    uint32_t retry = 0;
    EXPECT_EQ(conn->GetRetryIntervalHeader(&retry), 0);
    EXPECT_EQ(retry, 60u) << "without the header the interval is 60 seconds";
    conn.reset();
  }
}

TEST_F(PushConnectionTest, EmptyAndUnparsableMessagesAreSkippedAndBinaryOnesParse) {
  const std::string deep = R"({"method":3001,"x":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  PushPeerConnection c;
  c.steps = {push::text(""),
             push::text("not json"),
             push::text(R"({"nomethod":1})"),
             push::binary(R"({"method":3001,"kind":"binary"})"),
             push::text(deep),
             push::text(R"({"method":3001,"kind":"text"})"),
             push::text(packetOfSize(16383)),
             push::text(R"({"method":2001,"kind":"last"})"),
             push::hold()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}));
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  ASSERT_EQ(connect(&conn, &info), 0);
  IntrusivePtr<PushPacket> in;
  // The empty, non-JSON and method-less messages come before this one and must all be skipped, so
  // the first packet is the binary one.
  ASSERT_EQ(conn->ReceivePacket(&handle_, &in), 0);
  EXPECT_NE(packetText(*in).find("\"binary\""), std::string::npos);
  // The 1000-deep nesting lies between the binary and "text" messages, so getting "text" here
  // shows it was skipped.
  ASSERT_EQ(conn->ReceivePacket(&handle_, &in), 0);
  EXPECT_NE(packetText(*in).find("\"text\""), std::string::npos);
  ASSERT_EQ(conn->ReceivePacket(&handle_, &in), 0);
  const std::string whole = packetText(*in);
  EXPECT_EQ(whole.size(), 16383u) << "a 16383-byte message fits";
  EXPECT_TRUE(whole == packetOfSize(16383));
  ASSERT_EQ(conn->ReceivePacket(&handle_, &in), 0);
  EXPECT_TRUE(in->IsCommunicationPacket());
  in.Reset();
  conn.reset();
}

TEST_F(PushConnectionTest, MessagesBeyondTheBufferEndTheReceiveWithoutReadingPastIt) {
  std::vector<PushPeerConnection> script(3);
  // The three connections send one byte more than a 16383-byte packet, a 1 MiB message, and a
  // close with no message. Each must fail the receive with nothing returned.
  script[0].steps = {push::text(packetOfSize(16384)), push::hold()};
  script[1].steps = {push::textRepeat("a", 1 << 20), push::hold()};
  script[2].steps = {push::close()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer(script));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<Connection> conn;
    Connection::BindUserInfo info;
    ASSERT_EQ(connect(&conn, &info), 0);
    IntrusivePtr<PushPacket> in;
    EXPECT_LT(conn->ReceivePacket(&handle_, &in), 0);
    EXPECT_FALSE(in);
    conn.reset();
    // Checked after each case, so a failed receive must free all it took from the push heap.
    expectAtBaseline();
  }
}

TEST_F(PushConnectionTest, CancellingTheReceiveHandleEndsABlockedReceiveWithTheCancelCode) {
  PushPeerConnection c;
  c.steps = {push::recv(), push::text(R"({"method":3001,"n":1})"), push::hold()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}));
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  ASSERT_EQ(connect(&conn, &info), 0);
  // A handle of its own lets the receive be cancelled without touching handle_, which the sends go
  // on using.
  vyk::ozm::Handle receiveHandle;
  ASSERT_EQ(receiveHandle.Init(), 0);
  // A second thread receives while this one sends on the same connection.
  int32_t first = 1;
  IntrusivePtr<PushPacket> got;
  // The script waits for a client message before it answers, so this receive can only finish after
  // the unbind below has reached the server.
  std::thread receiver([&] { first = conn->ReceivePacket(&receiveHandle, &got); });
  IntrusivePtr<PushPacket> unbind;
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&unbind, onlineId("alice")), 0);
  EXPECT_EQ(conn->SendPacket(&handle_, unbind.Get()), 0);
  receiver.join();
  EXPECT_EQ(first, 0);
  ASSERT_TRUE(got);
  got.Reset();

  int32_t second = 1;
  // The script now holds without sending, so this receive only ends through the cancel.
  std::thread blocked([&] { second = conn->ReceivePacket(&receiveHandle, &got); });
  receiveHandle.Cancel(vyk::ozm::kPushErrorAborted);
  blocked.join();
  EXPECT_EQ(second, vyk::ozm::kPushErrorAborted);
  EXPECT_FALSE(got);
  receiveHandle.Destroy();
  conn.reset();
}

// A message that finds no memory for its packet is parsed again once the
// wait for the packets before it says memory may be back, and is otherwise
// dropped with a log line; the receive goes on with the next message.
TEST_F(PushConnectionTest, AMessageWithoutMemoryWaitsOnceThenIsDroppedWithALogLine) {
  using vyk::test::pushtext::notificationOfSize;
  using vyk::test::pushtext::smallMembersOf;
  // A 16383-byte notification is sent twice and then a small packet. The first copy is given a
  // wait that frees memory, and the second copy is not.
  const std::string big = notificationOfSize(16383, "ozm:service:remoteDownload:new", "1", "alice", smallMembersOf);
  PushPeerConnection c;
  c.steps = {push::text(big), push::text(big), push::text(R"({"method":3001,"kind":"small"})"), push::hold()};
  startWsPeer({c});
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  ASSERT_EQ(connect(&conn, &info), 0);
  struct Wait {
    HeapHog* hog;
    int calls = 0;
    // Counts its calls, lets go of the held heap and returns true so the receive parses the
    // message again.
    static bool freeAndGoOn(void* arg) {
      auto* self = static_cast<Wait*>(arg);
      ++self->calls;
      self->hog->release();
      return true;
    }
  };
  IntrusivePtr<PushPacket> in;
  {
    // Holding the push heap makes the first parse of the big message fail; the wait then frees it
    // and the retry succeeds.
    HeapHog hog;
    ASSERT_TRUE(hog.holds());
    Wait wait{&hog};
    const std::string out = printedBy([&] { ASSERT_EQ(conn->ReceivePacket(&handle_, &in, &Wait::freeAndGoOn, &wait), 0); });
    EXPECT_EQ(wait.calls, 1);
    EXPECT_TRUE(packetText(*in) == big);
    EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
    in.Reset();
  }
  {
    // With no wait callback the big message is not retried; the log line names its size and the
    // receive returns the small message after it.
    HeapHog hog;
    ASSERT_TRUE(hog.holds());
    const std::string out = printedBy([&] { ASSERT_EQ(conn->ReceivePacket(&handle_, &in), 0); });
    EXPECT_NE(packetText(*in).find("\"small\""), std::string::npos);
    EXPECT_NE(out.find("OzmPush a message of 16383 bytes was dropped: out of memory"), std::string::npos) << out;
    in.Reset();
  }
  conn.reset();
}

TEST_F(PushConnectionTest, AfterTheKeepAliveIntervalWithoutTrafficTheServerSeesAPing) {
  PushPeerConnection c;
  // The script sends nothing, so the only traffic it can see is the client's keep-alive ping; the
  // mark shows the script moved past it.
  c.steps = {push::waitPing(), push::mark("pinged"), push::hold()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}));
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  ASSERT_EQ(connect(&conn, &info), 0);
  vyk::ozm::Handle receiveHandle;
  ASSERT_EQ(receiveHandle.Init(), 0);
  int32_t result = 1;
  IntrusivePtr<PushPacket> got;
  // The blocked receive keeps the connection open and idle while the ping is awaited.
  std::thread receiver([&] { result = conn->ReceivePacket(&receiveHandle, &got); });
  EXPECT_TRUE(wsPeer_->wait("PING", 1)) << "no keep-alive ping within a minute";
  EXPECT_TRUE(wsPeer_->wait("MARK", 1));
  receiveHandle.Cancel(vyk::ozm::kPushErrorAborted);
  receiver.join();
  EXPECT_EQ(result, vyk::ozm::kPushErrorAborted);
  receiveHandle.Destroy();
  conn.reset();
}

TEST_F(PushConnectionTest, ACertificateForAnotherNameFailsTheConnectBeforeAnyHandshakeByte) {
  PushPeerConnection c;
  c.steps = {push::hold()};
  // The server answers under otherHost_'s certificate, whose name differs from kPushHost.
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}, &otherHost_));
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  EXPECT_LT(connect(&conn, &info), 0);
  EXPECT_FALSE(conn->IsOpen());
  conn.reset();
  // No CONN line means the TLS check ended the connect before any request reached the server.
  EXPECT_TRUE(wsPeer_->lines("CONN").empty()) << "the handshake request reached a server of another name";
  expectAtBaseline();
}

TEST_F(PushConnectionTest, RefusedBrokenAndOversizedHandshakeRepliesFailCleanly) {
  std::string huge;
  while (huge.size() < 64 * 1024) huge += "abcdefgh,";
  std::vector<PushPeerConnection> script(4);
  // The four replies are a refusal status, a 101 cut off before its blank line, a valid upgrade
  // with the huge header, and a plain 200 with a body.
  script[0].status = 401;
  script[1].raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
  script[2].headers = {{"X-OZM-ACTIVE", huge}};
  script[2].steps = {push::hold()};
  script[3].raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  ASSERT_NO_FATAL_FAILURE(startWsPeer(script));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<Connection> conn;
    Connection::BindUserInfo info;
    const int32_t ret = connect(&conn, &info);
    // The huge header may be either refused or accepted; when it is accepted, only the first
    // kBindUserMax ids are kept.
    if (i == 2 && ret == 0) {
      EXPECT_EQ(info.activeNum, Connection::kBindUserMax);  // a 64 KiB list taken, up to its limit
    } else {
      EXPECT_LT(ret, 0);
      EXPECT_FALSE(conn->IsOpen());
    }
    conn.reset();
    expectAtBaseline();
  }
}

TEST_F(PushConnectionTest, ATokenThatCannotBeHadFailsTheConnectBeforeAnyConnection) {
  // The token double refuses, so connect must return its code without opening any connection
  // (checked by the empty CONN lines).
  tokendouble::state().tokenAnswer = vyk::ozm::kRequestErrorNoToken;
  PushPeerConnection c;
  c.steps = {push::hold()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}));
  std::unique_ptr<Connection> conn;
  Connection::BindUserInfo info;
  EXPECT_EQ(connect(&conn, &info), vyk::ozm::kRequestErrorNoToken);
  conn.reset();
  EXPECT_TRUE(wsPeer_->lines("CONN").empty());
  expectAtBaseline();
}

IntrusivePtr<PushPacket> numbered(int n) {
  // Allocated on the push heap and parsed from a notification whose field "n" carries the number,
  // so order can be checked after popping.
  IntrusivePtr<PushPacket> p(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
  const std::string text = "{\"method\":3001,\"n\":" + std::to_string(n) + "}";
  EXPECT_EQ(PushPacket::Parse(p.Get(), text.data(), static_cast<uint32_t>(text.size())), 0);
  return p;
}

int number(const IntrusivePtr<PushPacket>& p) {
  // Stays -1 when the field is missing, which also fails the test.
  int32_t n = -1;
  const vyk::ozm::JsonValue* v = p->GetRoot()->GetField("n");
  EXPECT_NE(v, nullptr);
  if (v != nullptr) v->GetNumber()->Get(&n);
  return n;
}

TEST(PushPacketQueue, PacketsComeOutInOrderAndAnEmptyQueueGivesNothing) {
  vyk::test::TempRoot root;
  // The heap must be up before any packet is made, and every packet must be back by the in-use
  // check after the block.
  ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0);
  {
    vyk::ozm::Mutex mutex;
    ASSERT_EQ(mutex.Init("VykOzmPushSession", kVykOzmMutexRecursive), 0);
    // The queue locks with this recursive mutex, which must outlive it, so it is declared first.
    PacketQueue queue(&mutex);
    EXPECT_FALSE(queue.Pop());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.Push(numbered(i)), 0);
    EXPECT_EQ(queue.Count(), 5u);
    // First in, first out: 0, 1 and 2 come out, and after 5 is pushed the next pop still gives 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(number(queue.Pop()), i);
    EXPECT_EQ(queue.Push(numbered(5)), 0);
    EXPECT_EQ(number(queue.Pop()), 3);
    queue.Clear();
    EXPECT_FALSE(queue.Pop());
    EXPECT_EQ(queue.Count(), 0u);

    // One thread pushes while another pops: every packet once, in order.
    constexpr int kCount = 2000;
    // The producer pushes 0 to 1999 while this thread pops, so a lost, doubled or reordered packet
    // shows in seen.
    std::thread producer([&] {
      for (int i = 0; i < kCount; ++i) {
        // The push heap holds some hundreds of packets, not all of them:
        // a consumer slowed by a busy machine must not let the queue grow
        // past that (the parse then ran out of memory).
        while (queue.Count() >= 64) std::this_thread::yield();
        EXPECT_EQ(queue.Push(numbered(i)), 0);
      }
    });
    std::vector<int> seen;
    // An empty pop just yields; the loop ends once all 2000 have been seen.
    while (static_cast<int>(seen.size()) < kCount) {
      IntrusivePtr<PushPacket> p = queue.Pop();
      if (p) seen.push_back(number(p));
      else std::this_thread::yield();
    }
    producer.join();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
    // Left in the queue on purpose, to show the destructor gives them back to the heap.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Push(numbered(i)), 0);
    // The destructor drops what is left.
  }
  // Zero shows that every packet and queue node, including the three left behind, went back to the
  // push heap.
  EXPECT_EQ(vykOzmPushMemoryInUse(), 0u);
  vykOzmPushMemoryTerm();
}

}  // namespace
}  // namespace vyk::test::pushnet
