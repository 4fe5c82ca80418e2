// Callers of the manager's public interface that the manager's own threads
// meet, against the online-service stand-in with two signed-in users: a
// stop while one caller waits on a stalled server and others query.  Each
// call answers; none touches a part of the manager that a stop freed.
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

class ManagerCallers : public ManagerPeer {
 protected:
  std::vector<logintest::FixtureUser> users() override {
    return {{kUser, 77, "Player", true}, {kOther, 78, "Other", true}};
  }
  const VykOzmOnlineId player_ = logintest::onlineId("Player");
  const VykOzmOnlineId other_ = logintest::onlineId("Other");
};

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
