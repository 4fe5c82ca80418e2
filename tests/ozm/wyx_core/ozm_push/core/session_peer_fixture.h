// The push session's stand-ins for its tests and the push context's: the
// online-service stand-in answering both look-ups on port 8443, the push
// server on 443, the manager's token and user list as doubles, the push
// client's timer thread, and a recorder of what the session reports.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_session.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "push_net_fixture.h"
#include "support/ozm_token_doubles.h"
#include "user_list_double.h"

namespace vyk::test::pushnet {

using vyk::ozm::IntrusivePtr;
using vyk::ozm::OzmOnlineId;
using vyk::ozm::push::PushPacket;
using vyk::ozm::push::QueryCallback;
using vyk::ozm::push::Request;
using vyk::ozm::push::Session;
using vyk::ozm::push::TranId;

// 300000 microseconds, that is 0.3 seconds.
inline constexpr uint32_t kShortTimeoutUsec = 300000;

// The online id that the user-list double and every notification below name.
inline OzmOnlineId alice() {
  OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr("alice"), 0);
  return id;
}

// One peer answer with the given status and a JSON body.
inline std::vector<PeerStep> json(int status, const std::string& body) {
  return peer::answer(peer::reply(status, {{"Content-Type", "application/json"}}, body));
}

// For example tran(5) gives "qz7-5".
inline std::string tran(int32_t n) { return "qz7-" + std::to_string(n); }

// Only dataType varies, and it is what Recorder logs, so notification("after") is seen as "packet
// notification after".
inline std::string notification(const std::string& dataType) {
  return R"({"method":3001,"dataType":")" + dataType +
         R"(","to":{"accountId":1,"onlineId":"alice"},"body":{"data":{}}})";
}

// What the session reported, in order, as one log.
struct Recorder : Session::EventHandler, Request::ResultHandler {
  // When shared is set, sharedLog must be set too, for note then writes through it with name in
  // front of each line.
  explicit Recorder(std::string name = "") : name(std::move(name)) {}
  std::string name;
  std::mutex* shared = nullptr;
  std::vector<std::string>* sharedLog = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> log;  // "event N", "result ID CODE", "packet KIND DATATYPE"

  // Its own lock is released before the shared one is taken, so the two are never held at once.
  void note(const std::string& line) {
    {
      std::lock_guard<std::mutex> g(lock);
      log.push_back(line);
    }
    if (shared != nullptr) {
      std::lock_guard<std::mutex> g(*shared);
      sharedLog->push_back(name + line);
    }
    changed.notify_all();
  }
  void onSessionEvent(int, Session::Event event) override { note("event " + std::to_string(event)); }
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket> p) override { packet("notification", p); }
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket> p) override { packet("communication", p); }
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket> p) override { packet("query", p); }
  void packet(const char* kind, const IntrusivePtr<PushPacket>& p) {
    VykOzmPushDataType type{};
    p->GetDataType(&type);
    note(std::string("packet ") + kind + " " + type.data);
  }
  // The result is logged in hex, so id 4 with result 0 and a response packet logs "result 4 0
  // packet".
  void onRequestResult(int id, Request::Type, int result, IntrusivePtr<PushPacket> response, QueryCallback,
                       void*) override {
    char line[64];
    std::snprintf(line, sizeof line, "result %d %x %s", id, static_cast<uint32_t>(result),
                  response ? "packet" : "none");
    note(line);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return log;
  }
  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    // rfind at position 0 is a starts-with test.
    for (const std::string& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Bounded only to catch a hang.
  bool waitCount(const std::string& prefix, size_t n, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> g(lock);
    // The predicate recounts the whole log on each wake.
    return changed.wait_for(g, bound, [&] {
      size_t k = 0;
      for (const std::string& l : log) k += l.rfind(prefix, 0) == 0;
      return k >= n;
    });
  }
  // The head ends in a space, so id 1 never matches "result 12"; the answer is empty while no
  // result has come.
  std::string resultOf(int id) {
    std::lock_guard<std::mutex> g(lock);
    const std::string head = "result " + std::to_string(id) + " ";
    for (const std::string& l : log) {
      if (l.rfind(head, 0) == 0) return l.substr(head.size());
    }
    return "";
  }
};

// The token and user-list doubles are set before the base SetUp; a skipped or failed base stops
// here, before the timer thread is made.
class SessionPeerTest : public PushNetTest {
 protected:
  void SetUp() override {
    tokendouble::reset();
    tokendouble::state().token = "tok-alice";
    userlist::set({{1, "alice", 4}});
    PushNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The look-ups on a port of their own; the push server keeps 443.
    setenv("VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test:8443", 1);
    ASSERT_EQ(vyk::ozm::push::InitCallout(), 0);
    callout_ = true;
  }
  // The session is stopped and released before the timer thread ends and before the base TearDown
  // checks the heap and pool baselines, which the session's own memory would spoil.
  void TearDown() override {
    if (session_) {
      session_->Stop();
      session_.Reset();
    }
    if (callout_) vyk::ozm::push::TermCallout();
    PushNetTest::TearDown();
  }

  // Connects a session through both look-ups to a push server playing
  // `ws`; the first transaction id the session will use is `firstTran_`.
  void startPeers(const PushPeerConnection& ws) {
    // The first look-up answers with the base URL on 8443, the second with the push server's name,
    // which the WebSocket peer serves on 443.
    startPeer({json(200, R"({"url":"https://base.ozm.test:8443/push"})"),
               json(200, R"({"fqdn":"push.ozm.test"})")},
              8443);
    startWsPeer({ws});
  }
  // `next`, when given, hears of everything after the recorder.
  void connect(const PushPeerConnection& ws, uint32_t timeoutUsec = Session::kRequestTimeoutUsec,
               Session::EventHandler* next = nullptr) {
    startPeers(ws);
    firstTran_ = TranId::AssignId() + 1;
    // Placed with the push allocator, so the session lives on the push heap the baseline checks
    // watch.
    session_ = IntrusivePtr<Session>(new (*vykOzmPushMemoryGetAllocator()) Session(timeoutUsec));
    ASSERT_EQ(session_->Init(), 0);
    ASSERT_EQ(session_->RegisterHandler(&rec_), 0);
    if (next != nullptr) {
      ASSERT_EQ(session_->RegisterHandler(next), 0);
    }
    ASSERT_EQ(session_->Start(), 0);
    // Standard output is captured during Connect for the "Established" line; two events are
    // awaited, expected as 0 and then 1.
    const std::string out = printedBy([&] {
      ASSERT_EQ(session_->Connect(), 0);
      ASSERT_TRUE(rec_.waitCount("event ", 2));
    });
    const std::vector<std::string> log = rec_.snapshot();
    ASSERT_EQ(log[0], "event 0");
    ASSERT_EQ(log[1], "event 1") << out;
    EXPECT_NE(out.find("OzmPush Established.\n"), std::string::npos);
    EXPECT_EQ(session_->GetState(), Session::STATE_ESTABLISHED);
  }
  std::string gatePath(const std::string& name) { return dir_ + "/" + name; }
  // Writing the file opens the peer's gate step that names this path.
  void open(const std::string& name) { std::ofstream(gatePath(name)) << "go"; }

  IntrusivePtr<Session> session_;
  Recorder rec_;
  int32_t firstTran_ = 0;
  bool callout_ = false;
};

}  // namespace vyk::test::pushnet
