// The push controller with the real manager behind it, whose token refresh
// asks the updater first: an updater that is not there (0x80182502) or one
// that finds a required update (0x8055000d) ends the refresh with its code
// before any grant reaches the authentication server; the session fails
// with that code before it asks the discovery server for an address; the
// user's sign-in state follows the failure rule (kept, or a temporary
// sign-out); and the controller waits by the drop rule, then 60 s, with
// nothing hanging and every updater handle given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "callout_clock_double.h"
#include "ctl_net_double.h"
#include "ozm/wyx_core/ozm_manager/login_fixture.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "push_net_fixture.h"
#include "support/update_check_double.h"

namespace vyk::test::pushnet {
namespace {

using vyk::ozm::IntrusivePtr;
using vyk::ozm::OzmOnlineId;
using vyk::ozm::push::Ctl;
using vyk::ozm::push::PushPacket;
using vyk::ozm::push::QueryCallback;
using vyk::ozm::push::Session;
using VykOzmManager::UserContext;

// Microseconds per second: the clock read and the timer delays from armed() are in microseconds,
// so the first drop's wait shows as 1 * kSec.
constexpr uint64_t kSec = 1000000;
// The one user the manager is started with in SetUp; its state and sign-in state are checked at
// the end of the test.
constexpr int32_t kUser = 0x10000001;
// The authentication peer listens here, the port named in VYK_OZM_HOST_DOMAIN, so the manager's
// grant would reach it.
constexpr uint16_t kAuthPort = 9443;

// One peer step answering a request with the given status and JSON body; used for the discovery
// answers and the authentication peer's script.
std::vector<PeerStep> json(int status, const std::string& body) {
  return peer::answer(peer::reply(status, {{"Content-Type", "application/json"}}, body));
}

// Session events, counted.
struct Events : Ctl::EventHandler {
  std::mutex lock;
  std::condition_variable changed;
  // Every event in arrival order, under lock, so wait and count can count any kind after the fact.
  std::vector<int> seen;
  void onSessionEvent(int, Session::Event event) override {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(event);
    changed.notify_all();
  }
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryResponsePacket(int, QueryCallback, void*, int, IntrusivePtr<PushPacket>) override {}
  // Bounded only to catch a hang.
  bool wait(int event, size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] {
      return static_cast<size_t>(std::count(seen.begin(), seen.end(), event)) >= n;
    });
  }
  size_t count(int event) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), event));
  }
};

// One updater behaviour, the code it must end the refresh with, and what the failure rule must
// leave of the user.
struct Case {
  const char* name;
  updatedouble::Mode mode;
  uint32_t code;
  int32_t state;   // the user's state after the failure rule
  bool signedIn;   // the user still counts as signed in
};

// gtest prints the case by name in failure messages instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CtlRefreshPeerTest : public PushNetTest, public ::testing::WithParamInterface<Case> {
 protected:
  // An empty certDir_ means the base suite could not set up, and its SetUp then skips; the
  // certificate is issued once for the suite and names the auth, ticket and info hosts that
  // settings() points at.
  static void SetUpTestSuite() {
    PushNetTest::SetUpTestSuite();
    if (certDir_.empty()) return;
    TlsCertRequest req;
    req.commonName = "auth.prod.ozm.test";
    req.dnsNames = {"auth.prod.ozm.test", "ticket.prod.ozm.test", "info.prod.ozm.test"};
    auth_ = issueCert(certDir_, "auth", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  }

  // The frozen clock is zeroed before the time is read, and the read time is then kept, so timer
  // delays are measured against a clock only advance moves.
  void SetUp() override {
    ctldouble::reset();
    ctldouble::frozenClock() = 0;
    uint64_t now = 0;
    vykOzmGetSystemClockUsec(&now);
    ctldouble::frozenClock() = now;
    PushNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(auth_.certPath.empty());
    // The variables must be in place before startManager reads them.
    for (const auto& [name, value] : settings()) setenv(name, value, 1);
    vykSimXomRtcSetOffset(0);
    vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
    vyk::test::disk_holder::install();
    // Chooses how the updater answers in this case before the manager can ask it.
    updatedouble::reset(GetParam().mode);
    logintest::startManager({{kUser, 77, "Player", true}});
    // The user starts signed in but not validated, so connecting needs the token refresh this test
    // is about.
    ASSERT_EQ(logintest::stateOf(kUser), UserContext::SIGNED_IN_NOT_VALIDATED_BG);
    // Every grant would be answered; none may come.
    ASSERT_EQ(::mkdir((dir_ + "/auth").c_str(), 0700), 0);
    // Four grants would be answered with 200, so a grant would succeed rather than hang; the test
    // then requires that none arrived.
    auth_peer_ = std::make_unique<OnlinePeer>(dir_ + "/auth", auth_, PeerScript(4, json(200, "{}")), kAuthPort);
    ASSERT_TRUE(auth_peer_->ok());
    // callout_ records that the timer context exists, so TearDown terminates it only then.
    ASSERT_EQ(vyk::ozm::push::InitCallout(), 0);
    callout_ = true;
    ASSERT_EQ(Ctl::InitInstance(), 0);
    ASSERT_EQ(Ctl::GetInstance()->RegisterHandler(&events_), 0);
  }
  // The controller stops before the timer context it arms is terminated, and the manager is ended
  // before the updater handles are counted, so handles it still held would show up as live.
  void TearDown() override {
    if (Ctl::GetInstance() != nullptr) {
      printedBy([] { Ctl::GetInstance()->Stop(); });
      Ctl::DestroyInstance();
    }
    if (callout_) vyk::ozm::push::TermCallout();
    if (_vykOzmManagerJaqIsUp()) {
      EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
    }
    vykUserServiceTerminate();
    EXPECT_EQ(updatedouble::liveHandlers(), 0u) << "an update-check handle was not given back";
    auth_peer_.reset();
    for (const auto& [name, value] : settings()) unsetenv(name);
    PushNetTest::TearDown();
    ctldouble::frozenClock() = 0;
  }

  // One list serves both setenv in SetUp and unsetenv in TearDown, so nothing set is left behind.
  static std::vector<std::pair<const char*, const char*>> settings() {
    return {{"VYK_OZM_USER_FILE_KEY", logintest::kFileKey},
            {"VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef"},
            {"VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210"},
            {"VYK_OZM_ENVS_SECRET_1", "prod"},
            {"VYK_OZM_ENVS_SECRET_2", "dev"},
            {"VYK_OZM_MSG_DOMAIN", "msg.ozm.test.xx"},
            {"VYK_OZM_AUTH_HOST_PREFIX", "auth."},
            {"VYK_OZM_TICKET_HOST_PREFIX", "ticket."},
            {"VYK_OZM_USERINFO_HOST_PREFIX", "info."},
            {"VYK_OZM_HOST_DOMAIN", ".ozm.test:9443"},
            {"VYK_OZM_USERINFO_HOST_DOMAIN", ".ozm.test:9443"},
            {"VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test:8443"}};
  }

  static Ctl* ctl() { return Ctl::GetInstance(); }
  // Calls the callback the controller registered with the connection-control double as if a lease
  // had just been taken; the controller then looks the address up, and the double answers with an
  // address while its net is up.
  static void ipObtained() {
    ctldouble::state().netCallback(VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED,
                                   VYK_NET_CTL_EVENT_IP_OBTAINED, 0, 0, ctldouble::state().netArg);
  }
  // Every command posted before it has been handled once its result is in.
  void barrier() {
    struct Done {
      std::mutex lock;
      std::condition_variable changed;
      bool done = false;
    } done;
    OzmOnlineId nobody;
    ASSERT_EQ(nobody.SetOzmOnlineIdStr("nobody"), 0);
    int32_t id = 0;
    ASSERT_EQ(ctl()->SetPresenceOnline(
                  nobody,
                  [](const VykOzmOnlineId*, int32_t, int32_t, void* arg) {
                    auto* d = static_cast<Done*>(arg);
                    std::lock_guard<std::mutex> g(d->lock);
                    d->done = true;
                    d->changed.notify_all();
                  },
                  &done, &id),
              0);
    std::unique_lock<std::mutex> g(done.lock);
    ASSERT_TRUE(done.changed.wait_for(g, std::chrono::seconds(60), [&] { return done.done; }));
  }
  // Each armed timer's delay relative to the frozen clock, read under the context's mutex so the
  // timer thread cannot change the list meanwhile.
  static std::vector<uint64_t> armed() {
    VykOzmCalloutContext* context = vyk::ozm::push::GetCalloutContext()->Context();
    std::vector<uint64_t> out;
    vykOzmMutexLock(&context->mutex);
    for (VykOzmCalloutTimer* t = context->head; t != nullptr; t = t->next) {
      out.push_back(t->expiry - ctldouble::frozenClock().load());
    }
    vykOzmMutexUnlock(&context->mutex);
    return out;
  }
  // The session's handlers hear of a drop before the controller does, so one barrier may come
  // before the timer is armed; barrier rounds repeat until it is.
  void barrierUntilArmed() {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
    while (armed().empty() && std::chrono::steady_clock::now() < bound) barrier();
  }
  // A zero-delay callout wakes the timer thread so it compares its timers with the moved clock;
  // without it a due timer could wait for some other wake-up.
  static void advance(uint64_t usec) {
    struct Poke : vyk::ozm::Callout::Handler {
      void onCallout() override {}
    };
    ctldouble::frozenClock() += usec;
    Poke handler;
    vyk::ozm::Callout poke(vyk::ozm::push::GetCalloutContext());
    ASSERT_EQ(poke.Start(0, &handler), 0);
    poke.Stop();
  }

  static inline TlsCert auth_;
  std::unique_ptr<OnlinePeer> auth_peer_;
  bool callout_ = false;
  Events events_;
};

TEST_P(CtlRefreshPeerTest, ARefusedRefreshEndsTheAttemptWithoutAGrant) {
  const Case& c = GetParam();
  // Three base-URL answers, enough for the first attempt, the one after the 1 s wait and one more.
  startPeer({json(200, R"({"url":"https://base.ozm.test:8443/push"})"),
             json(200, R"({"url":"https://base.ozm.test:8443/push"})"),
             json(200, R"({"url":"https://base.ozm.test:8443/push"})")},
            8443);
  ctldouble::setNetUp(true);
  char ended[64];
  // The controller logs the failure code in hex, for example "code=80182502" in the NotThere case.
  std::snprintf(ended, sizeof ended, "OzmPush Disconnected. (code=%x)\n", c.code);

  const std::string out = printedBy([&] {
    ASSERT_EQ(ctl()->Start(), 0);
    ipObtained();
    ASSERT_TRUE(events_.wait(Session::EVENT_DISCONNECTED, 1)) << "the attempt did not end";
    barrier();
    barrierUntilArmed();
    std::vector<uint64_t> waits = armed();
    ASSERT_EQ(waits.size(), 1u);
    // Signed-in users get a 1 s wait after the first drop; a sign-out heard after the drop may
    // replace it with the 60 s wait at once.
    if (waits[0] == 1 * kSec) {
      // The first drop waits 1 s; the attempt at its end finds the user
      // signed in and fails the same way, or finds nobody.
      const int before = ctldouble::lookups();
      // Moving to one microsecond short of the end, then the last one, checks that the timer fires
      // exactly at its end.
      advance(kSec - 1);
      barrier();
      EXPECT_EQ(ctldouble::lookups(), before) << "the timer fired early";
      advance(1);
      ASSERT_TRUE(ctldouble::waitLookups(before + 1)) << "no attempt after the first drop";
      // Only a user still signed in makes the second attempt run the refresh and drop again; with
      // nobody signed in the attempt ends at the look-up.
      if (c.signedIn) {
        ASSERT_TRUE(events_.wait(Session::EVENT_DISCONNECTED, 2));
      }
      barrier();
      barrierUntilArmed();
    } else {
      // Only the sign-out, heard after the drop, cuts the 1 s short.
      EXPECT_FALSE(c.signedIn) << "the first drop did not wait 1 s";
    }
    // Whichever branch ran, the controller now waits 60 s while still running.
    EXPECT_EQ(armed(), std::vector<uint64_t>{60 * kSec}) << "after the drop";
    EXPECT_EQ(ctl()->GetState(), Ctl::STATE_RUNNING);
  });
  EXPECT_NE(out.find(ended), std::string::npos) << out;
  EXPECT_EQ(events_.count(Session::EVENT_CONNECTED), 0u);
  EXPECT_TRUE(auth_peer_->requests().empty()) << "a grant reached the authentication server";
  // Any request the discovery peer saw must be the base-URL one; the address request comes only
  // after a successful refresh.
  for (const std::string& r : peer_->requests()) {
    EXPECT_NE(parseRequest(r).requestLine.find("/baseUrls/"), std::string::npos)
        << "the discovery server was asked for an address: " << parseRequest(r).requestLine;
  }
  EXPECT_GE(updatedouble::state().asked.load(), 1) << "the updater was not asked";
  EXPECT_EQ(logintest::stateOf(kUser), c.state);
  VykOzmSigninState signin{};
  EXPECT_EQ(vykOzmManagerIntGetSigninState(kUser, &signin), 0);
  // A sign-in state of 3 counts as signed in, the state the case expects to be kept or lost.
  EXPECT_EQ(signin == 3, c.signedIn);
}

// NotThere keeps the user signed in and unvalidated; RequiredUpdate signs the user out
// temporarily.
INSTANTIATE_TEST_SUITE_P(
    Updater, CtlRefreshPeerTest,
    ::testing::Values(Case{"NotThere", updatedouble::Mode::kNotBuilt, 0x80182502u,
                           UserContext::SIGNED_IN_NOT_VALIDATED_BG, true},
                      Case{"RequiredUpdate", updatedouble::Mode::kLevel2Pending, 0x8055000du,
                           UserContext::SIGNED_OUT_VALID_SSO, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyk::test::pushnet
