// Callers of the manager's public interface that the manager's own threads
// meet, against the online-service stand-in with two signed-in users: a
// sign-in callback, run on the worker that finished a command, making a
// blocking call for the other user; and a stop while one caller waits on a
// stalled server and others query.  Each call answers; none waits for
// ever, none touches a part of the manager that a stop freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "manager_peer_fixture.h"

using namespace vyk::test;
using namespace vyk::test::auth;
using vyk::ozm::kManagerErrorNotInitialized;

namespace {

constexpr int32_t kOther = 0x10000002;
constexpr int32_t kOnWorker = static_cast<int32_t>(0x80559d03u);

class ManagerCallers : public ManagerPeer {
 protected:
  std::vector<logintest::FixtureUser> users() override {
    return {{kUser, 77, "Player", true}, {kOther, 78, "Other", true}};
  }
  const VykOzmOnlineId player_ = logintest::onlineId("Player");
  const VykOzmOnlineId other_ = logintest::onlineId("Other");
};

// What the callback saw and did.
struct Reentry {
  const VykOzmOnlineId* other = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int32_t> otherRequest{0};
  std::atomic<int32_t> answer{1};
  std::atomic<bool> answered{false};
};

// The first sign-out of the user asks at once for the other user's token,
// which no cache holds: that needs a command of its own.
void onSignin(int32_t, VykOzmSigninState state, void* arg) {
  auto* r = static_cast<Reentry*>(arg);
  if (state != 2 || r->calls++ != 0) return;
  const int32_t id = vykOzmManagerJaqCreateRequest();
  r->otherRequest = id;
  VykOzmAccessToken access{};
  VykOzmIdToken idToken{};
  r->answer = vykOzmManagerJaqGetJaqToken(id, r->other, &access, &idToken);
  r->answered = true;
  vykOzmManagerJaqDeleteRequest(id);
}

// The callback runs on the worker that finished the user's command, which
// the other user's command would be queued behind: the blocking call there
// is answered with a code at once, and so is the caller of the command.
TEST_F(ManagerCallers, ABlockingCallInACallbackOnAWorkerIsAnswered) {
  // The server refuses the grant for now: the user is signed out for a while.
  startPeer({json(400, "{\"error\":\"temporarily_unavailable\",\"error_code\":1}")});
  Reentry r;
  r.other = &other_;
  const int32_t handle = vykOzmManagerJaqAddSigninStateCallback(kUser, onSignin, &r);
  ASSERT_GT(handle, 0);
  const int32_t id = vykOzmManagerJaqCreateRequest();
  ASSERT_GT(id, 0);
  VykOzmAccessToken access{};
  VykOzmIdToken idToken{};
  auto caller = std::async(std::launch::async,
                           [&] { return vykOzmManagerJaqGetJaqToken(id, &player_, &access, &idToken); });
  const bool ended = caller.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the worker waits on itself";
  if (!ended) vykOzmManagerJaqAbortRequest(r.otherRequest);  // frees it
  EXPECT_EQ(caller.get(), static_cast<int32_t>(0x82e00001u));
  EXPECT_EQ(r.calls, 1);
  EXPECT_TRUE(r.answered);
  if (ended) {
    EXPECT_EQ(r.answer, kOnWorker);
  }
  EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
  EXPECT_EQ(vykOzmManagerJaqRemoveSigninStateCallback(handle), 0);
  // Only the one grant reached the server.
  EXPECT_EQ(peer_->requests().size(), 1u);
  // Asked from a thread of its own, the other user's road works as ever.
  startPeer({json(400, "{\"error\":\"temporarily_unavailable\",\"error_code\":1}")});
  const int32_t otherId = vykOzmManagerJaqCreateRequest();
  EXPECT_EQ(vykOzmManagerJaqGetJaqToken(otherId, &other_, &access, &idToken), static_cast<int32_t>(0x82e00001u));
  EXPECT_EQ(vykOzmManagerJaqDeleteRequest(otherId), 0);
  expectBaseline();
}

// The stop wakes the caller waiting on the stalled server and waits for
// every caller in flight; calls during it answer codes, calls after it
// 0x80550002.
TEST_F(ManagerCallers, AStopWithCallersInFlight) {
  startPeer({{peer::read(), peer::mark("grant read"), peer::drain()}});
  const int32_t id = vykOzmManagerJaqCreateRequest();
  ASSERT_GT(id, 0);
  VykOzmAccessToken access{};
  VykOzmIdToken idToken{};
  auto waiting = std::async(std::launch::async,
                            [&] { return vykOzmManagerJaqGetJaqToken(id, &player_, &access, &idToken); });
  ASSERT_TRUE(peer_->waitMark("grant read"));
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      while (!stop) {
        VykOzmSigninState state{};
        vykOzmManagerJaqGetSigninState(kOther, &state);
        int32_t count = 0;
        vykOzmManagerJaqGetUserNum(0x1f, &count);
        VykOzmAccessToken a{};
        VykOzmIdToken i{};
        vykOzmManagerJaqGetJaqTokenNB(&other_, &a, &i);
        const int32_t made = vykOzmManagerJaqCreateRequest();
        if (made > 0) vykOzmManagerJaqDeleteRequest(made);
        ++rounds;
      }
    });
  }
  while (rounds < 30) std::this_thread::yield();
  EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
  // The stop returned only after the caller had left.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kAborted);
  stop = true;
  for (auto& t : others) t.join();
  VykOzmSigninState state{};
  EXPECT_EQ(vykOzmManagerJaqGetSigninState(kOther, &state), kManagerErrorNotInitialized);
  EXPECT_EQ(vykOzmManagerJaqGetJaqToken(id, &player_, &access, &idToken), kManagerErrorNotInitialized);
  EXPECT_TRUE(peer_->waitClosed(0));
}

}  // namespace
