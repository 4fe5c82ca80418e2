// The push session when a received message finds the push heap full: the
// receive thread waits for the packets the session thread still holds and
// parses the message again, also when the last of them went just before
// the wait; a message that cannot fit even then is dropped with a log line
// and the session goes on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "push_heap_holds.h"
#include "session_peer_fixture.h"
#include "support/push_packet_texts.h"

namespace vyk::test::pushnet {
namespace {

using vyk::test::pushtext::digitsOf;
using vyk::test::pushtext::notificationOfSize;

std::string packetText(const PushPacket& packet) {
  std::vector<char> buffer(PushPacket::BuildBufSize(&packet));
  uint32_t written = 0;
  EXPECT_EQ(PushPacket::Build(&packet, buffer.data(), static_cast<uint32_t>(buffer.size()), &written), 0);
  return std::string(buffer.data(), written - 1);
}

// Keeps the text of every notification handed out, and holds the session
// thread in the first one, its packet still held, until the test lets it go.
struct HoldFirstNotification : Session::EventHandler {
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;
  std::vector<std::string> texts;

  void onSessionEvent(int, Session::Event) override {}
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket> packet) override {
    const std::string text = packetText(*packet);
    std::unique_lock<std::mutex> g(lock);
    texts.push_back(text);
    changed.notify_all();
    if (reached) return;
    reached = true;
    changed.notify_all();
    // Bounded so that a test that gave up still ends.
    changed.wait_for(g, std::chrono::seconds(60), [&] { return open; });
  }
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket>) override {}

  // Bounded only to catch a hang.
  bool waitReached() {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return reached; });
  }
  void letGo() {
    std::lock_guard<std::mutex> g(lock);
    open = true;
    changed.notify_all();
  }
  // Bounded only to catch a hang.
  bool waitSeen(const std::string& text) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60),
                            [&] { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(lock);
    return texts;
  }
};

class SessionMemoryPeerTest : public SessionPeerTest {
 protected:
  void TearDown() override {
    held_.letGo();
    refusal_.letGo();
    SessionPeerTest::TearDown();
  }

  // Made before SetUp starts the first push thread, ended after TearDown.
  HeapRefusalHold refusal_;
  HoldFirstNotification held_;
};

// Two notifications that do not fit the push heap together: the second is
// refused while the session thread holds the first.  The session thread
// finishes with the first before the receive thread, back from the failed
// parse, asks whether to wait: the second fits now and is delivered whole.
TEST_F(SessionMemoryPeerTest, AMessageFitsOnceTheLastHeldPacketGoesThoughItWentBeforeTheWait) {
  const std::string first = notificationOfSize(16383, "ozm:service:remoteDownload:first", "1", "alice", digitsOf);
  const std::string second = notificationOfSize(16383, "ozm:service:remoteDownload:second", "1", "alice", digitsOf);
  const std::string after = notification("after");
  PushPeerConnection ws;
  ws.steps = {push::text(first), push::text(second), push::reply(0), push::text(after), push::hold()};
  refusal_.arm();
  connect(ws, Session::kRequestTimeoutUsec, &held_);
  int id = 0;
  const std::string out = printedBy([&] {
    ASSERT_TRUE(held_.waitReached());
    ASSERT_TRUE(refusal_.waitRefused()) << "the second notification fitted beside the first";
    held_.letGo();
    // Once the first packet's memory is back there is room for an unbind;
    // the server reading it shows the session thread is done with the first.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
    while (vykOzmPushMemoryInUse() + 1024 * 1024 > refusal_.inUseAtRefusal() &&
           std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(session_->UnbindUser(alice(), &rec_, &id), 0);
    ASSERT_TRUE(wsPeer_->wait("MSG", 1));
    refusal_.letGo();
    ASSERT_TRUE(held_.waitSeen(after));
  });
  EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
  const std::vector<std::string> seen = held_.seen();
  ASSERT_EQ(seen.size(), 3u) << out;
  EXPECT_TRUE(seen[0] == first);
  EXPECT_TRUE(seen[1] == second) << "the second notification was not delivered whole";
  EXPECT_EQ(seen[2], after);
  EXPECT_EQ(rec_.resultOf(id), "0 packet");
}

// The heap is taken but for a little: a large notification finds no room
// even after the packet held at its parse is handled.  It is dropped with
// the log line, and the session goes on with the next message.
TEST_F(SessionMemoryPeerTest, AMessageThatCannotFitIsDroppedWithALogLineAndTheSessionGoesOn) {
  const std::string large = notificationOfSize(16383, "ozm:service:remoteDownload:large", "1", "alice", digitsOf);
  PushPeerConnection ws;
  ws.steps = {push::gate(gatePath("send")), push::text(notification("held")), push::text(large),
              push::text(notification("after")), push::hold()};
  connect(ws, Session::kRequestTimeoutUsec, &held_);
  HeapHog hog;
  ASSERT_TRUE(hog.holds());
  refusal_.arm();
  const std::string out = printedBy([&] {
    open("send");
    ASSERT_TRUE(held_.waitReached());
    ASSERT_TRUE(refusal_.waitRefused());
    held_.letGo();
    refusal_.letGo();
    ASSERT_TRUE(rec_.waitCount("packet notification after", 1));
  });
  EXPECT_NE(out.find("OzmPush a message of 16383 bytes was dropped: out of memory\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("a received packet was dropped"), std::string::npos) << out;
  EXPECT_EQ(rec_.count("packet notification ozm:service:remoteDownload:large"), 0u);
  EXPECT_EQ(rec_.count("event 3"), 0u) << "the connection ended";
  EXPECT_EQ(session_->GetState(), Session::STATE_ESTABLISHED);
}

}  // namespace
}  // namespace vyk::test::pushnet
