// The controller's retry waits, measured on the frozen timer clock against
// a discovery server that refuses with a short retry interval and against
// one that gives none: a first drop waits 1 s, a drop again before any
// establishment the server's interval (or 60 s), a connect attempt without
// network or without a signed-in user and an error the known interval (or
// 60 s); an establishment arms nothing and forgets the interval.  Each
// wait is measured: no attempt a microsecond before it ends, one at its end.
#include <chrono>
#include <string>
#include <vector>

#include "ctl_peer_fixture.h"

namespace vyk::test::pushnet {
namespace {

constexpr int32_t kNoNetwork = static_cast<int32_t>(0x8055a02a);

// The discovery server's refusal, with a "retryInterval" member unless the
// value is empty.
std::vector<PeerStep> refusal(const std::string& interval) {
  const std::string member = interval.empty() ? "" : R"(,"retryInterval":)" + interval;
  return json(503, R"({"error":{"code":4660,"message":"busy")" + member + "}}");
}

// What the refusals say, and the wait they give once known.
struct Row {
  const char* name;
  std::string interval;  // the member's value as sent
  uint64_t waitUsec;
};
std::vector<PeerStep> baseUrl() { return json(200, R"({"url":"https://base.ozm.test:8443/push"})"); }

class CtlRetryPeerTest : public CtlPeerTest, public ::testing::WithParamInterface<Row> {
 protected:
  CtlRetryPeerTest() { freezeClock_ = true; }
};

TEST_P(CtlRetryPeerTest, WaitsOfEachSituationWithTheServersIntervalOrWithout) {
  const std::string interval = GetParam().interval;
  const uint64_t known = GetParam().waitUsec;
  userlist::set({{1, "alice", 3}});
  ctldouble::setNetUp(true);
  const int32_t base = vyk::ozm::push::TranId::AssignId() + 1;
  const std::string gate = gatePath("drop");
  PushPeerConnection ws;
  ws.steps = {push::recv(), push::text(answer(1001, base, 0)), push::recv(), push::text(answer(1003, base + 1, 0)),
              push::gate(gate), push::close()};
  startPeer({baseUrl(), refusal(interval),      // attempt 1
             baseUrl(), refusal(interval),      // attempt 4
             baseUrl(), refusal(interval),      // attempt 5
             baseUrl(), json(200, R"({"fqdn":"push.ozm.test"})"),  // attempt 7: established
             baseUrl(), refusal("")},            // attempt 8
            8443);
  startWsPeer({ws});

  const std::string out = printedBy([&] {
    ASSERT_EQ(ctl()->Start(), 0);
    // 1: refused; the first drop waits 1 s whatever the server says.
    ipObtained();
    waitDrops(1);
    ctldouble::setNetUp(false);
    expectWait(kSec, "first drop");
    // 2: no network: the interval the refusal gave, or 60 s.
    barrier();
    userlist::set({});
    ctldouble::setNetUp(true);
    expectWait(known, "no network");
    // 3: nobody signed in: the same.
    barrier();
    EXPECT_EQ(ctl()->GetState(), Ctl::STATE_RUNNING);
    ASSERT_EQ(armed(), std::vector<uint64_t>{known}) << "nobody signed in";
    // 4: a sign-in tries at once, the pending wait stopped; refused: the
    // count was cleared by the attempts without a connection, so 1 s.
    const int before = ctldouble::lookups();
    userlist::set({{1, "alice", 3}});
    userChanged();
    ASSERT_TRUE(ctldouble::waitLookups(before + 1));
    waitDrops(2);
    expectWait(kSec, "drop after attempts without network or users");
    // 5: refused again before any establishment: the interval, or 60 s.
    waitDrops(3);
    ctldouble::setNetUp(false);
    barrierUntilArmed();
    ASSERT_EQ(armed(), std::vector<uint64_t>{known}) << "second drop";
    // 6: an error (a presence request finding no network) waits the known
    // interval even the first time.
    PresenceResults results;
    int32_t id = 0;
    ASSERT_EQ(ctl()->SetPresenceOnline(alice(), &PresenceResults::call, &results, &id), 0);
    ASSERT_TRUE(results.wait(1));
    EXPECT_EQ(results.take(), (std::vector<std::pair<std::string, int32_t>>{{"alice", kNoNetwork}}));
    ctldouble::setNetUp(true);
    expectWait(known, "error");
    // 7: established: no timer armed.
    ASSERT_TRUE(rec_.waitCount("event 1", 1)) << "not established";
    ASSERT_TRUE(wsPeer_->wait("MSG", 2)) << "the user was not bound and made active";
    // The bind's and the status change's own time-outs end with their answers.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
    while (!armed().empty() && std::chrono::steady_clock::now() < bound) barrier();
    EXPECT_EQ(ctl()->GetState(), Ctl::STATE_ESTABLISHED);
    EXPECT_TRUE(armed().empty()) << "a timer armed while established";
    // 8: the server closes: 1 s again; refused then without an interval:
    // the establishment forgot the old one, so 60 s.
    open("drop");
    waitDrops(4);
    expectWait(kSec, "first drop after an establishment");
    waitDrops(5);
    barrierUntilArmed();
    EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec}) << "second drop after an establishment";
  });
  EXPECT_EQ(rec_.count("event 1"), 1u) << out;
  EXPECT_EQ(peer_->requests().size(), 10u) << "one base-URL and one server look-up per attempt that connects";
}

// A number is the wait in seconds; none, or a value that is no number, is
// 60 s; a wait beyond the timer's 32-bit microseconds is cut to the longest.
INSTANTIATE_TEST_SUITE_P(ServerInterval, CtlRetryPeerTest,
                         ::testing::Values(Row{"Given7s", "7", 7 * kSec}, Row{"None", "", 60 * kSec},
                                           Row{"NotANumber", R"("soon")", 60 * kSec},
                                           Row{"Negative", "-5", 60 * kSec},
                                           Row{"BeyondTheTimer", "5000", 0xFFFFFFFFull}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyk::test::pushnet
