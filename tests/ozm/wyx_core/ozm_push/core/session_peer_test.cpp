// The push session against the stand-ins of its servers: connecting through
// both look-ups, requests as transactions with the server's answers (a
// table over the success rule and the code conversion), late, foreign and
// malformed answers, notifications routed or consumed, bursts, the server
// closing with transactions running, a failed token fetch, and a receive
// thread blocked on a full command queue while the session ends.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_peer_fixture.h"

namespace vyk::test::pushnet {
namespace {

// Bind and change status carry a fresh transaction id and the user's token,
// unbind no token; the server's answers become results by the success rule.
TEST_F(SessionPeerTest, ControlResponsesByTheSuccessRule) {
  struct Case {
    const char* name;
    int method;  // 1001 bind, 1002 unbind, 1003 change status
    std::string answer;  // members after "method" and "tranId"
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"bind ok", 1001, R"("returnCode":0)", 0},
      {"bind already bound", 1001, R"("returnCode":2102273)", 0},
      {"unbind not bound", 1002, R"("returnCode":2102275)", 0},
      {"bind not bound", 1001, R"("returnCode":2102275)", 0x82201403},
      {"unbind already bound", 1002, R"("returnCode":2102273)", 0x82201401},
      {"status already bound", 1003, R"("returnCode":2102273)", 0x82201401},
      {"largest code", 1001, R"("returnCode":12582911,"errorSource":"server")", 0x82bfffff},
      {"code too large", 1001, R"("returnCode":12582912)", 0x82ffffff},
      {"negative code", 1001, R"("returnCode":-5,"errorSource":"client")", 0x82ffffff},
      {"retry interval", 1003, R"("returnCode":4660,"retryInterval":120)", 0x82001234},
  };
  PushPeerConnection ws;
  // connect() takes one more id; requests follow it one by one.
  const int32_t base = TranId::AssignId() + 2;
  for (size_t i = 0; i < cases.size(); ++i) {
    ws.steps.push_back(push::recv());
    ws.steps.push_back(push::text(R"({"method":)" + std::to_string(cases[i].method) + R"(,"tranId":")" +
                                  tran(base + static_cast<int32_t>(i)) + "\"," + cases[i].answer + "}"));
  }
  ws.steps.push_back(push::hold());
  connect(ws);
  ASSERT_EQ(firstTran_, base);
  const vyk::ozm::Time login(kVykRtcTick2000);
  std::vector<int> ids(cases.size());
  const std::string printed = printedBy([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      int32_t r = -1;
      if (cases[i].method == 1001) r = session_->BindUser(alice(), false, &rec_, &ids[i]);
      if (cases[i].method == 1002) r = session_->UnbindUser(alice(), &rec_, &ids[i]);
      if (cases[i].method == 1003) r = session_->ChangeUserStatus(alice(), 0, &login, &rec_, &ids[i]);
      if (r != 0 || !rec_.waitCount("result ", i + 1)) return;
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_NE(ids[i], 0);
    char want[32];
    std::snprintf(want, sizeof want, "%x packet", cases[i].result);
    EXPECT_EQ(rec_.resultOf(ids[i]), want);
  }
  // The token goes to the server only, never to the log.
  EXPECT_EQ(printed.find("tok-alice"), std::string::npos) << printed;
  // What the server read: each request with its own id, the token only
  // where the user's status is set.
  const std::vector<PushPeerMessage> seen = wsPeer_->messages();
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string& text = seen[i].payload;
    EXPECT_NE(text.find("\"tranId\":\"" + tran(base + static_cast<int32_t>(i)) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"method\":" + std::to_string(cases[i].method)), std::string::npos) << text;
    const bool token = text.find(R"("auth":{"accessToken":"tok-alice"})") != std::string::npos;
    EXPECT_EQ(token, cases[i].method != 1002) << text;
  }
}

// A late answer, one with an unknown or malformed transaction id, and an
// answer of the other request type reach no request; the time-out does,
// once, without a packet.
TEST_F(SessionPeerTest, AnswersThatMatchNoRunningTransactionAreDropped) {
  const int32_t base = TranId::AssignId() + 2;
  const std::string t0 = tran(base), t1 = tran(base + 1);
  PushPeerConnection ws;
  ws.steps = {
      push::recv(),  // the first bind: answered only after its time-out
      push::gate(gatePath("late")),
      push::text(R"({"method":1001,"tranId":")" + t0 + R"(","returnCode":0})"),
      push::recv(),  // the second bind
      push::text(R"({"method":1001,"tranId":"qz7-999999","returnCode":0})"),
      push::text(R"({"method":1001,"tranId":")" + t1.substr(4) + R"(","returnCode":0})"),
      push::text(R"({"method":1001,"tranId":")" + t1 + R"(","returnCode":"0"})"),
      push::text(R"({"method":2001,"tranId":")" + t1 + R"(","query":"result"})"),
      push::text(notification("ozm:service:remoteDownload:new")),
      // A code beyond 32 bits cannot be read: the request ends with that.
      push::text(R"({"method":1001,"tranId":")" + t1 + R"(","returnCode":4294967296})"),
      push::text(R"({"method":1001,"tranId":")" + t1 + R"(","returnCode":0})"),
      push::text(notification("after")),
      push::hold(),
  };
  connect(ws, kShortTimeoutUsec);
  int first = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &first), 0);
  ASSERT_TRUE(rec_.waitCount("result ", 1));
  EXPECT_EQ(rec_.resultOf(first), "8055a012 none");
  open("late");
  int second = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &second), 0);
  // Everything before the notification was dropped; the unreadable code
  // finished the request and the good answer after it found it gone.
  ASSERT_TRUE(rec_.waitCount("packet notification after", 1));
  const std::vector<std::string> log = rec_.snapshot();
  EXPECT_EQ(log[log.size() - 3], "packet notification ozm:service:remoteDownload:new");
  EXPECT_EQ(rec_.resultOf(second), "8055800e none");
  EXPECT_EQ(rec_.count("result "), 2u);
  EXPECT_EQ(rec_.count("result " + std::to_string(first)), 1u);
}

// A request the server never answers ends by the session's own time-out,
// as production sets it: the handler gets the time-out code and no packet,
// once, and the session stays up for the next request.
TEST_F(SessionPeerTest, SilentServerEndsTheRequestByTheTimeOut) {
  PushPeerConnection ws;
  ws.steps = {push::recv(), push::hold()};
  connect(ws);  // the production time-out
  int id = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &id), 0);
  ASSERT_TRUE(wsPeer_->wait("MSG", 1));
  // Bounded only to catch a hang, well past the time-out.
  ASSERT_TRUE(rec_.waitCount("result ", 1, std::chrono::seconds(150)));
  EXPECT_EQ(rec_.resultOf(id), "8055a012 none");
  EXPECT_EQ(session_->GetState(), Session::STATE_ESTABLISHED);
  EXPECT_EQ(rec_.count("event "), 2u);
  session_->Stop();
  EXPECT_EQ(rec_.count("result "), 1u);
}

// Notifications of the push service itself are consumed; every other one
// reaches each handler in registration order, however many arrive at once.
TEST_F(SessionPeerTest, NotificationsAreRoutedOrConsumed) {
  std::mutex sharedLock;
  std::vector<std::string> sharedLog;
  Recorder second("second ");
  rec_.name = "first ";
  rec_.shared = second.shared = &sharedLock;
  rec_.sharedLog = second.sharedLog = &sharedLog;
  constexpr int kBurst = 500;
  PushPeerConnection ws;
  ws.steps = {push::text(notification("ozm:service:pushnotification:kickout")),
              push::text(notification("ozm:service:pushnotification:other")),
              push::text(notification("ozm:service:pushnotificationX")),
              push::text(notification("ozm:service:remoteDownload:new")),
              push::text(R"({"method":2001,"query":"get","dataType":"q","to":{"accountId":1,"onlineId":"alice"}})"),
              push::text(R"({"method":2001,"dataType":"c","to":{"accountId":1,"onlineId":"alice"}})"),
              push::text("not json"),
              push::text(R"({"method":4000})")};
  for (int i = 0; i < kBurst; ++i) ws.steps.push_back(push::text(notification("burst")));
  ws.steps.push_back(push::hold());
  // The second handler joins before Start, like the first.
  startPeer({json(200, R"({"url":"https://base.ozm.test:8443/push"})"), json(200, R"({"fqdn":"push.ozm.test"})")},
            8443);
  startWsPeer({ws});
  session_ = IntrusivePtr<Session>(new (*vykOzmPushMemoryGetAllocator()) Session());
  ASSERT_EQ(session_->Init(), 0);
  ASSERT_EQ(session_->RegisterHandler(&rec_), 0);
  ASSERT_EQ(session_->RegisterHandler(&second), 0);
  ASSERT_EQ(session_->Start(), 0);
  printedBy([&] { ASSERT_EQ(session_->Connect(), 0); });
  ASSERT_TRUE(second.waitCount("packet notification burst", kBurst));
  std::vector<std::string> routed;
  std::vector<std::string> all;
  {
    std::lock_guard<std::mutex> g(sharedLock);
    all = sharedLog;
  }
  for (const std::string& line : all) {
    if (line.find("packet") != std::string::npos && line.find("burst") == std::string::npos) routed.push_back(line);
  }
  EXPECT_EQ(routed, (std::vector<std::string>{
                        "first packet notification ozm:service:remoteDownload:new",
                        "second packet notification ozm:service:remoteDownload:new",
                        "first packet query q", "second packet query q",
                        "first packet communication c", "second packet communication c"}));
  EXPECT_EQ(rec_.count("packet notification burst"), static_cast<size_t>(kBurst));
  printedBy([&] { session_->Stop(); });
  session_.Reset();
}

// Query requests end by the query answer: a result, or an error by its
// source (the server's code under protocol 1.1).
TEST_F(SessionPeerTest, QueryResponsesByQueryTypeAndErrorSource) {
  struct Case {
    const char* name;
    std::string answer;  // members after "method" and "tranId"
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"result", R"("query":"result")", 0},
      {"server error", R"("query":"error","errorSource":"server","returnCode":5)", 0x82000005},
      {"server error beyond range", R"("query":"error","errorSource":"server","returnCode":-1)", 0x82ffffff},
      {"server error without code", R"("query":"error","errorSource":"server")", 0x8055a01c},
      {"client error", R"("query":"error","errorSource":"client")", 0x8055a01f},
      {"error without source", R"("query":"error")", 0x8055a020},
      {"error of another source", R"("query":"error","errorSource":"elsewhere","returnCode":5)", 0x8055a020},
  };
  const int32_t base = TranId::AssignId() + 2;
  PushPeerConnection ws;
  for (size_t i = 0; i < cases.size(); ++i) {
    ws.steps.push_back(push::recv());
    ws.steps.push_back(push::text(R"({"method":2001,"tranId":")" + tran(base + static_cast<int32_t>(i)) + "\"," +
                                  cases[i].answer + "}"));
  }
  ws.steps.push_back(push::hold());
  connect(ws);
  ASSERT_EQ(firstTran_, base);
  const std::string query =
      R"({"method":2001,"query":"get","onlineId":"alice","dataType":"q","to":{"accountId":1,"onlineId":"bob"}})";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    IntrusivePtr<PushPacket> packet(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
    ASSERT_EQ(PushPacket::Parse(packet.Get(), query.data(), static_cast<uint32_t>(query.size())), 0);
    int id = 0;
    ASSERT_EQ(session_->SendPacket(packet, Request::TYPE_QUERY_REQUEST, false, &rec_, nullptr, nullptr, &id), 0);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(rec_.waitCount("result ", i + 1));
    char want[32];
    std::snprintf(want, sizeof want, "%x %s", cases[i].result,
                  cases[i].result == 0x8055a01c ? "none" : "packet");
    EXPECT_EQ(rec_.resultOf(id), want);
  }
}

// The server closes while transactions run: each ends with the close's
// code, before the end is printed and before EVENT_DISCONNECTED; packets
// that come after the end reach nobody.
TEST_F(SessionPeerTest, ServerCloseEndsEveryRunningTransactionFirst) {
  PushPeerConnection ws;
  ws.steps = {push::recv(), push::recv(), push::gate(gatePath("close")), push::close()};
  connect(ws);
  int a = 0, b = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &a), 0);
  ASSERT_EQ(session_->UnbindUser(alice(), &rec_, &b), 0);
  ASSERT_TRUE(wsPeer_->wait("MSG", 2));
  const std::string out = printedBy([&] {
    open("close");
    ASSERT_TRUE(rec_.waitCount("event 3", 1));
  });
  const size_t line = out.find("OzmPush Disconnected. (code=");
  ASSERT_NE(line, std::string::npos) << out;
  const std::string code = out.substr(line + 28, out.find(')', line) - line - 28);
  EXPECT_EQ(rec_.resultOf(a), code + " none");
  EXPECT_EQ(rec_.resultOf(b), code + " none");
  // Results first, then the end.
  const std::vector<std::string> log = rec_.snapshot();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.back(), "event 3");
  EXPECT_EQ(session_->GetState(), Session::STATE_ERROR);
  int late = 0;
  EXPECT_EQ(session_->BindUser(alice(), false, &rec_, &late), vyk::ozm::kPushErrorBadState);
  printedBy([&] { session_->Stop(); });
  EXPECT_EQ(rec_.count("result "), 2u);
}

// The orderly close: the session sends the server a close, says it is
// disconnecting, and once the server has closed too ends every running
// request with the connection-ended code, then prints the line and reports
// the end. Nothing is accepted meanwhile or afterwards.
TEST_F(SessionPeerTest, OrderlyShutdownEndsRunningRequestsAfterTheServerCloses) {
  using vyk::ozm::push::SessionCmd;
  PushPeerConnection ws;
  ws.steps = {push::recv(), push::hold()};  // the bind stays unanswered
  connect(ws);
  int id = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &id), 0);
  ASSERT_TRUE(wsPeer_->wait("MSG", 1));
  const Session::StateSet established = 1u << Session::STATE_ESTABLISHED;
  const std::string out = printedBy([&] {
    ASSERT_EQ(session_->PostCmd(SessionCmd(SessionCmd::CMD_SHUTDOWN), &established), 0);
    ASSERT_TRUE(rec_.waitCount("event 3", 1));
  });
  // The server saw the client close the connection.
  EXPECT_TRUE(wsPeer_->wait("CLOSED", 1));
  EXPECT_NE(out.find("OzmPush Disconnected. (code=8055a011)\n"), std::string::npos) << out;
  const std::vector<std::string> log = rec_.snapshot();
  const std::vector<std::string> want = {"event 0", "event 1", "event 2",
                                         "result " + std::to_string(id) + " 8055a011 none", "event 3"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(session_->GetState(), Session::STATE_DISCONNECTED);
  int late = 0;
  EXPECT_EQ(session_->BindUser(alice(), false, &rec_, &late), vyk::ozm::kPushErrorBadState);
  EXPECT_EQ(session_->PostCmd(SessionCmd(SessionCmd::CMD_SHUTDOWN), &established), vyk::ozm::kPushErrorBadState);
  printedBy([&] { session_->Stop(); });
  EXPECT_EQ(rec_.count("result "), 1u);
  EXPECT_EQ(rec_.count("event "), 4u);
}

// A bind whose token cannot be fetched ends with that code, and the whole
// session with it.
TEST_F(SessionPeerTest, FailedTokenFetchEndsTheRequestAndTheSession) {
  PushPeerConnection ws;
  ws.steps = {push::hold()};
  connect(ws);
  tokendouble::state().tokenAnswer = vyk::ozm::kManagerErrorNotInitialized;
  int id = 0;
  const std::string out = printedBy([&] {
    ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &id), 0);
    ASSERT_TRUE(rec_.waitCount("event 3", 1));
  });
  EXPECT_EQ(rec_.resultOf(id), "80550002 none");
  EXPECT_NE(out.find("OzmPush Disconnected. (code=80550002)"), std::string::npos) << out;
  EXPECT_EQ(session_->GetState(), Session::STATE_ERROR);
}

// More packets than the command queue holds arrive while the session thread
// waits in a bind's token fetch; the fetch then fails.  The session ends
// at once with every thread joined, though the receive thread was blocked
// waiting for room in the queue.
TEST_F(SessionPeerTest, EndingWhileTheReceiveThreadWaitsForRoom) {
  PushPeerConnection ws;
  ws.steps = {push::gate(gatePath("flood"))};
  for (int i = 0; i < 150; ++i) ws.steps.push_back(push::text(notification("flood")));
  ws.steps.push_back(push::mark("flooded"));
  ws.steps.push_back(push::hold());
  connect(ws);
  // What one received notification holds on the push heap, queued.
  uint32_t perPacket = 0;
  {
    vyk::ozm::Mutex mutex;
    ASSERT_EQ(mutex.Init("queue", kVykOzmMutexRecursive), 0);
    vyk::ozm::push::PacketQueue queue(&mutex);
    std::vector<IntrusivePtr<PushPacket>> held;
    uint32_t before = 0;
    for (int i = 0; i < 2; ++i) {
      if (i == 1) before = vykOzmPushMemoryInUse();
      IntrusivePtr<PushPacket> p(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
      const std::string text = notification("flood");
      ASSERT_EQ(PushPacket::Parse(p.Get(), text.data(), static_cast<uint32_t>(text.size())), 0);
      ASSERT_EQ(queue.Push(p), 0);
      held.push_back(p);
    }
    perPacket = vykOzmPushMemoryInUse() - before;
    queue.Clear();
    held.clear();
    mutex.Destroy();
  }
  tokendouble::state().blockUntilAbort = true;
  int id = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &id), 0);
  ASSERT_TRUE(tokendouble::waitBlocked());
  const uint32_t idle = vykOzmPushMemoryInUse();
  // A second bind's send command waits behind the first.
  int queued = 0;
  ASSERT_EQ(session_->BindUser(alice(), false, &rec_, &queued), 0);
  open("flood");
  ASSERT_TRUE(wsPeer_->wait("MARK", 1));
  // The receive thread holds 64 packets when the command queue is full and
  // it waits for room for the next command.
  for (int i = 0; i < 60000 && vykOzmPushMemoryInUse() < idle + 64 * perPacket; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(vykOzmPushMemoryInUse(), idle + 64 * perPacket);
  // The manager gives up on the token: the fetch fails with its code.
  int32_t tokenRequest = -1;
  for (const std::string& call : tokendouble::calls()) {
    if (call.rfind("get ", 0) == 0) tokenRequest = std::stoi(call.substr(4));
  }
  ASSERT_GT(tokenRequest, 0);
  const std::string out = printedBy([&] {
    vykOzmManagerIntAbortRequest(tokenRequest);
    ASSERT_TRUE(rec_.waitCount("event 3", 1));
  });
  EXPECT_EQ(rec_.resultOf(id), "80559b02 none");
  EXPECT_EQ(rec_.resultOf(queued), "8055a00c none");
  EXPECT_NE(out.find("OzmPush Disconnected. (code=80559b02)"), std::string::npos) << out;
  EXPECT_EQ(session_->GetState(), Session::STATE_ERROR);
  // No notification was handed out after the end.
  const size_t handled = rec_.count("packet ");
  printedBy([&] { session_->Stop(); });
  EXPECT_EQ(rec_.count("packet "), handled);
}

// User requests from several threads race the server's close: a request
// whose start answered 0 ends exactly once through its handler, one that
// was refused never reaches it.
TEST_F(SessionPeerTest, RequestsRacingTheEndEndExactlyOnce) {
  PushPeerConnection ws;
  ws.steps = {push::gate(gatePath("close")), push::close()};
  connect(ws);
  std::mutex lock;
  std::vector<int> accepted;
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const std::string out = printedBy([&] {
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          int id = 0;
          const int32_t r = i % 2 ? session_->UnbindUser(alice(), &rec_, &id)
                                  : session_->BindUser(alice(), false, &rec_, &id);
          if (r == 0) {
            std::lock_guard<std::mutex> g(lock);
            accepted.push_back(id);
          } else {
            ++refused;
          }
        }
      });
    }
    go = true;
    open("close");
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(rec_.waitCount("event 3", 1));
  });
  EXPECT_GT(refused.load(), 0);
  ASSERT_TRUE(rec_.waitCount("result ", accepted.size()));
  printedBy([&] { session_->Stop(); });
  EXPECT_EQ(rec_.count("result "), accepted.size());
  for (int id : accepted) EXPECT_EQ(rec_.count("result " + std::to_string(id) + " "), 1u) << id;
}

}  // namespace
}  // namespace vyk::test::pushnet
