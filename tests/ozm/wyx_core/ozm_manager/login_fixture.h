// The manager started on a fixture root: local users in the registry (the
// environment "prod"), their stored files written by the support script
// under the integrity key, the user list built once, and the manager
// heap's live count checked back at its level after the start.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/coproc_clock.h"
#include "platform/vyk_rtc.h"
#include "platform/vyk_user_service.h"
#include "support/data_root.h"
#include "support/disk_holder_double.h"
#include "support/registry_fixture.h"
#include "support/user_slots.h"

namespace logintest {

using VykOzmManager::LoginSvc;
using VykOzmManager::UserContext;

constexpr char kFileKey[] = "00112233445566778899aabbccddeeff";

inline VykRtcTick networkNow() {
  VykRtcTick now = 0;
  EXPECT_EQ(vykRtcGetCurrentNetworkTick(&now), 0);
  return now;
}
inline VykRtcTick secondsFromNow(int64_t s) { return networkNow() + static_cast<VykRtcTick>(s * 1000000); }

inline VykOzmOnlineId onlineId(const std::string& text) {
  VykOzmOnlineId id{};
  std::strncpy(id.data, text.c_str(), 16);
  return id;
}

inline VykOzmAccessToken accessToken(const std::string& text, VykRtcTick expiry) {
  VykOzmAccessToken t{};
  std::snprintf(t.token, VykOzmManager::kTokenTextSize, "%s", text.c_str());
  VykOzmManager::setTokenExpiry(&t, expiry);
  return t;
}

// A local user of the fixture and what its stored files hold.
struct FixtureUser {
  FixtureUser(int32_t id, uint64_t account = 0, std::string online = "", bool refresh = false,
              std::string tokenEnv = "prod", std::string mAccount = "")
      : userId(id), accountId(account), onlineId(std::move(online)), refreshToken(refresh),
        env(std::move(tokenEnv)), mAccountId(std::move(mAccount)) {}

  int32_t userId;
  uint64_t accountId;      // 0: not bound
  std::string onlineId;    // empty: no account file
  bool refreshToken;       // a refresh token valid for a day
  std::string env;         // the environment of the stored token
  std::string mAccountId;
};

inline std::string root() { return std::getenv("VYK_ROOT"); }

inline void writeFiles(const FixtureUser& u) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(u.userId));
  // Debian's interpreter: a shim in PATH costs seconds per start.
  const std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 " : "python3 ";
  const std::string base = py + vyk::test::sourceDir() + "/tests/support/ozm_user_files.py --root '" + root() +
                           "' --user " + id + " ";
  std::string out;
  if (u.refreshToken) {
    const std::string cmd = base + "token --token 'refresh-" + std::to_string(u.userId) + "' --expiry " +
                            std::to_string(secondsFromNow(24 * 3600)) + " --env '" + u.env + "'";
    ASSERT_EQ(vyk::test::runCommand(cmd, &out), 0) << cmd << "\n" << out;
  }
  if (!u.onlineId.empty()) {
    const std::string cmd = base + "account --account-id " + std::to_string(u.accountId) + " --online-id '" +
                            u.onlineId + "' --maccount '" + u.mAccountId + "'";
    ASSERT_EQ(vyk::test::runCommand(cmd, &out), 0) << cmd << "\n" << out;
  }
}

// Writes the registry and the users' files and (re)loads the user service.
inline void registerUsers(const std::vector<FixtureUser>& users) {
  std::vector<vyk::test::SlotUser> slots;
  for (const FixtureUser& u : users) slots.push_back({u.userId, u.accountId, "User"});
  vyk::test::loadRegistry(vyk::test::userRegistry(slots));
  for (const FixtureUser& u : users) writeFiles(u);
  vykUserServiceTerminate();
  ASSERT_EQ(vykUserServiceInitialize(), 0);
}

// Starts the manager and builds the user list.
inline void startManager(const std::vector<FixtureUser>& users) {
  registerUsers(users);
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  ASSERT_EQ(vykOzmManagerJaqInitSyncUsers(), 0);
}

inline LoginSvc* svc() { return LoginSvc::GetInstance(); }

// Internal state of a listed user, or -1.
inline int32_t stateOf(int32_t userId) {
  svc()->lockUserMutex();
  UserContext* u = svc()->getUser(userId);
  const int32_t s = u != nullptr ? static_cast<int32_t>(u->state()) : -1;
  svc()->unlockUserMutex();
  return s;
}

// Gives a signed-in user a cached access token and the state 6, as a
// completed refresh does.
inline void giveAccessToken(int32_t userId, VykRtcTick expiry) {
  svc()->lockUserMutex();
  UserContext* u = svc()->getUser(userId);
  ASSERT_NE(u, nullptr);
  const VykOzmAccessToken token = accessToken("access-" + std::to_string(userId), expiry);
  VykOzmIdToken idToken{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  VykOzmFixedAccountInfo fixed{};
  ASSERT_EQ(u->userData().GetFixedAccountInfo(&fixed, true), 0);
  ASSERT_EQ(u->userData().SetAccessToken(&token, &idToken, &fixed, &variable, &parental), 0);
  u->changeState(UserContext::SIGNED_IN_BG, 1);
  svc()->unlockUserMutex();
  VykOzmManager::notifyLoginEvents();
}

inline std::vector<int32_t> listedUsers(int32_t filter = 0x1f) {
  VykOzmManagerUserInfo infos[32];
  int32_t n = 0;
  EXPECT_EQ(svc()->GetUserList(filter, infos, 32, &n), 0);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < n; ++i) ids.push_back(infos[i].userId);
  return ids;
}

class LoginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VYK_OZM_USER_FILE_KEY", kFileKey, 1);
    vykSimXomRtcSetOffset(0);
    vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
    vyk::test::disk_holder::install();
  }
  void TearDown() override {
    if (_vykOzmManagerJaqIsUp()) {
      EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
    }
    vykUserServiceTerminate();
    vyk::test::removeTree(root() + "/user/home");
  }
  void start(const std::vector<FixtureUser>& users) { startManager(users); }
};

}  // namespace logintest
