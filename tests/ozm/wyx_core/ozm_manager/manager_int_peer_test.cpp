// The internal interface's blocking token road against the online-service
// stand-in: a signed-in user not yet validated gets the token the peer
// serves (one grant, one user-information request) and is validated; the
// next ask answers from the cache without reaching the peer; an abort from
// another thread ends a wait on a stalled peer and keeps the user signed
// in; an updater that refuses keeps every byte away from the peer. After
// each case the request table and the manager heap are back where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "manager_peer_fixture.h"

using namespace vyk::test;
using namespace vyk::test::auth;
using namespace VykOzmManager;
using logintest::stateOf;

namespace {

constexpr int32_t kUpdateNeeded = static_cast<int32_t>(0x8055000Du);
constexpr int32_t kUpdaterNotBuilt = static_cast<int32_t>(0x80182502u);

const std::string kTokenReply =
    "{\"access_token\":\"acc-1\",\"token_type\":\"bearer\",\"expires_in\":3600,\"id_token\":\"id.tok.en\","
    "\"refresh_token\":\"ref-2\",\"scope\":\"openid\"}";
const std::string kUserInfo =
    "{\"accountId\":\"77\",\"communityDomain\":\"a1\",\"region\":\"GB\",\"onlineId\":\"Player\","
    "\"language\":\"en\",\"age\":30,\"parentalControl\":{\"chatRestriction\":false,\"ugcRestriction\":false,"
    "\"contentRestriction\":true}}";

class ManagerIntPeer : public ManagerPeer {};

struct BeginCall {
  std::atomic<bool> inBegin{false};
  std::atomic<int> calls{0};
  std::atomic<bool> calledInsideBegin{false};
  std::atomic<int32_t> result{1};
};

void onBegin(int32_t, int32_t result, void* arg) {
  auto* c = static_cast<BeginCall*>(arg);
  if (c->inBegin) c->calledInsideBegin = true;
  c->result = result;
  ++c->calls;
}

TEST_F(ManagerIntPeer, TheServedTokenThenTheCacheWithoutAnotherHit) {
  startPeer({json(200, kTokenReply), json(200, kUserInfo)});
  VykOzmAccessToken access{};
  VykOzmIdToken idToken{};
  int32_t id = vykOzmManagerIntCreateRequest();
  ASSERT_GT(id, 0);
  EXPECT_EQ(vykOzmManagerIntGetJaqToken(id, &player_, &access, &idToken), 0);
  EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  EXPECT_STREQ(access.token, "acc-1");
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_IN_BG);
  ASSERT_TRUE(peer_->waitRequests(2));
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"POST /2.0/oauth/token HTTP/1.1", "GET /vl/api/v1/users/me/info HTTP/1.1"}));
  EXPECT_NE(received()[0].body.find("grant_type=refresh_token&refresh_token=refresh-268435457"), std::string::npos);
  EXPECT_EQ(updatedouble::state().checks, 1);
  expectBaseline();

  // The blocking call again: the cached token, nothing sent.
  VykOzmAccessToken again{};
  id = vykOzmManagerIntCreateRequest();
  ASSERT_GT(id, 0);
  EXPECT_EQ(vykOzmManagerIntGetJaqToken(id, &player_, &again, &idToken), 0);
  EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  EXPECT_STREQ(again.token, "acc-1");
  expectBaseline();

  // Its Begin: the answer is there before the Begin returns.
  const int32_t async = vykOzmManagerCoreCreateRequest();
  ASSERT_GT(async, 0);
  BeginCall call;
  call.inBegin = true;
  EXPECT_EQ(logintest::svc()->BeginGetJaqToken(async, &player_, onBegin, &call), 0);
  call.inBegin = false;
  EXPECT_EQ(call.calls, 1);
  EXPECT_TRUE(call.calledInsideBegin);
  EXPECT_EQ(call.result, 0);
  int32_t result = -1;
  VykOzmAccessToken third{};
  EXPECT_EQ(logintest::svc()->EndGetJaqToken(async, &result, &third, &idToken), 0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(third.token, "acc-1");
  EXPECT_EQ(logintest::svc()->DeleteRequest(async), 0);

  EXPECT_EQ(peer_->requests().size(), 2u);
  EXPECT_EQ(updatedouble::state().checks, 1);
  EXPECT_EQ(stateOf(kUser), UserContext::SIGNED_IN_BG);
  expectBaseline();
}

TEST_F(ManagerIntPeer, AnAbortFromAnotherThreadEndsTheWaitOnAStalledPeer) {
  // The peer reads the grant and then neither answers nor closes.
  startPeer({{peer::read(), peer::mark("grant read"), peer::drain()}});
  const int32_t id = vykOzmManagerIntCreateRequest();
  ASSERT_GT(id, 0);
  VykOzmAccessToken access{};
  VykOzmIdToken idToken{};
  auto waiting = std::async(std::launch::async,
                            [&] { return vykOzmManagerIntGetJaqToken(id, &player_, &access, &idToken); });
  ASSERT_TRUE(peer_->waitMark("grant read"));
  EXPECT_GE(vykOzmManagerIntAbortRequest(id), 0);
  // A bound that only catches a hang: the abort, not a time-out, ends it.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kAborted);
  EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
  EXPECT_EQ(access.token[0], '\0');
  const int32_t state = stateOf(kUser);
  EXPECT_NE(state, UserContext::SIGNED_OUT_INVALID_SSO);
  EXPECT_NE(state, UserContext::SIGNED_OUT_VALID_SSO);
  EXPECT_NE(state, UserContext::NOT_SIGN_UP);
  VykOzmSigninState signin{};
  EXPECT_EQ(vykOzmManagerIntGetSigninState(kUser, &signin), 0);
  EXPECT_EQ(signin, 3) << "signed in";
  expectBaseline();
}

// The updater's verdict comes before the grant: nothing reaches the peer.
TEST_F(ManagerIntPeer, AnUpdaterThatRefusesKeepsThePeerUntouched) {
  struct Case {
    const char* what;
    updatedouble::Mode mode;
    int32_t result;
    int32_t state;
  };
  for (const Case& c : {Case{"updater not built", updatedouble::Mode::kNotBuilt, kUpdaterNotBuilt,
                             UserContext::SIGNED_IN_NOT_VALIDATED_BG},
                        Case{"no update service installed", updatedouble::Mode::kNotInstalled, kUpdaterNotBuilt,
                             UserContext::SIGNED_IN_NOT_VALIDATED_BG},
                        Case{"required update pending", updatedouble::Mode::kLevel2Pending, kUpdateNeeded,
                             UserContext::SIGNED_OUT_VALID_SSO}}) {
    SCOPED_TRACE(c.what);
    startPeer({json(200, kTokenReply), json(200, kUserInfo)});
    updatedouble::reset(c.mode);
    VykOzmAccessToken access{};
    VykOzmIdToken idToken{};
    const int32_t id = vykOzmManagerIntCreateRequest();
    ASSERT_GT(id, 0);
    EXPECT_EQ(vykOzmManagerIntGetJaqToken(id, &player_, &access, &idToken), c.result);
    EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
    EXPECT_EQ(access.token[0], '\0');
    EXPECT_EQ(stateOf(kUser), c.state);
    EXPECT_TRUE(peer_->requests().empty());
    expectBaseline();
  }
}

}  // namespace
